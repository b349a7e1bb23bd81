// A received line split into prefix, payload and values, and routed: the parts must follow the line
// and every signal the router emits must carry values its subscribers can use without checking again.
#include "main/UReplyRouter.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Written out here rather than taken from base (HexDigit, which the router uses): the check must not
// share the code it checks, or a digit that function wrongly took would pass unseen.
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

struct TRouted
{
    TReplyRouter router;
    int emitted = 0;
    TRouted()
    {
        QObject::connect(&router, &TReplyRouter::versionReceived, [this](const QString& payload) {
            Check(payload.size() <= 999);
            ++emitted;
        });
        QObject::connect(&router, &TReplyRouter::samStatusReceived, [this](int code) {
            Check(code >= -1 && code <= 255);
            ++emitted;
        });
        QObject::connect(&router, &TReplyRouter::hostAuthFlagsReceived, [this](int flags) {
            Check(flags >= 0 && flags <= 255);
            ++emitted;
        });
        QObject::connect(&router, &TReplyRouter::entryReceived, [this](int entry, const QVector<int>& values) {
            Check(entry >= 1 && entry <= 3 && values.size() >= 15 && values.at(0) == entry);
            ++emitted;
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TRouted routed;

    // The link hands on 8-bit text; the log window's lines and tests may carry any character.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& line : {QString::fromLatin1(bytes), QString::fromUtf8(bytes)}) {
        const TReplyParts parts = SplitReply(line);
        Check(parts.prefix == line.left(3).toUpper());
        Check(parts.payload == line.mid(3, 999));
        Check(parts.values.size() == parts.payload.size() / 2);
        for (qsizetype i = 0; i < parts.values.size(); ++i) {
            const int hi = HexValue(parts.payload.at(2 * i));
            const int lo = HexValue(parts.payload.at(2 * i + 1));
            Check(parts.values.at(i) == (hi < 0 || lo < 0 ? -1 : hi * 16 + lo));
        }

        const int before = routed.emitted;
        routed.router.RouteReply(line);
        Check(routed.emitted - before <= 1); // one route at most per line
    }
    return 0;
}
