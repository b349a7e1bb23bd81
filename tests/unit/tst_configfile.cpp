/*
 * Checks how the settings file is read and written, both as plain text and as the encrypted
 * container. Most tests write a file, load or save it through the config functions, and compare
 * the decrypted lines or the raw bytes. The test class owns one temporary folder for the whole
 * run, so each test uses file names of its own to stay independent of the others. The failure
 * tests check that an error names the path and that a file already there keeps its content. Some
 * of them change permissions, folder attributes or process limits, and these must be put back
 * before the test goes on or ends.
 */
#include "config/UAES.h"
#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/USettingsFile.h"
#include "tests/common/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

const QString KPass = QString::fromLatin1(KConfigPassphraseDefault);
const QString KMain = QString::fromLatin1(KSettingsSection);

// Reads a plain or an encrypted file. A failure comes back as a single "<error>" line, so the
// comparison in the calling test fails and prints the reason.
QStringList PlainLines(const QString& path, const QString& passphrase = KPass)
{
    QStringList lines;
    QString error;
    if (!ReadConfigLines(path, passphrase, lines, error))
        return {QStringLiteral("<error> ") + error};
    return lines;
}

// Whether taking a file's read permission away stops this process reading it: not for root, and not
// on Windows, where the permissions only set the read-only attribute.
bool PermissionsStopReading()
{
#ifdef Q_OS_UNIX
    // Root passes the permission bits, so a test that relies on them would fail for root without
    // any fault in the code.
    return geteuid() != 0;
#else
    return false;
#endif
}

// Makes a folder refuse new files while it lives: by its permissions, or for root (whom permissions do
// not stop) by the immutable attribute, which keeps the files inside writable.
class TReadOnlyFolder
{
public:
    explicit TReadOnlyFolder(const QString& folder) : FFolder(folder)
    {
#ifdef Q_OS_UNIX
        // On Unix this if and else choose between attribute and permissions. Elsewhere the
        // preprocessor removes both, and the setPermissions call below runs unconditionally.
        if (geteuid() == 0)
            FImmutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
        else
#endif
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Tries a real file instead of trusting the calls above: chattr may be absent, or the file
        // system may not know the attribute. If the probe can be created, the folder is not locked
        // and the probe is removed again.
        QFile probe(folder + QStringLiteral("/probe"));
        FLocked = !probe.open(QIODevice::WriteOnly);
        if (!FLocked)
            probe.remove();
    }
    // The attribute must go first, because an immutable folder refuses a change of permissions.
    // Without this clean-up the temporary folder around it could not be deleted.
    ~TReadOnlyFolder()
    {
        if (FImmutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), FFolder});
        QFile::setPermissions(FFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool IsLocked() const
    {
        return FLocked;
    }

private:
    QString FFolder;
    // True only if chattr reported success, so that the destructor takes away just what the
    // constructor set.
    bool FImmutable = false;
    bool FLocked = false;
};

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT
    QTemporaryDir FDir;

    QString Path(const QString& name) const { return FDir.filePath(name); }

