// Fault survival where the message box matters: the main window when the board hangs up or talks noise
// during "Read config" and "Write config", the firmware window when an acknowledgement never comes in
// any phase of a download or the board hangs up during the pages, and the settings and configuration
// files when they cannot be written or were cut short. Each case ends with the expected boxes (and no
// other), the link or window in a known state, no hang, and no file lost or half-written.

#include "EntryRig.h"
#include "OwnSettings.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/USettingsFile.h"
#include "firmware/ui/UDFU.h"
#include "main/UEntryExchange.h"
#include "main/UGlobals.h"
#include "tests/common/SimFaults.h"
#include "tests/common/TestFiles.h"
#include "tests/common/USimThread.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <csignal>
#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

using namespace UDialogs;

namespace {

const QString KDone = QStringLiteral("Download successfully completed");
const QString KFailure = QStringLiteral("Communication failure");
const QString KCancelledIncomplete = QStringLiteral("Download cancelled.\rThe board's firmware is now incomplete: "
                                                    "download it again before the board is used.");
const QString KNotChanged = QStringLiteral("Download failed.\rThe boot loader did not answer before erasing; the "
                                           "board's firmware was not changed.");

// Files in a folder, temporary ones of an atomic save included.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

#if defined(Q_OS_UNIX)
// Writing a file grows it to at most `bytes` while the object lives (root is bound too); writes beyond
// fail with "File too large" instead of a signal.
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = FOld;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};
#define REQUIRE_FILE_SIZE_LIMIT() static_cast<void>(0)
#else
// Windows has no limit of a process's file size: the tests of a write that fails midway skip.
#define REQUIRE_FILE_SIZE_LIMIT() QSKIP("no file-size limit for a process to make a write fail midway")
struct TFileSizeLimit
{
    explicit TFileSizeLimit(qint64) {}
};
#endif

// The built-in image's first data records (two pages) as a file, with its tag.
QString SmallImageFile(const QString& folder)
{
    QFile res(QStringLiteral(":/firmware/FIRMWARE_ZOR100.hex"));
    if (!res.open(QIODevice::ReadOnly))
        return {};
    const QStringList all = QString::fromLatin1(res.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList lines = all.mid(0, 8) + QStringList{all.last()};
    const QString path = folder + QStringLiteral("/ZOR_small.hex");
    return WriteBytes(path, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1()) ? path
                                                                                                      : QString();
}

} // namespace

