/*
 * Checks the text lines exchanged with the SAM and the host, from typed input to finished command
 * and from reply to parsed values. A key entry is built in two steps: TakeKeyValues decides which
 * typed keys are used and returns the write, then SetEntrySettings adds class, type and options,
 * and ChangeKeyEntryLine prints it in hexadecimal. Replies have to match their form before
 * anything is taken from them. KeyLogMask is tested against the lines built here, so a change of
 * layout that would uncover a key in the log makes a test fail.
 */
#include "sam/USamHost.h"
#include "sam/USamKeyEntry.h"

#include <QtTest>

using namespace SamKey;

namespace {

const QString KKey32 = QStringLiteral("00112233445566778899AABBCCDDEEFF");

// Sets only the entry number, class and type. Keys, versions and the key number for changes keep
// their defaults, so a test that fills in one of them sees the effect of that one alone.
TKeyEntryInput EmptyInput(int keyNo)
{
    TKeyEntryInput input;
    input.keyNo = keyNo;
    input.keyClass = KKeyClassPicc;
    input.keyType = KKeyTypeAes128;
    return input;
}

QString DataHex(const TKeyEntryWrite& write)
{
    // Drops SAM and the five header bytes, 3 + 10 = 13 characters. What remains starts at data
    // byte 0, so byte n is found at character 2 * n.
    return ChangeKeyEntryLine(write).mid(13);
}

} // namespace

// The SAM key-entry bytes and the host command lines, without a board.
class TestSamKeyEntry : public QObject
{
    Q_OBJECT
private slots:
    void getKeyEntryLine()
    {
        QCOMPARE(GetKeyEntryLine(5), QStringLiteral("SAM8064050000"));
        // The entry number goes as two hexadecimal digits, so 127, the highest entry, is 7F.
        QCOMPARE(GetKeyEntryLine(127), QStringLiteral("SAM80647F0000"));
    }

    void emptyWriteOfEntry9()
    {
        TKeyEntryInput input = EmptyInput(9);
        // The order is fixed: TakeKeyValues creates the write, and SetEntrySettings can only
        // complete one that exists.
        TKeyEntryWrite write = TakeKeyValues(input);
        SetEntrySettings(write, input);
        QCOMPARE(write.proMas, std::uint8_t(0x03));
        QVERIFY(!write.AnyKeyTaken());
        QVERIFY(write.clearCEK);
        // The header is 80 C1, entry 09, the mask 03 and the length 3D, which is 61 bytes. The 110
        // zeros are bytes 0 to 54 with keys and versions, 2000 is bytes 55 and 56, three zero
        // bytes follow, and 01 is byte 60.
        const QString expected = QStringLiteral("SAM80C109033D") + QString(110, QLatin1Char('0')) +
                                 QStringLiteral("2000") + QString(6, QLatin1Char('0')) + QStringLiteral("01");
        QCOMPARE(ChangeKeyEntryLine(write), expected);
        QCOMPARE(expected.size(), 13 + 2 * KDataSize);
    }

    // The log mask covers exactly the three keys and nothing else of the line.
    void maskCoversTheKeys()
    {
        TKeyEntryInput input = EmptyInput(3);
        input.key[0] = QStringLiteral("A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1");
        input.key[1] = QStringLiteral("B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2");
        input.key[2] = QStringLiteral("C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3");
        // A key is taken only with a valid version, so all three need one. Without it the line
        // would hold zeros where the mask is expected to find keys.
        for (QString& v : input.version)
            v = QStringLiteral("1");
        TKeyEntryWrite write = TakeKeyValues(input);
        SetEntrySettings(write, input);
        const QString line = ChangeKeyEntryLine(write);
        // E3 is the 03 that an empty write has as well, plus E0 for the three keys taken.
        QCOMPARE(line.left(13), QStringLiteral("SAM80C103E33D"));
        // The link masks exactly the three keys of the line as the dialog builds it.
        const TLogMask mask = KeyLogMask(line);
        QCOMPARE(line.mid(mask.start, mask.length), input.key[0] + input.key[1] + input.key[2]);
        // The keys start at character 13 and take 3 * 32 = 96 digits, so the mask has to end at
        // 109, just before the versions.
        QCOMPARE(mask.start + mask.length, 109);
    }

