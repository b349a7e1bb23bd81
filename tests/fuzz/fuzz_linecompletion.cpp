// The link's line completion fed arbitrary bytes: every line it completes must be what splitting the
// bytes at CR and LF, cutting blanks and control characters and dropping empty lines gives, and the
// bytes left over must be exactly those after the last line end.
#include "main/UGlobals.h"
#include "main/UReaderLink.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QByteArray buf;
    QString line;
    QStringList lines;
    for (const char c : bytes) {
        if (TReaderLink::TakeLineByte(buf, c, line)) {
            Check(!line.isEmpty());
            Check(line.front().unicode() > 0x20 && line.back().unicode() > 0x20);
            Check(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
            Check(TrimControls(line) == line);
            lines << line;
        }
    }

    QStringList expected;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\r' || bytes.at(i) == '\n') {
            const QString piece = TrimControls(QString::fromLatin1(bytes.mid(start, i - start)));
            if (!piece.isEmpty())
                expected << piece;
            start = i + 1;
        }
    }
    Check(lines == expected);
    Check(buf == bytes.mid(start));
    return 0;
}
