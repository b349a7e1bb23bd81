/*
 * Qt Test checks of the communication log window, the confirmation dialog and the handling of an
 * exception that escapes an event handler. Log lines reach the window either by direct calls to
 * AppendLog or from a TReaderLink that talks to a simulated board, and the checks then read the
 * text blocks back out of MemoLog. Modal boxes are answered in advance: a test registers the
 * expected file dialog, message or question first and then makes the call that opens it. After
 * each test, cleanup fails it if the rig has gathered failures. The settings folder is redirected
 * once, before the first test, and stays in place for the whole run.
 */
#include "MainWindowRig.h"
#include "OwnSettings.h"

#include "main/UBoardSession.h"
#include "main/ui/UApplication.h"
#include "main/ui/UComm.h"
#include "main/ui/UConfirmDlg.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"
#include "tests/common/USimServer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>
#include <stdexcept>

using namespace std::chrono_literals;

using namespace UDialogs;

namespace {
class TThrower : public QObject
{
public:
    // Throws only for QEvent::User, so the test decides when the exception occurs; other events
    // take the normal QObject path.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Cannot open file \"x.zcf\". Permission denied");
        return QObject::event(e);
    }
};
// A stamp in this format is 23 characters long: 10 for the date, a space, 8 for the time, a colon
// and 3 for the milliseconds. With the space that follows it, a line's own text starts at index
// 24, which is why the tests cut lines with left(23) and mid(24).
const QString KStampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz");
} // namespace

