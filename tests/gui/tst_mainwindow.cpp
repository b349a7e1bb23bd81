/*
 * Drives the main window through real button clicks, key presses and menu commands while a
 * simulated board answers at the other end of a serial port. Each test builds a fixture holding
 * the server, a session and a window, announces the message box it expects, performs the action,
 * then checks the window, the link, the log or the settings file. Boxes must be announced first
 * because they open while the action is still running. The tests share one temporary settings
 * folder, so the settings file is removed before each test, and failures gathered along the way
 * are reported after it.
 */
#include "MainWindowRig.h"
#include "OwnSettings.h"

#include "config/USettingsFile.h"
#include "firmware/UDownloadMark.h"
#include "main/UBoardSession.h"
#include "main/USerialSetup.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"
#include "tests/common/USimServer.h"
#include "tests/common/SimFaults.h"
#include "version/UVersionInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QAction>
#include <QtTest>

using namespace std::chrono_literals;

using namespace UDialogs;

namespace {
// Ends the box text for an unsupported board, after two carriage returns. The texts are matched as
// whole strings, so a change of wording in the window has to be made here too.
const QString KHint = QStringLiteral("Please ensure that MERIDIA mainboard SW2-1 is OFF to enable communication with "
                                     "ZOR board.");
}

// The main window against the simulated board: connecting, the handshake's outcomes, the settings
// file and what the window shows.
class TestMainWindow : public QObject
{
    Q_OBJECT

    struct TFixture
    {
        // Members are destroyed in reverse order: the window goes first, then the session it
        // refers to, and the simulated board last. Keep the declarations in this order.
        TSimServer server;
        // The window's calls for an update check or a firmware run end up in these members, so a
        // test can tell how often they came and with which arguments.
        int updateChecks = 0;
        QList<bool> updateManual;
        QStringList log;
        QList<QPair<QString, int>> firmwareRuns;
        std::unique_ptr<TBoardSession> session;
        std::unique_ptr<TFormMain> form;

        // Tests that never talk to a board pass false and get no open port. The result of Open()
        // is not looked at here, so a test that wants a clear failure checks IsOpen() itself.
        explicit TFixture(bool openServer = true)
        {
            if (openServer)
                server.Open();
        }
        TFormMain& Make()
        {
            // Both peers are replaced by recorders that return at once, so no update check or
            // firmware window runs during a test.
            TFormMainPeers peers;
            peers.runSoftwareUpdate = [this](bool manual) {
                ++updateChecks;
                updateManual << manual;
            };
            peers.runFirmwareWindow = [this](const QString& port, int baud) { firmwareRuns << qMakePair(port, baud); };
            // A new window is a new program: its own session with the board.
            form.reset();
            // The old window has to be gone by now: it was built on a reference to the old
            // session, which this assignment destroys.
            session = std::make_unique<TBoardSession>();
            form = std::make_unique<TFormMain>(*session, peers);
            // The log starts after the window is built, so lines written during construction are
            // not in it. A second Make() keeps adding to the same list.
            QObject::connect(&session->Link(), &TReaderLink::logLine, [this](const QString& s) { log << s; });
            return *form;
        }
        // The port is typed into the box as a user would do it; nothing is opened until Connect is
        // pressed.
        TFormMain& MakeAt(const QString& port)
        {
            Make();
            FindControl<QComboBox>(*form, QStringLiteral("EditPort"))->setEditText(port);
            return *form;
        }
    };

    // Worked out at each call, not stored, so it is first asked for after initTestCase() has put
    // the settings folder in place.
    static QString SettingsPath() { return SettingsFilePath(true); }

