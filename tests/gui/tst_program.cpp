/*
 * Builds the complete program object and drives its windows, mostly against a simulated board, to
 * check what only their joint wiring can show: the preset port, log lines reaching two windows,
 * the Send button following the link, the work that comes after the first paint and the place of
 * the log window. Each test constructs its own TProgram, so no window carries state into the next
 * one. The settings file is removed before each test, and the collected failures are taken and
 * judged after it. main() adds the --port argument before any program exists, and the first test
 * compares the port box with it.
 */
#include "MainWindowRig.h"
#include "OwnSettings.h"

#include "config/USettingsFile.h"
#include "firmware/ui/UDFU.h"
#include "main/ui/UApplication.h"
#include "main/ui/UComm.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"
#include "main/ui/UProgram.h"
#include "main/UReaderLink.h"
#include "sam/ui/USetHostKey.h"
#include "tests/common/USimServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace UDialogs;

namespace {
// Global because test slots take no arguments; main() sets it before the application object is
// created.
QString GPortArgument; // what main() put behind --port

// Notes what the main window holds when it paints for the first time.
class TFirstPaintProbe : public QObject
{
public:
    bool painted = false;
    // Meaningful only once painted is true; until then false just says that no paint has come.
    bool portListAtPaint = false;
    // Construct the probe before show(), or the first paint can pass unseen. As a local declared
    // after the program it is destroyed while the form still exists.
    explicit TFirstPaintProbe(TFormMain& form) : FForm(form) { form.installEventFilter(this); }
    // The filter runs before the form handles the event, and the painted latch keeps later paints
    // from overwriting the first reading. Returning false lets the form paint as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &FForm && event->type() == QEvent::Paint && !painted) {
            painted = true;
            portListAtPaint = FForm.HaveComPortsList();
        }
        return false;
    }

private:
    TFormMain& FForm;
};
} // namespace

