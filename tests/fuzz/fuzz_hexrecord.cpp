// Intel HEX images from any bytes: every line parsed as a record (the data buffer exactly as large as a
// record may be, so ASan sees an overrun), and the whole input loaded as the firmware window loads a
// file's bytes.
// A record that parses must be the line it came from; a loaded image holds only valid, non-blank records.
#include "firmware/UHexRecord.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

QString Hex2(int v)
{
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}

// The line of a data record, rebuilt from what was parsed.
QString DataLine(const THexRecord& rec, std::int64_t base, const std::uint8_t* bytes)
{
    const int address = int(rec.address - base);
    QString line = QLatin1Char(':') + Hex2(rec.count) + Hex2(address >> 8) + Hex2(address & 0xFF) + Hex2(0);
    unsigned sum = unsigned(rec.count) + unsigned(address >> 8) + unsigned(address & 0xFF);
    for (int j = 0; j < rec.count; ++j) {
        line += Hex2(bytes[j]);
        sum += bytes[j];
    }
    return line + Hex2(int((0x100 - (sum & 0xFF)) & 0xFF));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QStringList lines = SplitImageLines(content);
    std::int64_t base = 0;
    auto bytes = std::make_unique<std::uint8_t[]>(KHexMaxData);
    for (const QString& line : lines) {
        Check(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
        THexRecord rec;
        if (!ParseHexRecord(line, base, rec, bytes.get()))
            continue;
        Check(rec.count >= 0 && rec.count <= KHexMaxData);
        Check(rec.address >= 0 && base >= 0 && base <= (std::int64_t(0xFFFF) << 16));
        Check(SectorOf(rec.address) >= 0);
        if (rec.recordType == HEX_DATA || rec.recordType == HEX_BLANK)
            Check(DataLine(rec, base, bytes.get()) == line.toUpper());
    }

    for (const bool accept : {false, true}) {
        QStringList image;
        QString tag;
        int asked = 0;
        const TLoadResult result = LoadFirmwareImage(
            content, image,
            [&] {
                ++asked;
                return accept;
            },
            &tag);
        Check(asked <= 1);
        if (result != TLoadResult::Ok) {
            Check(image.isEmpty());
            Check(result == TLoadResult::Invalid || (result == TLoadResult::Declined && !IsCompatibleTag(tag)));
            continue;
        }
        Check(tag == ImageTag(image));
        Check(!image.isEmpty());
        Check(accept || IsCompatibleTag(ImageTag(image)));
        std::int64_t b = 0;
        THexRecord rec;
        for (const QString& line : image) {
            Check(ParseHexRecord(line, b, rec, bytes.get()));
            Check(rec.recordType != HEX_BLANK);
        }
        int first = 0;
        int last = 0;
        if (ImageSectors(image, first, last))
            Check(first >= 0 && first <= last);
    }
    return 0;
}
