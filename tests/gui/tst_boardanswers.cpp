// A board is believed only when it really answered: late, garbled and foreign answers against the simulated
// board, in the main window and the SAM dialogs. None of them changes a field or gives a success message;
// each is told with the answer as it came.

#include "EntryRig.h"
#include "OwnSettings.h"
#include "SamRig.h"

#include "main/UBoardSession.h"
#include "main/ui/UCompareDlg.h"
#include "sam/USamKeyEntry.h"
#include "tests/common/SimFaults.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace UDialogs;

namespace {

const QString KFields = QStringLiteral("0101F51234010A00020202001001");
// What the window's fields hold in the tests that write: other values than the board's.
const QString KTypedFields = QStringLiteral("0101ABCDEF020304010105060700");

TReadEntry Typed()
{
    return MakeEntry(true, 1, "ABCDEF", "2", "3", "4", 1, 1, "5", "6", "7", 0);
}

// A fault on the next command beginning with prefix only.
TSimLineFault Once(TSimLineFault::EKind kind, const QByteArray& prefix, int shape = TSimLineFault::Short)
{
    TSimLineFault f = LineFault(kind, prefix);
    f.garble = TSimLineFault::EGarble(shape);
    f.always = false;
    return f;
}

// The shapes of a flaky line, as rows: the shape, and the good answer as the board garbles it.
void AddShapes(const QString& good, bool entryShape)
{
    const QString head = good.left(3);
    QString nonHex = good.mid(3);
    nonHex[nonHex.size() / 2] = QLatin1Char('G');
    QTest::newRow(qPrintable(head + " too short")) << int(TSimLineFault::Short) << good.chopped(1);
    QTest::newRow(qPrintable(head + " non-hex digit")) << int(TSimLineFault::NonHex) << head + nonHex;
    QTest::newRow(qPrintable(head + " markup"))
        << int(TSimLineFault::Markup) << head + QStringLiteral("<b>") + good.mid(3) + QStringLiteral("</b>");
    if (entryShape) {
        const int n = good.mid(3, 2).toInt() % 3 + 1;
        QTest::newRow(qPrintable(head + " other entry"))
            << int(TSimLineFault::OtherEntry) << head + QStringLiteral("0%1").arg(n) + good.mid(5);
    }
}

} // namespace