// The communication log window, the confirmation dialog and the application's last-resort handler.
class TestCommLog : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    // FDir is a member rather than a local because the temporary folder is deleted with its object
    // and has to last until the final test.
    void initTestCase() { QVERIFY(UseOwnSettingsFolder(FDir)); }
    // Qt Test runs this after each test function and each data row, so a failure gathered by the
    // rig is charged to the test that caused it.
    void cleanup()
    {
        const QStringList failures = TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void timeStampedLine()
    {
        TFormComm comm(nullptr);
        // Clock readings on both sides of the call bracket the stamp, so the test needs no fixed
        // time.
        const QDateTime before = QDateTime::currentDateTime();
        comm.AppendLog(QStringLiteral("Tx: QVE"));
        const QDateTime after = QDateTime::currentDateTime();
        const QString line = comm.MemoLog->document()->firstBlock().text();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} Tx: QVE$"))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
        // The pattern above accepts impossible values such as month 13; parsing the stamp rejects
        // them.
        const QDateTime stamp = QDateTime::fromString(line.left(23), KStampFormat);
        QVERIFY(stamp.isValid());
        QVERIFY(stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1));
    }

    void capDropsTheOldestLines()
    {
        TFormComm comm(nullptr);
        for (int i = 1; i <= TFormComm::KMaxLines + 1; ++i)
            comm.AppendLog(QStringLiteral("line %1").arg(i));
        QTextDocument* doc = comm.MemoLog->document();
        QCOMPARE(doc->blockCount(), TFormComm::KMaxLines);
        QVERIFY(doc->firstBlock().text().endsWith(QStringLiteral(" line 2")));
        QVERIFY(doc->lastBlock().text().endsWith(QStringLiteral(" line 10001")));
    }

    // Each line as the bytes that crossed the wire, line end and control characters included: the
    // check box and the context menu's command switch the view, both ways.
    void hexViewShowsTheBytesOfEachLine()
    {
        TSimServer server;
        QVERIFY(server.Open());
        TReaderLink link;
        // The link opens the slave end of the simulated server's port, so real bytes travel in
        // both directions.
        link.SetupPort(server.SlavePath(), TSimBoard::KDefaultBaud);
        QVERIFY(link.Open());
        TFormComm comm;
        // Connected before the first command, otherwise the Tx line of QVE would be missing from
        // the log.
        connect(&link, &TReaderLink::logLine, &comm, &TFormComm::AppendLog);
        link.SendCommand(QStringLiteral("QVE"));
        // Waiting for the reply fixes the order of the log lines before the next bytes are sent.
        QVERIFY(link.Await(QStringLiteral("QVE"), 10000ms).Received());
        // An unrequested message with a control character, 07, in the middle of its text. The
        // plain view drops the framing 02 and 03, the spaces beside them and the line end, and
        // writes 07 out as \x07; the hexadecimal view must still show all 13 bytes.
        server.SendRaw(QByteArray("\x02 ST\x07RAY \x03\r\n"));
        QVERIFY(link.Await(QStringLiteral("ST"), 10000ms).Received());
        auto texts = [&comm] {
            QStringList t;
            for (const QString& l : comm.MemoLog->toPlainText().split(QLatin1Char('\n')))
                t << l.mid(24);
            return t;
        };
        const QStringList plain{QStringLiteral("Tx: QVE"), QStringLiteral("Rx: QVEZOR129"),
                                QStringLiteral("Rx: ST\\x07RAY")}; // a board's control character as text
        QCOMPARE(texts(), plain);

        auto* action = FindControl<QAction>(comm, QStringLiteral("actHex"));
        // The check box and the menu action have to stay in step: clicking the one must check the
        // other, and triggering the action below must clear the box again.
        comm.CheckHex->click();
        QVERIFY(action->isChecked());
        QCOMPARE(texts(), (QStringList{QStringLiteral("Tx: QVE | 51 56 45 0D 0A"),
                                       QStringLiteral("Rx: QVEZOR129 | 51 56 45 5A 4F 52 31 32 39 0D 0A"),
                                       QStringLiteral("Rx: ST\\x07RAY | 02 20 53 54 07 52 41 59 20 03 0D 0A")}));
        action->trigger();
        QVERIFY(!comm.CheckHex->isChecked());
        QCOMPARE(texts(), plain);
    }

    // The cap and saving hold in the hexadecimal view, and switching views keeps the newest lines.
    void hexViewKeepsTheCapAndSaves()
    {
        QTemporaryDir dir;
        TFormComm comm(nullptr);
        comm.SetHexView(true);
        for (int i = 1; i <= TFormComm::KMaxLines + 1; ++i)
            comm.AppendLog(QStringLiteral("Rx: %1").arg(i), QByteArray::number(i) + "\r\n");
        QTextDocument* doc = comm.MemoLog->document();
        QCOMPARE(doc->blockCount(), TFormComm::KMaxLines);
        QVERIFY(doc->firstBlock().text().endsWith(QStringLiteral(" Rx: 2 | 32 0D 0A")));
        const QString path = dir.filePath(QStringLiteral("hex.txt"));
        // The answer to the file dialog must be registered before SaveLog opens it.
        ExpectSaveFile(true, path);
        comm.SaveLog();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Empty parts are skipped so that a line end after the last line does not count as one
        // more line.
        const QStringList saved = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(saved.size(), TFormComm::KMaxLines);
        QVERIFY(saved.last().endsWith(QStringLiteral(" Rx: 10001 | 31 30 30 30 31 0D 0A")));

        // Going back to plain text must neither lose lines nor bring back the dropped first one,
        // so the block count stays at the cap.
        comm.SetHexView(false);
        QCOMPARE(doc->blockCount(), TFormComm::KMaxLines);
        QVERIFY(doc->firstBlock().text().endsWith(QStringLiteral(" Rx: 2")));
        QVERIFY(doc->lastBlock().text().endsWith(QStringLiteral(" Rx: 10001")));
    }

    // Ctrl+F opens the find bar; typing finds, Return goes on round the end, Shift+Return goes back, and
    // a text that is nowhere says so and leaves the selection.
    void findInTheLog()
    {
        TFormComm comm(nullptr);
        comm.show();
        comm.activateWindow();
        // Keyboard focus is only reported for an active window, and the focusWidget check below
        // depends on it.
        QVERIFY(QTest::qWaitForWindowActive(&comm));
        for (const char* line : {"Tx: QVE", "Rx: QVEZOR129", "Tx: QHA", "Rx: QHA03"})
            comm.AppendLog(QLatin1String(line), QByteArray(line + 4) + "\r\n");
        comm.MemoLog->setFocus();
        // isHidden asks about the panel itself, not about whether its window is showing.
        QVERIFY(comm.PanelFind->isHidden());
        QTest::keyClick(comm.MemoLog, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(comm.PanelFind->isVisible());
        QCOMPARE(QApplication::focusWidget(), comm.EditFind);

        // Block numbers count from 0, so the two QHA lines are blocks 2 and 3.
        auto selected = [&comm] {
            const QTextCursor c = comm.MemoLog->textCursor();
            return std::make_pair(c.block().blockNumber(), c.selectedText());
        };
        // The search starts at the caret, which follows the newest line.
        QTest::keyClicks(comm.EditFind, QStringLiteral("qha"));
        // Lower-case "qha" finds "QHA", so the search ignores case. From block 3, Return wraps
        // round the end to block 2, the next Return reaches 3 again, and Shift+Return goes back to
        // 2.
        QCOMPARE(selected(), std::make_pair(3, QStringLiteral("QHA")));
        QTest::keyClick(comm.EditFind, Qt::Key_Return);
        QCOMPARE(selected(), std::make_pair(2, QStringLiteral("QHA")));
        QTest::keyClick(comm.EditFind, Qt::Key_Return);
        QCOMPARE(selected(), std::make_pair(3, QStringLiteral("QHA")));
        QTest::keyClick(comm.EditFind, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(selected(), std::make_pair(2, QStringLiteral("QHA")));
        QVERIFY(comm.LabelFindStatus->text().isEmpty());

        // The log holds ZOR129 but not ZOR130, so the search fails and the earlier selection in
        // block 2 must survive.
        comm.EditFind->setText(QStringLiteral("ZOR130"));
        QTest::keyClick(comm.EditFind, Qt::Key_Return);
        QCOMPARE(comm.LabelFindStatus->text(), QStringLiteral("Not found"));
        QCOMPARE(selected(), std::make_pair(2, QStringLiteral("QHA")));

        // The bytes are found in the hexadecimal view.
        comm.SetHexView(true);
        // These are the bytes of "ZOR", which occur only in the reply in block 1; lower-case
        // digits match the upper-case ones shown.
        comm.EditFind->setText(QStringLiteral("5a 4f 52"));
        QVERIFY(comm.FindNext());
        QCOMPARE(selected().first, 1);

        QTest::keyClick(comm.EditFind, Qt::Key_Escape);
        QVERIFY(comm.PanelFind->isHidden());
    }

    void viewFollowsNewLinesUnlessTheUserScrolledBack()
    {
        TFormComm comm(nullptr);
        comm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&comm));
        const QString longTail(300, QLatin1Char('A'));
        for (int i = 0; i < 200; ++i)
            comm.AppendLog(QStringLiteral("Rx: QRE%1 ").arg(i) + longTail);
        QScrollBar* v = comm.MemoLog->verticalScrollBar();
        QScrollBar* h = comm.MemoLog->horizontalScrollBar();
        // Without this check the next one would pass trivially, with value and maximum both 0, if
        // the text did not fill the window.
        QVERIFY(v->maximum() > 0);
        QCOMPARE(v->value(), v->maximum());
        QCOMPARE(h->value(), 0); // the time stamps stay in view

        // Scrolling to the top stands for a user reading old lines; the next line must then leave
        // the position alone.
        v->setValue(0);
        comm.AppendLog(QStringLiteral("Rx: late line"));
        QCOMPARE(v->value(), 0); // reading older lines is not interrupted
    }

    void sendWithPortClosedSendsNothing()
    {
        // The link is never set up or opened, so the command must leave no Tx line, which the spy
        // on logLine would record.
        TReaderLink link;
        QSignalSpy log(&link, &TReaderLink::logLine);
        TFormComm comm;
        connect(&comm, &TFormComm::commandEntered, &link, [&link](const QString& line) { link.SendCommand(line); });
        comm.EditCommand->setText(QStringLiteral("QVE"));
        comm.btnSend->click();
        QCOMPARE(log.size(), 0);
        // The command stays in the field, fully selected, so that it can be sent again or
        // overtyped.
        QCOMPARE(comm.EditCommand->selectedText(), QStringLiteral("QVE"));
    }

    void sendGoesToTheBoardAndTheReplyIsRouted()
    {
        TSimServer server;
        QVERIFY(server.Open());
        TWindowWithLog window;
        TBoardSession& session = window.session;
        TFormMain& form = window.form;
        TFormComm& comm = window.comm;
        connect(&comm, &TFormComm::commandEntered, &session.Link(),
                [&session](const QString& cmd) { session.Link().SendCommand(cmd); });
        FindControl<QComboBox>(form, QStringLiteral("EditPort"))->setEditText(server.SlavePath());
        // Connecting raises a question about reading, so its answer is registered before the
        // click. With No, the log holds just the version exchange, as the list at the end expects.
        ExpectReadQuestion(server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        QCOMPARE(FindControl<QLabel>(form, QStringLiteral("LabelVersion"))->text(), QStringLiteral("ZOR v1.29"));

        // The label already shows v1.29 from connecting. A new version text on the board means
        // that only the reply to the typed command can turn it into v1.30.
        server.Board().SetVersionText(QStringLiteral("ZOR130"));
        comm.EditCommand->setText(QStringLiteral("QVE"));
        QTest::keyClick(comm.EditCommand, Qt::Key_Return);
        // The reply arrives through the event loop, so the label is polled for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(FindControl<QLabel>(form, QStringLiteral("LabelVersion"))->text(),
                                  QStringLiteral("ZOR v1.30"), 10000);
        const QStringList lines = comm.MemoLog->toPlainText().split(QLatin1Char('\n'));
        QStringList texts;
        for (const QString& l : lines)
            texts << l.mid(24);
        QCOMPARE(texts, (QStringList{QStringLiteral("Connect") + server.SlavePath(), QStringLiteral("Tx: QVE"),
                                     QStringLiteral("Rx: QVEZOR129"), QStringLiteral("Tx: QVE"),
                                     QStringLiteral("Rx: QVEZOR130")}));
        ClickButton(form, "btnDisconnect");
    }

    void historyRecallsEarlierCommands()
    {
        TFormComm comm(nullptr);
        for (const char* cmd : {"QVE", "QHA", "QHA", "QST"}) {
            comm.EditCommand->setText(QLatin1String(cmd));
            comm.btnSendClick();
        }
        auto key = [&](Qt::Key k) {
            QTest::keyClick(comm.EditCommand, k);
            return comm.EditCommand->text();
        };
        // The history holds QVE, QHA and QST. Three Ups reach QVE and a fourth stays there; two
        // Downs return to QST, and a third goes past the newest entry and empties the field.
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("QST"));
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("QHA")); // repeats kept once
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("QVE"));
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("QVE"));
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("QHA"));
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("QST"));
        QCOMPARE(key(Qt::Key_Down), QString());
    }

    void saveLogWritesTheLines()
    {
        QTemporaryDir dir;
        TFormComm comm(nullptr);
        comm.AppendLog(QStringLiteral("Tx: QVE"));
        comm.AppendLog(QStringLiteral("Rx: QVEZOR129"));
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        ExpectSaveFile(true, path);
        comm.SaveLog();
        QCOMPARE(LastFileDialogOptions().defaultSuffix, QStringLiteral("txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" Rx: QVEZOR129")));
#ifdef Q_OS_UNIX // Windows: the profile's own rights
        // Neither the group nor others may read the saved log, so both bits must be clear.
        QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
#endif

        ExpectSaveFile(false);
        comm.SaveLog(); // cancelled: nothing happens

        const QString blocked = dir.filePath(QStringLiteral("no/such/folder/log.txt"));
        // Opening the same impossible path here yields the error text of the system the test runs
        // on, so the expected message need not be hard-coded.
        QSaveFile probe(blocked); // the box carries the system's reason
        QVERIFY(!probe.open(QIODevice::WriteOnly));
        ExpectSaveFile(true, blocked);
        ExpectMessage(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(blocked), probe.errorString()),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        comm.SaveLog();
    }

    void confirmDialogAnswers_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("start trigger: default Yes") << 0 << int(TFormConfirmDlg::mrYes);
        // ReadTrigger closes the dialog with its own code, 999, instead of one of the button
        // results.
        QTest::newRow("read trigger") << 1 << 999;
        QTest::newRow("escape") << 2 << int(TFormConfirmDlg::mrCancel);
        QTest::newRow("No button") << 3 << int(TFormConfirmDlg::mrNo);
    }
    void confirmDialogAnswers()
    {
        QFETCH(int, how);
        QFETCH(int, result);
        TFormConfirmDlg dlg;
        dlg.SetPrompt(QStringLiteral("Present card"));
        // exec blocks until the dialog closes, so the action is queued first and runs inside the
        // dialog's own event loop.
        QTimer::singleShot(0, &dlg, [&] {
            QCOMPARE(dlg.focusWidget(), dlg.btnYes);
            switch (how) {
            case 0: dlg.StartTrigger(); break;
            case 1: dlg.ReadTrigger(); break;
            case 2: QTest::keyClick(&dlg, Qt::Key_Escape); break;
            case 3: dlg.btnNo->click(); break;
            }
        });
        QCOMPARE(dlg.exec(), result);
        // No extra text was set, so its label must be hidden in its own right; a closed dialog
        // alone would not make isHidden true.
        QVERIFY(dlg.LabelExtraInfo->isHidden());
    }

    // Like the message boxes, the confirmation dialog shows its texts as plain text.
    void confirmDialogShowsPlainText()
    {
        TFormConfirmDlg dlg;
        // The markup matters: a QLabel left on its default automatic format would take this text
        // as rich text.
        dlg.SetPrompt(QStringLiteral("<b>Present</b> card"));
        dlg.SetExtraInfo(QStringLiteral("<i>AID</i> F51230"));
        for (const char* name : {"PanelPrompt", "LabelExtraInfo"}) {
            auto* label = dlg.findChild<QLabel*>(QLatin1String(name));
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    void uncaughtErrorIsShownAndTheProgramGoesOn()
    {
        TThrower thrower;
        ExpectMessage(QStringLiteral("Cannot open file \"x.zcf\". Permission denied"), TMsgType::Error,
                      TMsgButtons::OK, TMsgResult::OK);
        QEvent e(QEvent::User);
        // sendEvent delivers at once, so the exception is thrown and handled before it returns.
        // The result must be false, and the box must carry the exception's own text.
        QCOMPARE(QCoreApplication::sendEvent(&thrower, &e), false);
        bool ran = false;
        QTimer::singleShot(0, &thrower, [&ran] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 5000); // events are still delivered
    }
};

int main(int argc, char* argv[])
{
    // The application object must exist before any widget, and its type matters here: the test of
    // the uncaught error relies on TApplication to catch what the event handler throws.
    TApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Created after the application and therefore destroyed before it; its temporary settings
    // folder goes with it.
    TestCommLog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commlog.moc"
