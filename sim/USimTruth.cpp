/*
 * Turns the events of a simulated board into counters, short histories and sets, and joins them
 * with the board's present state in one JSON document. OnEvent() gathers the history as it
 * happens, while Json() reads versions, entries, keys and flash from the board at the moment of
 * the call. Images loaded with AddImage() are kept as runs of bytes and compared with the flash
 * anew for each document. After a board swap SetBoardSerial() has to come before the next Write(),
 * or pages and sectors of the former board are reported for the new one. Line, frame and fault
 * counts and the key list run on across swaps.
 */
#include "sim/USimTruth.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Both limits bound the document's size, which matters because the whole of it is built and
// written again for each update.
constexpr int KLineChars = 200;
constexpr int KFrameBytes = 16;

// Appends first and then drops from the front, so the list stays oldest first: with a count of 32,
// the 33rd item pushes out the first.
void Keep(QStringList& list, const QString& item, int count)
{
    list.append(item);
    while (list.size() > count)
        list.removeFirst();
}

QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Needed because QByteArray::fromHex() skips characters that are not hexadecimal instead of
// failing. Empty text passes here; the caller's size check catches it.
bool IsHex(const QByteArray& text)
{
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

// Decodes the file record by record into runs of address and bytes. The image joins FImages only
// after the whole file was read, so a failure part way leaves the list as it was.
bool TSimTruth::AddImage(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    TImage image{path, {}};
    // Added to the 16-bit offset of each data record that follows, until another base record
    // replaces it.
    quint32 base = 0;
    int lineNo = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(1 << 16).trimmed();
        ++lineNo;
        if (line.isEmpty())
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        // A record is count, two offset bytes, type, data and one closing byte, hence 5 plus the
        // count. ":0300300002337A1E" decodes to 8 bytes with count 3, which fits. The test for
        // fewer than 5 bytes stands before the one that reads bytes[0], so an empty record is
        // never indexed.
        if (!line.startsWith(':') || !IsHex(line.mid(1)) || bytes.size() < 5 ||
            bytes.size() != 5 + quint8(bytes[0])) {
            if (error)
                *error = QStringLiteral("%1:%2: not an Intel HEX record").arg(path).arg(lineNo);
            return false;
        }
        const int count = quint8(bytes[0]);
        const quint32 offset = (quint32(quint8(bytes[1])) << 8) | quint8(bytes[2]);
        const int type = quint8(bytes[3]);
        const QByteArray data = bytes.mid(4, count);
        // Type 02 gives a base in units of 16 bytes, type 04 the upper 16 address bits: data 1000
        // in the first and 0001 in the second both make the base 0x10000. Start-address records
        // (03, 05) match no branch and are passed over.
        if (type == 0x00)
            image.runs.append({int(base + offset), data});
        else if (type == 0x01)
            break;
        else if (type == 0x02 && count == 2)
            base = ((quint32(quint8(data[0])) << 8) | quint8(data[1])) << 4;
        else if (type == 0x04 && count == 2)
            base = ((quint32(quint8(data[0])) << 8) | quint8(data[1])) << 16;
    }
    FImages.append(image);
    return true;
}

// Upper case makes the duplicate test blind to the case the tool sent. Once KMaxKeys keys are
// held, further ones are dropped and the first ones stay.
void TSimTruth::AddKey(const QByteArray& hex)
{
    const QString key = QString::fromLatin1(hex.toUpper());
    if (!FKeys.contains(key) && FKeys.size() < KMaxKeys)
        FKeys.append(key);
}

void TSimTruth::OnEvent(const TSimEvent& event)
{
    switch (event.kind) {
    case TSimEventKind::Command:
    case TSimEventKind::Unknown: {
        ++FLines;
        if (event.kind == TSimEventKind::Unknown)
            ++FUnknown;
        const QByteArray& line = event.bytes;
        Keep(FLastLines, QString::fromLatin1(line.left(KLineChars)), KKeptLines);
        // The keys the board took: a custom host key, the keys a ChangeKeyEntry sets.
        if (event.kind != TSimEventKind::Command)
            break;
        // The key is the 32 digits from position 7, and the exact length of 39 guarantees they are
        // there.
        if (line.startsWith("SKA00") && line.size() == 7 + 32) {
            AddKey(line.mid(7, 32));
        } else if (line.toUpper().startsWith("SAM80C1") && line.size() == 13 + 122) {
            // The top three bits choose which of the three keys count, each 32 digits long from
            // position 13. With C0, bits 0x80 and 0x40 are set, so the keys at 13 and 45 are taken
            // and the one at 77 is not.
            const quint8 proMas = quint8(QByteArray::fromHex(line.mid(9, 2))[0]);
            for (int k = 0; k < 3; ++k)
                if (proMas & (0x80 >> k))
                    AddKey(line.mid(13 + 32 * k, 32));
        }
        break;
    }
    case TSimEventKind::Frame:
        ++FFrames;
        Keep(FLastFrames, Hex(event.bytes.left(KFrameBytes)), KKeptFrames);
        break;
    case TSimEventKind::Flash: {
        const QByteArray& frame = event.bytes;
        // Both ends of the range are included: E2 02 04 adds sectors 2, 3 and 4. The counter is an
        // int because a quint8 could never pass an end of 255.
        if (frame.size() >= 3 && quint8(frame[0]) == 0xE2) {
            for (int s = quint8(frame[1]); s <= quint8(frame[2]); ++s)
                FSectors.insert(s);
        } else if (frame.size() >= 5 && quint8(frame[0]) == 0xE6) {
            // The four address bytes come highest first: 00 00 13 00 is 0x1300. Being a set, it
            // counts a page programmed twice once.
            FPages.insert(int((quint32(quint8(frame[1])) << 24) | (quint32(quint8(frame[2])) << 16) |
                              (quint32(quint8(frame[3])) << 8) | quint8(frame[4])));
        }
        break;
    }
    case TSimEventKind::Fault:
        ++FFaults;
        Keep(FLastFaults, event.note, KKeptLines);
        break;
    default:
        break;
    }
}