    void settings_data()
    {
        QTest::addColumn<int>("keyNo");
        QTest::addColumn<int>("keyClass");
        QTest::addColumn<int>("keyType");
        QTest::addColumn<bool>("keepIV");
        QTest::addColumn<bool>("allowDump");
        QTest::addColumn<QString>("setAndExt"); // bytes 55, 56 and 60
        // A host key on an entry other than 0 sets 01 in byte 56, giving 20 01, and leaves byte 60
        // at 00. The last row shows that entry 0 does not get this bit.
        QTest::newRow("host key on 12") << 12 << KKeyClassHost << KKeyTypeAes128 << false << false << "200100";
        // Compared with 2000 and 01 of the empty write, keeping the IV adds 04 to byte 55 and
        // allowing a dump adds 08 to byte 60.
        QTest::newRow("picc, keep IV, dump") << 9 << KKeyClassPicc << KKeyTypeAes128 << true << true << "240009";
        // The type is stored shifted left by three bits, so type 2 gives 10. In byte 60 class 4
        // and the dump bit 08 combine to 0C.
        QTest::newRow("offcrypto, mifare") << 1 << 4 << 2 << false << true << "10000C";
        QTest::newRow("host key on 0") << 0 << KKeyClassHost << 0 << false << false << "000000";
    }
    void settings()
    {
        QFETCH(int, keyNo);
        QFETCH(int, keyClass);
        QFETCH(int, keyType);
        QFETCH(bool, keepIV);
        QFETCH(bool, allowDump);
        QFETCH(QString, setAndExt);
        TKeyEntryInput input = EmptyInput(keyNo);
        input.keyClass = keyClass;
        input.keyType = keyType;
        input.keepIV = keepIV;
        input.allowDump = allowDump;
        TKeyEntryWrite write = TakeKeyValues(input);
        SetEntrySettings(write, input);
        const QString data = DataHex(write);
        QCOMPARE(data.mid(2 * KOfsSet, 4) + data.mid(2 * KOfsExtSet, 2), setAndExt);
    }

    // Which keys are taken, and which edits are emptied.
    void takeKey_data()
    {
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QString>("keyHex");  // the key's 16 bytes in the data
        QTest::addColumn<int>("versionByte");
        const QString zeros(32, QLatin1Char('0'));
        QTest::newRow("32 digits, version 7") << KKey32 << "7" << true << false << KKey32 << 7;
        QTest::newRow("lower case") << KKey32.toLower() << "255" << true << false << KKey32 << 255;
        // A text with 31 digits gets a 0 in front. Since KKey32 starts with 00, dropping its first
        // digit and padding again gives the same key.
        QTest::newRow("31 digits: leading 0")
            << KKey32.mid(1) << "1" << true << false << (QStringLiteral("00") + KKey32.mid(2)) << 1;
        // A wrong number of digits leaves the key out but does not ask for the edit to be emptied.
        // A bad version, further down, does both, so the two refusals have to be kept apart.
        QTest::newRow("30 digits") << KKey32.mid(2) << "1" << false << false << zeros << 0;
        QTest::newRow("33 digits") << (KKey32 + QStringLiteral("1")) << "1" << false << false << zeros << 0;
        QTest::newRow("not hexadecimal") << QString(32, QLatin1Char('Z')) << "2" << true << false << zeros << 2;
        QTest::newRow("empty version") << KKey32 << "" << false << true << zeros << 0;
        QTest::newRow("version 256") << KKey32 << "256" << false << true << zeros << 0;
        QTest::newRow("version -1") << KKey32 << "-1" << false << true << zeros << 0;
        QTest::newRow("version text") << KKey32 << "x" << false << true << zeros << 0;
        QTest::newRow("empty key") << "" << "5" << false << false << zeros << 0;
    }
    void takeKey()
    {
        QFETCH(QString, keyText);
        QFETCH(QString, version);
        QFETCH(bool, taken);
        QFETCH(bool, cleared);
        QFETCH(QString, keyHex);
        QFETCH(int, versionByte);
        // Key B, so the offsets of a key other than A are checked too.
        TKeyEntryInput input = EmptyInput(5);
        input.key[1] = keyText;
        input.version[1] = version;
        const TKeyEntryWrite write = TakeKeyValues(input);
        // SetEntrySettings has not been called, so the mask holds only what TakeKeyValues put
        // there. That is why the next line can demand that no bit of another key is set.
        QCOMPARE((write.proMas & KPromasKeyB) != 0, taken);
        QCOMPARE(write.proMas & (KPromasKeyA | KPromasKeyC), 0);
        QCOMPARE(write.clearKey[1], cleared);
        QVERIFY(!write.clearKey[0] && !write.clearKey[2]);
        const QString data = DataHex(write);
        // Key B occupies bytes 16 to 31. The line below checks that key A's place in front of it
        // stays zero, so a wrong offset is caught on both sides.
        QCOMPARE(data.mid(2 * KKeySize, 2 * KKeySize), keyHex);
        QCOMPARE(data.left(2 * KKeySize), QString(32, QLatin1Char('0')));
        QCOMPARE(data.mid(2 * (KOfsVersionA + 1), 2).toInt(nullptr, 16), versionByte);
    }

