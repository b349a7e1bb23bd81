/*
 * Pins down how a read entry moves between its forms: the texts and list indexes a user edits, the
 * numeric values, the SRE line with its reply, and the RE1_ to RE3_ configuration keys. Going out,
 * an entry passes through EntryValues and the range checks before FormatWriteLine makes the line.
 * Coming back, a reply is cut into byte values, which ReplyCarriesEntry tests, EntryFromReply
 * turns into an entry and DifferingFields compares with what was sent. Each test builds its own
 * entries, so none depends on another having run.
 */
#include "config/UIniDocument.h"
#include "config/UReadEntry.h"
#include "main/UReplyParts.h"
#include "tests/common/ReadEntryBuilder.h"

#include <QtTest>
#include <map>

// Lets a whole TReadEntry be held in a QVariant, so that it can be a column of a Qt Test table and
// be read back with QFETCH. It has to stand at global scope, outside the namespace below, because
// it specialises a Qt template.
Q_DECLARE_METATYPE(TReadEntry)

namespace {

// Reply payload (after the three-letter prefix) as the router's values: pairs of hex digits, -1 when not hex.
QVector<int> Values(const QString& payload)
{
    QVector<int> v;
    // The bound i + 1 leaves out a last character that has no partner, so "ff0" gives the single
    // value 255.
    for (int i = 0; i + 1 < payload.size(); i += 2) {
        bool ok = false;
        const int x = payload.mid(i, 2).toInt(&ok, 16);
        // toInt accepts a sign, so "-4" would read as the number -4 in base 16. The search for a
        // minus turns such a pair into -1, the same as "zz".
        v.append(ok && !payload.mid(i, 2).contains(QLatin1Char('-')) ? x : -1);
    }
    return v;
}

QString Describe(const TReadEntry& e)
{
    // Each arg call fills the lowest free place markers: Enable takes %1, AuthMode %2, the four
    // texts of one call %3 to %6, then KeyDiv, FileMode and FileNo %7 to %9. Reordering the calls
    // would move values to other places without an error.
    return QStringLiteral("%1 %2 %3 [%4] [%5] [%6] [%7] %8 %9 ")
               .arg(e.Enable)
               .arg(e.AuthMode)
               .arg(e.AID, e.CardKeyNo, e.SAMKeyNo, e.SAMKeyVn)
               .arg(e.KeyDiv)
               .arg(e.FileMode)
               .arg(e.FileNo) +
           QStringLiteral("[%1] [%2] %3").arg(e.Offset, e.Length).arg(e.DataFmt);
}

} // namespace

