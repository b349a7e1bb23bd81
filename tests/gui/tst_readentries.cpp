#include "EntryRig.h"
#include "OwnSettings.h"
#include "tests/common/SimFaults.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace UDialogs;

namespace {

const QString KZeros28(28, QLatin1Char('0'));

} // namespace

// "Write config", "Read config" and the fill of the fields, against the simulated board.
class TestReadEntries : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase()
    {
        // A settings folder of its own: every write leaves a backup beside the settings file.
        QVERIFY(UseOwnSettingsFolder(FDir));
    }
    void init() { TakeFailures(); }

    // Write all three entries, clear the fields, read them back: the board's values come back.
    void writeClearReadBack()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        rig.SetEntry(1, ExampleEntry());
        rig.SetEntry(2, MakeEntry(false, -1, "abc", "255", "$0A", "0x7f", -1, 1, "", "", "7", -1));
        // Entry 3 stays as New left it: empty texts, no list selected.
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();

        const QStringList lines{QStringLiteral("SRE010101F51234010A00020202001001"),
                                QStringLiteral("SRE020000000ABCFF0A7F00010000070"
                                               "0"),
                                QStringLiteral("SRE03") + KZeros28};
        QCOMPARE(rig.Sent(), KBackupReadLines + lines);
        QCOMPARE(rig.Board().Entry(2).toHex().toUpper(), QByteArray("0000000ABCFF0A7F000100000700"));
        for (const QString& line : lines)
            QVERIFY2(rig.log.contains(QStringLiteral("Rx: ") + line), qPrintable(line));
        // Lists without a selection show what was sent: NONE, NONE, Plain, raw data.
        const TReadEntry entry2 = MakeEntry(false, 0, "000ABC", "255", "10", "127", 0, 1, "0", "0", "7", 0);
        const TReadEntry entry3 = MakeEntry(false, 0, "000000", "0", "0", "0", 0, 0, "0", "0", "0", 0);
        QCOMPARE(rig.Controls(3).EditFileMode->currentText(), QStringLiteral("Plain"));
        QCOMPARE(rig.Controls(3).EditDataFmt->currentText(), QStringLiteral("Raw data bytes (fixed length/offset)"));
        QVERIFY(!rig.form->isWindowModified()); // the fields hold what the board holds

        TriggerAction(*rig.form, "mnuFileNew");
        ENTRY_COMPARE(rig.Entry(1), BlankEntry());
        rig.log.clear();
        ClickButton(*rig.form, "btnRead");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent(), (QStringList{"QHA", "QRE01", "QRE02", "QRE03"}));
        ENTRY_COMPARE(rig.Entry(1), ExampleEntry());
        ENTRY_COMPARE(rig.Entry(2), entry2);
        ENTRY_COMPARE(rig.Entry(3), entry3);
    }

    // "Write config" of a form with nothing in it would clear the board: asked first, No by default.
    void emptyFormAsksBeforeWrite()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        rig.Board().SetEntry(1, QByteArray::fromHex("0101F51234010A00020202001001"));
        const QString question = QStringLiteral("Every read entry is disabled and empty: writing clears the board's "
                                                "read entries.\rWrite config anyway?");
        ExpectMessage(question, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::No);
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.Sent().isEmpty());
        QCOMPARE(rig.Board().Entry(1).toHex().toUpper(), QByteArray("0101F51234010A00020202001001"));

        // One field is enough to make the form worth writing without the question.
        rig.Controls(2).chkEnable->setChecked(true);
        rig.Controls(2).chkEnable->setChecked(false);
        ExpectMessage(question, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::Yes);
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent().mid(KBackupReadLines.size()),
                 (QStringList{"SRE01" + KZeros28, "SRE02" + KZeros28, "SRE03" + KZeros28}));
        QCOMPARE(rig.Board().Entry(1).toHex().toUpper(), QByteArray(KZeros28.toLatin1()));

        rig.log.clear();
        rig.Controls(3).EditAID->setText(QStringLiteral("1"));
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent().size(), KBackupReadLines.size() + 3);
    }

    void readBelowRecommendedSendsNothing()
    {
        TEntryRig rig;
        rig.Board().SetVersionText(QStringLiteral("ZOR128"));
        QVERIFY(rig.Connect(false));
        // The click says why nothing is read.
        ExpectMessage(QStringLiteral("Read config needs firmware v1.29 or newer; the board runs v1.28.\rUpdate the "
                                     "board's firmware first (Options > Firmware update)."),
                      TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
        ClickButton(*rig.form, "btnRead");
        QVERIFY(rig.Sent().isEmpty());
        QCOMPARE(rig.Board().CommandsSeen(), QList<QByteArray>{"QVE"});
        ENTRY_VERIFY_BOXES();
    }

    // The wait for entry 1's reply takes any "QRE" line, but only entry 1's own reply fills anything: the
    // reply for entry 2 is unreadable as entry 1's answer, fills nothing, and the read goes on.
    void replyNamingAnotherEntry()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        for (const char* prefix : {"QRE01", "QRE02"}) {
            const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, prefix);
            rig.Board().AddLineFault(fault);
        }
        QObject::connect(&rig.session.Link(), &TReaderLink::logLine, rig.form.get(), [&rig](const QString& s) {
            if (s == QLatin1String("Tx: QRE01"))
                rig.server.SendRaw("QRE020101F51234010A00020202001001\r\n");
        });
        rig.log.clear();
        ExpectError(QStringLiteral("Error: communication timeout \rNo response QRE"));
        ExpectError(
            QStringLiteral("Error: the board's answer could not be read; its entry was left as it was.\rThe "
                           "board's answer to read entry 1 could not be read: QRE020101F51234010A00020202001001"));
        ClickButton(*rig.form, "btnRead");
        ENTRY_VERIFY_BOXES();
        // QRE02 went out only because the reply for entry 2 ended the wait for entry 1; QRE02 then timed out.
        QCOMPARE(rig.Sent(), (QStringList{"QHA", "QRE01", "QRE02"}));
        for (int n : {1, 2})
            ENTRY_COMPARE(rig.Entry(n), BlankEntry());
    }

    void missingReplyStopsWrite()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, "SRE02");
        rig.Board().AddLineFault(fault);
        rig.SetEntry(2, ExampleEntry());
        rig.log.clear();
        ExpectError(QStringLiteral("Error: communication timeout \rNo response SRE02"));
        ClickButton(*rig.form, "btnWrite"); // and no "Write settings successful"
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent(), (KBackupReadLines + QStringList{"SRE01" + KZeros28, "SRE020101F51234010A00020202001001"}));
    }

    // A number that does not fit its field, or a text that is no number, is refused before anything is sent.
    void outOfRangeRefused_data()
    {
        QTest::addColumn<QList<int>>("entries");
        QTest::addColumn<QList<int>>("fields");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("message");
        const QString head = QStringLiteral("Error: value out of range, nothing was written to the board.\r");
        QTest::newRow("card key 256") << QList<int>{2} << QList<int>{REF_CARDKEYNO} << QStringList{"256"}
                                      << head + "Read entry 2, Card key number: \"256\" is outside 0 to 255.";
        QTest::newRow("negative") << QList<int>{1} << QList<int>{REF_SAMKEYVN} << QStringList{"-1"}
                                  << head + "Read entry 1, SAM key version: \"-1\" is outside 0 to 255.";
        QTest::newRow("aid from a file") << QList<int>{3} << QList<int>{REF_AID} << QStringList{"1000000"}
                                         << head + "Read entry 3, Application ID (hex): \"1000000\" is outside "
                                                   "000000 to FFFFFF.";
        const QString invalid = QStringLiteral("Error: invalid value, nothing was written to the board.\r");
        QTest::newRow("letters") << QList<int>{1} << QList<int>{REF_CARDKEYNO} << QStringList{"abc"}
                                 << invalid + "Read entry 1, Card key number: \"abc\" is not a number.";
        QTest::newRow("trailing letters and range")
            << QList<int>{2, 2} << QList<int>{REF_LENGTH, REF_FILENO} << QStringList{"12abc", "300"}
            << invalid + "Read entry 2, File number: \"300\" is outside 0 to 255.\r"
                         "Read entry 2, Data length (bytes): \"12abc\" is not a number.";
        QTest::newRow("aid not hexadecimal")
            << QList<int>{3} << QList<int>{REF_AID} << QStringList{"XYZ123"}
            << invalid + "Read entry 3, Application ID (hex): \"XYZ123\" is not a hexadecimal number.";
        QTest::newRow("two entries") << QList<int>{1, 3} << QList<int>{REF_OFFSET, REF_LENGTH}
                                     << QStringList{"$100", "99999"}
                                     << head + "Read entry 1, Data offset (bytes): \"$100\" is outside 0 to 255.\r"
                                               "Read entry 3, Data length (bytes): \"99999\" is outside 0 to 255.";
    }
    void outOfRangeRefused()
    {
        QFETCH(QList<int>, entries);
        QFETCH(QList<int>, fields);
        QFETCH(QStringList, texts);
        QFETCH(QString, message);
        TEntryRig rig;
        QVERIFY(rig.Connect());
        std::array<TReadEntry, 3> before;
        for (int n = 1; n <= 3; ++n)
            before[n - 1] = rig.Entry(n);
        for (int i = 0; i < entries.size(); ++i) {
            before[entries[i] - 1].Text(TReadEntryField(fields[i])) = texts[i];
            rig.SetEntry(entries[i], before[entries[i] - 1], true);
        }
        rig.log.clear();
        ExpectError(message);
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.Sent().isEmpty());
        for (int n = 1; n <= 3; ++n)
            ENTRY_COMPARE(rig.Entry(n), before[n - 1]); // lists untouched too
    }

    // A list value the window has no item for: the read names it, and the write asks before replacing it.
    void boardValueTheWindowCannotShow()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        const QByteArray held = QByteArray::fromHex("0102F51234010A00020202001005");
        rig.Board().SetEntry(2, held);
        ExpectMessage(QStringLiteral("Warning: the board holds values this tool does not know; their lists are left "
                                     "empty.\rRead entry 2, Authentication mode: 02\r"
                                     "Read entry 2, Data format: 05\r\"Write config\" asks before replacing them."),
                      TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
        ClickButton(*rig.form, "btnRead");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Entry(2).AuthMode, -1);
        QCOMPARE(rig.Entry(2).DataFmt, -1);

        // The user picks a data format; only the authentication mode is still unknown.
        rig.Controls(2).EditDataFmt->setCurrentIndex(1);
        const QString question = QStringLiteral("The board holds values this tool does not know; their lists are "
                                                "empty:\rRead entry 2, Authentication mode: 02\r"
                                                "Replace them with the first item of each list?");
        ExpectMessage(question, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::No);
        rig.log.clear();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.Sent().isEmpty());
        QCOMPARE(rig.Board().Entry(2), held);

        ExpectMessage(question, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::Yes);
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Board().Entry(2).toHex().toUpper(), QByteArray("0100F51234010A00020202001001"));

        // The board now holds what the window shows: no more question.
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
    }

    // The board keeps another value than the one written: a warning, not success.
    void boardNotTakingValue()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        TSimLineFault fault = LineFault(TSimLineFault::WrongSre, "SRE02");
        fault.byteIndex = 13; // DataFmt
        rig.Board().AddLineFault(fault);
        TReadEntry sent = ExampleEntry();
        sent.DataFmt = 2;
        rig.SetEntry(2, sent);
        ExpectMessage(QStringLiteral("Warning: the board did not take every value written.\rRead entry 2: Data format\r"
                                     "The fields now show the values the board holds."),
                      TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent().filter(QStringLiteral("SRE")).size(), 3);
        const int held = rig.Board().Entry(2).at(13);
        QVERIFY(held != 2);
        TReadEntry shown = sent;
        shown.DataFmt = held < 4 ? held : -1;
        ENTRY_COMPARE(rig.Entry(2), shown);
    }

    // A line the board sends on its own fills its entry only in the documented form: characters that are
    // not hexadecimal give no value at all (no -1, no FFFF, no ticked box); a good line that follows does.
    void fillFromDamagedReply()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        rig.server.SendRaw("QRE03zzzzzz12zzzz00zz0509zz00FF03\r\nQRE020101F51234010A00020202001001\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.Entry(2).AID.isEmpty(), KEntryRigTimeoutMs);
        ENTRY_COMPARE(rig.Entry(2), ExampleEntry());
        ENTRY_COMPARE(rig.Entry(3), BlankEntry());
        ENTRY_VERIFY_BOXES();
    }

    // A text field keeps all that is typed: a seventh digit is not lost but refused by the write, which
    // names the field.
    void longTextKeptAndRefused()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        QLineEdit* aid = rig.Controls(1).EditAID;
        QTest::keyClicks(aid, QStringLiteral("1234567"));
        QCOMPARE(aid->text(), QStringLiteral("1234567"));
        ExpectError(QStringLiteral("Error: value out of range, nothing was written to the board.\rRead entry 1, "
                                   "Application ID (hex): \"1234567\" is outside 000000 to FFFFFF."));
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.Sent().isEmpty());
        QCOMPARE(aid->text(), QStringLiteral("1234567"));
    }
};

QTEST_MAIN(TestReadEntries)
#include "tst_readentries.moc"