    // A member, so that the folder outlives the single tests; it is deleted together with the test
    // object.
    QTemporaryDir FHome;

private slots:
    void initTestCase()
    {
        // Marks of unfinished downloads are set here: a settings folder of its own.
        QVERIFY(UseOwnSettingsFolder(FHome));
    }
    // Qt Test runs this before each test function and again before each data row, so one row's
    // saved settings cannot leak into the next.
    void init()
    {
        QFile::remove(SettingsPath());
        // The result is dropped on purpose: only failures noted from here on should count against
        // the coming test.
        TakeFailures();
    }
    void cleanup()
    {
        // Runs even when the test body has stopped at a failed check. One entry in the list is
        // enough to fail the test, and the entries are joined line by line into the message.
        const QStringList failures = TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // One row for each way the handshake can end. The version is what the board reports, the fault
    // is what spoils its answer, and the remaining columns are what the window must show
    // afterwards.
    void connectOutcomes_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("fault"); // -1: none
        QTest::addColumn<bool>("cp1ok");
        // The version digits are read as hexadecimal: "ZOR129" gives 0x129, which is 297 and not
        // 129, and is shown as v1.29. Rows where the handshake is not accepted expect 0.
        QTest::addColumn<int>("zorvn");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("firmwareButton");
        QTest::newRow("supported") << "ZOR129" << -1 << true << 0x129 << "ZOR v1.29" << false;
        QTest::newRow("older") << "ZOR128" << -1 << true << 0x128 << "ZOR v1.28" << true;
        QTest::newRow("other board") << "XYZ129" << -1 << false << 0 << "XYZ v1.29" << true;
        QTest::newRow("no reply") << "ZOR129" << int(TSimLineFault::NoAnswer) << false << 0 << "<version>" << true;
        // Routed as a version reply, but the wait compares case.
        QTest::newRow("lower-case echo") << "ZOR129" << int(TSimLineFault::LowerCase) << false << 0 << "ZOR v1.29"
                                         << true;
    }
    // Sets up the board for the row, announces the one box that row leads to, connects, and then
    // compares the state of the window and the link.
    void connectOutcomes()
    {
        QFETCH(QString, version);
        QFETCH(int, fault);
        QFETCH(bool, cp1ok);
        QFETCH(int, zorvn);
        QFETCH(QString, label);
        QFETCH(bool, firmwareButton);
        TFixture f;
        // Without this check a port that failed to open would show up later as a puzzling
        // connection error.
        QVERIFY(f.server.IsOpen());
        f.server.Board().SetVersionText(version);
        // Only real faults reach the cast; -1 stands for none and is not a value of the
        // enumeration.
        if (fault >= 0) {
            const TSimLineFault lf = LineFault(TSimLineFault::EKind(fault), "QVE");
            f.server.Board().AddLineFault(lf);
        }
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        const QString port = f.server.SlavePath();
        // Both fault rows also report ZOR129, so the version alone does not pick the box. They
        // fail the fault test here and fall through to the timeout message at the end.
        if (version == QLatin1String("ZOR129") && fault < 0)
            ExpectReadQuestion(port, TMsgResult::No);
        else if (version == QLatin1String("ZOR128"))
            ExpectMessage(QStringLiteral("Warning: firmware update recommended"), TMsgType::Warning, TMsgButtons::OK,
                          TMsgResult::OK);
        else if (version == QLatin1String("XYZ129"))
            ExpectMessage(QStringLiteral("Error: firmware version XYZ v1.29 not supported\r\r") + KHint,
                          TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        else
            ExpectMessage(QStringLiteral("Error: communication timeout \rNo response QVE"), TMsgType::Error,
                          TMsgButtons::OK, TMsgResult::OK);

        ClickButton(form, "btnConnect");
        // The box has already been shown and answered when the click returns, so the handshake's
        // results can be compared without waiting.
        QVERIFY(PendingExpectations().isEmpty());
        QCOMPARE(form.CP1OK(), cp1ok);
        QCOMPARE(form.ZORVN(), zorvn);
        // The label is polled for up to five seconds, because its text may arrive after the click
        // has returned.
        QTRY_COMPARE_WITH_TIMEOUT(FindControl<QLabel>(form, QStringLiteral("LabelVersion"))->text(), label, 5000);
        // The port stays open in every row, even after a timeout or an unsupported version, so
        // Disconnect is offered and Connect is not.
        QVERIFY(f.session->Link().IsOpen());
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnDisconnect"))->isEnabled());
        QVERIFY(!FindControl<QPushButton>(form, QStringLiteral("btnConnect"))->isEnabled());
        QVERIFY(!FindControl<QComboBox>(form, QStringLiteral("EditPort"))->isEnabled());
        // The window is never shown in this test, so isVisible() would be false for all its
        // children. isHidden() tells whether the control itself was hidden.
        QCOMPARE(!FindControl<QPushButton>(form, QStringLiteral("btnFirmwareUpdate"))->isHidden(), firmwareButton);
        QCOMPARE(!FindControl<QWidget>(form, QStringLiteral("PanelButtons"))->isHidden(), cp1ok);
        QVERIFY(FindControl<QAction>(form, QStringLiteral("mnuFirmwareUpdate"))->isEnabled());
        // Enabled and shown are separate matters: this button is enabled in every row, while
        // PanelButtons is hidden wherever the handshake was not accepted.
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnWrite"))->isEnabled());
        // There is no space after "Connect", unlike "Disconnect " in the later tests. Only the
        // first two lines are compared, since what follows depends on the row.
        QCOMPARE(f.log.mid(0, 2), (QStringList{QStringLiteral("Connect") + port, QStringLiteral("Tx: QVE")}));
        QVERIFY(FindControl<QWidget>(form, QStringLiteral("PanelDesfire"))->isHidden()); // "No" to reading
    }

    // The counterpart of the last check in connectOutcomes(): the answer No leaves the panel
    // hidden, Yes brings it up.
    void answerYesShowsTheEntriesAndReads()
    {
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::Yes);
        ClickButton(form, "btnConnect");
        QVERIFY(!FindControl<QWidget>(form, QStringLiteral("PanelDesfire"))->isHidden());
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("missing device") << "/dev/ttyNOSUCH";
        // This text can connect once a port has been used, as hostPortTextReusesTheLastPort()
        // shows. Here the session is new, so there is no earlier port to fall back on.
        QTest::newRow("host:port first in a run") << "hostname:port";
        QTest::newRow("empty") << "";
    }
    void connectFailures()
    {
        QFETCH(QString, port);
        TFixture f(false);
        TFormMain& form = f.MakeAt(port);
        // The system's reason follows on a line of its own.
        TReaderLink probe;
        // A separate link tries the same port first to learn the system's error text, so the
        // expected message does not depend on the platform's wording. It also proves that the port
        // really cannot be opened.
        probe.SetupPort(port, KDefaultBaudRate);
        QString reason;
        QVERIFY(!probe.Open(&reason));
        // An empty reason would leave the expected text ending in a bare carriage return, so the
        // test insists on having one.
        QVERIFY(!reason.isEmpty());
        ExpectMessage(QStringLiteral("Error: failed to connect\r") + reason, TMsgType::Error, TMsgButtons::OK,
                      TMsgResult::OK);
        ClickButton(form, "btnConnect");
        QVERIFY(!f.session->Link().IsOpen());
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnConnect"))->isEnabled());
        QVERIFY(!FindControl<QPushButton>(form, QStringLiteral("btnDisconnect"))->isEnabled());
        // A port that fails to open leaves no "Connect" line behind.
        QVERIFY(f.log.isEmpty());
    }