class TestReadEntry : public QObject
{
    Q_OBJECT
private slots:
    void writeLine_data()
    {
        QTest::addColumn<TReadEntry>("entry");
        QTest::addColumn<int>("entryNo");
        QTest::addColumn<QString>("line");
        // After SRE and two digits of entry number come 28 digits in fixed order: Enable 01,
        // AuthMode 01, AID F51234, CardKeyNo 01, SAMKeyNo 0A, SAMKeyVn 00, KeyDiv 02, FileMode 02,
        // FileNo 02, Offset 00, Length 10 (16 in hexadecimal) and DataFmt 01.
        QTest::newRow("example") << ExampleEntry() << 1 << "SRE010101F51234010A00020202001001";
        // A list without a selection has the index -1, as configPairs shows for AuthMode. The line
        // has no place for a sign, so it must go as 00.
        QTest::newRow("empty entry") << TReadEntry() << 2 << "SRE02" + QString(28, QLatin1Char('0'));
        QTest::newRow("aid lower case") << MakeEntry(false, 0, "f51234", "", "", "", 0, 0, "", "", "", 0) << 3
                                        << "SRE030000F51234" + QString(18, QLatin1Char('0'));
        // The AID is read as a hexadecimal number and padded to six digits, so "0x12" gives
        // 000012. In the next row " ab " loses its blanks and gives 0000AB.
        QTest::newRow("aid with 0x") << MakeEntry(false, 0, "0x12", "", "", "", 0, 0, "", "", "", 0) << 1
                                     << "SRE010000000012" + QString(18, QLatin1Char('0'));
        QTest::newRow("short aid, blanks") << MakeEntry(false, 0, " ab ", "", "", "", 0, 0, "", "", "", 0) << 1
                                           << "SRE0100000000AB" + QString(18, QLatin1Char('0'));
        // Shows the spellings a one-byte field takes: "$1f" and "0x0A" are hexadecimal, "+7" and
        // "255" are decimal and give 07 and FF, and a blank or empty text goes as 00.
        QTest::newRow("hex and text numbers")
            << MakeEntry(true, 0, "", "$1f", "0x0A", " ", 3, 1, "+7", "", "255", 3) << 1
            << "SRE010100000000"
               "1F"
               "0A"
               "00"
               "03"
               "01"
               "07"
               "00"
               "FF"
               "03";
    }
    void writeLine()
    {
        QFETCH(TReadEntry, entry);
        QFETCH(int, entryNo);
        QFETCH(QString, line);
        const TReadEntryValues values = EntryValues(entry);
        QVERIFY(CheckRanges(entryNo, values).isEmpty());
        const QString sent = FormatWriteLine(entryNo, values);
        QCOMPARE(sent, line);
        // The prefix has 3 characters, the entry number 2 and the fields 28, so the length is 33
        // whatever the entry holds.
        QCOMPARE(sent.size(), 33);
    }

    // SelectFirstItems returns whether it changed anything. A default entry has no selections, so
    // the first call fills in index 0 and returns true; the second finds nothing left to do and
    // returns false.
    void emptyListsSelectFirstItem()
    {
        TReadEntry e;
        QVERIFY(SelectFirstItems(e));
        QCOMPARE(QString::fromLatin1(FieldItems(REF_AUTHMODE).at(e.AuthMode)), QStringLiteral("NONE"));
        QCOMPARE(QString::fromLatin1(FieldItems(REF_KEYDIV).at(e.KeyDiv)), QStringLiteral("NONE"));
        QCOMPARE(QString::fromLatin1(FieldItems(REF_FILEMODE).at(e.FileMode)), QStringLiteral("Plain"));
        QCOMPARE(QString::fromLatin1(FieldItems(REF_DATAFMT).at(e.DataFmt)),
                 QStringLiteral("Raw data bytes (fixed length/offset)"));
        QVERIFY(!SelectFirstItems(e));
        TReadEntry chosen = MakeEntry(false, 1, "", "", "", "", 3, 2, "", "", "", 3);
        QVERIFY(!SelectFirstItems(chosen));
        QCOMPARE(chosen.KeyDiv, 3);
    }