void TSimTruth::SetBoardSerial(int serial)
{
    // The same serial changes nothing, so the caller may pass it before every write.
    if (serial == FSerial)
        return;
    FSerial = serial;
    FPages.clear();
    FSectors.clear();
}

QByteArray TSimTruth::Json(const TSimBoard& board, bool present) const
{
    QJsonArray entries;
    for (int n = 1; n <= TSimBoard::KEntryCount; ++n)
        entries.append(Hex(board.Entry(n)));

    QJsonArray samKeys;
    // A default-built board is the reference: SAM key entries equal to its own are left out.
    const TSimBoard fresh;
    for (int n = 0; n < TSimBoard::KSamKeyEntries; ++n) {
        const TSimSamKeyEntry e = board.SamKeyEntry(n);
        const TSimSamKeyEntry f = fresh.SamKeyEntry(n);
        if (e.GetKeyEntryData() == f.GetKeyEntryData() && e.keyA == f.keyA && e.keyB == f.keyB && e.keyC == f.keyC)
            continue;
        samKeys.append(QJsonObject{{QStringLiteral("entry"), n},
                                   {QStringLiteral("data"), Hex(e.GetKeyEntryData())},
                                   {QStringLiteral("a"), Hex(e.keyA)},
                                   {QStringLiteral("b"), Hex(e.keyB)},
                                   {QStringLiteral("c"), Hex(e.keyC)}});
    }

    const QByteArray& flash = board.Flash();
    QJsonArray images;
    for (const TImage& image : FImages) {
        // mid() past the end of the flash returns fewer bytes, so a run that does not fit makes
        // the image unequal.
        bool equal = true;
        for (const auto& [address, bytes] : image.runs)
            equal = equal && flash.mid(address, bytes.size()) == bytes;
        images.append(QJsonObject{{QStringLiteral("file"), image.file}, {QStringLiteral("equal"), equal}});
    }
    QList<int> pages(FPages.begin(), FPages.end());
    QList<int> sectors(FSectors.begin(), FSectors.end());
    // QSet has no fixed order; sorting keeps the document the same for the same sectors. Pages are
    // only counted and need no sort.
    std::sort(sectors.begin(), sectors.end());
    QJsonArray sectorArray;
    for (const int s : sectors)
        sectorArray.append(s);

    const QJsonObject document{
        {QStringLiteral("board"), FSerial},
        {QStringLiteral("present"), present},
        {QStringLiteral("mode"),
         board.Mode() == TSimBoard::EMode::Line ? QStringLiteral("line") : QStringLiteral("bootloader")},
        {QStringLiteral("version"), board.CurrentVersionText()},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("host_auth"), board.HostAuthFlags()},
        {QStringLiteral("key_select"),
         QJsonObject{{QStringLiteral("selector"), board.KeySelector()}, {QStringLiteral("version"), board.KeyVersion()}}},
        {QStringLiteral("sam_keys"), samKeys},
        {QStringLiteral("flash"),
         QJsonObject{{QStringLiteral("sha256"),
                      QString::fromLatin1(QCryptographicHash::hash(flash, QCryptographicHash::Sha256).toHex())},
                     {QStringLiteral("pages_programmed"), int(pages.size())},
                     {QStringLiteral("sectors_erased"), sectorArray},
                     {QStringLiteral("images"), images}}},
        {QStringLiteral("lines"),
         QJsonObject{{QStringLiteral("count"), FLines},
                     {QStringLiteral("unknown"), FUnknown},
                     {QStringLiteral("last"), QJsonArray::fromStringList(FLastLines)}}},
        {QStringLiteral("frames"),
         QJsonObject{{QStringLiteral("count"), FFrames}, {QStringLiteral("last"), QJsonArray::fromStringList(FLastFrames)}}},
        {QStringLiteral("keys"), QJsonArray::fromStringList(FKeys)},
        {QStringLiteral("faults"),
         QJsonObject{{QStringLiteral("count"), FFaults}, {QStringLiteral("last"), QJsonArray::fromStringList(FLastFaults)}}},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

bool TSimTruth::Write(const QString& path, const TSimBoard& board, bool present, QString* error) const
{
    // A temporary file renamed over the old one: atomic, as QSaveFile would be, without its flush to the
    // disk, which made every frame of a download wait for it (the reader is on the same machine).
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    // The permissions are narrowed before the first byte goes in, since the document holds keys.
    // flush() hands over the buffered bytes here, so a failed write is noticed before the rename
    // and the old file stays.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(Json(board, present)) < 0 || !file.flush()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(temporary, file.errorString());
        return false;
    }
    file.close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = QStringLiteral("cannot replace %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}
