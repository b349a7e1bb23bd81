#include "firmware/UHexRecord.h"

#include "config/USafeFile.h"
#include "base/UText.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// Value of the hexadecimal digits line[pos .. pos+len-1] (0-based), or -1 when one is not a digit.
int HexValue(const QString& line, int pos, int len)
{
    if (pos < 0 || pos + len > line.size())
        return -1;
    int v = 0;
    for (int i = 0; i < len; ++i) {
        const int d = HexDigit(line.at(pos + i));
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

bool ParseHexRecord(const QString& line, std::int64_t& base, THexRecord& rec, std::uint8_t* data)
{
    rec = THexRecord();
    if (line.isEmpty() || line.at(0) != QLatin1Char(':'))
        return false;

    // A byte count that is not hexadecimal makes the line invalid outright, so that no record ever has
    // a negative length.
    rec.count = HexValue(line, 1, 2);
    if (rec.count < 0 || line.size() != 2 * rec.count + 11)
        return false;

    const int address = HexValue(line, 3, 4);
    rec.address = address;
    if (address < 0 || address > 0xFFFF)
        return false;

    rec.recordType = HexValue(line, 7, 2);
    if (rec.recordType != HEX_DATA && rec.recordType != HEX_EOF && rec.recordType != HEX_EXT_LINEAR &&
        rec.recordType != HEX_START_LINEAR)
        return false;

    // Every data byte must be two hexadecimal digits: a damaged digit would otherwise reach the flash as
    // some other value.
    unsigned sum = 0;
    for (int j = 0; j < rec.count + 4; ++j) {
        const int v = HexValue(line, 1 + 2 * j, 2);
        if (v < 0)
            return false;
        sum += unsigned(v);
    }
    const int checksum = HexValue(line, line.size() - 2, 2);
    if (checksum != int((0x100 - (sum & 0xFF)) & 0xFF))
        return false;

    if (rec.recordType == HEX_EXT_LINEAR && address == 0 && rec.count == 2)
        base = std::int64_t(HexValue(line, 9, 4)) << 16;

    if (rec.recordType == HEX_DATA) {
        bool allFF = true;
        for (int j = 0; j < rec.count; ++j) {
            const int v = HexValue(line, 9 + 2 * j, 2);
            if (data)
                data[j] = std::uint8_t(v);
            if (v != 0xFF)
                allFF = false;
        }
        if (allFF) // also true for a record with no data bytes
            rec.recordType = HEX_BLANK;
    }

    rec.address = address + base;
    return true;
}

void RemoveBlankRecords(QStringList& lines, std::int64_t& base)
{
    THexRecord rec;
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (ParseHexRecord(lines.at(i), base, rec) && rec.recordType == HEX_BLANK)
            lines.removeAt(i);
    }
}

int SectorOf(std::int64_t address)
{
    if (address < 0x18000)
        return int(address / 4096);
    return int(address / 32768 + 21);
}

namespace {

// Calls line for each line of content (its bytes, line ends removed, a leading byte-order mark skipped)
// until it returns false; false then.
template <typename TLineFn>
bool ForEachImageLine(const QByteArray& content, TLineFn line)
{
    QByteArrayView text(content);
    if (text.startsWith("\xEF\xBB\xBF")) // a byte-order mark is not part of the first line
        text = text.sliced(3);
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text.at(i);
        if (c != '\r' && c != '\n')
            continue;
        if (!line(text.sliced(start, i - start)))
            return false;
        if (c == '\r' && i + 1 < n && text.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    return start >= n || line(text.sliced(start));
}

} // namespace

QStringList SplitImageLines(const QByteArray& content)
{
    QStringList lines;
    ForEachImageLine(content, [&lines](QByteArrayView line) {
        lines << QString::fromLatin1(line);
        return true;
    });
    return lines;
}

QString FirmwareResourcePath(const QString& resourceName)
{
    return QStringLiteral(":/firmware/") + resourceName + QStringLiteral(".hex");
}

QString ImageTag(const QStringList& image)
{
    std::int64_t base = 0;
    THexRecord rec;
    std::uint8_t data[KHexMaxData];
    QString tag;
    for (const QString& line : image) {
        if (ParseHexRecord(line, base, rec, data) && rec.recordType == HEX_DATA && rec.address == KFirmwareTagAddress)
            tag = TrimControls(QString::fromLatin1(reinterpret_cast<const char*>(data), rec.count));
    }
    return tag;
}

bool IsCompatibleTag(const QString& tag)
{
    return tag.startsWith(KFirmwareTagPrefix);
}

bool ImageSectors(const QStringList& image, int& first, int& last)
{
    std::int64_t base = 0;
    THexRecord rec;
    bool any = false;
    for (const QString& line : image) {
        if (!ParseHexRecord(line, base, rec) || rec.recordType != HEX_DATA)
            continue;
        const int s = SectorOf(rec.address);
        first = any ? std::min(first, s) : s;
        last = any ? std::max(last, s) : s;
        any = true;
    }
    return any;
}

TLoadResult LoadFirmwareImage(const QByteArray& content, QStringList& image,
                              const std::function<bool()>& acceptIncompatible, QString* tag)
{
    // Every line must be a record. Checked before the lines are kept, so a file that is no image (a
    // file of nothing but line ends, say) is refused at its first bad line without a list of its lines.
    std::int64_t base = 0;
    THexRecord rec;
    bool any = false;
    const bool valid = ForEachImageLine(content, [&](QByteArrayView line) {
        any = true;
        return ParseHexRecord(QString::fromLatin1(line), base, rec);
    });
    image.clear();
    if (!valid || !any)
        return TLoadResult::Invalid;
    image = SplitImageLines(content);
    base = 0;
    RemoveBlankRecords(image, base);
    if (image.isEmpty()) // blank records only: nothing to write
        return TLoadResult::Invalid;

    const QString imageTag = ImageTag(image);
    if (tag)
        *tag = imageTag;
    if (!IsCompatibleTag(imageTag) && !(acceptIncompatible && acceptIncompatible())) {
        image.clear();
        return TLoadResult::Declined;
    }
    return TLoadResult::Ok;
}

TLoadResult LoadFirmwareImage(bool fromResource, const QString& name, QStringList& image,
                              const std::function<bool()>& acceptIncompatible, QString* error, QString* tag)
{
    image.clear();
    const QString path = fromResource ? FirmwareResourcePath(name) : name;
    const QFileInfo info(path);
    // Only a file can hold an image: a missing one or a folder is no image.
    if (path.isEmpty() || !info.exists() || info.isDir())
        return TLoadResult::Invalid;
    QByteArray content;
    QString readError;
    // Resources are ours; a file must be a regular one no larger than the boot loader can take.
    if (fromResource) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return TLoadResult::Invalid;
        content = file.readAll();
    } else if (!ReadRegularFile(path, KMaxFirmwareFileBytes, content, readError)) {
        if (error)
            *error = readError;
        return TLoadResult::ReadError;
    }
    return LoadFirmwareImage(content, image, acceptIncompatible, tag);
}
