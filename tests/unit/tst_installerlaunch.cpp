/*
 * Checks when StartInstaller hands a file to the shell, using hooks that refuse, record or are
 * absent. The hook outlives a single test function, so cleanup() removes it and init() empties the
 * list of recorded URLs.
 */
#include "version/UInstallerLaunch.h"

#include "tests/common/SymLink.h"
#include "tests/common/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

// The installer goes to the shell through the hook the window installs; without one nothing opens.
class TestInstallerLaunch : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QList<QUrl> FOpened;

    void RecordOpened()
    {
        SetShellOpenHook([this](const QUrl& url) {
            FOpened << url;
            return true;
        });
    }

private slots:
    void init() { FOpened.clear(); }
    void cleanup() { SetShellOpenHook({}); }

    void startInstallerNeedsAHook()
    {
        const QString path = FDir.filePath(QStringLiteral("some.msi"));
        QVERIFY(WriteBytes(path, QByteArray()));
        // A hook that refuses makes StartInstaller fail too, so its result reports the hook's
        // answer and not just that the file was found.
        SetShellOpenHook([](const QUrl&) { return false; });
        QVERIFY(!StartInstaller(path));
        SetShellOpenHook({});
        QVERIFY(!HasShellOpenHook());
        QVERIFY(!StartInstaller(path));
        RecordOpened();
        QVERIFY(StartInstaller(path));
        // Exactly one URL is expected, since the two refused calls came before the recording hook
        // was set.
        QCOMPARE(FOpened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())});
    }

    // Only a plain file is handed over: nothing missing, no folder, nothing behind a link.
    void onlyAPlainFileStarts()
    {
        // With a hook that accepts everything, each refusal below must come from the check of the
        // path.
        RecordOpened();
        QVERIFY(!StartInstaller(FDir.filePath(QStringLiteral("missing.msi"))));
        QVERIFY(!StartInstaller(FDir.path()));
        const QString target = FDir.filePath(QStringLiteral("target.msi"));
        QVERIFY(WriteBytes(target, "x"));
        const QString link = FDir.filePath(QStringLiteral("link.msi"));
        QVERIFY(MakeSymLink(target, link));
        ZOR_SKIP_UNLESS_LINK_SEEN(link);
        QVERIFY(!StartInstaller(link));
        QVERIFY(FOpened.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstallerLaunch)
#include "tst_installerlaunch.moc"