// The whole program as main() builds it: the windows reach each other through its wiring only.
class TestProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase()
    {
        // The program names itself: that is one of the things checked here.
        QVERIFY(UseOwnSettingsFolder(FDir, TAppName::LeftToProgram));
    }
    // A file that is not there makes remove() return false, which is fine here and ignored.
    void init() { QFile::remove(SettingsFilePath(true)); }
    // Qt Test runs this even after a test function returned early on a failed check, so failures
    // collected up to that point are still reported, one per line.
    void cleanup()
    {
        const QStringList failures = TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void portArgumentPresetsThePortBox()
    {
        TProgram program(TProgram::TOptions{[](bool) {}});
        QCOMPARE(FindControl<QComboBox>(program.FormMain(), QStringLiteral("EditPort"))->currentText(), GPortArgument);
        QCOMPARE(QApplication::applicationName(), QStringLiteral("ZORConfig"));
    }

    void linesReachTheLogAndTheSamDialog()
    {
        TSimServer server;
        QVERIFY(server.Open());
        // 3 sets both flag bits, 1 for authentication and 2 for the reader-specific key, so both
        // boxes of the dialog have to change from cleared to ticked.
        server.Board().SetHostAuthFlags(3);
        TProgram program(TProgram::TOptions{[](bool) {}});
        TFormMain& form = program.FormMain();
        FindControl<QComboBox>(form, QStringLiteral("EditPort"))->setEditText(server.SlavePath());
        ExpectReadQuestion(server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        QVERIFY(form.CP1OK());

        const QString log = program.FormComm().MemoLog->toPlainText();
        // The trailing line feed pins the end of the logged text; the Rx pattern below leaves it
        // out, so more may follow the version.
        QVERIFY(log.contains(QStringLiteral(" Connect") + server.SlavePath() + QLatin1Char('\n')));
        QVERIFY(log.contains(QStringLiteral(" Tx: QVE\n")));
        QVERIFY(log.contains(QStringLiteral(" Rx: QVEZOR129")));

        auto* chkAuthSAM = program.FormSetHostKey().findChild<QCheckBox*>(QStringLiteral("chkAuthSAM"));
        auto* chkReaderKey = program.FormSetHostKey().findChild<QCheckBox*>(QStringLiteral("chkReaderKey"));
        QVERIFY(chkAuthSAM && chkReaderKey);
        QVERIFY(!chkAuthSAM->isChecked());
        // The query is sent from the log window while the dialog is still hidden. Its boxes can
        // change only if the reply is passed on to a window that did not ask.
        program.FormComm().EditCommand->setText(QStringLiteral("QHA"));
        program.FormComm().btnSendClick();
        QTRY_VERIFY_WITH_TIMEOUT(chkAuthSAM->isChecked() && chkReaderKey->isChecked(), 10000);

        ClickButton(form, "btnSetHostKey");
        QVERIFY(program.FormSetHostKey().isVisible());
        program.FormSetHostKey().hide();
        ClickButton(form, "btnDisconnect");
    }

    // The log window's command line follows the link: while it is closed Send is disabled and Enter says
    // that nothing was sent.
    void commandLineWhileDisconnected()
    {
        TSimServer server;
        QVERIFY(server.Open());
        TProgram program(TProgram::TOptions{[](bool) {}});
        TFormMain& form = program.FormMain();
        TFormComm& comm = program.FormComm();
        QVERIFY(!comm.btnSend->isEnabled());
        comm.EditCommand->setText(QStringLiteral("QVE"));
        ExpectMessage(QStringLiteral("Not connected: the command was not sent. Connect to a board first."),
                      TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
        QTest::keyClick(comm.EditCommand, Qt::Key_Return);
        // An expectation still pending would mean that Enter was swallowed without the message.
        QVERIFY(PendingExpectations().isEmpty());

        FindControl<QComboBox>(form, QStringLiteral("EditPort"))->setEditText(server.SlavePath());
        ExpectReadQuestion(server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        QVERIFY(comm.btnSend->isEnabled());
        // Connecting sends a QVE of its own; without clearing it the list below would hold two.
        server.Board().ClearEvents();
        // The text is still the QVE typed before connecting: the refused Enter must have left it
        // in place.
        QTest::keyClick(comm.EditCommand, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(server.Board().CommandsSeen(), QList<QByteArray>{"QVE"}, 10000);
        ClickButton(form, "btnDisconnect");
        QVERIFY(!comm.btnSend->isEnabled());
    }

    // The window is on the screen before the system's ports are probed and the built-in firmware image is
    // checked; both follow by themselves.
    void startUpWorkFollowsTheFirstPaint()
    {
        TProgram program(TProgram::TOptions{[](bool) {}});
        TFormMain& form = program.FormMain();
        TFirstPaintProbe probe(form);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(probe.painted, 10000);
        QVERIFY(!probe.portListAtPaint);
        QTRY_VERIFY_WITH_TIMEOUT(form.HaveComPortsList(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(program.FormDFU().Image().size(), 283, 10000);
    }

    void communicationLogBesideTheMainWindow()
    {
        TProgram program(TProgram::TOptions{[](bool) {}});
        TFormMain& form = program.FormMain();
        TFormComm& comm = program.FormComm();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.move(0, 0);
        TriggerAction(form, "mnuViewComm");
        QVERIFY(comm.isVisible());
        const QRect screen = form.screen()->availableGeometry();
        const QRect main = form.frameGeometry();
        // QRect::right() is left + width - 1, hence the + 1 on both sides. With a main window
        // ending at 799, a screen ending at 1023 and a log 400 wide, min(800, 624) gives 624: the
        // log overlaps the main window rather than leaving the screen.
        const int expectedLeft = std::min(main.right() + 1, screen.right() + 1 - comm.frameGeometry().width());
        QCOMPARE(comm.frameGeometry().left(), expectedLeft);
        QCOMPARE(comm.frameGeometry().top(), main.top());
        QCOMPARE(comm.geometry().height(), form.geometry().height());
        OpenMenu(form, "mnuView");
        QVERIFY(FindControl<QAction>(form, QStringLiteral("mnuViewComm"))->isChecked());
        TriggerAction(form, "mnuViewComm");
        QVERIFY(!comm.isVisible());
        OpenMenu(form, "mnuView");
        QVERIFY(!FindControl<QAction>(form, QStringLiteral("mnuViewComm"))->isChecked());
    }
};

int main(int argc, char* argv[])
{
    // The program reads --port from the application's arguments; Qt Test must not see it.
    GPortArgument = QStringLiteral("/dev/ttyTEST9");
    // Only the pointers are copied, so argv stays as it was for qExec().
    std::vector<char*> appArgs(argv, argv + argc);
    // QApplication keeps using the argument strings, so these buffers are declared before app and
    // outlive it.
    QByteArray portOpt("--port"), portVal = GPortArgument.toLocal8Bit();
    appArgs.push_back(portOpt.data());
    appArgs.push_back(portVal.data());
    // Counted before the closing null pointer is added: one original argument gives 3, with the
    // null at index 3. It has to be a variable that outlives app, because QApplication holds argc
    // by reference.
    int appArgc = int(appArgs.size());
    appArgs.push_back(nullptr);
    TApplication app(appArgc, appArgs.data());
    TestProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program.moc"