    void changeEntryKey_data()
    {
        QTest::addColumn<QString>("keyNo");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("taken");
        QTest::newRow("5, 7") << "5" << "7" << true;
        QTest::newRow("0, 0") << "0" << "0" << true;
        // Both upper limits are inclusive: key numbers go up to 127 and versions up to 255, which
        // print as 7FFF. The two rows that follow step over one limit each.
        QTest::newRow("127, 255") << "127" << "255" << true;
        QTest::newRow("128") << "128" << "0" << false;
        QTest::newRow("version 256") << "0" << "256" << false;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("negative") << "-1" << "3" << false;
    }
    void changeEntryKey()
    {
        QFETCH(QString, keyNo);
        QFETCH(QString, version);
        QFETCH(bool, taken);
        TKeyEntryInput input = EmptyInput(5);
        input.keyNoCEK = keyNo;
        input.keyVCEK = version;
        const TKeyEntryWrite write = TakeKeyValues(input);
        QCOMPARE((write.proMas & KPromasCek) != 0, taken);
        // Unlike the three keys, this pair is to be cleared whenever it is not taken, including
        // when it is empty.
        QCOMPARE(write.clearCEK, !taken);
        const QString data = DataHex(write);
        // The key number comes first and the version second, so 5 and 7 give 0507. A refused pair
        // leaves 0000, the same bytes as the valid pair 0 and 0; only the mask bit tells them
        // apart.
        const QString expected = taken ? QStringLiteral("%1%2")
                                             .arg(keyNo.toInt(), 2, 16, QLatin1Char('0'))
                                             .arg(version.toInt(), 2, 16, QLatin1Char('0'))
                                             .toUpper()
                                       : QStringLiteral("0000");
        QCOMPARE(data.mid(2 * KOfsKeyNoCek, 4), expected);
    }

    void writableEntries()
    {
        QVERIFY(!IsWritableEntry(-1));
        // Entry 0 is not writable through this check, although settings_data builds data for it.
        // The writable range is 1 to 127.
        QVERIFY(!IsWritableEntry(0));
        QVERIFY(IsWritableEntry(1));
        QVERIFY(IsWritableEntry(127));
        QVERIFY(!IsWritableEntry(128));
    }

