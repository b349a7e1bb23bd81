/*
 * Exercises the guarded file functions on real files in a temporary folder: ReadRegularFile with
 * its size limit, OpenNoFollow for truncating and appending, and MakePrivateFolder with its
 * permissions. Success is judged by what is on disk afterwards and refusal by the return value, in
 * most places together with the error text. The tests share the folder, so each uses file names of
 * its own.
 */
#include "config/USafeFile.h"
#include "tests/common/SymLink.h"
#include "tests/common/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

class TestSafeFile : public QObject
{
    Q_OBJECT

private:
    // Created with the test object and removed with its contents when that is destroyed, so files
    // made by one test are still there for the next.
    QTemporaryDir FDir;

    QString Path(const char* name) const { return FDir.filePath(QLatin1String(name)); }

private slots:
    void readsRegularFileWithinCap()
    {
        QVERIFY(WriteBytes(Path("ok"), "12345"));
        QByteArray bytes;
        QString error;
        // The limit is inclusive: five bytes fit a limit of 5 and fail with 4. The same buffer is
        // used for both calls, so the check for emptiness below shows that a failed read clears
        // what an earlier one left.
        QVERIFY2(ReadRegularFile(Path("ok"), 5, bytes, error), qPrintable(error));
        QCOMPARE(bytes, QByteArray("12345"));
        QVERIFY(!ReadRegularFile(Path("ok"), 4, bytes, error));
        QVERIFY(bytes.isEmpty());
        QVERIFY2(error.contains(QLatin1String("larger than 4 bytes")), qPrintable(error));
    }

    void refusesWhatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("folder") << QStringLiteral(".");
#ifndef Q_OS_WIN
        // This device never reaches an end, so reading it until the end would not return. Its path
        // is absolute and is therefore used without the temporary folder.
        QTest::newRow("device") << QStringLiteral("/dev/zero");
        QTest::newRow("fifo") << QStringLiteral("fifo");
#endif
    }

    void refusesWhatIsNoRegularFile()
    {
        QFETCH(QString, path);
#ifndef Q_OS_WIN
        // mkfifo fails when the name is already taken, so the FIFO is made only if it does not
        // exist yet.
        if (path == QLatin1String("fifo") && !QFile::exists(Path("fifo")))
            QCOMPARE(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
#endif
        QByteArray bytes;
        QString error;
        // A FIFO without a writer would block a plain open for ever; this must come back at once.
        QVERIFY(!ReadRegularFile(path.startsWith(QLatin1Char('/')) ? path : FDir.filePath(path), 1 << 20, bytes, error));
        QVERIFY(!error.isEmpty());
    }

    void writeRefusesLinkAndLeavesTargetAlone()
    {
        QVERIFY(WriteBytes(Path("target"), "keep"));
        QVERIFY(MakeSymLink(Path("target"), Path("planted")));
        ZOR_SKIP_UNLESS_LINK_SEEN(Path("planted"));
        // Both modes have to refuse the link. Truncating is the more telling one, since a followed
        // link would leave the target empty, which the comparison after the loop would show.
        for (const bool append : {false, true}) {
            QFile file(Path("planted"));
            QString error;
            QVERIFY(!OpenNoFollow(file, append, error));
            QVERIFY2(error.contains(QLatin1String("link")), qPrintable(error));
        }
        QCOMPARE(ReadBytes(Path("target")), QByteArray("keep"));
        // A dangling link is not followed to create its target either.
        QVERIFY(MakeSymLink(Path("nowhere"), Path("dangling")));
        QFile file(Path("dangling"));
        QString error;
        QVERIFY(!OpenNoFollow(file, false, error));
        QVERIFY(!QFile::exists(Path("nowhere")));
    }

    void writeTruncatesOrAppends()
    {
        QVERIFY(WriteBytes(Path("log"), "old\n"));
        QString error;
        {
            QFile file(Path("log"));
            QVERIFY2(OpenNoFollow(file, true, error), qPrintable(error));
            file.write("new\n");
        }
        QCOMPARE(ReadBytes(Path("log")), QByteArray("old\nnew\n"));
        {
            QFile file(Path("log"));
            QVERIFY2(OpenNoFollow(file, false, error), qPrintable(error));
            file.write("only\n");
        }
        QCOMPARE(ReadBytes(Path("log")), QByteArray("only\n"));
    }

#ifndef Q_OS_WIN
    void privateFileIsOwnersOnly()
    {
        QFile file(Path("private"));
        QString error;
        // The last argument asks for a private file. The mode has to be 0600, read and write for
        // the owner alone, and the mask 0777 removes the bits for the file type before comparing.
        QVERIFY2(OpenNoFollow(file, false, error, true), qPrintable(error));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(Path("private")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    // A new folder is the owner's only; an existing one is narrowed only when asked; a link is refused.
    void privateFolder()
    {
        QString error;
        // The parent "deep" does not exist either, so the call has to create the whole path.
        const QString fresh = Path("deep/fresh");
        QVERIFY2(MakePrivateFolder(fresh, false, error), qPrintable(error));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(fresh).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));

        const QString open = Path("open");
        QVERIFY(QDir().mkdir(open));
        // The mode mkdir gives depends on the process's umask, so it is set explicitly. Otherwise
        // the folder might already be narrow and the comparison with 0755 would fail.
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
        QVERIFY2(MakePrivateFolder(open, false, error), qPrintable(error));
        QVERIFY(::stat(QFile::encodeName(open).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0755));
        QVERIFY2(MakePrivateFolder(open, true, error), qPrintable(error));
        QVERIFY(::stat(QFile::encodeName(open).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));

        const QString link = Path("linked");
        // The link leads to a folder that has just been accepted with the same arguments, so the
        // refusal can only come from the link.
        QVERIFY(MakeSymLink(open, link));
        QVERIFY(!MakePrivateFolder(link, true, error));
        QVERIFY2(error.contains(QStringLiteral("link")), qPrintable(error));
        QVERIFY(WriteBytes(Path("plainfile"), "x"));
        QVERIFY(!MakePrivateFolder(Path("plainfile"), true, error));
    }
#endif
};

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
