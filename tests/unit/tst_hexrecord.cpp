/*
 * Checks the reading of Intel HEX firmware, from a single record up to a whole image.
 * ParseHexRecord validates one line and carries the base address from record to record through a
 * variable the caller owns, so lines must be parsed in file order. LoadFirmwareImage builds on
 * this: it drops blank records, rejects a file with a bad line, and asks through a callback
 * whether to go on when the tag does not fit. The built-in image is checked by its figures and
 * against its generator; small made-up files cover the remaining rules.
 */
#include "firmware/UHexRecord.h"

#include "tests/common/HexRecordLine.h"

#include <QtTest>

namespace {

QString Data(int address, const QByteArray& data)
{
    return HexRecordLine(HEX_DATA, address, data);
}
// Sets the upper address half to zero, so the records after it keep their own 16-bit addresses.
const QString KEla0 = QStringLiteral(":020000040000FA");
const QString KEof = QStringLiteral(":00000001FF");
// The explicit length keeps the two zero bytes, where a plain string constructor would stop at the
// first.
const QByteArray KTag("ZOR129\0\0", 8);

QByteArray Join(const QStringList& lines)
{
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1();
}

// Gives an empty array when the resource cannot be opened, which the size check in
// builtInImageFigures then catches.
QByteArray BuiltInBytes()
{
    QFile f(FirmwareResourcePath(QStringLiteral("FIRMWARE_ZOR100")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

class TestHexRecord : public QObject
{
    Q_OBJECT
private slots:
    void parseRecord_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("address");
        QTest::addColumn<int>("count");

        // Three data bytes at 0x1234. The bytes 03 12 34 00 01 02 A0 add up to 0xEC, so the
        // checksum is 0x14, which brings the sum to 0x100 and its low byte to zero.
        const QString rec = Data(0x1234, QByteArray::fromHex("0102A0"));
        QTest::newRow("data") << rec << true << 0 << qint64(0x1234) << 3;
        QTest::newRow("lower case") << rec.toLower() << true << 0 << qint64(0x1234) << 3;
        // A data record that holds nothing but FF, or no bytes, is reported as type 255 instead of
        // 0, with its address and count still filled in.
        QTest::newRow("all FF is blank") << Data(0x10, QByteArray(16, char(0xFF))) << true << 255 << qint64(0x10) << 16;
        QTest::newRow("no bytes is blank") << Data(0x20, {}) << true << 255 << qint64(0x20) << 0;
        QTest::newRow("eof") << KEof << true << 1 << qint64(0) << 0;
        QTest::newRow("start linear") << HexRecordLine(5, 0, QByteArray::fromHex("00001000")) << true << 5 << qint64(0) << 4;
        // Segment addressing, types 02 and 03, is refused even with a correct checksum, unlike the
        // linear start address of type 05.
        QTest::newRow("type 02") << HexRecordLine(2, 0, QByteArray::fromHex("1000")) << false << 2 << qint64(0) << 2;
        QTest::newRow("type 03") << HexRecordLine(3, 0, QByteArray::fromHex("00001000")) << false << 3 << qint64(0) << 4;
        // Changes the last checksum digit from 4 to 0 and leaves the length as it was.
        QTest::newRow("bad checksum") << QString(rec).replace(rec.size() - 1, 1, QLatin1Char('0')) << false << 0
                                      << qint64(0x1234) << 3;
        // The length must match the count exactly, so one extra character is enough to refuse the
        // line.
        QTest::newRow("trailing blank") << rec + QLatin1Char(' ') << false << 0 << qint64(0) << 3;
        QTest::newRow("empty") << QString() << false << 0 << qint64(0) << 0;
        // The added digit makes up for the missing colon, so the line has the right length and
        // fails on its first character.
        QTest::newRow("no colon") << rec.mid(1) + QLatin1Char('0') << false << 0 << qint64(0) << 0;
        // Damaged digits never become data: not even where the checksum happens to come out right.
        QTest::newRow("count not hex") << QStringLiteral(":zz000100") << false << 0 << qint64(0) << 0;
        QTest::newRow("data not hex") << QStringLiteral(":01000000zz01") << false << 0 << qint64(0) << 1;
    }
    void parseRecord()
    {
        QFETCH(QString, line);
        QFETCH(bool, ok);
        QFETCH(int, type);
        QFETCH(qint64, address);
        QFETCH(int, count);
        std::int64_t base = 0;
        THexRecord rec;
        QCOMPARE(ParseHexRecord(line, base, rec), ok);
        // For a refused line the record's fields are not compared, so the type, address and count
        // columns bind the accepted rows only.
        if (ok) {
            QCOMPARE(rec.recordType, type);
            QCOMPARE(qint64(rec.address), address);
            QCOMPARE(rec.count, count);
        }
    }

    void parseStoresDataAndFollowsBase()
    {
        std::int64_t base = 0;
        THexRecord rec;
        QVERIFY(ParseHexRecord(HexRecordLine(4, 0, QByteArray::fromHex("0002")), base, rec));
        // The two data bytes are the upper half of the address: 0x0002 shifted left by 16 bits is
        // 0x20000.
        QCOMPARE(qint64(base), qint64(0x20000));
        // A type-04 record elsewhere than address 0 or with another length leaves the base alone.
        QVERIFY(ParseHexRecord(HexRecordLine(4, 4, QByteArray::fromHex("0005")), base, rec));
        QVERIFY(ParseHexRecord(HexRecordLine(4, 0, QByteArray::fromHex("000005")), base, rec));
        QCOMPARE(qint64(base), qint64(0x20000));

        // The buffer has the full KHexMaxData size because the parser is told no length. Calls
        // without a buffer check the record and drop its bytes.
        std::uint8_t data[KHexMaxData] = {};
        QVERIFY(ParseHexRecord(Data(0x0100, QByteArray::fromHex("DEADFF")).toLower(), base, rec, data));
        // The record's own 0x0100 is added to the base left by the earlier call. An FF among other
        // bytes does not make the record blank.
        QCOMPARE(qint64(rec.address), qint64(0x20100));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(data), 3), QByteArray::fromHex("DEADFF"));
    }

    void sectorOf_data()
    {
        QTest::addColumn<qint64>("address");
        QTest::addColumn<int>("sector");
        QTest::newRow("0") << qint64(0) << 0;
        QTest::newRow("end of 0") << qint64(0xFFF) << 0;
        QTest::newRow("1") << qint64(0x1000) << 1;
        // The rows fit sectors of 0x1000 bytes up to 0x17FFF, as 0x17FFF / 0x1000 = 23, and of
        // 0x8000 bytes from 0x18000 on, so 0x20000 is the start of sector 25.
        QTest::newRow("last small") << qint64(0x17FFF) << 23;
        QTest::newRow("first large") << qint64(0x18000) << 24;
        QTest::newRow("end of 24") << qint64(0x1FFFF) << 24;
        QTest::newRow("25") << qint64(0x20000) << 25;
    }
    void sectorOf()
    {
        QFETCH(qint64, address);
        QFETCH(int, sector);
        QCOMPARE(SectorOf(address), sector);
    }

    void splitLines()
    {
        // CR LF, LF and a lone CR each end a line, and a final break opens no further one. Empty
        // lines inside are kept, since the loader must see them to refuse the file, and a UTF-8
        // byte order mark is dropped.
        QCOMPARE(SplitImageLines("a\r\nb\nc\rd\r\n"), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(SplitImageLines("a\r\n\r\nb"), (QStringList{"a", "", "b"}));
        QCOMPARE(SplitImageLines("\xEF\xBB\xBF:00\r\n"), QStringList{":00"});
        QVERIFY(SplitImageLines("").isEmpty());
    }

    // Every figure of the built-in image, read back from the resource the program carries.
    void builtInImageFigures()
    {
        const QByteArray raw = BuiltInBytes();
        QCOMPARE(raw.size(), 129080);
        QVERIFY(raw.endsWith("\r\n"));
        // Chopping the last LF keeps split from adding an empty part, so each of the 484 parts
        // must still end in CR.
        const QList<QByteArray> parts = raw.chopped(1).split('\n');
        QCOMPARE(parts.size(), 484);
        QStringList lines;
        for (const QByteArray& p : parts) {
            QVERIFY(p.endsWith('\r'));
            QVERIFY(!p.chopped(1).contains('\r'));
            lines << QString::fromLatin1(p.chopped(1));
        }

        // Starting from -1 shows that the first record really sets the base to zero.
        std::int64_t base = -1;
        THexRecord rec;
        QVERIFY(ParseHexRecord(lines.first(), base, rec));
        QCOMPARE(rec.recordType, int(HEX_EXT_LINEAR));
        QCOMPARE(qint64(base), qint64(0));

        int blank = 0;
        int code = 0;
        std::int64_t next = 0x1000; // records run in ascending order, without overlap
        std::int64_t tagAt = -1;
        std::uint8_t data[KHexMaxData];
        for (int i = 1; i < 482; ++i) {
            QVERIFY2(ParseHexRecord(lines.at(i), base, rec, data), qPrintable(lines.at(i)));
            QVERIFY(rec.recordType == HEX_DATA || rec.recordType == HEX_BLANK);
            // Gaps between records are allowed, overlaps are not, because next is the first
            // address after the previous record.
            QVERIFY(rec.address >= next);
            next = rec.address + rec.count;
            if (rec.recordType == HEX_BLANK) {
                ++blank;
            } else {
                ++code;
                QVERIFY(rec.address >= 0x1000 && next <= 0x9B80);
            }
            // The tag has a record of its own that starts exactly at the tag address, which is how
            // the loader finds it.
            if (rec.address == KFirmwareTagAddress) {
                tagAt = i;
                QCOMPARE(QByteArray(reinterpret_cast<char*>(data), rec.count), KTag);
            }
            // Records are 128 bytes long except the two at these addresses, the second of which is
            // the tag's.
            QVERIFY(rec.count == 128 || rec.address == 0x1080 || rec.address == 0x10D0);
        }
        // Although code ends by 0x9B80, the blank records fill the image up to 64 KB.
        QCOMPARE(next, std::int64_t(0x10000));
        QCOMPARE(blank, 201);
        QCOMPARE(code, 280);
        QVERIFY(tagAt > 0);
        QVERIFY(ParseHexRecord(lines.at(482), base, rec));
        QCOMPARE(rec.recordType, int(HEX_START_LINEAR));
        QVERIFY(ParseHexRecord(lines.at(483), base, rec));
        QCOMPARE(rec.recordType, int(HEX_EOF));
    }

    // The committed image is exactly what scripts/gen-firmware writes.
    void builtInImageMatchesGenerator()
    {
        // The directory macro is a string literal, joined at compile time with the path to the
        // script.
        const QString script = QDir::cleanPath(QStringLiteral(ZOR_TEST_DATA_DIR "/../../scripts/gen-firmware"));
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QProcess p;
        // The dash argument sends the image to standard output, so the committed file is compared
        // and not overwritten.
        p.start(python, {script, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), BuiltInBytes());
    }

    void loadBuiltIn()
    {
        QStringList image;
        int asked = 0;
        // The callback counts its calls and then answers no, so an unexpected question would both
        // show in the counter and fail the load.
        QCOMPARE(LoadFirmwareImage(true, QStringLiteral("FIRMWARE_ZOR100"), image, [&] { return ++asked, false; }),
                 TLoadResult::Ok);
        QCOMPARE(asked, 0);
        // Of 484 lines the 201 blank ones are dropped, leaving 280 data records and three others:
        // base, start address and end of file.
        QCOMPARE(image.size(), 283);
        QCOMPARE(ImageTag(image), QStringLiteral("ZOR129"));
        int first = -1;
        int last = -1;
        // With the blank records gone, the data from 0x1000 to below 0x9B80 touches sectors 1 to
        // 9.
        QVERIFY(ImageSectors(image, first, last));
        QCOMPARE(first, 1);
        QCOMPARE(last, 9);
        int data = 0;
        std::int64_t base = 0;
        THexRecord rec;
        for (const QString& l : image)
            data += ParseHexRecord(l, base, rec) && rec.recordType == HEX_DATA;
        QCOMPARE(data, 280);
    }

    void loadFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("kept");

        // The result column tells two refusals apart: Invalid files are turned down without a
        // question, Declined ones because the callback said no to a missing or unsuitable tag. The
        // last column counts the lines left in the image, zero for both.
        const QString d1 = Data(0x1000, QByteArray::fromHex("0102"));
        const QString tag = Data(0x10D0, KTag);
        const QString ff = Data(0x1100, QByteArray(4, char(0xFF)));
        const QString none = Data(0x1200, {});
        const int ok = int(TLoadResult::Ok);
        const int invalid = int(TLoadResult::Invalid);
        const int declined = int(TLoadResult::Declined);

        QTest::newRow("plain") << Join({KEla0, d1, tag, KEof}) << ok << false << 4;
        // Six lines go in; the all-FF record and the one without data are dropped, and four stay.
        QTest::newRow("blank records dropped") << Join({KEla0, d1, ff, tag, none, KEof}) << ok << false << 4;
        QTest::newRow("lower case") << Join({KEla0, d1.toLower(), tag.toLower(), KEof}) << ok << false << 4;
        QTest::newRow("LF only, no final break")
            << QStringList{d1, tag}.join(QLatin1Char('\n')).toLatin1() << ok << false << 2;
        QTest::newRow("empty line inside") << Join({KEla0, d1, QString(), tag, KEof}) << invalid << false << 0;
        // Join ends the empty item with a break of its own, so this file has a real empty line,
        // unlike one that merely ends in CR LF.
        QTest::newRow("empty line at end") << Join({KEla0, d1, tag, KEof, QString()}) << invalid << false << 0;
        QTest::newRow("trailing blank") << Join({KEla0, d1 + QLatin1Char(' '), tag, KEof}) << invalid << false << 0;
        QTest::newRow("type 02") << Join({HexRecordLine(2, 0, QByteArray::fromHex("0000")), d1, tag, KEof}) << invalid
                                 << false << 0;
        QTest::newRow("type 03") << Join({d1, tag, HexRecordLine(3, 0, QByteArray::fromHex("00001000")), KEof})
                                 << invalid << false << 0;
        QTest::newRow("empty file") << QByteArray() << invalid << false << 0;
        // The records are well formed, but nothing is left once blanks are dropped, and an image
        // without lines is invalid.
        QTest::newRow("only blank records") << Join({ff, none}) << invalid << false << 0;
        // Lines after an end-of-file record are still read: a bad one spoils the file, a good one is kept.
        QTest::newRow("eof in the middle, bad line after")
            << Join({d1, KEof, tag, QStringLiteral(":0")}) << invalid << false << 0;
        QTest::newRow("eof in the middle, good line after") << Join({d1, KEof, tag}) << ok << false << 3;
        // The 16 bytes from 0x10C8 do put the tag text at 0x10D0, eight bytes in, but the tag is
        // recognised only in a record that starts there.
        QTest::newRow("tag inside an earlier record")
            << Join({Data(0x10C8, QByteArray("\0\0\0\0\0\0\0\0ZOR129\0\0", 16)), KEof}) << declined << true << 0;
        QTest::newRow("no tag") << Join({d1, KEof}) << declined << true << 0;
        // When several records start at the tag address, the last one decides, whatever the
        // earlier ones hold.
        QTest::newRow("later of two tags counts: bad") << Join({tag, Data(0x10D0, "XYZ123")}) << declined << true << 0;
        QTest::newRow("later of two tags counts: good") << Join({Data(0x10D0, "XYZ123"), tag}) << ok << false << 2;
        // The base of 0x10000 moves the record to 0x110D0, so the image counts as having no tag.
        QTest::newRow("tag above a base is elsewhere")
            << Join({HexRecordLine(4, 0, QByteArray::fromHex("0001")), tag}) << declined << true << 0;
    }
    void loadFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, result);
        QFETCH(bool, asked);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ZOR_test.hex"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing writes out the buffered content before the loader opens the same path.
        f.close();