    void parseReply()
    {
        TKeyEntryInfo info;
        // Bytes 0 to 2 are the versions, bytes 7 and 8 are 0E and 0F, bytes 10 and 11 are 24 and
        // 00, and byte 12 is 09. The first set byte is the low one, hence 0x0024 below.
        QVERIFY(ParseKeyEntryReply(QStringLiteral("SAM010203AABBCC0D0E0F1024000900009000"), info));
        QCOMPARE(info.version[0], 1);
        QCOMPARE(info.version[1], 2);
        QCOMPARE(info.version[2], 3);
        QCOMPARE(info.keyNoCEK, 0x0E);
        QCOMPARE(info.keyVCEK, 0x0F);
        QCOMPARE(info.set, 0x0024);
        QCOMPARE(info.KeyType(), KKeyTypeAes128);
        QVERIFY(info.KeepIV());
        QCOMPARE(info.KeyClass(), KKeyClassPicc);
        QVERIFY(info.AllowDump());

        QVERIFY(ParseKeyEntryReply(QStringLiteral("SAM000000000000000000003800009000"), info));
        // 38 shifted right by three bits is 7, the highest value the three type bits can hold. The
        // bit 04 for keeping the IV is not part of it.
        QCOMPARE(info.KeyType(), 7);
        QVERIFY(!info.KeepIV());
        QVERIFY(!info.AllowDump());
    }

