// The units that differ between Windows and Linux: each check runs on both systems with that system's
// expected result.

#include "config/USettingsFile.h"
#include "main/UGlobals.h"
#include "main/USerialSetup.h"
#include "platform/UPlatformFolders.h"
#include "platform/UPlatformPorts.h"
#include "platform/UPlatformText.h"
#include "platform/UPlatformVersion.h"
#include "tests/common/TestFiles.h"

#include <QtTest>

#include <stdexcept>

namespace {

#ifdef Q_OS_WIN
// A constant instead of further conditional compilation: the checks below test it in ordinary
// expressions, so the expectations for both systems are compiled on either one.
constexpr bool KWindows = true;
#else
constexpr bool KWindows = false;
#endif

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot whose name ends in _data
// fills the table for the slot of the same name without it. Slots share no members, so each can be
// run alone.
class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void comPortNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("systemName");
        QTest::addColumn<int>("number");
        // Picks the expected name for the running system; validity and number are the same on
        // both. Linux names count from zero, so COM1 pairs with /dev/ttyS0 and COM255 with
        // /dev/ttyS254.
        const auto row = [](const char* name, const char* text, bool valid, const char* windows, const char* linux,
                            int number) {
            QTest::newRow(name) << QString::fromLatin1(text) << valid
                                << QString::fromLatin1(KWindows ? windows : linux) << number;
        };
        row("first", "COM1", true, "COM1", "/dev/ttyS0", 1);
        row("last plain name", "com9", true, "COM9", "/dev/ttyS8", 9);
        row("first device-namespace name", "COM10", true, "\\\\.\\COM10", "/dev/ttyS9", 10);
        row("highest", "Com255", true, "\\\\.\\COM255", "/dev/ttyS254", 255);
        // Rejected text must still set the number to 0.
        row("zero", "COM0", false, "", "", 0);
        row("past the highest", "COM256", false, "", "", 0);
        row("no number", "COMx", false, "", "", 0);
    }
    void comPortNames()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, systemName);
        QFETCH(int, number);
        QString name;
        // No row expects -1, so a call that leaves the number unwritten fails the last comparison,
        // for rejected text too.
        int n = -1;
        QCOMPARE(ResolvePortText(text, &name, &n), valid);
        // For rejected text the content of name is left open.
        if (valid)
            QCOMPARE(name, systemName);
        QCOMPARE(n, number);
    }

    void devicePaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("device");
        if (KWindows) {
            QTest::newRow("device namespace") << "\\\\.\\COM12" << true;
            QTest::newRow("lower case") << "\\\\.\\com3" << true;
            QTest::newRow("past the highest") << "\\\\.\\COM256" << false;
            QTest::newRow("another device") << "\\\\.\\LPT1" << false;
            QTest::newRow("a file") << "C:\\windows\\win.ini" << false;
        } else {
            // These rows ask the real file system. Being a character device is enough: /dev/null
            // counts although it is no serial port.
            QTest::newRow("character device") << "/dev/null" << true;
            QTest::newRow("folder") << "/dev" << false;
            QTest::newRow("missing") << "/dev/no-such-port" << false;
            QTest::newRow("windows form") << "\\\\.\\COM12" << false;
        }
    }
    void devicePaths()
    {
        QFETCH(QString, text);
        QFETCH(bool, device);
        QCOMPARE(IsSerialDevicePath(text), device);
    }

    void listedPortsAreSorted()
    {
        const QStringList ports = ListSerialPorts();
        QStringList sorted = ports;
        // Sorts a copy in place, so the listing must already be in that order. A machine without
        // ports passes with two empty lists.
        SortPortNames(sorted);
        QCOMPARE(ports, sorted);
        QVERIFY(!ports.contains(QString()));
    }

    // The settings folder is the roaming application-data folder: %APPDATA% on Windows, the
    // configuration folder on Linux; the path ends in a separator and is not created when not asked.
    void settingsFolder()
    {
        const QString roaming = RoamingAppDataFolder();
        QVERIFY(!roaming.isEmpty());
        if (KWindows) {
            // The expected folder has forward slashes and no trailing one, whatever form the
            // variable has.
            QCOMPARE(roaming, QDir::cleanPath(QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"))));
        } else {
            const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
            // An unset or empty XDG_CONFIG_HOME falls back to .config in the home folder.
            QCOMPARE(roaming, QDir::cleanPath(xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : xdg));
        }
        // The process id keeps the name unique to this run, so a folder left by another run cannot
        // upset the existence check below.
        const QString product = QStringLiteral("zor-platform-test-%1").arg(QCoreApplication::applicationPid());
        const QString path = GetAppDataFolder(QStringLiteral("ORVEX"), product, false);
        QCOMPARE(path, QDir::toNativeSeparators(roaming + QStringLiteral("/ORVEX/") + product + QLatin1Char('/')));
        QVERIFY(!QFileInfo::exists(path));
    }

    void tempFolder()
    {
        const QString temp = SystemTempFolder();
        // The ending separator lets a file name be appended directly, as done below.
        QVERIFY(temp.endsWith(QDir::separator()));
        QVERIFY(QFileInfo(temp).isDir());
        QTemporaryFile file(QDir::fromNativeSeparators(temp) + QStringLiteral("zor-platform-XXXXXX"));
        // Opening creates the file, which proves the folder writable; QTemporaryFile removes it
        // again when it goes out of scope.
        QVERIFY(file.open());
    }

    // A settings file the program starts from nothing gets the system's line ends.
    void newSettingsFileLineEnds()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ZORConfig.ini"));
        {
            TSettingsFile ini(path);
            ini.WriteString(QStringLiteral("FormMain"), QStringLiteral("ComPort"), QStringLiteral("COM3"));
            ini.WriteString(QStringLiteral("FormMain"), QStringLiteral("Baudrate"), QStringLiteral("9600"));
            QString error;
            QVERIFY2(ini.Save(error), qPrintable(error));
        }
        const QByteArray eol = NativeLineEnd().toLatin1();
        // Checked against literals first, because the next comparison builds its expected bytes
        // from this same value.
        QCOMPARE(eol, KWindows ? QByteArray("\r\n") : QByteArray("\n"));
        // Keys stay in the order written, and the last line is ended too.
        QCOMPARE(ReadBytes(path), QByteArray("[FormMain]" + eol + "ComPort=COM3" + eol + "Baudrate=9600" + eol));
    }

    void versionResourceOfTheProgram()
    {
        const TVersionResource own = TVersionResource::OfRunningProgram();
        QCOMPARE(own.Value(QStringLiteral("FileVersion")), QStringLiteral("1.3.0.0"));
        QCOMPARE(own.Value(QStringLiteral("ProductVersion")), QStringLiteral("1.3"));
        // The capitals here and in the next key differ from the usual spelling, so lookup has to
        // ignore case.
        QCOMPARE(own.Value(QStringLiteral("PRODUCTNAME")), QStringLiteral("ZORConfig"));
        QCOMPARE(own.Value(QStringLiteral("LegalCopyRight")), QStringLiteral("Copyright (C) ORVEX"));
        QCOMPARE(own.Value(QStringLiteral("NoSuchKey")), QString());
    }

    void versionResourceMissingOrUnreadable()
    {
        bool asked = false;
        // The reader would report success and set the flag, but a size of 0 must return an empty
        // resource without calling it.
        const TVersionResource none = TVersionResource::FromBlock(QStringLiteral("C:\\x\\ZORConfig.exe"), 0,
                                                                  [&](QByteArray&) { return asked = true; });
        QVERIFY(!asked); // nothing to read
        QCOMPARE(none.Value(QStringLiteral("FileVersion")), QString());
        try {
            // A nonzero size with a failing reader must throw instead of returning an empty
            // resource.
            TVersionResource::FromBlock(QStringLiteral("C:\\x\\ZORConfig.exe"), 1024,
                                        [](QByteArray&) { return false; });
            // Reached only when nothing was thrown.
            QFAIL("no error for an unreadable version resource");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()),
                     QStringLiteral("Cannot retrieve Version Information for C:\\x\\ZORConfig.exe"));
        }
    }
};

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