class TestFaultsGui : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

    template <typename T> static T* Child(QWidget& form, const char* name)
    {
        T* w = form.findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    static QString LostMessage(const QString& port) { return QStringLiteral("Error: connection to %1 lost").arg(port); }

    // The firmware window on the board's port with a two-page image file chosen, shown.
    bool ShowWithSmallImage(TFormDFU& form, const QString& port)
    {
        form.SetMainPort(port, 9600);
        form.show();
        auto* list = Child<QComboBox>(form, "EditSelectFile");
        list->setCurrentIndex(list->count() - 1);
        const QString image = SmallImageFile(FDir.path());
        Child<QLineEdit>(form, "EditBrowseFile")->setText(image);
        return !image.isEmpty();
    }

private slots:
    void initTestCase()
    {
        // The settings folder of its own: these tests block it and break its file, which must not
        // disturb other tests that run at the same time.
        QVERIFY(UseOwnSettingsFolder(FDir));
        QVERIFY(QDir::fromNativeSeparators(SettingsFilePath(true)).startsWith(OwnSettingsRoot(FDir)));
    }
    void init()
    {
        // A file left in the settings folder's place by an earlier run that stopped half-way.
        const QString folder = QFileInfo(SettingsFilePath(false)).absolutePath();
        if (QFileInfo(folder).isFile())
            QFile::remove(folder);
        QFile::remove(SettingsFilePath(true));
        TakeFailures();
    }
    void cleanup() { ENTRY_VERIFY_BOXES(); }
    void cleanupTestCase() { init(); }

    // --- The main window ----------------------------------------------------------------------------------

    // The board hangs up in the middle of "Read config": one box says the connection is lost and which
    // entries were not read (no time-out box after it), nothing more is sent, the fields read so far are
    // kept, and the window is back to "not connected".
    void hangUpDuringReadConfig_data()
    {
        QTest::addColumn<QByteArray>("hangUpOn");
        QTest::addColumn<int>("entriesRead");
        QTest::newRow("host authentication") << QByteArray("QHA") << 0;
        QTest::newRow("entry 1") << QByteArray("QRE01") << 0;
        QTest::newRow("entry 3") << QByteArray("QRE03") << 2;
    }
    void hangUpDuringReadConfig()
    {
        SIM_REQUIRE_HANGUP();
        QFETCH(QByteArray, hangUpOn);
        QFETCH(int, entriesRead);
        TEntryRig rig;
        QVERIFY(rig.Connect());
        const QString port = rig.server.SlavePath();
        rig.Board().SetEntry(1, QByteArray::fromHex("0101F51234010A00020202001001"));
        rig.Board().SetEntry(2, QByteArray::fromHex("0101F51234010A00020202001001"));
        const TSimLineFault fault = LineFault(TSimLineFault::HangUp, hangUpOn);
        rig.Board().AddLineFault(fault);

        QString lost = LostMessage(port);
        for (int n = entriesRead + 1; n <= 3; ++n)
            lost += QStringLiteral("\rRead entry %1: not read.").arg(n);
        ExpectMessage(lost, TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        ClickButton(*rig.form, "btnRead");
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.Sent().last().startsWith(QLatin1String(hangUpOn)));
        const TReadEntry empty = BlankEntry();
        for (int n = 1; n <= 3; ++n)
            ENTRY_COMPARE(rig.Entry(n), n <= entriesRead ? ExampleEntry() : empty);
        QVERIFY(!rig.session.Link().IsOpen());
        QVERIFY(!rig.session.Link().IsWaiting());
        QVERIFY(FindControl<QPushButton>(*rig.form, QStringLiteral("btnConnect"))->isEnabled());
        QVERIFY(!FindControl<QPushButton>(*rig.form, QStringLiteral("btnRead"))->isEnabled());
        QVERIFY(FindControl<QWidget>(*rig.form, QStringLiteral("PanelButtons"))->isHidden());
        QCOMPARE(rig.log.last(), QStringLiteral("Disconnect ") + port);
    }

    // The board is unplugged during "Read config" while the loss box stands open for a while, or the loss
    // shows only after the reply time has passed: still one box, naming the loss and the entries that were
    // not read; the entry whose answer came is shown.
    void lossDuringReadConfigOneBox_data()
    {
        QTest::addColumn<int>("hangUpDelayMs");
        QTest::newRow("lost while the answer is awaited") << 0;
        QTest::newRow("lost after the reply time") << 300;
    }
    void lossDuringReadConfigOneBox()
    {
        SIM_REQUIRE_HANGUP();
        QFETCH(int, hangUpDelayMs);
        TEntryRig rig;
        QVERIFY(rig.Connect());
        const QString port = rig.server.SlavePath();
        rig.Board().SetEntry(1, QByteArray::fromHex("0101F51234010A00020202001001"));
        TSimLineFault fault = LineFault(TSimLineFault::HangUp, "QRE02");
        fault.delayMs = hangUpDelayMs;
        rig.Board().AddLineFault(fault);
        // A real box runs the event loop while it is open: the time-out falls in that time.
        const auto openAWhile = [] { QTest::qWait(3 * int(TEntryExchange::KReplyTimeout.count())); };
        ExpectMessage(LostMessage(port) + QStringLiteral("\rRead entry 2: not read.\rRead entry 3: not read."),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK, openAWhile);
        ClickButton(*rig.form, "btnRead");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.session.Link().IsOpen(), KEntryRigTimeoutMs);
        ENTRY_VERIFY_BOXES();
        ENTRY_COMPARE(rig.Entry(1), ExampleEntry());
        ENTRY_COMPARE(rig.Entry(2), BlankEntry());
        QCOMPARE(rig.Sent().filter(QStringLiteral("QRE")).size(), 2);
    }

    // The same during "Write config": no success box, nothing written after the hang-up, and the one box
    // says which entries were written and confirmed before the line was lost.
    void hangUpDuringWriteConfig()
    {
        SIM_REQUIRE_HANGUP();
        TEntryRig rig;
        QVERIFY(rig.Connect());
        const QString port = rig.server.SlavePath();
        const TSimLineFault fault = LineFault(TSimLineFault::HangUp, "SRE02");
        rig.Board().AddLineFault(fault);
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, ExampleEntry());
        ExpectMessage(LostMessage(port) + QStringLiteral("\rRead entry 1: written and confirmed.\rRead entry 2: sent, "
                                                         "not confirmed by the board.\rRead entry 3: not written."),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent().filter(QStringLiteral("SRE")).size(), 2);
        QCOMPARE(rig.Board().Entry(3), QByteArray(14, '\0'));
        QVERIFY(!rig.session.Link().IsOpen());
    }

    // The board hangs up while "Compare with board" or the backup read before "Write config" waits for an
    // entry: one box names the loss, opened once the wait is over (the rig refuses a box inside a wait),
    // and nothing is compared or written.
    void hangUpWhileReadingForCompareOrBackup_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::newRow("compare") << QByteArray("btnCompare");
        QTest::newRow("backup before a write") << QByteArray("btnWrite");
    }
    void hangUpWhileReadingForCompareOrBackup()
    {
        SIM_REQUIRE_HANGUP();
        QFETCH(QByteArray, button);
        TEntryRig rig;
        QVERIFY(rig.Connect());
        const QString port = rig.server.SlavePath();
        const TSimLineFault fault = LineFault(TSimLineFault::HangUp, "QRE02");
        rig.Board().AddLineFault(fault);
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, ExampleEntry());
        ExpectMessage(LostMessage(port), TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        ClickButton(*rig.form, button.constData());
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.Sent().filter(QStringLiteral("SRE")).isEmpty());
        QCOMPARE(rig.Board().Entry(1), QByteArray(14, '\0'));
        QVERIFY(!rig.session.Link().IsOpen());
        QVERIFY(!rig.session.Link().IsWaiting());
    }

    // Noise and unasked lines all through "Read config": every field gets the board's values and no box
    // appears.
    void noiseDuringReadConfig()
    {
        TEntryRig rig;
        QVERIFY(rig.Connect());
        for (int n = 1; n <= 3; ++n)
            rig.Board().SetEntry(n, QByteArray::fromHex("0101F51234010A00020202001001"));
        rig.Board().SetLatencyMs(20);
        rig.server.SetPeriodicStray("QST0001", 3);
        for (const char* line : {"QHA01", "\x01\x02\xff junk", "SRE02", "QVEZOR999"})
            rig.Board().QueueStrayLine(line);
        QObject::connect(&rig.session.Link(), &TReaderLink::logLine, rig.form.get(), [&rig](const QString& line) {
            if (line.startsWith(QLatin1String("Tx: QRE02")))
                rig.server.SendRaw(QByteArray("\r\n\x80\x81\x82\r\n\n\r", 9));
        });
        ClickButton(*rig.form, "btnRead");
        for (int n = 1; n <= 3; ++n)
            ENTRY_COMPARE(rig.Entry(n), ExampleEntry());
        QVERIFY(rig.session.Link().IsOpen());
        QVERIFY(rig.log.contains(QStringLiteral("Rx: QST0001")));
    }

    // --- The firmware window ------------------------------------------------------------------------------

    // An acknowledgement that never comes, phase by phase: the boxes the user sees and how the download
    // ends. Enter, baud rate and leave never ask; erase, page data and program page ask once the silent
    // retry has failed too. Whatever happened, the window ends idle with its port closed.
    void missingAckInEveryPhase_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("completes");
        QTest::newRow("enter") << int(BootLoader::KCmdEnter) << false << false;
        QTest::newRow("erase") << int(BootLoader::KCmdErase) << true << false;
        QTest::newRow("baud rate") << int(BootLoader::KCmdSetBaud) << false << true;
        QTest::newRow("page data") << int(BootLoader::KCmdPageData) << true << false;
        QTest::newRow("program page") << int(BootLoader::KCmdProgramPage) << true << false;
        QTest::newRow("leave") << int(BootLoader::KCmdLeave) << false << true;
    }
    void missingAckInEveryPhase()
    {
        QFETCH(int, code);
        QFETCH(bool, asks);
        QFETCH(bool, completes);
        // Without an answer to the change of speed, what follows depends on the speed the board listens at.
        if (code == BootLoader::KCmdSetBaud)
            SIM_REQUIRE_LINE_SPEED();
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        sim.AddFrameFault(FrameFault(TSimFrameFault::MissingAck, code, 1, true));

        TFormDFU form;
        QVERIFY(ShowWithSmallImage(form, sim.SlavePath()));

        if (asks)
            ExpectMessage(KFailure, TMsgType::Error, TMsgButtons::CancelRetryIgnore, TMsgResult::Cancel);
        // A download that did not complete says so, and what the board holds now.
        if (completes)
            ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        else
            ExpectMessage(asks ? KCancelledIncomplete : KNotChanged, TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        ENTRY_VERIFY_BOXES();

        const QString memo = Child<QPlainTextEdit>(form, "Memo1")->toPlainText();
        QCOMPARE(memo.count(QLatin1String("silent retry")), asks ? 1 : 0);
        QCOMPARE(sim.FramesSeen().last(), QByteArray::fromHex("EA"));
        QVERIFY(!form.Loader().Port().isOpen());
        QVERIFY(form.FormCloseQuery());
        QVERIFY(Child<QPushButton>(form, "btnDownload")->isEnabled());
        QVERIFY(Child<QPushButton>(form, "btnExit")->isVisible());
        QVERIFY(!Child<QProgressBar>(form, "ProgressBar1")->isVisible());
    }

    // The board hangs up while the pages are written: the failure box comes (Retry fails again at once
    // and asks again, it does not hang), Cancel ends the download without a success box, and the
    // window is idle with its port closed.
    void hangUpDuringPages()
    {
        SIM_REQUIRE_HANGUP();
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        const TSimFrameFault fault = FrameFault(TSimFrameFault::HangUp, BootLoader::KCmdPageData, 3);
        sim.AddFrameFault(fault);
        TFormDFU form;
        form.SetMainPort(sim.SlavePath(), 9600);
        form.show();
        ExpectMessage(KFailure, TMsgType::Error, TMsgButtons::CancelRetryIgnore, TMsgResult::Retry);
        ExpectMessage(KFailure, TMsgType::Error, TMsgButtons::CancelRetryIgnore, TMsgResult::Cancel);
        ExpectMessage(KCancelledIncomplete, TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        ENTRY_VERIFY_BOXES();
        QVERIFY(!form.Loader().Port().isOpen());
        QVERIFY(form.FormCloseQuery());
        QVERIFY(Child<QPushButton>(form, "btnDownload")->isEnabled());
        QVERIFY(Child<QPushButton>(form, "btnExit")->isVisible());
    }

    // The board switches to 115200 but the acknowledgement is lost, and then it answers at neither speed:
    // the window says what happened in one error box (no failure questions), ends idle, and the next
    // Download succeeds.
    void lostSpeedChange()
    {
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        sim.AddFrameFault(FrameFault(TSimFrameFault::LostAck, BootLoader::KCmdSetBaud, 1, false));
        sim.AddFrameFault(FrameFault(TSimFrameFault::MissingAck, BootLoader::KCmdEnter, 2, true));

        TFormDFU form;
        QVERIFY(ShowWithSmallImage(form, sim.SlavePath()));

        ExpectMessage(QStringLiteral("Download failed: the boot loader stopped answering after the line speed was "
                                     "changed (no answer at 115200 or 9600 baud). The board has left its boot "
                                     "loader; download the firmware again."),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        ENTRY_VERIFY_BOXES();
        QVERIFY(!form.Loader().Port().isOpen());
        QVERIFY(Child<QPushButton>(form, "btnDownload")->isEnabled());
        QVERIFY(Child<QPushButton>(form, "btnExit")->isVisible());

        sim.Board([](TSimBoard& b) { b.ClearFaults(); });
        ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(form, "btnDownload"), Qt::LeftButton);
        ENTRY_VERIFY_BOXES();
    }

    // --- The settings file --------------------------------------------------------------------------------

    // A settings file cut short: the window starts with what survived and the defaults for the rest,
    // shows no box, and writes a whole file when it closes.
    void truncatedSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("port");
        QTest::newRow("cut in a key") << QByteArray("[FormMain]\nComPort=/dev/ttyUSB7\nBaud") << "/dev/ttyUSB7";
        QTest::newRow("cut in a value") << QByteArray("[FormMain]\nComPort=/dev/tty") << "/dev/tty";
        QTest::newRow("cut in the section") << QByteArray("[FormMa") << "";
        QTest::newRow("binary tail") << QByteArray("[FormMain]\nComPort=COM3\n\xff\xfe\x00\x01[", 29) << "COM3";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void truncatedSettingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, port);
        const QString path = SettingsFilePath(true);
        QVERIFY(WriteBytes(path, content));
        {
            TEntryRig rig;
            QCOMPARE(FindControl<QComboBox>(*rig.form, QStringLiteral("EditPort"))->currentText(), port);
            QCOMPARE(FindControl<QComboBox>(*rig.form, QStringLiteral("EditBaud"))->currentText(),
                     QStringLiteral("9600"));
            QVERIFY(rig.form->AutoUpdateCheck());
            FindControl<QComboBox>(*rig.form, QStringLiteral("EditBaud"))->setEditText(QStringLiteral("19200"));
            QVERIFY(rig.form->close());
        }
        const TSettingsFile written(path);
        QVERIFY(written.ReadError().isEmpty());
        const QString main = QStringLiteral("FormMain");
        QCOMPARE(written.ReadString(main, QStringLiteral("ComPort"), QString()), port);
        QCOMPARE(written.ReadString(main, QStringLiteral("Baudrate"), QString()), QStringLiteral("19200"));
        QCOMPARE(written.ReadString(main, QStringLiteral("autoupdatecheck"), QString()), QStringLiteral("1"));
        QVERIFY(!written.ReadString(main, QStringLiteral("ConfigPassphrase"), QString()).isEmpty());
    }

    // The settings file cannot be written at close (here: the file-size limit, which binds root too):
    // no box, and the previous file stays whole, with no temporary file beside it.
    void settingsFileThatCannotBeWritten()
    {
        REQUIRE_FILE_SIZE_LIMIT();
        const QString path = SettingsFilePath(true);
        QByteArray before = "[FormMain]\nComPort=/dev/ttyUSB7\nBaudrate=57600\nautoupdatecheck=0\n"
                            "ConfigPassphrase=Wk9xTmRyUGVs\n";
        before += "; " + QByteArray(400, 'x') + "\n"; // larger than the limit below
        QVERIFY(WriteBytes(path, before));
        const QStringList files = FilesIn(QFileInfo(path).absolutePath());
        {
            TEntryRig rig;
            QCOMPARE(FindControl<QComboBox>(*rig.form, QStringLiteral("EditPort"))->currentText(),
                     QStringLiteral("/dev/ttyUSB7"));
            FindControl<QComboBox>(*rig.form, QStringLiteral("EditPort"))->setEditText(QStringLiteral("/dev/ttyUSB9"));
            TFileSizeLimit limit(64);
            QVERIFY(rig.form->close());
        }
        QCOMPARE(ReadBytes(path), before);
        QCOMPARE(FilesIn(QFileInfo(path).absolutePath()), files);
    }

    // The settings folder cannot be made (a file stands in its way): the window starts with the
    // defaults and closes without a box, and the file in the way is left alone.
    void settingsFolderBlocked()
    {
        const QString folder = QFileInfo(SettingsFilePath(true)).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(WriteBytes(folder, "not a folder"));
        {
            TEntryRig rig;
            QCOMPARE(FindControl<QComboBox>(*rig.form, QStringLiteral("EditBaud"))->currentText(),
                     QStringLiteral("9600"));
            QVERIFY(rig.form->close());
        }
        QCOMPARE(ReadBytes(folder), QByteArray("not a folder"));
    }

    // --- Configuration files ------------------------------------------------------------------------------

    // "Save" fails half-way through the file: the error box names the file, the previous file stays whole
    // and no temporary file is left; the fields and the file name are kept for another try.
    void saveFailsHalfWay()
    {
        REQUIRE_FILE_SIZE_LIMIT();
        const QString path = FDir.filePath(QStringLiteral("limited.zcf"));
        TEntryRig rig;
        rig.SetEntry(1, ExampleEntry());
        ExpectSaveFile(true, path);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        ENTRY_VERIFY_BOXES();
        const QByteArray before = ReadBytes(path);
        QVERIFY(before.size() > 256);
        const QStringList files = FilesIn(FDir.path());

        rig.SetEntry(2, ExampleEntry());
        QString error;
        {
            TFileSizeLimit limit(256);
            // The box carries the system's reason, which only the system can word: ask it the same way.
            const TConfigValues large{{QStringLiteral("RE1_AID"), QString(1000, QLatin1Char('A'))}};
            QVERIFY(!SaveConfigValues(path, ConfigPassphraseSetting(rig.form->SettingsFileName()), large, error));
            QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
            ExpectMessage(error, TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
            TriggerAction(*rig.form, "mnuFileSave");
        }
        ENTRY_VERIFY_BOXES();
        QCOMPARE(ReadBytes(path), before);
        QCOMPARE(FilesIn(FDir.path()), files);
        ENTRY_COMPARE(rig.Entry(2), ExampleEntry());
        QCOMPARE(rig.form->ConfigFilename(), path);
    }

    // An encrypted file cut short loads the keys that survive in it and leaves the other fields as they
    // are, with a warning that the file gave only some of them; the file itself is not touched.
    void openTruncatedFile()
    {
        const QString whole = FDir.filePath(QStringLiteral("whole.zcf"));
        TEntryRig rig;
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, ExampleEntry());
        ExpectSaveFile(true, whole);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        ENTRY_VERIFY_BOXES();

        const QString cut = FDir.filePath(QStringLiteral("cut.zcf"));
        const QByteArray bytes = ReadBytes(whole);
        QVERIFY(WriteBytes(cut, bytes.left(bytes.size() / 2)));
        TriggerAction(*rig.form, "mnuFileNew");
        const TReadEntry typed = MakeEntry(false, 0, "AAAAAA", "9", "9", "9", 0, 0, "9", "9", "9", 0);
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, typed);
        ExpectMessage(QStringLiteral("Save changes to Untitled?"), TMsgType::Confirmation, TMsgButtons::YesNoCancel,
                      TMsgResult::No);
        ExpectOpenFile(true, cut);
        ExpectMessage(QStringLiteral("Warning: \"%1\" gave 16 of the 36 settings of the read entries; it may be "
                                     "damaged or written under another pass phrase. The other fields keep their "
                                     "values.")
                          .arg(QDir::toNativeSeparators(cut)),
                      TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
        TriggerAction(*rig.form, "mnuFileOpen");
        ENTRY_VERIFY_BOXES();
        ENTRY_COMPARE(rig.Entry(1), ExampleEntry()); // wholly in the first half
        ENTRY_COMPARE(rig.Entry(3), typed);     // wholly in the lost half
        QCOMPARE(ReadBytes(cut), bytes.left(bytes.size() / 2));
        QCOMPARE(rig.form->ConfigFilename(), cut);
    }
};

QTEST_MAIN(TestFaultsGui)
#include "tst_faultsgui.moc"
