#include "version/UUpdateDownload.h"

#include "version/CFunctions.h"

#include "tests/common/SymLink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The private folders the installer is downloaded to, and the clean-up of those earlier runs left. The
// client's requests are tested through the update check (tst_versionupdate), against its HTTPS servers.
class TestUpdateDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void downloadFolderIsPrivate()
    {
        const QString folder = CreateDownloadFolder(QStringLiteral("ZOR/../Config"));
        QVERIFY(!folder.isEmpty());
        QVERIFY(folder.startsWith(GetTempFolder()));
        const QFileInfo info(folder);
        QVERIFY(info.isDir());
#ifdef Q_OS_UNIX
        // On Windows the folder takes the access list of the user's own temporary folder, which Qt's
        // permission bits do not show.
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        // Windows removes no folder while this run holds its lock open; the next run's clean-up does.
        QVERIFY(QDir(folder).removeRecursively());
#endif
    }

    // Download folders left by earlier runs go; one in use, another user's, or a link stay.
    void oldDownloadFoldersRemoved()
    {
        const QString program = QStringLiteral("ZORLeftover");
        const QDir temp(GetTempFolder());
        const QString old = temp.filePath(QStringLiteral("ZORLeftover-update-AbC123"));
        QVERIFY(QDir().mkpath(old + QStringLiteral("/sub")));
        QFile installer(old + QStringLiteral("/ZORLeftover-install.msi"));
        QVERIFY(installer.open(QIODevice::WriteOnly));
        installer.close();
        // What an ended run leaves: a lock of a process that is gone.
        QFile staleLock(old + QStringLiteral("/in-use.lock"));
        QVERIFY(staleLock.open(QIODevice::WriteOnly));
        staleLock.write("999999999\nZORLeftover\n\n");
        staleLock.close();

        const QString inUse = CreateDownloadFolder(program);
        QVERIFY(!inUse.isEmpty());

        const QString target = FDir.filePath(QStringLiteral("linked"));
        QVERIFY(QDir().mkpath(target));
        const QString link = temp.filePath(QStringLiteral("ZORLeftover-update-link"));
        QFile::remove(link);
        QVERIFY(MakeSymLink(target, link));
        // Wine makes links it does not report as links; there the link part proves nothing.
        const bool linkSeen = QFileInfo(link).isSymLink();
        if (!linkSeen)
            QFile::remove(link);

        QString foreign;
#ifdef Q_OS_UNIX
        if (::geteuid() == 0) {
            foreign = temp.filePath(QStringLiteral("ZORLeftover-update-other"));
            QVERIFY(QDir().mkpath(foreign));
            QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        }
#endif

        RemoveOldDownloadFolders(program);
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo(inUse).isDir());
        QVERIFY(QFileInfo(target).isDir());
        QVERIFY(!linkSeen || QFileInfo(link).isSymLink());
        if (!foreign.isEmpty())
            QVERIFY(QFileInfo(foreign).isDir());

#ifndef Q_OS_WIN
        QVERIFY(QDir(inUse).removeRecursively());
#endif
        QFile::remove(link);
        if (!foreign.isEmpty())
            QVERIFY(QDir(foreign).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(TestUpdateDownload)
#include "tst_updatedownload.moc"