    // Values that would take more digits than their field and shift the rest of the line.
    void outOfRange_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("card key 255") << int(REF_CARDKEYNO) << "255" << false;
        QTest::newRow("card key 256") << int(REF_CARDKEYNO) << "256" << true;
        QTest::newRow("sam key $100") << int(REF_SAMKEYNO) << "$100" << true;
        QTest::newRow("sam version -1") << int(REF_SAMKEYVN) << "-1" << true;
        QTest::newRow("file no -0") << int(REF_FILENO) << "-0" << false;
        QTest::newRow("offset 0xFF") << int(REF_OFFSET) << "0xFF" << false;
        // A number too long for an integer is still a number: it has to be reported as above the
        // maximum, with notNumber false, and not as unreadable text.
        QTest::newRow("length huge") << int(REF_LENGTH) << "99999999999999999999999999" << true;
        QTest::newRow("aid FFFFFF") << int(REF_AID) << "FFFFFF" << false;
        // AID digits are hexadecimal even without a prefix, so this is 0x1000000, one above the
        // maximum of 0xFFFFFF. The value decides and not the length, which is why the eight digits
        // of "00000001" are accepted below.
        QTest::newRow("aid 1000000") << int(REF_AID) << "1000000" << true;
        QTest::newRow("aid FFFFFFFF") << int(REF_AID) << "FFFFFFFF" << true;
        QTest::newRow("aid 0001 leading zeros") << int(REF_AID) << "00000001" << false;
    }
    void outOfRange()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(bool, refused);
        TReadEntry e;
        // The table's field number picks the text to change, so one body serves all rows. The
        // other fields keep their defaults, which raise no fault, so a fault found here belongs to
        // this field.
        e.Text(TReadEntryField(field)) = text;
        const QVector<TRangeFault> faults = CheckEntry(2, e);
        QCOMPARE(CheckRanges(2, EntryValues(e)).size(), faults.size());
        if (!refused) {
            QVERIFY(faults.isEmpty());
            QCOMPARE(FormatWriteLine(2, EntryValues(e)).size(), 33);
            return;
        }
        QCOMPARE(faults.size(), 1);
        QCOMPARE(faults[0].entry, 2);
        QCOMPARE(int(faults[0].field), field);
        QCOMPARE(faults[0].maximum, field == REF_AID ? 0xFFFFFF : 0xFF);
        QVERIFY(!faults[0].notNumber);
    }

    // A text that is no number is refused, naming entry, field and text; it never goes as 0.
    void notANumber_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<qint64>("sent");
        QTest::newRow("letters") << int(REF_CARDKEYNO) << "abc" << true << qint64(0);
        QTest::newRow("trailing letters") << int(REF_SAMKEYNO) << "12abc" << true << qint64(0);
        QTest::newRow("two numbers") << int(REF_LENGTH) << "1 2" << true << qint64(0);
        // This field needs "$" or "0x" in front of hexadecimal digits, while the AID row "f51234"
        // below needs no prefix.
        QTest::newRow("hex digits, no prefix") << int(REF_OFFSET) << "1e" << true << qint64(0);
        QTest::newRow("prefix alone") << int(REF_FILENO) << "$" << true << qint64(0);
        QTest::newRow("sign alone") << int(REF_SAMKEYVN) << "-" << true << qint64(0);
        QTest::newRow("aid not hex") << int(REF_AID) << "XYZ123" << true << qint64(0);
        QTest::newRow("aid G1") << int(REF_AID) << "G1" << true << qint64(0);
        QTest::newRow("aid 0x alone") << int(REF_AID) << "0x" << true << qint64(0);
        QTest::newRow("$1F") << int(REF_SAMKEYNO) << "$1F" << false << qint64(0x1F);
        QTest::newRow("0x10") << int(REF_CARDKEYNO) << "0x10" << false << qint64(0x10);
        QTest::newRow("decimal") << int(REF_LENGTH) << " 16 " << false << qint64(16);
        QTest::newRow("aid hex") << int(REF_AID) << "f51234" << false << qint64(0xF51234);
        QTest::newRow("aid $") << int(REF_AID) << "$AB" << false << qint64(0xAB);
        QTest::newRow("empty") << int(REF_SAMKEYVN) << "" << false << qint64(0);
        QTest::newRow("blanks") << int(REF_FILENO) << "  " << false << qint64(0);
        QTest::newRow("aid empty") << int(REF_AID) << "" << false << qint64(0);
    }
    void notANumber()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(bool, refused);
        QFETCH(qint64, sent);
        TReadEntry e;
        e.Text(TReadEntryField(field)) = text;
        const QVector<TRangeFault> faults = CheckEntry(3, e);
        // An unreadable text gives the value 0, just as an empty one does. The number therefore
        // cannot tell them apart; only the fault list from CheckEntry does, and it has to be
        // consulted before sending.
        QCOMPARE(EntryValues(e)[field], sent);
        if (!refused) {
            QVERIFY(faults.isEmpty());
            return;
        }
        QCOMPARE(faults.size(), 1);
        QCOMPARE(faults[0].entry, 3);
        QCOMPARE(int(faults[0].field), field);
        QVERIFY(faults[0].notNumber);
        QCOMPARE(faults[0].text, text);
    }

    void fill_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<TReadEntry>("expected");
        QTest::newRow("example") << "010101F51234010A00020202001001" << ExampleEntry();
        // KeyDiv does not come back as a plain list index: 05 selects item 1 and, in the next row,
        // FF selects item 3.
        QTest::newRow("key div 05 is CMAC_CSN")
            << "020000000000000000050000000000" << MakeEntry(false, 0, "000000", "0", "0", "0", 1, 0, "0", "0", "0", 0);
        QTest::newRow("key div FF") << "020000000000000000FF0000000000"
                                    << MakeEntry(false, 0, "000000", "0", "0", "0", 3, 0, "0", "0", "0", 0);
        // A byte beyond its list clears the selection to -1: AuthMode 02, FileMode 03 and DataFmt
        // 04. The number fields are unaffected, so Length FF still arrives as "255".
        QTest::newRow("indexes beyond lists")
            << "03FE0200ABCD00000000030000FF04"
            << MakeEntry(false, -1, "00ABCD", "0", "0", "0", 0, -1, "0", "0", "255", -1);
        // The AID bytes here are -1, 0x12 and -1. Each is printed in hexadecimal and joined to the
        // next, and a 32-bit -1 prints as FFFFFFFF, which makes the 18 digits expected.
        QTest::newRow("not hex gives -1")
            << "01zzzzzz12zzzzzzzzzzzzzzzzzzzz"
            << MakeEntry(true, -1, "FFFFFFFF12FFFFFFFF", "-1", "-1", "-1", -1, -1, "-1", "-1", "-1", -1);
    }
    void fill()
    {
        QFETCH(QString, payload);
        QFETCH(TReadEntry, expected);
        const QVector<int> v = Values(payload);
        // Passing v[0] as the number asked for makes every row match itself, so only the form is
        // tested here. Rows with values of -1 pass as well: this check does not ask whether the
        // fields are readable.
        QVERIFY(ReplyCarriesEntry(v, v[0]));
        const TReadEntry got = EntryFromReply(v);
        QVERIFY2(got == expected, qPrintable(Describe(got) + QStringLiteral(" != ") + Describe(expected)));
    }

    void replyWithoutEntry()
    {
        QVERIFY(!ReplyCarriesEntry(Values("0101F51234010A000202020010"), 1)); // 14 values
        QVERIFY(!ReplyCarriesEntry(Values("020101F51234010A00020202001001"), 1));
        QVERIFY(ReplyCarriesEntry(Values("020101F51234010A0002020200100199"), 2));
    }

    void differingFields_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("differing");
        QTest::newRow("same") << "010101F51234010A00020202001001" << QStringList();
        // Fields that the reply does not reach are not counted as differing, so an answer with the
        // entry number alone gives an empty list.
        QTest::newRow("only the entry number") << "01" << QStringList();
        QTest::newRow("two fields") << "010101F51234050A00020202001000" << QStringList{"CardKeyNo", "DataFmt"};
        QTest::newRow("aid middle byte") << "010101F5FF34010A00020202001001" << QStringList{"AID"};
        // The pair "zz" becomes -1, which no sent byte can equal, so an unreadable field shows up
        // as a difference.
        QTest::newRow("not hex") << "01zz01F51234010A00020202001001" << QStringList{"Enable"};
    }
    void differingFields()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, differing);
        const TReadEntryValues sent = EntryValues(ExampleEntry());
        QStringList names;
        for (TReadEntryField f : DifferingFields(sent, Values(reply)))
            names << FieldName(f);
        QCOMPARE(names, differing);
    }

    void configPairs()
    {
        TReadEntries entries;
        entries[0] = ExampleEntry();
        // This is no hexadecimal number, yet the configuration has to keep the text as typed,
        // blanks included. Storing and loading do not validate.
        entries[2].AID = QStringLiteral(" x y ");
        const auto pairs = ConfigPairs(entries);
        // Three entries have twelve keys each. A pair sits at 12 times the entry's index plus the
        // field's position, so RE3_AID is at 2 * 12 + 2 = 26.
        QCOMPARE(pairs.size(), 36);
        QCOMPARE(pairs[0], std::make_pair(QStringLiteral("RE1_Enable"), QStringLiteral("1")));
        QCOMPARE(pairs[1], std::make_pair(QStringLiteral("RE1_AuthMode"), QStringLiteral("1")));
        QCOMPARE(pairs[11], std::make_pair(QStringLiteral("RE1_DataFmt"), QStringLiteral("1")));
        QCOMPARE(pairs[12], std::make_pair(QStringLiteral("RE2_Enable"), QStringLiteral("0")));
        QCOMPARE(pairs[13], std::make_pair(QStringLiteral("RE2_AuthMode"), QStringLiteral("-1")));
        QCOMPARE(pairs[14], std::make_pair(QStringLiteral("RE2_AID"), QString()));
        QCOMPARE(pairs[26], std::make_pair(QStringLiteral("RE3_AID"), QStringLiteral(" x y ")));
        QCOMPARE(pairs[35].first, QStringLiteral("RE3_DataFmt"));

        // Everything the form holds comes back through the keys.
        TReadEntries loaded;
        std::map<QString, QString> keys;
        for (const auto& p : pairs)
            keys[p.first] = p.second;
        // The lookup answers nullopt for an absent key, which leaves the field as it is. A key
        // that is present with an empty text clears a text field, as the row "text empty" in
        // applyConfig_data shows.
        ApplyConfig(loaded, [&](const QString& key) -> std::optional<QString> {
            auto it = keys.find(key);
            return it == keys.end() ? std::nullopt : std::optional<QString>(it->second);
        });
        QVERIFY(loaded == entries);
    }

    void applyConfig_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<TReadEntry>("expected"); // entry 2, starting from the filled entry below
        const TReadEntry start = ExampleEntry();
        // Builds the expected entry as a copy of start with one change, so a row also demands that
        // the other fields stay as they were.
        auto with = [&](auto change) {
            TReadEntry e = start;
            change(e);
            return e;
        };
        QTest::newRow("enable -1") << "RE2_Enable"
                                   << "-1" << with([](TReadEntry& e) { e.Enable = false; });
        QTest::newRow("enable 0") << "RE2_Enable"
                                  << "0" << with([](TReadEntry& e) { e.Enable = false; });
        QTest::newRow("enable 2") << "RE2_Enable"
                                  << "2" << start;
        QTest::newRow("enable text") << "RE2_Enable"
                                     << "yes" << start;
        QTest::newRow("list -1") << "RE2_KeyDiv"
                                 << "-1" << with([](TReadEntry& e) { e.KeyDiv = -1; });
        QTest::newRow("list beyond") << "RE2_FileMode"
                                     << "3" << with([](TReadEntry& e) { e.FileMode = -1; });
        QTest::newRow("list hex") << "RE2_DataFmt"
                                  << "$3" << with([](TReadEntry& e) { e.DataFmt = 3; });
        // Read as 32 bits, $FFFFFFFF is -1 and so means no selection. The next row takes
        // 0xFFFFFFFF for Enable in the same way and gets false.
        QTest::newRow("list 32-bit hex -1") << "RE2_DataFmt"
                                            << "$FFFFFFFF" << with([](TReadEntry& e) { e.DataFmt = -1; });
        QTest::newRow("enable 32-bit hex -1") << "RE2_Enable"
                                              << "0xFFFFFFFF" << with([](TReadEntry& e) { e.Enable = false; });
        // This is 2 to the power of 32. Cut to 32 bits it would become 0 and select the first
        // item, so it has to be ignored and AuthMode stays at 1.
        QTest::newRow("list too big for an int") << "RE2_AuthMode"
                                                 << "4294967296" << start;
        QTest::newRow("list text") << "RE2_AuthMode"
                                   << "AES128" << start;
        QTest::newRow("text empty") << "RE2_Length"
                                    << "" << with([](TReadEntry& e) { e.Length.clear(); });
        QTest::newRow("text long") << "RE2_AID"
                                   << "0123456789" << with([](TReadEntry& e) { e.AID = "0123456789"; });
        QTest::newRow("other entry") << "RE3_AID"
                                     << "000001" << start;
    }
    void applyConfig()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(TReadEntry, expected);
        TReadEntries entries;
        entries.fill(ExampleEntry());
        ApplyConfig(entries, [&](const QString& k) -> std::optional<QString> {
            return k == key ? std::optional<QString>(value) : std::nullopt;
        });
        QVERIFY2(entries[1] == expected, qPrintable(Describe(entries[1])));
        QCOMPARE(entries[0], ExampleEntry());
    }

    // Only the first "FormMain" section counts, whatever its spelling; other sections are not read.
    void applyDocument()
    {
        TReadEntries entries;
        entries.fill(ExampleEntry());
        const TReadEntries before = entries;
        // Only the re2_aid line takes effect: RE1_AID stands before any section and under [Other],
        // and RE3_AID under a second [FormMain]. Keys match without regard to case, and blanks
        // around key and value are dropped.
        ApplyConfig(entries, TIniDocument::FromLines({"RE1_AID=000001", "[Other]", "RE1_AID=000002", "[formmain]",
                                                      "  re2_aid =  00ABCD ", "[FormMain]", "RE3_AID=000003"}));
        QCOMPARE(entries[0], before[0]);
        QCOMPARE(entries[2], before[2]);
        QCOMPARE(entries[1].AID, QStringLiteral("00ABCD"));
        // Undoes the one expected change, so that the next comparison shows no other field was
        // touched.
        entries[1].AID = before[1].AID;
        QCOMPARE(entries[1], before[1]);
    }

    // Inputs with which the fuzz targets (tests/fuzz) found faults, kept as regression cases; some only
    // show under the sanitizers (scripts/test-sanitize).
    // fuzz_entryfill: a write reply whose AID holds two characters that are not hexadecimal (value -1)
    // was compared by shifting the -1, undefined behaviour. The AID simply differs from what was sent.
    void replyWithNonHexAidByte_data()
    {
        QTest::addColumn<QString>("payload");
        // The literal is split after \x1e because a hexadecimal escape swallows all hex digits
        // that follow it. The fourth pair is \x1e with "1", so value 3, the first AID byte,
        // becomes -1.
        QTest::newRow("found: first AID byte") << QStringLiteral("010100\x1e"
                                                                 "1F51234010A0\x1e") +
                                                      QString(7, QChar(0)) + QStringLiteral("001001");
        QTest::newRow("second AID byte") << QStringLiteral("010100F5zz34010A00020202001001");
        QTest::newRow("third AID byte") << QStringLiteral("010100F512-4010A00020202001001");
    }
    void replyWithNonHexAidByte()
    {
        QFETCH(QString, payload);
        const QVector<int> values = SplitReply(QStringLiteral("SRE") + payload).values;
        QVERIFY(values.size() >= 15);
        // Values 3 to 5 are the AID, after entry number, Enable and AuthMode. Without this check a
        // badly built payload could pass the test without reaching the case it is for.
        QVERIFY(values.mid(3, 3).contains(-1));
        TReadEntryValues sent{};
        sent[REF_AID] = 0xF51234;
        // Apart from the AID, sent holds zeros that may differ from the reply too, so the test
        // asks only that the AID is in the list.
        const QVector<TReadEntryField> differing = DifferingFields(sent, values);
        QVERIFY(differing.contains(REF_AID));
    }
};

QTEST_APPLESS_MAIN(TestReadEntry)
#include "tst_readentry.moc"