private slots:
    // Qt Test calls init() before each test function and each data row, so a missing temporary
    // folder fails at once with a clear cause.
    void init() { QVERIFY(FDir.isValid()); }

    void decodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // Without a byte order mark each byte is one Latin-1 character, so 0xE9 is é. The line end
        // at the end of the text adds no empty line.
        QTest::newRow("8-bit") << QByteArray("[S]\r\nk=caf\xe9\r\n") << QStringList{"[S]", "k=caf\u00e9"};
        // The mark switches to UTF-8, where the two bytes C3 A9 are one é, and the mark itself
        // does not appear in the first line.
        QTest::newRow("UTF-8 BOM") << QByteArray("\xef\xbb\xbf[S]\nk=caf\xc3\xa9") << QStringList{"[S]", "k=caf\u00e9"};
        // The length 12 counts the two bytes of the mark and five characters of two bytes each. It
        // is needed because the text contains NUL bytes.
        QTest::newRow("UTF-16LE BOM") << QByteArray("\xff\xfe[\0S\0]\0\r\0k\0", 12) << QStringList{"[S]", "k"};
        QTest::newRow("UTF-16BE BOM") << QByteArray("\xfe\xff\0[\0S\0]\0\n\0k", 12) << QStringList{"[S]", "k"};
        // CR, LF and CR LF each end one line. The second CR LF in a row therefore gives one empty
        // line, not two.
        QTest::newRow("line ends") << QByteArray("a\rb\nc\r\n\r\nd") << QStringList{"a", "b", "c", "", "d"};
        QTest::newRow("empty") << QByteArray() << QStringList();
    }
    void decodeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(DecodeConfigText(bytes), lines);
    }

    void missingOrEmptyFileReadsNothing_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<missing>" for no file at all
        // This row has to stay first: the rows share nothing.zcf, and the later ones create it.
        QTest::newRow("missing") << QByteArray("<missing>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("banner only") << CryptBannerLine().toLatin1() + "\r\n";
    }
    void missingOrEmptyFileReadsNothing()
    {
        QFETCH(QByteArray, content);
        const QString path = Path(QStringLiteral("nothing.zcf"));
        if (content != "<missing>")
            QVERIFY(WriteBytes(path, content));
        // The document starts with content, so the test also proves that loading a file without
        // content clears what was there before.
        TIniDocument doc = TIniDocument::FromLines({"[X]", "a=1"});
        QString error;
        // A missing file is no error: the load succeeds and leaves an empty document.
        QVERIFY(LoadConfigDocument(path, KPass, doc, error));
        QVERIFY(error.isEmpty());
        QVERIFY(doc.IsEmpty());
    }

    void savedFileIsTheContainer()
    {
        const QString path = Path(QStringLiteral("new.zcf"));
        QString error;
        const TConfigValues values{{"RE1_Enable", "1"}, {"RE1_AuthMode", "-1"}, {"RE1_AID", ""}, {"RE2_AID", "A B"}};
        QVERIFY2(SaveConfigValues(path, KPass, values, error), qPrintable(error));
        const QByteArray bytes = ReadBytes(path);
        QVERIFY(bytes.startsWith(CryptBannerLine().toLatin1() + "\r\n"));
        QVERIFY(bytes.endsWith("\r\n"));
        // If the CR LF pairs are as many as the LFs, and as many as the CRs, then neither stands
        // alone anywhere in the file.
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
        QCOMPARE(bytes.count("\r\n"), bytes.count('\r'));
        // Rules out NUL and, where char is signed, bytes from 0x80 up, so the file is plain ASCII.
        for (const char c : bytes)
            QVERIFY(c > 0);
        // The values keep the order in which they were given, and the empty line at the end closes
        // the section.
        QCOMPARE(PlainLines(path),
                 (QStringList{"[FormMain]", "RE1_Enable=1", "RE1_AuthMode=-1", "RE1_AID=", "RE2_AID=A B", ""}));
        // Saving the same values again gives the same bytes.
        QVERIFY(SaveConfigValues(path, KPass, values, error));
        QCOMPARE(ReadBytes(path), bytes);

        TIniDocument doc;
        QVERIFY(LoadConfigDocument(path, KPass, doc, error));
        // The default 5 differs from the stored -1, so a value that was not found cannot pass for
        // one that was.
        QCOMPARE(doc.ReadInteger(KMain, QStringLiteral("RE1_AuthMode"), 5), -1);
        // The optional must hold an empty string: a key stored without a value is something other
        // than a missing key, which would give an empty optional.
        QCOMPARE(doc.Value(KMain, QStringLiteral("RE1_AID")), std::optional<QString>(QString()));
        QCOMPARE(doc.Value(KMain, QStringLiteral("RE2_AID")), std::optional<QString>(QStringLiteral("A B")));
    }

    // The whole-container check reads the Base64 text as the decoder does: what the decoder skips (blanks
    // or a tab inside a line, lines broken elsewhere) changes nothing; a text cut short is refused.
    void containerCheckSkipsWhatTheDecoderSkips_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("whole");
        QTest::newRow("as written") << "none" << true;
        QTest::newRow("blank inside a line") << "blank" << true;
        QTest::newRow("tab and blanks between characters") << "tab" << true;
        QTest::newRow("lines broken elsewhere") << "rewrap" << true;
        QTest::newRow("cut short") << "cut" << false;
    }
    void containerCheckSkipsWhatTheDecoderSkips()
    {
        QFETCH(QString, change);
        QFETCH(bool, whole);
        const QString path = Path(QStringLiteral("spaced.zcf"));
        QString error;
        QVERIFY2(SaveConfigValues(path, KPass, {{"RE1_Enable", "1"}, {"RE2_AID", "F51234"}}, error), qPrintable(error));
        const QStringList plain = PlainLines(path);
        QList<QByteArray> lines = ReadBytes(path).split('\n');
        // The file ends in CR LF, so the last element is empty. More than three elements means at
        // least two lines of Base64, and so the cut really loses some.
        QVERIFY(lines.size() > 3);
        QByteArray& second = lines[1];
        // Positions refer to the line as written. The tab case inserts at 20 before 5, so that the
        // first insertion does not shift the second.
        if (change == QLatin1String("blank"))
            second.insert(10, ' ');
        else if (change == QLatin1String("tab"))
            second.insert(20, " \t ").insert(5, "  ");
        else if (change == QLatin1String("rewrap"))
            second.insert(17, "\r\n");
        else if (change == QLatin1String("cut"))
            lines = lines.mid(0, 2);
        QVERIFY(WriteBytes(path, lines.join('\n')));
        QStringList read;
        // The return value alone must tell whole from cut. The text or the message is looked at
        // afterwards.
        QCOMPARE(ReadCheckedConfigLines(path, KPass, read, error), whole);
        if (whole)
            QCOMPARE(read, plain);
        else
            QVERIFY2(error.contains(QLatin1String("not whole")), qPrintable(error));
    }

    void plainFileKeepsItsOtherSections()
    {
        const QString path = Path(QStringLiteral("plain.zcf"));
        QVERIFY(WriteBytes(path, "; by hand\r\nstray=1\r\n[formmain]\r\nRE1_AID=old\r\nNote=keep\r\n\r\n"
                                 "[Extra]\r\n; comment\r\nfoo = bar\r\n"));
        QString error;
        QVERIFY2(SaveConfigValues(path, KPass, {{"RE1_Enable", "0"}, {"RE1_AID", "new"}}, error), qPrintable(error));
        // The section is found whatever its case and keeps its spelling. RE1_AID changes in its
        // place, Note stays, and the new RE1_Enable goes to the end although it was given first.
        // Comments and the stray line before the first section are dropped, and "foo = bar" loses
        // its blanks.
        QCOMPARE(PlainLines(path),
                 (QStringList{"[formmain]", "RE1_AID=new", "Note=keep", "RE1_Enable=0", "", "[Extra]", "foo=bar", ""}));
    }

    void encryptedFileIsReplacedWhole()
    {
        const QString path = Path(QStringLiteral("enc.zcf"));
        QString error;
        QVERIFY(WriteBytes(path, "[FormMain]\r\nOld=1\r\n[Extra]\r\nfoo=bar\r\n"));
        // Source and target are the same path, so the plain file is read completely before the
        // container takes its place.
        QVERIFY2(EncryptConfigFile(path, path, KPass, error), qPrintable(error));
        // There is no empty line at the end, because encrypting takes over the lines as they are,
        // whereas saving closes each section with one.
        QCOMPARE(PlainLines(path), (QStringList{"[FormMain]", "Old=1", "[Extra]", "foo=bar"}));
        QVERIFY(SaveConfigValues(path, KPass, {{"RE1_AID", "2"}}, error));
        // Old and the [Extra] section are gone: the content of a container is not merged, unlike
        // that of a plain file in the test above.
        QCOMPARE(PlainLines(path), (QStringList{"[FormMain]", "RE1_AID=2", ""}));
    }

    // The fixture was made with the openssl and base64 command-line tools from the plain text below.
    void containerOfOtherToolsMatches()
    {
        // ZOR_TEST_DATA_DIR has to be a string literal from the build, since it is joined with the
        // path at compile time.
        const QString fixture = QStringLiteral(ZOR_TEST_DATA_DIR "/config/written_by_openssl.zcf");
        const QByteArray plain = "[FormMain]\r\nRE1_Enable=1\r\nRE1_AuthMode=1\r\nRE1_AID=F51230\r\nRE2_AID=\r\n"
                                 "RE3_DataFmt=-1\r\n\r\n[Extra]\r\nfoo=bar\r\n\r\n";
        TIniDocument doc;
        QString error;
        QVERIFY2(LoadConfigDocument(fixture, KPass, doc, error), qPrintable(error));
        QCOMPARE(doc.ToLines(), DecodeConfigText(plain));

        const QString path = Path(QStringLiteral("same.zcf"));
        QVERIFY(WriteBytes(path, plain));
        // Saving no values rewrites the plain file as a container with its sections unchanged. The
        // plain text already has the layout that saving produces, with an empty line after each
        // section, so the bytes can be compared.
        QVERIFY2(SaveConfigValues(path, KPass, {}, error), qPrintable(error));
        const QByteArray ours = ReadBytes(path), theirs = ReadBytes(fixture);
        // Everything after the banner line (which carries the year of writing) is the same.
        QCOMPARE(ours.mid(ours.indexOf('\n')), theirs.mid(theirs.indexOf('\n')));
    }

    void lowerCaseHeaderWithOneKey()
    {
        const QString path = Path(QStringLiteral("one.zcf"));
        QVERIFY(WriteBytes(path, "[formmain]\nRE2_AID=ABCDEF\n"));
        TIniDocument doc;
        QString error;
        QVERIFY(LoadConfigDocument(path, KPass, doc, error));
        // One section with one entry shows that loading does not add the keys that the file lacks.
        QCOMPARE(doc.Sections().size(), 1);
        QCOMPARE(doc.Sections().first().Entries.size(), 1);
        QCOMPARE(doc.ReadString(KMain, QStringLiteral("RE2_AID"), QString()), QStringLiteral("ABCDEF"));
    }

    void encryptedFileOpensTheSameEveryTime()
    {
        const QString path = Path(QStringLiteral("twice.zcf"));
        QString error;
        QVERIFY(SaveConfigValues(path, KPass, {{"RE1_AID", "F51230"}, {"RE3_Length", "16"}}, error));
        TIniDocument first, second;
        QVERIFY(LoadConfigDocument(path, KPass, first, error));
        // The chain is global state of the cipher. Filling it with other bytes stands for an
        // earlier operation: if decryption did not set its own start value, the second load would
        // differ from the first.
        std::fill(std::begin(CBCChain), std::end(CBCChain), std::uint8_t(0xA5)); // a stale chain must not matter
        QVERIFY(LoadConfigDocument(path, KPass, second, error));
        QCOMPARE(second.ToLines(), first.ToLines());
        QCOMPARE(first.ReadString(KMain, QStringLiteral("RE3_Length"), QString()), QStringLiteral("16"));
    }

    void otherPassphraseLoadsNothing()
    {
        const QString path = Path(QStringLiteral("pass.zcf"));
        QString error;
        QVERIFY(SaveConfigValues(path, QStringLiteral("b3RoZXI="), {{"RE1_AID", "1"}}, error));
        TIniDocument doc;
        // A wrong passphrase is not reported here: the load returns true, and what shows it is the
        // missing section. Code that needs to know has to look at the document.
        QVERIFY(LoadConfigDocument(path, KPass, doc, error));
        QVERIFY(!doc.SectionExists(KMain));
        // The same file loads with its own passphrase, so the failed attempt neither changed it
        // nor left anything in the document that disturbs the next load.
        QVERIFY(LoadConfigDocument(path, QStringLiteral("b3RoZXI="), doc, error));
        QCOMPARE(doc.ReadString(KMain, QStringLiteral("RE1_AID"), QString()), QStringLiteral("1"));
    }

    void encryptRefusesAContainerAndAMissingSource()
    {
        const QString path = Path(QStringLiteral("c.zcf"));
        QString error;
        QVERIFY(SaveConfigValues(path, KPass, {{"RE1_AID", "1"}}, error));
        const QByteArray before = ReadBytes(path);
        // Encrypting a container again would wrap it twice. It is refused, the message names the
        // source, and no target file appears.
        QVERIFY(!EncryptConfigFile(path, Path(QStringLiteral("d.zcf")), KPass, error));
        QVERIFY(error.contains(QDir::toNativeSeparators(path)));
        QVERIFY(!QFile::exists(Path(QStringLiteral("d.zcf"))));
        // Cleared so that the next check can only be met by the message of the second call.
        error.clear();
        // The target is the existing container here. A missing source must be noticed before the
        // target is touched, which the byte comparison at the end confirms.
        QVERIFY(!EncryptConfigFile(Path(QStringLiteral("none.ini")), path, KPass, error));
        QVERIFY(error.contains(QStringLiteral("none.ini")));
        QCOMPARE(ReadBytes(path), before);
    }

    void unreadablePathIsAnError()
    {
        QString error;
        QStringList lines;
        QVERIFY(QDir(FDir.path()).mkdir(QStringLiteral("folder.zcf")));
        // A folder under that name exists but cannot be read as a file. This is an error, unlike a
        // name that does not exist.
        QVERIFY(!ReadConfigLines(Path(QStringLiteral("folder.zcf")), KPass, lines, error));
        QVERIFY(error.contains(QDir::toNativeSeparators(Path(QStringLiteral("folder.zcf")))));
        if (!PermissionsStopReading())
            return;
        const QString path = Path(QStringLiteral("locked.zcf"));
        QVERIFY(WriteBytes(path, "[FormMain]\r\n"));
        // The file may still be written but not read. Saving must then fail, since it could not
        // tell which sections of the old file to keep.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        error.clear();
        QVERIFY(!SaveConfigValues(path, KPass, {{"RE1_AID", "1"}}, error));
        QVERIFY(error.contains(QDir::toNativeSeparators(path)));
        // Reading has to be allowed again before ReadBytes can show that the content is unchanged.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(ReadBytes(path), QByteArray("[FormMain]\r\n"));
    }

    void saveBelowAFileFails()
    {
        QVERIFY(WriteBytes(Path(QStringLiteral("plain.txt")), "x"));
        // plain.txt is a file, so no folder of that name can be made for cfg.zcf, and the attempt
        // must leave plain.txt as it was.
        const QString path = Path(QStringLiteral("plain.txt/cfg.zcf"));
        QString error;
        QVERIFY(!SaveConfigValues(path, KPass, {{"RE1_AID", "1"}}, error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
        QCOMPARE(ReadBytes(Path(QStringLiteral("plain.txt"))), QByteArray("x"));
    }

    // A folder that takes no new file but holds a writable file: the safe replace cannot be made, so the
    // file is written in place; a new file in that folder is refused with the system's reason.
    void readOnlyFolderWritesTheFileInPlace()
    {
        const QString folder = Path(QStringLiteral("ro"));
        QVERIFY(QDir(FDir.path()).mkdir(QStringLiteral("ro")));
        const QString path = folder + QStringLiteral("/cfg.zcf");
        const QString plain = Path(QStringLiteral("plain.ini"));
        QVERIFY(WriteBytes(plain, "[FormMain]\r\nRE3_AID=ABCDEF\r\n"));
        QString error;
        // The file has to exist before the folder is locked, as none can be created in it
        // afterwards.
        QVERIFY(SaveConfigValues(path, KPass, {{"RE1_AID", "1"}}, error));
        // A local object, so the folder is unlocked however the test ends, also when a failed
        // check or QSKIP returns early.
        TReadOnlyFolder locked(folder);
        if (!locked.IsLocked())
            QSKIP("the folder could not be made read-only here");

        QVERIFY2(SaveConfigValues(path, KPass, {{"RE1_AID", "2"}}, error), qPrintable(error));
        QVERIFY(PlainLines(path).contains(QStringLiteral("RE1_AID=2")));
        // Encrypting into the locked folder takes the same way as saving. Its plain source lies
        // outside that folder.
        QVERIFY2(EncryptConfigFile(plain, path, KPass, error), qPrintable(error));
        QCOMPARE(PlainLines(path), (QStringList{QStringLiteral("[FormMain]"), QStringLiteral("RE3_AID=ABCDEF")}));
        // Hidden files are listed too, so a temporary file or a probe left behind would show.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("cfg.zcf")});

        const QString fresh = folder + QStringLiteral("/new.zcf");
        QVERIFY(!SaveConfigValues(fresh, KPass, {{"RE1_AID", "1"}}, error));
        QVERIFY2(error.startsWith(QStringLiteral("Cannot create file \"%1\"").arg(QDir::toNativeSeparators(fresh))),
                 qPrintable(error));
        QVERIFY(!QFileInfo::exists(fresh));
    }

#ifdef Q_OS_UNIX
    // A write that fails half-way (here: the file-size limit, which binds root too) must leave the
    // previous file whole and no temporary file behind.
    void saveFailureMidWriteKeepsTheOldFile()
    {
        const QString path = Path(QStringLiteral("full.zcf"));
        QString error;
        QVERIFY(SaveConfigValues(path, KPass, {{ "RE1_AID", "1" }}, error));
        const QByteArray before = ReadBytes(path);
        TConfigValues many;
        // Fifty values of 40 characters make over 2000 bytes, far beyond the limit of 256 set
        // below, so the write is sure to hit it.
        for (int i = 0; i < 50; ++i)
            many.append({QStringLiteral("K%1").arg(i), QString(40, QLatin1Char('v'))});

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default this signal ends the process. When it is ignored, the write that passes the
        // limit fails with an error that the code can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered, because a process without privileges may raise it again
        // up to the hard limit.
        small.rlim_cur = 256;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked later: a failing QVERIFY at this point would return with
        // the limit still in force for the tests that follow.
        const bool saved = SaveConfigValues(path, KPass, many, error);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!saved);
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
        QCOMPARE(ReadBytes(path), before);
        // The pattern also matches names that continue after "full.zcf", as that of a temporary
        // file beside it would.
        QCOMPARE(QDir(FDir.path()).entryList({QStringLiteral("full.zcf*")}, QDir::Files),
                 QStringList{QStringLiteral("full.zcf")});
    }
#endif
};

// No window is needed for these tests, so a main() with a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