        // The stale entry shows that the load starts from an empty list; were it kept, the counts
        // would be one too high.
        QStringList image{QStringLiteral("stale")};
        bool wasAsked = false;
        QCOMPARE(int(LoadFirmwareImage(false, path, image, [&] { return wasAsked = true, false; })), result);
        QCOMPARE(wasAsked, asked);
        QCOMPARE(image.size(), kept);
    }

    void tagRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("compatible");
        QTest::addColumn<QString>("tag");
        QTest::newRow("ZOR129") << KTag << true << "ZOR129";
        QTest::newRow("ZOR1 and anything") << QByteArray("ZOR1xyz!") << true << "ZOR1xyz!";
        QTest::newRow("just ZOR1") << QByteArray("ZOR1") << true << "ZOR1";
        // Leading characters up to and including the blank, 0x20, are trimmed before the
        // comparison; DEL and other printable characters are not.
        QTest::newRow("leading control and blanks") << QByteArray("\x01\x1F \x20ZOR1A\x00\x09", 9) << true << "ZOR1A";
        QTest::newRow("other leading char") << QByteArray("-ZOR129") << false << "-ZOR129";
        QTest::newRow("DEL is not trimmed") << QByteArray("\x7FZOR129") << false << "\x7FZOR129";
        QTest::newRow("other digit") << QByteArray("ZOR229") << false << "ZOR229";
        QTest::newRow("lower case") << QByteArray("zor129") << false << "zor129";
        // Zero bytes are stripped as filler, so nothing remains, and an empty tag is not
        // compatible.
        QTest::newRow("all zero") << QByteArray(8, '\0') << false << "";
    }
    void tagRules()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, compatible);
        QFETCH(QString, tag);
        // Another data record comes first, so the tag has to be found by its address and not by
        // its position.
        const QStringList image{Data(0x1000, "\x01"), Data(0x10D0, bytes), KEof};
        QCOMPARE(ImageTag(image), tag);
        QCOMPARE(IsCompatibleTag(ImageTag(image)), compatible);
    }

    void declineEmptiesAcceptKeeps()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.hex"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(Join({Data(0x1000, "\x01\x02"), Data(0x10D0, "ABC1"), KEof}));
        f.close();
        QStringList image;
        // A yes to the question keeps the image complete, foreign tag included.
        QCOMPARE(LoadFirmwareImage(false, path, image, [] { return true; }), TLoadResult::Ok);
        QCOMPARE(image.size(), 3);
        // The list still holds the three lines accepted above, so this also shows that a refusal
        // clears it.
        QCOMPARE(LoadFirmwareImage(false, path, image, [] { return false; }), TLoadResult::Declined);
        QVERIFY(image.isEmpty());
        // Without a callback there is nobody to ask, which counts as a no.
        QCOMPARE(LoadFirmwareImage(false, path, image, {}), TLoadResult::Declined);
    }

    void missingSources()
    {
        QStringList image{QStringLiteral("stale")};
        // An unknown resource name is Invalid, and the list is still emptied, so a caller cannot
        // go on with the previous image.
        QCOMPARE(LoadFirmwareImage(true, QStringLiteral("FIRMWARE_NONE"), image, {}), TLoadResult::Invalid);
        QVERIFY(image.isEmpty());
        QCOMPARE(LoadFirmwareImage(false, QStringLiteral("/nonexistent/ZOR.hex"), image, {}), TLoadResult::Invalid);
        QCOMPARE(LoadFirmwareImage(false, QString(), image, {}), TLoadResult::Invalid);

        QTemporaryDir dir; // a folder is no image
        QCOMPARE(LoadFirmwareImage(false, dir.path(), image, {}), TLoadResult::Invalid);
    }
};

QTEST_GUILESS_MAIN(TestHexRecord)
#include "tst_hexrecord.moc"
