// Files the tool reads are regular files under a cap; files it writes never go through a planted link.

#include "config/UConfigFile.h"
#include "config/USafeFile.h"
#include "config/USettingsFile.h"
#include "firmware/UHexRecord.h"
#include "tests/common/SymLink.h"
#include "tests/common/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

class TestFileCaps : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

    QString Path(const QString& name) const { return FDir.filePath(name); }

    // A file of size bytes that takes no room on disk.
    QString Sparse(const QString& name, qint64 size)
    {
        QFile f(Path(name));
        return f.open(QIODevice::WriteOnly) && f.resize(size) ? f.fileName() : QString();
    }

#ifndef Q_OS_WIN
    QString Fifo(const QString& name)
    {
        QFile::remove(Path(name));
        return ::mkfifo(QFile::encodeName(Path(name)).constData(), 0600) == 0 ? Path(name) : QString();
    }
#endif

private slots:
    void initTestCase() { QVERIFY(FDir.isValid()); }

    // Configuration, settings and firmware files: a device, a FIFO or a file beyond its cap is refused
    // at once, before anything is read.
    void readRefused_data()
    {
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        for (const bool firmware : {false, true}) {
            const char* what = firmware ? "firmware " : "configuration ";
#ifndef Q_OS_WIN
            // Devices, FIFOs and links to them are Unix file objects.
            QTest::addRow("%sdevice", what) << firmware << "device"
                                            << "not a regular file";
            QTest::addRow("%sFIFO", what) << firmware << "fifo"
                                          << "not a regular file";
            QTest::addRow("%slink to a device", what) << firmware << "link-device"
                                                      << "not a regular file";
#endif
            QTest::addRow("%sbeyond the cap", what)
                << firmware << "large" << (firmware ? "larger than 33554432 bytes" : "larger than 4194304 bytes");
        }
    }
    void readRefused()
    {
        QFETCH(bool, firmware);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path;
#ifndef Q_OS_WIN
        path = QStringLiteral("/dev/zero");
        if (kind == QLatin1String("fifo")) {
            path = Fifo(QStringLiteral("input.fifo"));
        } else if (kind == QLatin1String("link-device")) {
            path = Path(QStringLiteral("ZORConfig.ini"));
            QFile::remove(path);
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        }
#endif
        if (kind == QLatin1String("large")) {
            path = Sparse(QStringLiteral("large"), (firmware ? KMaxFirmwareFileBytes : KMaxConfigFileBytes) + 1);
        }
        QVERIFY(!path.isEmpty());
        QString error;
        if (firmware) {
            QStringList image;
            QCOMPARE(LoadFirmwareImage(false, path, image, {}, &error), TLoadResult::ReadError);
            QVERIFY2(error.contains(reason), qPrintable(error));
            QVERIFY(image.isEmpty());
            return;
        }
        QByteArray bytes;
        QVERIFY(!ReadFileBytes(path, bytes, error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(bytes.isEmpty());
        const TSettingsFile settings(path);
        QVERIFY2(settings.ReadError().contains(reason), qPrintable(settings.ReadError()));
        QStringList lines;
        QVERIFY(!ReadConfigLines(path, QStringLiteral("pass"), lines, error));
    }

    // A file under the size cap that is no more than line ends: refused without a list of its lines (a
    // configuration file names its line count; a firmware file is no image at its first empty line).
    void lineEndsOnlyRefused()
    {
        const QString path = Path(QStringLiteral("line-ends"));
        QVERIFY(WriteBytes(path, QByteArray(KMaxConfigFileLines + 1, '\n')));
        QStringList lines;
        QString error;
        QVERIFY(!ReadConfigLines(path, QStringLiteral("pass"), lines, error));
        QVERIFY2(error.contains(QLatin1String("too many lines")), qPrintable(error));
        QVERIFY(lines.isEmpty());
        QVERIFY(WriteBytes(path, QByteArray(KMaxConfigFileLines, '\n')));
        QVERIFY2(ReadConfigLines(path, QStringLiteral("pass"), lines, error), qPrintable(error));
        QCOMPARE(lines.size(), KMaxConfigFileLines);

        QStringList image;
        QCOMPARE(LoadFirmwareImage(false, path, image, {}, &error), TLoadResult::Invalid);
        QVERIFY(image.isEmpty());
    }

    // The atomic replace of configuration and settings files replaces a file, never a link's target.
    void writeRefusesAPlantedLink_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("dangling link") << true;
    }
    void writeRefusesAPlantedLink()
    {
        QFETCH(bool, dangling);
        const QString victim = Path(QStringLiteral("victim"));
        QFile::remove(victim);
        if (!dangling)
            QVERIFY(WriteBytes(victim, "keep me"));
        const QString link = Path(QStringLiteral("saved.zcf"));
        QFile::remove(link);
        QVERIFY(MakeSymLink(victim, link));
        ZOR_SKIP_UNLESS_LINK_SEEN(link);
        QString error;
        QVERIFY(!WriteFileBytes(link, "new content", error));
        QVERIFY2(error.contains(QLatin1String("It is a link")), qPrintable(error));
        QCOMPARE(ReadBytes(victim), dangling ? QByteArray("<missing>") : QByteArray("keep me"));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QDir(FDir.path()).entryList({QStringLiteral(".saved.zcf*")}, QDir::Hidden | QDir::Files).isEmpty());
    }

#ifndef Q_OS_WIN
    // FIFOs and permission bits as Unix has them.
    void writeRefusesAFifo()
    {
        const QString fifo = Fifo(QStringLiteral("out.fifo"));
        QVERIFY(!fifo.isEmpty());
        QString error;
        QVERIFY(!ReplaceFileNoFollow(fifo, "x", error));
        QVERIFY2(error.contains(QLatin1String("not a regular file")), qPrintable(error));
    }

    // The replace keeps the file's permissions and leaves no temporary file behind.
    void replaceKeepsPermissions()
    {
        const QString path = Path(QStringLiteral("kept.zcf"));
        QVERIFY(WriteBytes(path, "old"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        QString error;
        QVERIFY2(ReplaceFileNoFollow(path, "new", error), qPrintable(error));
        QCOMPARE(ReadBytes(path), QByteArray("new"));
        struct stat st
        {
        };
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QVERIFY(QDir(FDir.path()).entryList({QStringLiteral(".kept.zcf*")}, QDir::Hidden | QDir::Files).isEmpty());
    }

    // Settings and configuration files hold entry values: owner-only whatever the umask says.
    void newFilesAndSettingsFolderOwnerOnly()
    {
        const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path(QStringLiteral("config"))));
        const mode_t oldMask = ::umask(0);
        const QString folder = GetAppDataFolder(QStringLiteral("ORVEX"), QStringLiteral("ZORConfig"), true);
        QString error;
        const bool written = WriteFileBytes(Path(QStringLiteral("new.zcf")), "values", error);
        ::umask(oldMask);
        qputenv("XDG_CONFIG_HOME", oldConfigHome);
        QVERIFY2(written, qPrintable(error));
        const auto mode = [](const QString& path) {
            struct stat st
            {
            };
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
        };
        QCOMPARE(folder, Path(QStringLiteral("config/ORVEX/ZORConfig/")));
        QCOMPARE(mode(folder), mode_t(0700));
        QCOMPARE(mode(Path(QStringLiteral("config/ORVEX"))), mode_t(0700));
        QCOMPARE(mode(Path(QStringLiteral("new.zcf"))), mode_t(0600));
    }
#endif
};

QTEST_GUILESS_MAIN(TestFileCaps)
#include "tst_filecaps.moc"