    void secondConnectDoesNothing()
    {
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        // Commands are counted after the handshake, so anything the second click sends shows up as
        // a difference.
        const int commands = int(f.server.Board().CommandsSeen().size());
        ClickButton(form, "btnConnect"); // no box expected, nothing sent
        // Gives a stray command time to travel to the board before the count is compared.
        QTest::qWait(50);
        QCOMPARE(int(f.server.Board().CommandsSeen().size()), commands);
    }

    // Enter in a read-entry field presses Connect while it is offered; once connected, Connect no longer
    // looks like the default button.
    void enterInAFieldConnects()
    {
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        auto* connectButton = FindControl<QPushButton>(form, QStringLiteral("btnConnect"));
        QVERIFY(connectButton->isDefault());
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::No);
        // The key goes to the edit field and not to the button, so an accepted handshake proves
        // that Enter was passed on to Connect.
        QTest::keyClick(FindControl<QLineEdit>(form, QStringLiteral("EditAID2")), Qt::Key_Return);
        QVERIFY(PendingExpectations().isEmpty());
        QVERIFY(form.CP1OK());
        QVERIFY(!connectButton->isDefault());
        ClickButton(form, "btnDisconnect");
        QVERIFY(connectButton->isDefault());
    }

    void hostPortTextReusesTheLastPort()
    {
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        // The warning for this version names no port, so the same expectation fits both connects
        // although the port box holds different text the second time.
        f.server.Board().SetVersionText(QStringLiteral("ZOR128"));
        ExpectMessage(QStringLiteral("Warning: firmware update recommended"), TMsgType::Warning, TMsgButtons::OK,
                      TMsgResult::OK);
        ClickButton(form, "btnConnect");
        ClickButton(form, "btnDisconnect");
        // From here both boxes hold text that is no usable setting. The port comes from the
        // earlier connection, which is why a successful connect and disconnect had to come first.
        FindControl<QComboBox>(form, QStringLiteral("EditPort"))->setEditText(QStringLiteral("hostname:port"));
        FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->setEditText(QStringLiteral("fast"));
        ExpectMessage(QStringLiteral("Warning: firmware update recommended"), TMsgType::Warning, TMsgButtons::OK,
                      TMsgResult::OK);
        ClickButton(form, "btnConnect");
        QVERIFY(f.session->Link().IsOpen());
        QCOMPARE(f.session->Link().PortSystemName(), SimPortSystemName(f.server.SlavePath()));
        // "Connect" names the port box's text; "Disconnect" the port in use.
        QVERIFY(f.log.contains(QStringLiteral("Connecthostname:port")));
        ClickButton(form, "btnDisconnect");
        QCOMPARE(f.log.last(), QStringLiteral("Disconnect ") + f.server.SlavePath());
    }

    void badBaudTextUses9600()
    {
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->setEditText(QStringLiteral("abc"));
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        // This is the speed the link believes it uses; the comparison below takes the speed seen
        // from the server's side of the line.
        QCOMPARE(f.session->Link().BaudRate(), 9600);
        SIM_REQUIRE_LINE_SPEED();
        QCOMPARE(f.server.ToolLineSpeed(), 9600);
    }

    void vanishingPortClosesCleanly()
    {
        SIM_REQUIRE_HANGUP();
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        // The path is copied before the hang-up, because the box and the last log line must both
        // name the port as it was.
        const QString port = f.server.SlavePath();
        ExpectMessage(QStringLiteral("Error: connection to ") + port + QStringLiteral(" lost"), TMsgType::Error,
                      TMsgButtons::OK, TMsgResult::OK);
        f.server.HangUp();
        // The wait runs the event loop, which is where the loss is noticed and the box appears.
        // The expectation therefore has to be in place before HangUp().
        QTRY_VERIFY_WITH_TIMEOUT(!f.session->Link().IsOpen(), 10000);
        QVERIFY(PendingExpectations().isEmpty());
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnConnect"))->isEnabled());
        QVERIFY(FindControl<QWidget>(form, QStringLiteral("PanelButtons"))->isHidden());
        QCOMPARE(f.log.last(), QStringLiteral("Disconnect ") + port);
    }

    void portLostDuringHandshakeFailsToConnect()
    {
        SIM_REQUIRE_HANGUP();
        TFixture f;
        const TSimLineFault lf = LineFault(TSimLineFault::HangUp, "QVE");
        // The fault is tied to the handshake's QVE command, so the port opens normally and is lost
        // only while the window waits for the reply.
        f.server.Board().AddLineFault(lf);
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        // The box names the reason the port was lost with.
        QObject::connect(&f.session->Link(), &TReaderLink::portLost, &form, [](const QString& reason) {
            // The reason is known only once the signal arrives, so the expectation is made here.
            // The box must therefore open after this slot has run. A reason "gone\n" gives the
            // message, a carriage return and "gone"; a blank one adds nothing.
            ExpectMessage(QStringLiteral("Error: failed to connect") +
                              (reason.trimmed().isEmpty() ? QString() : QLatin1Char('\r') + reason.trimmed()),
                          TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        });
        ClickButton(form, "btnConnect");
        QVERIFY(!f.session->Link().IsOpen());
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnConnect"))->isEnabled());
    }

    // init() has removed the settings file, so what the window shows here are its defaults.
    void firstStart()
    {
        TFixture f(false);
        TFormMain& form = f.Make();
        QVERIFY(QFileInfo(SettingsPath()).dir().exists());
        QCOMPARE(form.SettingsFileName(), SettingsPath());
        QCOMPARE(FindControl<QComboBox>(form, QStringLiteral("EditPort"))->currentText(), QString());
        QCOMPARE(FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->currentText(), QStringLiteral("9600"));
        QVERIFY(form.AutoUpdateCheck());
        QTRY_COMPARE_WITH_TIMEOUT(f.updateChecks, 1, 10000);
        // False marks a check the window started by itself; the menu command passes true, as
        // storedSettings() shows.
        QCOMPARE(f.updateManual, QList<bool>{false});
        QTest::qWait(1200); // it runs once only
        QCOMPARE(f.updateChecks, 1);
        QVERIFY(FindControl<QWidget>(form, QStringLiteral("PanelDesfire"))->isHidden());
        QCOMPARE(FindControl<QTabWidget>(form, QStringLiteral("PageControl1"))->currentIndex(), 0);
        // windowTitle() returns the text with Qt's placeholder still in it; only the title on
        // screen has it replaced by the modified mark or by nothing.
        QCOMPARE(form.windowTitle(), QStringLiteral("ZORConfig[*]")); // the mark shows once a field changes
        QVERIFY(!form.isWindowModified());
    }

    // A stored line speed is read by the rule zorcfg uses: a positive whole decimal number, else the
    // default (not "$2580" read as hexadecimal, nor a negative speed).
    void storedBaudByTheSettingsRule_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a speed") << "19200" << "19200";
        QTest::newRow("hexadecimal") << "$2580" << "9600";
        QTest::newRow("negative") << "-9600" << "9600";
        QTest::newRow("text after it") << "9600 baud" << "9600";
    }
    void storedBaudByTheSettingsRule()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        {
            // The inner block matters: QSettings writes its changes to disk when it is destroyed,
            // which must happen before the window reads the file.
            QSettings ini(SettingsPath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("FormMain/Baudrate"), stored);
        }
        TFixture f(false);
        TFormMain& form = f.Make();
        QCOMPARE(FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->currentText(), shown);
    }

    void storedSettings_data()
    {
        QTest::addColumn<QString>("autoValue");
        QTest::addColumn<bool>("autoCheck");
        // Of these values only 0 turns the check off. Another number, or text that is no number,
        // leaves it on.
        QTest::newRow("0") << "0" << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("7") << "7" << true;
        QTest::newRow("not a number") << "yes" << true;
    }
    void storedSettings()
    {
        QFETCH(QString, autoValue);
        QFETCH(bool, autoCheck);
        {
            QSettings ini(SettingsPath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("FormMain/ComPort"), QStringLiteral("COM7")); // long gone
            ini.setValue(QStringLiteral("FormMain/Baudrate"), QStringLiteral("115200"));
            ini.setValue(QStringLiteral("FormMain/autoupdatecheck"), autoValue);
        }
        TFixture f(false);
        TFormMain& form = f.Make();
        // A stored port is shown as it was saved, whether or not the machine has such a port.
        QCOMPARE(FindControl<QComboBox>(form, QStringLiteral("EditPort"))->currentText(), QStringLiteral("COM7"));
        QCOMPARE(FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->currentText(), QStringLiteral("115200"));
        QCOMPARE(form.AutoUpdateCheck(), autoCheck);
        if (!autoCheck) {
            // That nothing happens can only be seen by waiting for a while.
            QTest::qWait(1500);
            QCOMPARE(f.updateChecks, 0);
            TriggerAction(form, "mnuSoftwareUpdate"); // the menu command still works
            // The list holds this one entry, so the check came from the menu and no automatic one
            // ran before it.
            QCOMPARE(f.updateManual, QList<bool>{true});
        }
    }

    void portListSortedAndReReadOnDropDown()
    {
        QStringList names{QStringLiteral("COM2"), QStringLiteral("ttyUSB0"), QStringLiteral("COM10"),
                          QStringLiteral("COM1"), QStringLiteral("TTYacm0")};
        SortPortNames(names);
        // Names are ordered as text and not by their number: COM10 stands before COM2 because the
        // character 1 sorts before 2.
        QCOMPARE(names, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM10"), QStringLiteral("COM2"),
                                     QStringLiteral("TTYacm0"), QStringLiteral("ttyUSB0")}));

        TFixture f(false);
        TFormMain& form = f.Make();
        // The list may be filled after the window is built, so the test waits for it before
        // reading the items.
        QTRY_VERIFY_WITH_TIMEOUT(form.HaveComPortsList(), 10000);
        QStringList items;
        auto* EditPort = FindControl<QComboBox>(form, QStringLiteral("EditPort"));
        for (int i = 0; i < EditPort->count(); ++i)
            items << EditPort->itemText(i);
        QCOMPARE(items, ListSerialPorts());
        QVERIFY(!items.contains(QStringLiteral("hostname:port")));
        EditPort->setEditText(QStringLiteral("typed"));
        // Opening the list reads the ports again, and that must not replace what the user has
        // typed.
        EditPort->showPopup();
        QCOMPARE(EditPort->currentText(), QStringLiteral("typed"));
        EditPort->hidePopup();
    }

    // A file edited by hand keeps its lines; a value the window did not change is never rewritten.
    void settingsKeptAsWritten()
    {
        // The sample has comments, a foreign section, lower-case names, spaces around an equals
        // sign and single backslashes. Saving it through QSettings would drop the comments and
        // rewrite the backslashes, so a byte comparison reveals any such rewrite.
        const QByteArray before =
            "; bench PC 4\r\n[Tools]\r\nx=1\r\n\r\n[formmain]\r\ncomport = COM7\r\n"
            "AutoUpdateCheck=0\r\nConfigPassphrase=Wk9x,TmRyUGVs\r\n; chosen by IT\r\n"
            "Baudrate=57600\r\n\r\n[FormDFU]\r\nfile=C:\\Users\\tech\\new firmware\\ZOR_v1.30.hex\r\n";
        auto write = [](const QByteArray& bytes) {
            QFile f(SettingsPath());
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
        };
        // A file that cannot be opened reads as empty, which then fails the comparison with the
        // expected bytes.
        auto read = [] {
            QFile f(SettingsPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QVERIFY(write(before));
        {
            TFixture f(false);
            TFormMain& form = f.Make();
            QCOMPARE(FindControl<QComboBox>(form, QStringLiteral("EditPort"))->currentText(), QStringLiteral("COM7"));
            QCOMPARE(FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->currentText(), QStringLiteral("57600"));
            QVERIFY(!form.AutoUpdateCheck());
            // Closing is what saves the settings. Nothing was changed in this window, so the file
            // must come out byte for byte the same.
            form.close();
        }
        QCOMPARE(read(), before);
        {
            TFixture f(false);
            TFormMain& form = f.Make();
            FindControl<QComboBox>(form, QStringLiteral("EditPort"))->setEditText(QStringLiteral("COM8"));
            form.close();
        }
        QByteArray after = before;
        // Only the changed line differs. It keeps the key's own spelling but loses the spaces
        // around the equals sign: "comport = COM7" becomes "comport=COM8".
        after.replace("comport = COM7", "comport=COM8");
        QCOMPARE(read(), after);
    }

    void closingDisconnectsThenSaves()
    {
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->setEditText(QStringLiteral("19200"));
        // The simulated line is set to the speed typed above, so that both ends agree when the
        // handshake starts.
        f.server.Board().SetLineBaud(19200);
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        // The spy has to exist before close(), as the signal is sent during that call.
        QSignalSpy closed(&form, &TFormMain::formClosed);
        form.close();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!f.session->Link().IsOpen());
        QCOMPARE(f.log.last(), QStringLiteral("Disconnect ") + f.server.SlavePath());
        QSettings ini(SettingsPath(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("FormMain/ComPort")).toString(), f.server.SlavePath());
        QCOMPARE(ini.value(QStringLiteral("FormMain/Baudrate")).toString(), QStringLiteral("19200"));
        // Neither this value nor the next was entered in the test, and init() had removed the
        // file, so the window writes its defaults as well.
        QCOMPARE(ini.value(QStringLiteral("FormMain/autoupdatecheck")).toString(), QStringLiteral("1"));
        QCOMPARE(ini.value(QStringLiteral("FormMain/ConfigPassphrase")).toString(), QStringLiteral("Wk9xTmRyUGVs"));
    }

    void firmwareUpdateReconnects()
    {
        TFixture f;
        f.server.Board().SetVersionText(QStringLiteral("ZOR128"));
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        FindControl<QComboBox>(form, QStringLiteral("EditBaud"))->setEditText(QStringLiteral("38400"));
        f.server.Board().SetLineBaud(38400);
        ExpectMessage(QStringLiteral("Warning: firmware update recommended"), TMsgType::Warning, TMsgButtons::OK,
                      TMsgResult::OK);
        ClickButton(form, "btnConnect");
        QVERIFY(!FindControl<QPushButton>(form, QStringLiteral("btnFirmwareUpdate"))->isHidden());
        f.server.Board().SetVersionText(QStringLiteral("ZOR129")); // as if the download worked
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::No);
        FindControl<QPushButton>(form, QStringLiteral("btnFirmwareUpdate"))->click();
        // The firmware window is handed the system name of the port, not the text in the box, and
        // the speed in use.
        QCOMPARE(f.firmwareRuns, (QList<QPair<QString, int>>{qMakePair(SimPortSystemName(f.server.SlavePath()), 38400)}));
        QVERIFY(f.session->Link().IsOpen());
        QCOMPARE(form.ZORVN(), 0x129);
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnFirmwareUpdate"))->isHidden());
        // One line for the whole round: the port was let go once for the firmware window and has
        // stayed open since the reconnect.
        const int disconnects = int(f.log.count(QStringLiteral("Disconnect ") + f.server.SlavePath()));
        QCOMPARE(disconnects, 1);
    }

    // After a download that stopped half-way the reconnect does not offer to read as if the board were
    // fine: it warns, and the firmware-update button stays offered. The mark belongs to its port and is
    // kept in the settings folder, so another window (a restart) sees it too.
    void incompleteDownloadWarnsOnReconnect()
    {
        TFixture f;
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        // Written out in full because the wording is the point here: this question and the warning
        // below must not be mistaken for each other.
        const QString readQuestion =
            QStringLiteral("Connected to ") + f.server.SlavePath() + QStringLiteral("\rRead settings from ZOR ?");
        ExpectMessage(readQuestion, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::No);
        ClickButton(form, "btnConnect");
        // A download on another port leaves this board alone.
        TSimServer other;
        QVERIFY(other.Open());
        QVERIFY(MarkIncompleteDownload(other.SlavePath()));
        ExpectMessage(readQuestion, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::No);
        TriggerAction(form, "mnuFirmwareUpdate");
        QVERIFY(PendingExpectations().isEmpty());
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnFirmwareUpdate"))->isHidden());

        // The mark is looked up during the reconnect, so it must be set before the menu command.
        // The board still reports the same version; the mark alone changes the outcome.
        QVERIFY(MarkIncompleteDownload(f.server.SlavePath()));
        const QString warning = QStringLiteral("Warning: the last firmware download did not complete, so the board's "
                                               "firmware is incomplete.\rDownload it again (Firmware update) before "
                                               "the board is used.");
        ExpectMessage(warning, TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
        TriggerAction(form, "mnuFirmwareUpdate");
        QVERIFY(PendingExpectations().isEmpty());
        QVERIFY(f.session->Link().IsOpen());
        QVERIFY(!FindControl<QPushButton>(form, QStringLiteral("btnFirmwareUpdate"))->isHidden());

        // A new window (the program started again) warns as well.
        f.form.reset();
        // The first window is destroyed, so "form" must not be used from here on. The session is
        // new too, which leaves the settings folder as the only place the mark can come from.
        TFormMain& again = f.MakeAt(f.server.SlavePath());
        ExpectMessage(warning, TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
        ClickButton(again, "btnConnect");
        QVERIFY(PendingExpectations().isEmpty());

        // A download that completes makes it a board like any other.
        QVERIFY(ClearIncompleteDownload(f.server.SlavePath()));
        ExpectMessage(readQuestion, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::No);
        TriggerAction(again, "mnuFirmwareUpdate");
        QVERIFY(PendingExpectations().isEmpty());
        QVERIFY(FindControl<QPushButton>(again, QStringLiteral("btnFirmwareUpdate"))->isHidden());
        // The folder serves the whole run and init() removes only the settings file, so a mark
        // left behind could reach a later test whose simulated port gets the same path.
        QVERIFY(ClearIncompleteDownload(other.SlavePath()));
    }

    void commandsHeldBackDuringAWait()
    {
        TFixture f;
        // The board stays silent on QHA, so the wait below cannot end through a reply.
        const TSimLineFault lf = LineFault(TSimLineFault::NoAnswer, "QHA");
        f.server.Board().AddLineFault(lf);
        TFormMain& form = f.MakeAt(f.server.SlavePath());
        ExpectReadQuestion(f.server.SlavePath(), TMsgResult::No);
        ClickButton(form, "btnConnect");
        // Both flags start as true, the failing value, so the test also fails if the timer never
        // fires.
        bool enabledDuringWait = true;
        bool disconnectDuringWait = true;
        // A timer of zero fires only when the event loop runs, and that is inside Await() below.
        // The lambda thus sees the window in the middle of a wait.
        QTimer::singleShot(0, [&] {
            enabledDuringWait = FindControl<QPushButton>(form, QStringLiteral("btnWrite"))->isEnabled() ||
                                FindControl<QPushButton>(form, QStringLiteral("btnRead"))->isEnabled();
            disconnectDuringWait = FindControl<QPushButton>(form, QStringLiteral("btnDisconnect"))->isEnabled();
            // Closing the window calls the handler itself: the wait ends at once, without a message.
            form.close();
        });
        f.session->Link().SendCommand(QStringLiteral("QHA"));
        // The limit is ten minutes, so the test ends promptly only because closing the window
        // breaks off the wait.
        QVERIFY(!f.session->Link().Await(QStringLiteral("QHA"), 600000ms).Received());
        QVERIFY(!enabledDuringWait);
        QVERIFY(!disconnectDuringWait);
        QVERIFY(!f.session->Link().IsOpen());
        QVERIFY(FindControl<QPushButton>(form, QStringLiteral("btnConnect"))->isEnabled());
    }

    void viewMenuTicksAndTogglesThePanel()
    {
        TFixture f(false);
        TFormMain& form = f.Make();
        // Ticks are looked at only after the menu has been opened, here and again below.
        OpenMenu(form, "mnuView");
        QVERIFY(!FindControl<QAction>(form, QStringLiteral("mnuViewDesfire"))->isChecked());
        TriggerAction(form, "mnuViewDesfire");
        QVERIFY(!FindControl<QWidget>(form, QStringLiteral("PanelDesfire"))->isHidden());
        // The steps above work on a window that was never shown; from here the tick is checked
        // with the window on screen.
        form.show();
        OpenMenu(form, "mnuView");
        QVERIFY(FindControl<QAction>(form, QStringLiteral("mnuViewDesfire"))->isChecked());
        QVERIFY(!FindControl<QAction>(form, QStringLiteral("mnuViewComm"))->isChecked());
        TriggerAction(form, "mnuViewDesfire");
        QVERIFY(FindControl<QWidget>(form, QStringLiteral("PanelDesfire"))->isHidden());
    }

    // Looks the controls up by entry number, 1 to 3, and checks that they are the ones carrying
    // that number in their object names.
    void entryControlsExist()
    {
        TFixture f(false);
        TFormMain& form = f.Make();
        for (int n = 1; n <= 3; ++n) {
            const TReadEntryControls c = EntryControls(form, n);
            QCOMPARE(c.EditAID->objectName(), QStringLiteral("EditAID%1").arg(n));
            QVERIFY(!c.EditDataFmt->isEditable());
            QCOMPARE(c.EditDataFmt->count(), 4);
            // No format is chosen at the start: -1 is what Qt returns for a combo box without a
            // current item.
            QCOMPARE(c.EditDataFmt->currentIndex(), -1);
            QCOMPARE(c.EditKeyDiv->itemText(3), QStringLiteral("CMAC_CSN_AID"));
            QCOMPARE(form.findChild<QCheckBox*>(QStringLiteral("chkEnable%1").arg(n)), c.chkEnable);
        }
        QCOMPARE(FindControl<QTabWidget>(form, QStringLiteral("PageControl1"))->count(), 3);
        // Tabs are counted from 0, so index 2 is the third entry.
        QCOMPARE(FindControl<QTabWidget>(form, QStringLiteral("PageControl1"))->tabText(2),
                 QStringLiteral("Read entry 3"));
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