    void shortReplyIsRefused_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("status alone") << "SAM6A82";
        QTest::newRow("12 bytes") << "SAM000000000000000000002400";
        QTest::newRow("prefix only") << "SAM";
        // Only the documented success answer fills anything.
        const QString data = QStringLiteral("010203AABBCC0D0E0F10240009");
        QTest::newRow("error status after data") << "SAM" + data + "6A82";
        QTest::newRow("no status word") << "SAM" + data;
        QTest::newRow("too short") << "SAM" + data + "900";
        QTest::newRow("non-hex digit") << "SAM" + data.left(10) + "G" + data.mid(11) + "9000";
        QTest::newRow("markup") << "SAM<b>" + data + "9000</b>";
    }
    void shortReplyIsRefused()
    {
        QFETCH(QString, reply);
        TKeyEntryInfo info;
        // A recognisable value put in beforehand. A refused reply must leave the caller's
        // structure untouched, so it still has to be 42 afterwards.
        info.keyNoCEK = 42;
        QVERIFY(!ParseKeyEntryReply(reply, info));
        QCOMPARE(info.keyNoCEK, 42);
    }

    void writeSuccess()
    {
        QVERIFY(ChangeKeyEntrySucceeded(QStringLiteral("SAM9000")));
        QVERIFY(!ChangeKeyEntrySucceeded(QStringLiteral("SAM6A82")));
        QVERIFY(!ChangeKeyEntrySucceeded(QString()));
        // Success is the whole text SAM9000 and nothing else. "SAM69009000" ends in 9000 and
        // "SAM9000 OK" starts correctly, so comparing only one end of the reply would accept them.
        for (const char* other : {"SAM<b>9000</b>", "SAM900", "SAM90G0", "SAM69009000", "SAM9000 OK"})
            QVERIFY2(!ChangeKeyEntrySucceeded(QLatin1String(other)), other);
    }

    // ---- host commands ----

    void keySelectAnswer()
    {
        // Boards acknowledge in their own words: any answer that reads is taken, whatever it repeats.
        for (const char* taken : {"SKA1005", "SKA", "SKA00", "SKA1000", "SKA2005", "SKA1005FF", "ska10"})
            QVERIFY2(SamHost::KeySelectAnswerReadable(SplitReply(QLatin1String(taken))), taken);
        for (const char* other : {"SKA100", "SKA10G5", "SKA<b>1005</b>", "SKA ", "SKA10\t05", "SKA10\x1B[2J", "SKA OK"})
            QVERIFY2(!SamHost::KeySelectAnswerReadable(SplitReply(QString::fromLatin1(other))), other);
        QVERIFY(SamHost::HostAuthAnswerReadable(SplitReply(QStringLiteral("SHA0300"))));
        // This answer is judged more strictly: the prefix alone is refused, while "SKA" alone was
        // accepted above. The prefix has to be SHA, so the reply to a query does not count.
        for (const char* other : {"SHA030", "SHAG300", "SHA<b>0300</b>", "SHA", "QHA0300"})
            QVERIFY2(!SamHost::HostAuthAnswerReadable(SplitReply(QLatin1String(other))), other);
    }

    void hostAuthLines()
    {
        QCOMPARE(SamHost::HostAuthLine(false, false), QStringLiteral("SHA0000"));
        // The first argument contributes 01 and the second 02, so both together give 03. The
        // second byte stays 00.
        QCOMPARE(SamHost::HostAuthLine(true, false), QStringLiteral("SHA0100"));
        QCOMPARE(SamHost::HostAuthLine(false, true), QStringLiteral("SHA0200"));
        QCOMPARE(SamHost::HostAuthLine(true, true), QStringLiteral("SHA0300"));
    }

    void keyVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: refused
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("255") << "255" << 255;
        QTest::newRow("plus sign") << "+18" << 18;
        QTest::newRow("lone sign") << "-" << -1;
        // Nothing typed is dropped on the way: a text that is no decimal number is refused.
        QTest::newRow("hexadecimal") << "0x10" << -1;
        QTest::newRow("letters") << "abc" << -1;
        QTest::newRow("blanks around") << " 7 " << 7;
        QTest::newRow("256") << "256" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("too long for int") << "99999999999999999999" << -1;
    }
    void keyVersion()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        // value_or turns a refusal into the -1 of the table. An empty text is no refusal: it
        // stands for version 0.
        const std::optional<int> version = SamHost::KeyVersionValue(text);
        QCOMPARE(version.value_or(-1), value);
    }

    void keySelectLineAndMask()
    {
        QCOMPARE(SamHost::KeySelectLine(SamHost::SelectorForIndex(0), 5, QString()), QStringLiteral("SKA1005"));
        // A key is passed in but does not appear in the line, because this selector does not send
        // one. Only the third selector, used below, puts the key after the version.
        QCOMPARE(SamHost::KeySelectLine(SamHost::SelectorForIndex(1), 255, KKey32), QStringLiteral("SKA20FF"));
        QCOMPARE(KeyLogMask(SamHost::KeySelectLine(SamHost::KSelectorOrvex, 5, QString())).length, 0);
        const QString key = QStringLiteral("abcdef0123456789ABCDEF0123456789");
        const QString line = SamHost::KeySelectLine(SamHost::SelectorForIndex(2), 1, key);
        // The key goes out exactly as typed, with its lower-case letters, so the mask has to find
        // it whatever its spelling.
        QCOMPARE(line, QStringLiteral("SKA0001") + key);
        // The link masks the key of the line as the dialog builds it.
        const TLogMask mask = KeyLogMask(line);
        QCOMPARE(line.mid(mask.start, mask.length), key);
        // An index of -1, a list without a selection, falls back to the selector for none.
        QCOMPARE(SamHost::SelectorForIndex(-1), SamHost::KSelectorNone);
    }

    void statusCodeOfReply()
    {
        QCOMPARE(SamHost::StatusCodeOfReply(SplitReply(QStringLiteral("QST0003"))).value_or(-1), 3);
        // The code is the second of exactly two values, so 00 F1 gives 0xF1. Three values or an
        // odd digit give no code at all.
        QCOMPARE(SamHost::StatusCodeOfReply(SplitReply(QStringLiteral("QST00F1"))).value_or(-1), 0xF1);
        QVERIFY(!SamHost::StatusCodeOfReply(SplitReply(QStringLiteral("QST00G1"))));
        QVERIFY(!SamHost::StatusCodeOfReply(SplitReply(QStringLiteral("QST<b>0001</b>"))));
        QVERIFY(!SamHost::StatusCodeOfReply(SplitReply(QStringLiteral("QST000100"))));
        QVERIFY(!SamHost::StatusCodeOfReply(SplitReply(QStringLiteral("QST001"))));
        QVERIFY(!SamHost::StatusCodeOfReply(SplitReply(QString())));
        // Codes 2 to 15 are intermediate. Both ends are tested together with their neighbours 1
        // and 16, which are not.
        QVERIFY(SamHost::IsIntermediateStatus(2) && SamHost::IsIntermediateStatus(15));
        QVERIFY(!SamHost::IsIntermediateStatus(1) && !SamHost::IsIntermediateStatus(16));
    }
};

// Starts the tests with a QCoreApplication and no user interface. The .moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSamKeyEntry)
#include "tst_samkeyentry.moc"