class TestBoardAnswers : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase() { QVERIFY(UseOwnSettingsFolder(FDir)); }
    void init() { TakeFailures(); }
    void cleanup() { ENTRY_VERIFY_BOXES(); }

    // --- The main window ----------------------------------------------------------------------------------

    // The backup read gives up on entry 3; its answer comes while the write runs. It is logged as late
    // and dropped: the fields keep what the user typed, and that is what goes to the board.
    void lateBackupAnswerIsIgnored()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        for (int n = 1; n <= 3; ++n) {
            rig.Board().SetEntry(n, QByteArray::fromHex(KFields.toLatin1()));
            rig.SetEntry(n, Typed());
        }
        rig.Board().AddLineFault(Once(TSimLineFault::NoAnswer, "QRE03"));
        QObject::connect(&rig.session.Link(), &TReaderLink::logLine, rig.form.get(), [&rig](const QString& s) {
            if (s.startsWith(QLatin1String("Tx: SRE01")))
                rig.server.SendRaw(("QRE03" + KFields + "\r\n").toLatin1());
        });
        ExpectMessage(QStringLiteral("No backup of the board's entries could be made.\rThe board did not answer (no "
                                     "response QRE).\rWrite config without a backup?"),
                      TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::Yes);
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        ENTRY_COMPARE(rig.Entry(3), Typed());
        QCOMPARE(rig.Sent().last(), QStringLiteral("SRE03") + KTypedFields);
        QCOMPARE(rig.Board().Entry(3).toHex().toUpper(), KTypedFields.toLatin1());
        const qsizetype late = rig.log.indexOf(QStringLiteral("Rx: QRE03") + KFields);
        QVERIFY(late >= 0);
        QCOMPARE(rig.log.value(late + 1), QStringLiteral("Late answer to QRE, ignored"));
    }

    // Read config: an answer that does not read fills nothing, the others fill their entries, and one
    // box names the entry with the answer as it came.
    void unreadableReadAnswer_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("answer");
        AddShapes(QStringLiteral("QRE01") + KFields, true);
    }
    void unreadableReadAnswer()
    {
        QFETCH(int, shape);
        QFETCH(QString, answer);
        TEntryRig rig;
        QVERIFY(rig.Connect());
        for (int n = 1; n <= 3; ++n)
            rig.Board().SetEntry(n, QByteArray::fromHex(KFields.toLatin1()));
        rig.Board().AddLineFault(Once(TSimLineFault::Garble, "QRE01", shape));
        ExpectError(QStringLiteral("Error: the board's answer could not be read; its entry was left as it was.\rThe "
                                   "board's answer to read entry 1 could not be read: ") +
                    answer);
        ClickButton(*rig.form, "btnRead");
        ENTRY_VERIFY_BOXES();
        ENTRY_COMPARE(rig.Entry(1), BlankEntry());
        ENTRY_COMPARE(rig.Entry(2), ExampleEntry());
        ENTRY_COMPARE(rig.Entry(3), ExampleEntry());
    }

    // Write config: an echo that does not read stops the write there, as a time-out does, and the box says
    // which entries the board confirmed.
    void unreadableWriteEcho_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("answer");
        AddShapes(QStringLiteral("SRE02") + KTypedFields, true);
    }
    void unreadableWriteEcho()
    {
        QFETCH(int, shape);
        QFETCH(QString, answer);
        TEntryRig rig;
        QVERIFY(rig.Connect());
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, Typed());
        rig.SetEntry(3, ExampleEntry());
        rig.Board().AddLineFault(Once(TSimLineFault::Garble, "SRE02", shape));
        ExpectError(QStringLiteral("Error: write stopped.\rThe board's answer to read entry 2 could not be read: ") +
                    answer +
                    QStringLiteral("\rRead entry 1: written and confirmed.\rRead entry 2: sent, not confirmed by the "
                                   "board.\rRead entry 3: not written."));
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent().filter(QStringLiteral("SRE")),
                 (QStringList{"SRE01" + KTypedFields, "SRE02" + KTypedFields}));
        // The echo naming entry 3 carried entry 2's values: entry 3's fields are untouched.
        ENTRY_COMPARE(rig.Entry(3), ExampleEntry());
        ENTRY_COMPARE(rig.Entry(2), Typed());
    }

    // Compare with board: an entry whose answer does not read is "(unreadable)" and differs, field by field.
    void compareUnreadableEntryDiffers()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        for (int n = 1; n <= 3; ++n) {
            rig.Board().SetEntry(n, QByteArray::fromHex(KFields.toLatin1()));
            rig.SetEntry(n, ExampleEntry());
        }
        rig.Board().AddLineFault(Once(TSimLineFault::Garble, "QRE02", TSimLineFault::Markup));
        ClickButton(*rig.form, "btnCompare");
        ENTRY_VERIFY_BOXES();
        auto* compare = rig.form->findChild<QDialog*>(QStringLiteral("FormCompare"));
        QVERIFY(compare);
        QCOMPARE(FindControl<QLabel>(*compare, QStringLiteral("LabelVerdict"))->text(),
                 QStringLiteral("12 fields differ between the board and the window.\nThe board's answer to read entry "
                                "2 could not be read: QRE<b>02") +
                     KFields + QStringLiteral("</b>"));
        auto* grid = FindControl<QTableWidget>(*compare, QStringLiteral("GridCompare"));
        for (int f = 0; f < REF_COUNT; ++f) {
            QCOMPARE(grid->item(REF_COUNT + f, TFormCompare::COL_BOARD)->text(), QStringLiteral("(unreadable)"));
            QVERIFY(!grid->item(REF_COUNT + f, TFormCompare::COL_MARK)->text().isEmpty());
            QVERIFY(grid->item(f, TFormCompare::COL_MARK)->text().isEmpty());
        }
        ENTRY_COMPARE(rig.Entry(2), ExampleEntry());
    }

    // A device that is no ZOR board: Write, Read and Compare refuse with the handshake's message and send
    // nothing; the firmware update stays offered.
    void foreignDeviceRefused()
    {
        TEntryRig rig;
        rig.Board().SetForeign(true);
        QString error;
        QVERIFY2(rig.server.Open(&error), qPrintable(error));
        FindControl<QComboBox>(*rig.form, QStringLiteral("EditPort"))->setEditText(rig.server.SlavePath());
        const QString refusal =
            TBoardSession::NotSupportedText(QString()) + QStringLiteral("\r\r") + TBoardSession::NotSupportedHint();
        for (int i = 0; i < 4; ++i)
            ExpectError(refusal);
        ClickButton(*rig.form, "btnConnect");
        rig.log.clear();
        for (const char* button : {"btnWrite", "btnRead", "btnCompare"}) {
            QVERIFY2(FindControl<QPushButton>(*rig.form, QLatin1String(button))->isEnabled(), button);
            ClickButton(*rig.form, button);
        }
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.Sent().isEmpty());
        QVERIFY(rig.session.Link().IsOpen());
        QVERIFY(FindControl<QAction>(*rig.form, QStringLiteral("mnuFirmwareUpdate"))->isEnabled());
    }

    // --- The SAM dialogs ----------------------------------------------------------------------------------

    // Every SAM answer other than the documented success answer is an error that quotes it, never a
    // success, and fills nothing.
    void unreadableSamAnswer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        const struct
        {
            const char* action;
            const char* good;
            const char* error;
        } commands[] = {
            {"select", "SKA1005", "Error: key select failed"},
            {"set", "SHA0100", "Error: set host authentication failed"},
            {"status", "QST0001", "Error: the SAM status could not be read"},
            {"get", "SAM000000000000000000FF2000019000", "Error: get key entry failed"},
            {"change", "SAM9000", "Error: key change failed"},
        };
        for (const auto& c : commands) {
            const QString good = QLatin1String(c.good);
            QString nonHex = good.mid(3);
            nonHex[nonHex.size() / 2] = QLatin1Char('G');
            const std::pair<int, QString> shapes[] = {
                {TSimLineFault::Short, good.chopped(1)},
                {TSimLineFault::NonHex, good.left(3) + nonHex},
                {TSimLineFault::Markup, good.left(3) + QStringLiteral("<b>") + good.mid(3) + QStringLiteral("</b>")},
            };
            for (const auto& [shape, answer] : shapes)
                QTest::addRow("%s %s", c.action, qPrintable(answer))
                    << QString::fromLatin1(c.action) << shape << answer << QString::fromLatin1(c.error);
        }
    }
    void unreadableSamAnswer()
    {
        QFETCH(QString, action);
        QFETCH(int, shape);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        TSamRig rig;
        QVERIFY(rig.Open());
        // The fault on the command, and the box its answer brings.
        const auto garble = [&](const char* prefix) {
            rig.Board().AddLineFault(Once(TSimLineFault::Garble, prefix, shape));
            ExpectError(error + QStringLiteral("\rAnswer from the board: ") + ShownLine(answer));
        };
        auto* keyNo = rig.Find<QComboBox>(rig.keys, "EditKeyNo");
        auto* keyNoCEK = rig.Find<QLineEdit>(rig.keys, "EditKeyNoCEK");
        if (action == QLatin1String("select")) {
            garble("SKA");
            rig.Find<QComboBox>(rig.host, "EditKeySelect")->setCurrentIndex(0);
            rig.Find<QLineEdit>(rig.host, "EditKeyVn")->setText(QStringLiteral("5"));
            rig.host.btnSelectKeyClick();
        } else if (action == QLatin1String("set")) {
            garble("SHA");
            rig.Find<QCheckBox>(rig.host, "chkAuthSAM")->setChecked(true);
            rig.host.btnSetAuthClick();
        } else if (action == QLatin1String("status")) {
            garble("QST");
            rig.host.btnGetStatusClick();
            QCOMPARE(rig.Find<QLabel>(rig.host, "LabelQST")->text(), QString()); // blank since connected
        } else if (action == QLatin1String("get")) {
            garble("SAM8064");
            keyNoCEK->setText(QStringLiteral("42"));
            {
                const QSignalBlocker quiet(keyNo); // no read of its own after the throttle time
                keyNo->setCurrentIndex(5);
            }
            rig.keys.btnGetKeyEntryClick();
            QCOMPARE(keyNoCEK->text(), QStringLiteral("42"));
        } else {
            {
                const QSignalBlocker quiet(keyNo);
                keyNo->setCurrentIndex(5);
            }
            ExpectInput(QStringLiteral("Are you sure to edit key entry 5?\r\rEnter Y(es) to continue."), true,
                        QStringLiteral("Y"));
            rig.keys.btnEditKeyEntryClick();
            rig.Find<QComboBox>(rig.keys, "EditKeyClass")->setCurrentIndex(SamKey::KKeyClassPicc);
            rig.Find<QComboBox>(rig.keys, "EditKeyType")->setCurrentIndex(SamKey::KKeyTypeAes128);
            ExpectMessage(QStringLiteral("Update key entry 5\r\rAre you sure?"), TMsgType::Confirmation,
                          TMsgButtons::YesNo, TMsgResult::Yes);
            garble("SAM80C1");
            rig.keys.btnChangeKeyEntryClick();
            QVERIFY(rig.keys.Editable());
        }
        SAM_VERIFY_BOXES();
        QVERIFY(rig.log.contains(QStringLiteral("Rx: ") + ShownLine(answer)));
    }

    // Every button of the host-authentication dialog that sends is disabled while an answer is awaited:
    // the reads made when it opens, and another window's exchange.
    void hostButtonsWaitForAnswers()
    {
        TSamRig rig;
        QVERIFY(rig.Open());
        rig.Board().AddLineFault(Once(TSimLineFault::NoAnswer, "QST"));
        const char* senders[] = {"btnSetAuth", "btnGetAuth", "btnRSTNXP", "btnGetStatus", "btnSetPICCKey"};
        const auto anyEnabled = [&] {
            for (const char* name : senders)
                if (rig.Find<QPushButton>(rig.host, name)->isEnabled())
                    return QString::fromLatin1(name);
            return QString();
        };
        rig.host.show();
        QCOMPARE(anyEnabled(), QString());
        // The status never comes: the buttons come back once its time has passed.
        QTRY_COMPARE_WITH_TIMEOUT(rig.Find<QPushButton>(rig.host, "btnGetAuth")->isEnabled(), true, KRigTimeoutMs);

        QStringList seen;
        rig.Board().SetEventSink([&](const TSimEvent& e) {
            if (e.kind == TSimEventKind::Command)
                seen << QString::fromLatin1(e.bytes) + QLatin1Char(':') + anyEnabled();
        });
        rig.link.SendCommand(QStringLiteral("QVE"));
        QVERIFY(rig.link.Await(QStringLiteral("QVE"), std::chrono::milliseconds(KRigTimeoutMs)).Received());
        rig.Board().SetEventSink({});
        QCOMPARE(seen, QStringList{QStringLiteral("QVE:")});
    }

    // A board busy with its SAM answers the reads made when the dialog opens late: the buttons that send
    // stay off until both answers came, so "Check SAM status" never sends a second "QST" while the first
    // is awaited (its wait would end at the reply time, the first answer then dropped as late).
    void hostButtonsWaitForLateAnswers()
    {
        TSamRig rig;
        QVERIFY(rig.Open());
        TSimLineFault flags = Once(TSimLineFault::Late, "QHA");
        flags.delayMs = 600;
        TSimLineFault status = Once(TSimLineFault::Late, "QST");
        status.delayMs = 1200;
        rig.Board().AddLineFault(flags);
        rig.Board().AddLineFault(status);
        const char* senders[] = {"btnSetAuth", "btnGetAuth", "btnRSTNXP", "btnGetStatus"};
        QStringList early;
        const auto statusCame = [&] { return rig.log.contains(QStringLiteral("Rx: QST0001")); };
        rig.host.show();
        // Every button is looked at until the status came.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (statusCame())
                    return true;
                for (const char* name : senders)
                    if (rig.Find<QPushButton>(rig.host, name)->isEnabled() && !early.contains(QLatin1String(name)))
                        early << QString::fromLatin1(name);
                return false;
            },
            KRigTimeoutMs));
        QVERIFY(rig.log.contains(QStringLiteral("Rx: QHA0000")));
        QCOMPARE(early, QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(rig.Find<QPushButton>(rig.host, "btnGetStatus")->isEnabled(), KRigTimeoutMs);
        rig.host.btnGetStatusClick();
        QCOMPARE(rig.CountCommands(QStringLiteral("QST")), 2);
        QVERIFY(rig.ReplyLoggedAfter(QStringLiteral("QST"), QStringLiteral("QST0001")));
        QVERIFY(!rig.log.join(QLatin1Char('\n')).contains(QStringLiteral("Late answer")));
    }

    // The status line belongs to the board that is connected: blank after a disconnect and until the next
    // board has answered.
    void statusLineBlankUntilThisBoardAnswers()
    {
        TSamRig rig;
        QVERIFY(rig.Open());
        rig.Board().SetSamStatusOverride(0x10);
        rig.host.show();
        auto* status = rig.Find<QLabel>(rig.host, "LabelQST");
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Status = SAM OK: authenticated"), KRigTimeoutMs);
        QVERIFY(rig.host.SamAuthenticated());
        rig.link.Close();
        QCOMPARE(status->text(), QString());
        QVERIFY(!rig.host.SamAuthenticated());
        QVERIFY(!rig.Find<QPushButton>(rig.host, "btnSetPICCKey")->isVisible());
        QString error;
        QVERIFY2(rig.link.Open(&error), qPrintable(error));
        QCOMPARE(status->text(), QString());
    }

    // The key-entry dialog forgets its keys when it closes and when the board disconnects.
    void keysForgotten()
    {
        const QString key = QStringLiteral("00112233445566778899AABBCCDDEEFF");
        TSamRig rig;
        QVERIFY(rig.Open());
        QLineEdit* keys[] = {rig.Find<QLineEdit>(rig.keys, "EditKeyA"), rig.Find<QLineEdit>(rig.keys, "EditKeyB"),
                             rig.Find<QLineEdit>(rig.keys, "EditKeyC")};
        for (int round = 0; round < 2; ++round) {
            rig.keys.show();
            for (QLineEdit* edit : keys)
                edit->setText(key);
            if (round == 0)
                rig.keys.close();
            else
                rig.link.Close();
            for (QLineEdit* edit : keys)
                QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
        }
    }
};

QTEST_MAIN(TestBoardAnswers)
#include "tst_boardanswers.moc"
