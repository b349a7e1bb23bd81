// zorcfg end to end: the real executable against the simulated board through a real pty.

#include "config/UConfigBackup.h"
#include "config/UConfigFile.h"
#include "config/USettingsFile.h"
#include "main/UGlobals.h"
#include "sim/USimPtyServer.h"
#include "tests/common/SimFaults.h"
#include "tests/common/ZorCfgRun.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

// Runs the zorcfg executable as a child process and checks its exit code, stdout, stderr and
// files, and the commands a simulated board received. Qt Test calls init() and cleanup() around
// each data row, so every row starts with a fresh board and an empty command list. The temporary
// home lives for the whole run, so settings, backups and written files carry over from test to
// test. A test that writes the settings file therefore has to remove it again. Most tests follow
// one path: prepare the board or add a fault, write an input file, call Tool(), then compare
// output and board state.
class TestZorCfg : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;
    // Replaced before every data row. Its pty path can differ from one board to the next, so tests
    // ask for SlavePath() when they need it and don't keep it.
    std::unique_ptr<TSimPtyServer> FSim;

    // Runs zorcfg while this thread's event loop keeps serving the simulated board.
    TZorCfgRun Tool(const QStringList& args, bool withPort = true)
    {
        // The port goes in front of the caller's arguments because --port is a global option, read
        // before the command name. Tests pass withPort = false when the command needs no board,
        // when they give the port themselves, or when it has to come from the settings file.
        QStringList all;
        if (withPort)
            all << QStringLiteral("--port") << FSim->SlavePath();
        return RunZorCfg(FHome.path(), all + args);
    }

    QString WriteFile(const QString& name, const QByteArray& content)
    {
        return WriteTestFile(FHome.path(), name, content);
    }

    static QByteArray Bytes(const char* hex) { return QByteArray::fromHex(hex); }

    // Read entry 1 as the board holds it after "SRE010101F51234010A00020202001001".
    static QByteArray Entry1File() { return Entry1SiteIni(); }

    // Sorted by name, which is also by age for the tool's own backups because their names start
    // with a date and time. Callers rely on this when they take last() as the newest. A folder
    // that does not exist yet gives an empty list, so a count taken before the first backup works.
    static QStringList Backups(const QString& folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.zcf")}, QDir::Files, QDir::Name);
    }

    // Matches by prefix, so "SRE" covers the write command of every entry and "SRE02" just one of
    // them.
    static bool SentAny(const QList<QByteArray>& commands, const char* prefix)
    {
        return std::any_of(commands.begin(), commands.end(),
                           [prefix](const QByteArray& c) { return c.startsWith(prefix); });
    }

private slots:
    void initTestCase()
    {
        // This process finds the settings and the backups where the zorcfg it runs does.
        QVERIFY(FHome.isValid());
        // Has to come before any use of DefaultBackupFolder() or SettingsFilePath() in this
        // process. The check that follows matters because writeKeepsBackupCountBackups deletes the
        // default backup folder with all it contains, and that must be the one under the temporary
        // home.
        ShareHomeWithZorCfg(FHome.path());
        QVERIFY(DefaultBackupFolder().startsWith(FHome.path()));
    }
    void init()
    {
        // A new board for each row, so checks such as CommandsSeen().isEmpty() speak about this
        // row alone. If the pty cannot be opened, the failure here keeps the test body from
        // running.
        FSim = std::make_unique<TSimPtyServer>();
        QString error;
        QVERIFY2(FSim->Open(&error), qPrintable(error));
    }
    void cleanup() { FSim.reset(); }

    // Pins the exit codes that scripts can branch on: 0 for a usable board, 2 for no reply, 3 for
    // firmware below the recommended version, 4 for some other board. With 3 and 4 the version is
    // still printed, since the board did answer; only the silent board leaves stdout empty.
    void infoExitCodes_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("stdoutText");
        QTest::newRow("current") << "ZOR129" << true << 0 << "ZOR v1.29\n";
        QTest::newRow("newer") << "ZOR130" << true << 0 << "ZOR v1.30\n";
        QTest::newRow("below recommended") << "ZOR128" << true << 3 << "ZOR v1.28\n";
        QTest::newRow("not a ZOR board") << "XYZ129" << true << 4 << "XYZ v1.29\n";
        QTest::newRow("no reply") << "ZOR129" << false << 2 << "";
    }
    void infoExitCodes()
    {
        QFETCH(QString, version);
        QFETCH(bool, answer);
        QFETCH(int, code);
        QFETCH(QString, stdoutText);
        FSim->Board().SetVersionText(version);
        if (!answer) {
            // The board stays connected but ignores QVE, so the tool opens the port normally and
            // then runs into its time-out.
            const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, "QVE");
            FSim->Board().AddLineFault(fault);
        }
        const TZorCfgRun r = Tool({QStringLiteral("info")});
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, stdoutText);
        // A failure is explained in exactly one line: the trimmed text must not be empty and must
        // hold no line break.
        if (code != 0)
            QVERIFY2(!r.err.trimmed().isEmpty() && !r.err.trimmed().contains(QLatin1Char('\n')), qPrintable(r.err));
    }

    // A port text that names no port is told apart from a port the system cannot open.
    void portThatDoesNotOpenIsNamed_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        QTest::newRow("names no port") << "nothing-here" << "\"nothing-here\" names no serial port";
        // /dev/null exists but is no terminal, so this reaches the opening step instead of the
        // name check. The text after the colon comes from the system and is not compared.
        QTest::newRow("cannot open") << "/dev/null" << "cannot open /dev/null: ";
    }
    void portThatDoesNotOpenIsNamed()
    {
        QFETCH(QString, port);
        QFETCH(QString, message);
        // withPort is false because the arguments already carry a --port of their own.
        const TZorCfgRun r = Tool({QStringLiteral("--port"), port, QStringLiteral("info")}, false);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("zorcfg: ") + message), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    void readPrintsIniAndWritesEncryptedFile()
    {
        // Fourteen bytes, set on entry 2 so that a mix-up of entries would show. The checks below
        // tie some of them to keys: F51234 comes out as RE2_AID, 0A as RE2_SAMKeyNo=10 in decimal,
        // and the last byte 01 as RE2_DataFmt=1.
        FSim->Board().SetEntry(2, Bytes("0101F51234010A00020202001001"));
        TZorCfgRun r = Tool({QStringLiteral("read")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The section header and 36 further lines. SkipEmptyParts keeps blank lines out of the
        // count, so a key added to the output changes this number.
        QCOMPARE(lines.size(), 37);
        QCOMPARE(lines.first(), QStringLiteral("[FormMain]"));
        QVERIFY(lines.contains(QStringLiteral("RE2_AID=F51234")));
        QVERIFY(lines.contains(QStringLiteral("RE2_SAMKeyNo=10")));
        QVERIFY(lines.contains(QStringLiteral("RE2_DataFmt=1")));
        // The whole exchange in order, and nothing else: the version is asked first, then QHA,
        // then the three entries. An extra or repeated query fails here.
        QCOMPARE(FSim->Board().CommandsSeen(),
                 (QList<QByteArray>{"QVE", "QHA", "QRE01", "QRE02", "QRE03"}));

        const QString file = FHome.filePath(QStringLiteral("board.zcf"));
        QCOMPARE(Tool({QStringLiteral("read"), QStringLiteral("-o"), file}).code, 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The first line is a readable marker that tells an encrypted file from a plain one.
        // readLine() consumes it, so the next check looks at the rest, where no key name may
        // appear in clear.
        QVERIFY(f.readLine().toUpper().contains("ENCRYPT"));
        QVERIFY(!f.readAll().contains("RE2_AID"));
        // Neither run names a pass phrase, so read -o and decrypt have to settle on the same
        // default for this to work.
        r = Tool({QStringLiteral("decrypt"), file}, false);
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QStringLiteral("RE2_AID=F51234")));
    }

    // A list value the tool has no item for comes out as -1; stderr names it.
    void readNamesValuesItDoesNotKnow()
    {
        // Differs from the entry used elsewhere in its last byte alone, 07 instead of 01, which is
        // the DataFmt value. The read still ends with 0, because the unknown value is reported and
        // does not stop the command.
        FSim->Board().SetEntry(3, Bytes("0101F51234010A00020202001007"));
        const TZorCfgRun r = Tool({QStringLiteral("read")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QStringLiteral("RE3_DataFmt=-1")));
        QVERIFY2(r.err.contains(QStringLiteral("read entry 3, DataFmt: 07 is a value this tool does not know")),
                 qPrintable(r.err));
    }

    void readBelowRecommendedSendsNothing()
    {
        FSim->Board().SetVersionText(QStringLiteral("ZOR128"));
        const TZorCfgRun r = Tool({QStringLiteral("read")});
        QCOMPARE(r.code, 3);
        // The version check comes before everything else: after the QVE answer the tool stops, so
        // neither QHA nor an entry query may follow.
        QCOMPARE(FSim->Board().CommandsSeen(), QList<QByteArray>{"QVE"});
    }

    // zorcfg reads the window's settings file with the same rules: names in any case, values as written.
    void settingsFileReadAsWritten()
    {
        const QString folder = FHome.filePath(QStringLiteral(".config/ORVEX/ZORConfig"));
        QVERIFY(QDir().mkpath(folder));
        // Each part tests a reading rule: a comment line, CR LF line ends, a lower-case section
        // and key, an upper-case key, and a value with a comma. QSettings would split an unquoted
        // comma value into a list, so a tool reading the file that way would end up with a
        // different pass phrase.
        const QByteArray settings = "; bench\r\n[formmain]\r\ncomport = " + FSim->SlavePath().toUtf8() +
                                    "\r\nCONFIGPASSPHRASE=Wk9x,TmRyUGVs\r\n";
        QFile ini(folder + QStringLiteral("/ZORConfig.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly) && ini.write(settings) == settings.size());
        ini.close();

        QCOMPARE(Tool({QStringLiteral("info")}, false).code, 0); // the port comes from the file
        const QString plain = WriteFile(QStringLiteral("s.ini"), "[FormMain]\r\nRE1_AID=ABCDEF\r\n");
        const QString sealed = FHome.filePath(QStringLiteral("s.zcf"));
        QCOMPARE(Tool({QStringLiteral("encrypt"), plain, sealed}, false).code, 0);
        QStringList lines;
        QString error;
        // Decrypts in this process with the full text of the pass phrase, comma included. Success
        // shows that encrypt took it from the settings file whole, since the command line gave
        // none.
        QVERIFY2(ReadConfigLines(sealed, QStringLiteral("Wk9x,TmRyUGVs"), lines, error), qPrintable(error));
        QVERIFY2(lines.contains(QStringLiteral("RE1_AID=ABCDEF")), qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // Byte for byte as before: running the tool must not rewrite the settings file, change the
        // case of its names or drop its comment line.
        QCOMPARE(ini.readAll(), settings);
        // The home is shared by all tests. Left in place, this file would give later ones a
        // foreign pass phrase and the port of a board that is gone.
        QVERIFY(QFile::remove(ini.fileName()));
    }

    void writeSendsTheFileToTheBoard()
    {
        // The content is plain ini although the name ends in .zcf, so the tool must judge a file
        // by what it holds and not by its suffix.
        const QString file = WriteFile(QStringLiteral("plain.zcf"), Entry1File());
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("Write settings successful\n"));
        QVERIFY(FSim->Board().CommandsSeen().contains("SRE010101F51234010A00020202001001"));
        QCOMPARE(FSim->Board().Entry(1), Bytes("0101F51234010A00020202001001"));
        // An entry that the file leaves disabled reads back as 14 zero bytes.
        QCOMPARE(FSim->Board().Entry(3), QByteArray(14, '\0'));
    }

    // diff reads the board and prints one line per differing field; it never writes.
    void diffLinesAndExitCodes_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("silentOn");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("lines");
        QTest::newRow("equal") << Entry1File() << QByteArray() << 0 << "";
        // replace() is case-sensitive, so the file holds the ID in lower case while the output
        // shows upper case. The "equal" row therefore also proves that letter case makes no
        // difference in the comparison.
        QTest::newRow("one field") << Entry1File().replace("f51234", "000001") << QByteArray() << 5
                                   << "RE1_AID: board F51234, file 000001\n";
        // One change in each of the three entries, so the expected text also fixes the order of
        // the lines: by entry number. DataFmt=1 occurs in entry 1 only, which is why that
        // replacement needs no RE1_ prefix.
        QTest::newRow("every entry") << Entry1File()
                                            .replace("DataFmt=1", "DataFmt=0")
                                            .replace("RE2_Length=0", "RE2_Length=255")
                                            .replace("RE3_Enable=0", "RE3_Enable=1")
                                     << QByteArray() << 5
                                     << "RE1_DataFmt: board 1, file 0\nRE2_Length: board 0, file 255\n"
                                        "RE3_Enable: board 0, file 1\n";
        // Entry 1 has been read by the time QRE02 goes unanswered, yet stdout must be empty: a
        // partial comparison is never printed as if it were a result.
        QTest::newRow("time-out") << Entry1File() << QByteArray("QRE02") << 2 << "";
        // The key is known, but it stands under no section header, so the file is refused with 1.
        QTest::newRow("not a configuration file") << QByteArray("RE1_AID=000001\r\n") << QByteArray() << 1 << "";
    }
    void diffLinesAndExitCodes()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, silentOn);
        QFETCH(int, code);
        QFETCH(QString, lines);
        FSim->Board().SetEntry(1, Bytes("0101F51234010A00020202001001"));
        if (!silentOn.isEmpty()) {
            const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, silentOn);
            FSim->Board().AddLineFault(fault);
        }
        const TZorCfgRun r = Tool({QStringLiteral("diff"), WriteFile(QStringLiteral("diff.ini"), file)});
        QVERIFY2(r.code == code, qPrintable(r.err));
        QCOMPARE(r.out, lines);
        // Code 5 is a result, not an error, so it owes no message on stderr. The other codes above
        // 0 do.
        if (code != 0 && code != 5)
            QVERIFY(!r.err.isEmpty());
        // Holds for every row, the failing ones included.
        QVERIFY(!SentAny(FSim->Board().CommandsSeen(), "SRE"));
    }

    // What the board held is saved, encrypted, before the first entry line goes out.
    void writeBacksUpTheBoardFirst()
    {
        FSim->Board().SetEntry(2, Bytes("0101F51234010A00020202001001"));
        // The tool's own printout of the board is the reference that both decrypted backups are
        // compared with further down.
        const TZorCfgRun before = Tool({QStringLiteral("read")});
        QCOMPARE(before.code, 0);
        const QString mine = FHome.filePath(QStringLiteral("mine"));
        const QString file = WriteFile(QStringLiteral("w.ini"), Entry1File());
        // Two rounds of the same write: one into the default folder, one into a folder named with
        // --backup. The second folder does not exist beforehand, so the tool has to create it.
        for (const QString& folder : {DefaultBackupFolder(), mine}) {
            const QStringList choice = folder == mine ? QStringList{QStringLiteral("--backup"), mine} : QStringList{};
            const QStringList old = Backups(folder);
            const TZorCfgRun r = Tool(QStringList{QStringLiteral("write"), file} + choice);
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QCOMPARE(r.out, QStringLiteral("Write settings successful\n"));
            const QStringList now = Backups(folder);
            // Exactly one new file per write. Counting against the earlier content keeps the check
            // right when other tests have left backups in the default folder.
            QCOMPARE(now.size(), old.size() + 1);
            const QString backup = QDir(folder).filePath(now.last());
            QVERIFY2(backup.endsWith(QStringLiteral("_ZOR129.zcf")), qPrintable(backup));
            // The user learns from stderr where the backup went; stdout stays reserved for the
            // result line checked above.
            QVERIFY2(r.err.contains(backup), qPrintable(r.err));
            QFile f(backup);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(!f.readAll().contains("F51234"));
            const TZorCfgRun plain = Tool({QStringLiteral("decrypt"), backup}, false);
            QCOMPARE(plain.code, 0);
            // (A saved file ends with an empty line.)
            QCOMPARE(plain.out.trimmed().split(QLatin1Char('\n')), before.out.trimmed().split(QLatin1Char('\n')));
            // Reads, then writes.
            const QList<QByteArray> seen = FSim->Board().CommandsSeen();
            // The board's list spans all runs of this test, so only its tail belongs to this
            // write: five queries for the backup, then three SRE lines, eight in all. Starting
            // eight from the end and taking five gives the queries.
            QCOMPARE(seen.mid(seen.size() - 8, 5), (QList<QByteArray>{"QVE", "QHA", "QRE01", "QRE02", "QRE03"}));
            QVERIFY(seen.last().startsWith("SRE03"));
            QCOMPARE(FSim->Board().Entry(1), Bytes("0101F51234010A00020202001001"));
            // Entry 2 held data before and the file has it disabled, so the write clears it. From
            // here on its old value exists in the backup alone.
            QCOMPARE(FSim->Board().Entry(2), QByteArray(14, '\0'));
            // The board as it was before, for the second round.
            FSim->Board().SetEntry(1, QByteArray(14, '\0'));
            // Without this the second backup would show an empty entry 2 and no longer match the
            // first printout.
            FSim->Board().SetEntry(2, Bytes("0101F51234010A00020202001001"));
        }
    }

    // BackupCount of the settings: how many backups are kept, 0 for none.
    void writeKeepsBackupCountBackups()
    {
        const QString file = WriteFile(QStringLiteral("k.ini"), Entry1File());
        // Starts from no backups at all, so that the count after the three writes comes from these
        // writes only.
        QDir(DefaultBackupFolder()).removeRecursively();
        {
            // The inner scope matters: QSettings writes its file when it is destroyed, at the
            // latest, and the tool reads that file in another process right afterwards.
            QSettings settings(SettingsFilePath(true), QSettings::IniFormat);
            settings.setValue(QStringLiteral("FormMain/BackupCount"), 2);
        }
        // With a limit of 2, the third write has to remove the first backup: 1, 2, then 3 cut back
        // to 2.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(Tool({QStringLiteral("write"), file}).code, 0);
        const QStringList kept = Backups(DefaultBackupFolder());
        QCOMPARE(kept.size(), 2);
        {
            QSettings settings(SettingsFilePath(true), QSettings::IniFormat);
            settings.setValue(QStringLiteral("FormMain/BackupCount"), 0);
        }
        // Marks where the next run starts in the board's command list, because the three earlier
        // writes did send QRE for their backups.
        const qsizetype sent = FSim->Board().CommandsSeen().size();
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        // Removed ahead of the checks, since a failing QCOMPARE returns at once and would leave
        // later tests with backups switched off.
        QFile::remove(SettingsFilePath(true));
        QCOMPARE(r.code, 0);
        // A count of 0 means that no backup is made. It does not mean that the existing ones are
        // pruned: the same two files are still there.
        QCOMPARE(Backups(DefaultBackupFolder()), kept);
        QVERIFY(!SentAny(FSim->Board().CommandsSeen().mid(sent), "QRE"));
    }

    // Without a backup nothing is written, unless the user asks for that.
    void writeWhenTheBackupReadFails_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::newRow("backup") << QStringList{} << 2;
        QTest::newRow("--no-backup") << QStringList{QStringLiteral("--no-backup")} << 0;
    }
    void writeWhenTheBackupReadFails()
    {
        QFETCH(QStringList, options);
        QFETCH(int, code);
        // The prefix QRE covers all three entry queries, while the version query and the SRE lines
        // are still answered. The backup is thus the only step that can fail.
        const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, "QRE");
        FSim->Board().AddLineFault(fault);
        const QString file = WriteFile(QStringLiteral("f.ini"), Entry1File());
        const QStringList old = Backups(DefaultBackupFolder());
        const TZorCfgRun r = Tool(QStringList{QStringLiteral("write"), file} + options);
        QVERIFY2(r.code == code, qPrintable(r.err));
        QCOMPARE(Backups(DefaultBackupFolder()), old);
        const QList<QByteArray> seen = FSim->Board().CommandsSeen();
        // The two rows are opposites. With a backup the tool queries, gets no answer and writes
        // nothing; with --no-backup it never queries, so the fault is not met and the write goes
        // through.
        QCOMPARE(SentAny(seen, "SRE"), code == 0);
        QCOMPARE(SentAny(seen, "QRE"), code != 0);
        QCOMPARE(FSim->Board().Entry(1) == Bytes("0101F51234010A00020202001001"), code == 0);
        if (code != 0)
            QVERIFY2(r.err.contains(QStringLiteral("backup")) && r.out.isEmpty(), qPrintable(r.err));
    }

    void writeRefusesOutOfRangeBeforeSending()
    {
        // 256 is outside the range accepted for an offset. SiteIni changes the named keys only, so
        // nothing else in the file gives a reason to refuse it.
        const QString file = WriteFile(QStringLiteral("range.ini"), SiteIni({{"RE2_Offset", "256"}}));
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("read entry 2")), qPrintable(r.err));
        // Not even QVE went out: the file is checked in full before the board is spoken to.
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
    }

    // A text that is no number would go as 0: refused like an out-of-range value, naming the text.
    void writeRefusesTextThatIsNoNumber()
    {
        // The offset 16 of entry 1 is acceptable, so the check must go past it and stop at the ID
        // of entry 3. The message quotes the rejected text, which lets the user find it in the
        // file.
        const QString file = WriteFile(QStringLiteral("text.ini"), SiteIni({{"RE1_Offset", "16"}, {"RE3_AID", "XYZ123"}}));
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("read entry 3, Application ID (hex) \"XYZ123\" is not a hexadecimal "
                                               "number; nothing was sent")),
                 qPrintable(r.err));
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
    }

    void writeStopsAtTheFirstTimeout()
    {
        // SRE01 is confirmed and SRE02 is not, so the board is left partly written. That is why
        // the message has to say how far the write came: entry 1 of 3.
        const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, "SRE02");
        FSim->Board().AddLineFault(fault);
        const QString file = WriteFile(QStringLiteral("t.ini"), SiteIni({{"RE1_Enable", "1"}}));
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("SRE02")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("the board confirmed entry 1 of 3")), qPrintable(r.err));
        const QList<QByteArray> seen = FSim->Board().CommandsSeen();
        // The last command is still the unanswered one. SRE03 must not follow, because the tool
        // cannot know what state the board is in.
        QVERIFY(!seen.isEmpty() && seen.last().startsWith("SRE02"));
    }

    // An answer that is not in its documented form is named with its text, never taken as a value.
    void unreadableAnswerIsNamed()
    {
        // The board answers, but with markup inside the reply, so this is a parsing failure and no
        // time-out. It ends with 2 all the same, like a board that stays silent.
        TSimLineFault fault = LineFault(TSimLineFault::Garble, "QRE02");
        fault.garble = TSimLineFault::Markup;
        FSim->Board().AddLineFault(fault);
        const TZorCfgRun r = Tool({QStringLiteral("read")});
        QCOMPARE(r.code, 2);
        // The 28 zeros are the 14 zero bytes of an empty entry at two hex digits each. The reply
        // is quoted whole, markup included, so the user sees what really arrived.
        QVERIFY2(r.err.contains(QStringLiteral("read entry 2: the board's answer could not be read: QRE<b>02") +
                                QString(28, QLatin1Char('0')) + QStringLiteral("</b>")),
                 qPrintable(r.err));
        // Entry 1 was read correctly before this, but an incomplete configuration is not printed.
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    }

    void badInputFilesExitOne_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("write missing file") << QStringList{"write", "/nonexistent/x.zcf"};
        QTest::newRow("decrypt missing file") << QStringList{"decrypt", "/nonexistent/x.zcf"};
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
        QTest::newRow("hexinfo missing file") << QStringList{"hexinfo", "/nonexistent/x.hex"};
    }
    void badInputFilesExitOne()
    {
        QFETCH(QStringList, args);
        // No port is given, so the error has to come from the arguments or the file and not from a
        // search for a board.
        const TZorCfgRun r = Tool(args, false);
        QCOMPARE(r.code, 1);
        QVERIFY(!r.err.isEmpty());
    }

    // Each command's help comes from what the command declares: its synopsis, arguments and options.
    void everyCommandExplainsItself_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("listed"); // an argument or option its help must show
        QTest::newRow("ports") << "ports" << "-h, --help";
        QTest::newRow("info") << "info" << "-h, --help";
        QTest::newRow("read") << "read" << "-o FILE";
        QTest::newRow("diff") << "diff" << "FILE";
        QTest::newRow("write") << "write" << "--no-backup";
        QTest::newRow("send") << "send" << "--timeout MS";
        QTest::newRow("flash") << "flash" << "--on-failure retry|ignore|cancel";
        QTest::newRow("provision") << "provision" << "--jobs N";
        QTest::newRow("encrypt") << "encrypt" << "OUT";
        QTest::newRow("decrypt") << "decrypt" << "IN";
        QTest::newRow("hexinfo") << "hexinfo" << "--dump";
    }
    void everyCommandExplainsItself()
    {
        QFETCH(QString, command);
        QFETCH(QString, listed);
        // Both spellings are tried after the command name, where they ask for that command's help
        // and not for the general one.
        for (const char* help : {"--help", "-h"}) {
            const TZorCfgRun r = Tool({command, QLatin1String(help)}, false);
            QCOMPARE(r.code, 0);
            QVERIFY2(r.out.startsWith(QStringLiteral("Usage: zorcfg [OPTIONS] ") + command), qPrintable(r.out));
            // The line break and two spaces anchor the text to the start of an indented list line,
            // so a mention inside a sentence does not count.
            QVERIFY2(r.out.contains(QStringLiteral("\n  ") + listed), qPrintable(r.out));
        }
        // The general help lists it, and the exit codes.
        const TZorCfgRun r = Tool({QStringLiteral("--help")}, false);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("\n  ") + command), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\n  5  the board and the file differ")), qPrintable(r.out));
    }

    // A value is the argument after its option whatever it looks like, or follows "="; what is no
    // declared option is refused before anything is sent.
    void optionsAreParsedAsDeclared_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing value") << QStringList{"send", "QVE", "--wait"} << "missing value after '--wait'";
        // The value -5 looks like an option. The expected message complains about the number,
        // which shows that it was taken as the value of --timeout.
        QTest::newRow("value with a dash") << QStringList{"send", "QVE", "--timeout", "-5"}
                                           << "--timeout needs a positive number";
        QTest::newRow("unknown short option") << QStringList{"read", "-x"} << "read: unknown option \"-x\"";
        QTest::newRow("unknown global option") << QStringList{"--bogus", "info"} << "unknown option \"--bogus\"";
        QTest::newRow("switch with a value") << QStringList{"write", "f.ini", "--no-backup=1"} << "--no-backup";
        // After "--" everything is a plain argument. QVE is the one line that send takes, so
        // --wait becomes a surplus argument instead of an option.
        QTest::newRow("after --") << QStringList{"send", "--", "QVE", "--wait", "QVE"}
                                  << "send: unexpected argument \"--wait\"";
    }
    void optionsAreParsedAsDeclared()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The port is passed on purpose: with a reachable board, an empty command list really
        // proves that the refusal came before any sending.
        const TZorCfgRun r = Tool(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
    }

    void encryptThenDecryptWithPassphrase()
    {
        const QString plain = WriteFile(QStringLiteral("p.ini"), "[FormMain]\r\nRE3_AID=ABCDEF\r\n\r\n[Other]\r\nx=1\r\n");
        const QString enc = FHome.filePath(QStringLiteral("p.zcf"));
        // Given ahead of the command name, as a global option, and the same for both directions.
        const QStringList pass{QStringLiteral("--passphrase"), QStringLiteral("c2VjcmV0")};
        QCOMPARE(Tool(pass + QStringList{QStringLiteral("encrypt"), plain, enc}, false).code, 0);
        TZorCfgRun r = Tool(pass + QStringList{QStringLiteral("decrypt"), enc}, false);
        QCOMPARE(r.code, 0);
        // The input has CR LF line ends and the printout has plain line feeds. The blank line and
        // the section the tool has no use for must survive the round trip.
        QCOMPARE(r.out, QStringLiteral("[FormMain]\nRE3_AID=ABCDEF\n\n[Other]\nx=1\n"));
        // Under the default pass phrase the same file decrypts to noise, never to the keys.
        r = Tool({QStringLiteral("decrypt"), enc}, false);
        QVERIFY(!r.out.contains(QStringLiteral("RE3_AID")));
    }

    void sendWaitsForItsPrefix()
    {
        // The answer is printed with its prefix. The next call gives the same value in the "="
        // form and must behave alike.
        TZorCfgRun r = Tool({QStringLiteral("send"), QStringLiteral("QVE"), QStringLiteral("--wait"), QStringLiteral("QVE")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("QVEZOR129\n"));
        r = Tool({QStringLiteral("send"), QStringLiteral("QVE"), QStringLiteral("--wait=QVE")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("QVEZOR129\n"));
        // No reply starts with XYZ, so the QVE answer must not satisfy the wait. The short
        // time-out of 300 ms keeps the test from sitting through the default one.
        r = Tool({QStringLiteral("send"), QStringLiteral("QVE"), QStringLiteral("--wait"), QStringLiteral("XYZ"),
                  QStringLiteral("--timeout"), QStringLiteral("300")});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(QStringLiteral("No response XYZ")));
    }

    void hexinfoDescribesTheBuiltInImage()
    {
        TZorCfgRun r = Tool({QStringLiteral("hexinfo"), QStringLiteral("--builtin")}, false);
        QCOMPARE(r.code, 0);
        // These numbers belong to the image built into the tool and have to change together with
        // it. The 140 pages appear again in flashBuiltInImage.
        QCOMPARE(r.out, QStringLiteral("records: 283\ndata records: 280\ntag: ZOR129\nversion: v1.29\nsectors: 1-9\n"
                                       "pages: 140\n"));
        // The checksum field holds XX, which is no hex number, so the whole file is refused with
        // its path in the message.
        const QString bad = WriteFile(QStringLiteral("bad.hex"), ":10010000214601360121470136007EFE09D21901XX\r\n");
        r = Tool({QStringLiteral("hexinfo"), bad}, false);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err.trimmed(), QStringLiteral("zorcfg: Invalid file format (%1)").arg(bad));
        // A minimal image with correct checksums. The bytes 5A4F5231 at address 10D0 are the ASCII
        // text ZOR1, the start of the tag. The record for address 1000 comes second on purpose:
        // the dump has to keep the file's order and not sort by address.
        const QString small = WriteFile(QStringLiteral("small.hex"),
                                        ":0410D0005A4F5231F0\r\n:02100000ABCD76\r\n:00000001FF\r\n");
        r = Tool({QStringLiteral("hexinfo"), small, QStringLiteral("--dump")}, false);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.endsWith(QStringLiteral("000010D0 5A4F5231\n00001000 ABCD\n")), qPrintable(r.out));
    }

    // An image for another board names its own tag, and nothing reaches the board.
    void flashRefusesAnotherBoardsImage()
    {
        // A well-formed file: the bytes 41 42 43 39 at 10D0 spell ABC9 and the checksum 1D is
        // right. The tag is thus the only reason left to refuse it.
        const QString other = WriteFile(QStringLiteral("other.hex"), ":0410D000414243391D\r\n:00000001FF\r\n");
        const TZorCfgRun r = Tool({QStringLiteral("flash"), other});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("(tag \"ABC9\"); nothing was sent")), qPrintable(r.err));
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
    }

    void flashBuiltInImage()
    {
        // Firmware below the recommended version makes read stop with 3, but it must not stop
        // flash, which is the way to get out of that state. The v1.29 printed at the end shows the
        // version after the download.
        FSim->Board().SetVersionText(QStringLiteral("ZOR128"));
        const TZorCfgRun r = Tool({QStringLiteral("flash"), QStringLiteral("--builtin")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("Download successfully completed\nZOR v1.29\n"));
        QVERIFY(r.err.contains(QStringLiteral("100%")));
        // The steps in order, the pages once.
        const QStringList steps{"Entering the boot loader\n", "Erasing\n", "Writing 140 pages\n", "1%\n",
                                "Leaving the boot loader\n",  "100%\n"};
        qsizetype at = 0;
        for (const QString& step : steps) {
            // Each search starts where the previous step was found, so a step that appears only
            // earlier gives -1 and fails, just like one that is missing.
            at = r.err.indexOf(step, at);
            QVERIFY2(at >= 0, qPrintable(step + QStringLiteral(" missing or out of order in:\n") + r.err));
        }
        // Looks into the simulated flash memory itself: the tag address must hold the new tag,
        // whatever the tool reported.
        QCOMPARE(FSim->Board().FlashBytes(0x10D0, 6), QByteArray("ZOR129"));
    }

    void flashFailurePolicies_data()
    {
        QTest::addColumn<QStringList>("policy");
        QTest::addColumn<int>("code");
        // With no option the tool tries again first. The fault is permanent, so retrying cannot
        // help and the outcome is the same as with cancel.
        QTest::newRow("default retries then cancels") << QStringList{} << 2;
        QTest::newRow("cancel") << QStringList{"--on-failure", "cancel"} << 2;
        // Skipped frames leave the firmware incomplete: never a success.
        QTest::newRow("ignore") << QStringList{"--on-failure", "ignore"} << 2;
    }
    void flashFailurePolicies()
    {
        QFETCH(QStringList, policy);
        QFETCH(int, code);
        // Every page-data frame from the fifth on goes unanswered.
        const TSimFrameFault fault = FrameFault(TSimFrameFault::MissingAck, 0xE4, 5, true);
        FSim->Board().AddFrameFault(fault);
        const TZorCfgRun r = Tool(QStringList{QStringLiteral("flash"), QStringLiteral("--builtin")} + policy);
        QCOMPARE(r.code, code);
        QVERIFY2(!r.out.contains(QStringLiteral("successfully")), qPrintable(r.out));
        // The warning has to say that the board is unusable until the next download, because the
        // old firmware is gone and the new one is not complete.
        if (code != 0)
            QVERIFY2(r.err.contains(QStringLiteral("firmware download")) &&
                         r.err.contains(QStringLiteral("the board's firmware is now incomplete and must be downloaded "
                                                       "again before the board is used")),
                     qPrintable(r.err));
    }

    // An image the boot loader could not erase is refused before the board is touched.
    void flashRefusesImageBeyondTheEraseFrame()
    {
        // The first record carries a ZOR tag, so the tag check passes. The second is an extended
        // linear address record with upper half 0100, which moves the four data bytes after it to
        // address 01000000, far beyond what the erase frame can name.
        const QString far =
            WriteFile(QStringLiteral("far.hex"), ":0410D0005A4F5231F0\r\n:020000040100F9\r\n:0400000001020304F2\r\n"
                                                 ":00000001FF\r\n");
        const TZorCfgRun r = Tool({QStringLiteral("flash"), far});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("sector 533")), qPrintable(r.err));
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
        // Text commands and boot loader frames are recorded in separate lists, so both must be
        // empty to show that the board was left alone.
        QVERIFY(FSim->Board().FramesSeen().isEmpty());
        // hexinfo describes it, and names the problem.
        const TZorCfgRun info = Tool({QStringLiteral("hexinfo"), far}, false);
        // Describing the file succeeded, so the code is 0 and the problem goes to stderr only.
        // Flash refuses the same file with 1.
        QCOMPARE(info.code, 0);
        QVERIFY2(info.err.contains(QStringLiteral("sectors up to 255")), qPrintable(info.err));
    }

    void logFileHasTheExchange()
    {
        const QString log = FHome.filePath(QStringLiteral("comm.log"));
        QCOMPARE(Tool({QStringLiteral("--log"), log, QStringLiteral("info")}).code, 0);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // With MultilineOption the anchors match at every line, so the stamped entry may stand
        // anywhere in the log. Milliseconds follow a colon and not a dot, as in 2024-01-02
        // 03:04:05:678 Tx: QVE.
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} Tx: QVE$"),
                                              QRegularExpression::MultilineOption);
        QVERIFY2(stamp.match(text).hasMatch(), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Rx: QVEZOR129")));
    }

    // The log, the configuration files and the dry run's report hold entry values: owner-only, also
    // under umask 000.
    void filesHoldingValuesAreOwnerOnly()
    {
        // With a mask of zero, nothing trims the permissions a program asks for when it creates a
        // file. The restriction then has to come from the tool itself.
        const auto noMask = [] { ::umask(0); };
        const QString log = FHome.filePath(QStringLiteral("private.log"));
        const QString read = FHome.filePath(QStringLiteral("private-read.zcf"));
        const QString sealed = FHome.filePath(QStringLiteral("private-encrypted.zcf"));
        const QString report = FHome.filePath(QStringLiteral("private-report.json"));
        const QString port = FSim->SlavePath();
        const QString plain = WriteFile(QStringLiteral("private.ini"), Entry1File());
        // Three runs that together produce the four files checked below. The provision run takes
        // its port as a plain argument, unlike the others, and writes a report although it is a
        // dry run.
        const QList<QStringList> runs = {
            {QStringLiteral("--port"), port, QStringLiteral("--log"), log, QStringLiteral("read"), QStringLiteral("-o"),
             read},
            {QStringLiteral("encrypt"), plain, sealed},
            {QStringLiteral("provision"), QStringLiteral("--dry-run"), QStringLiteral("--config"), plain,
             QStringLiteral("--report"), report, port},
        };
        for (const QStringList& args : runs) {
            // Calls RunZorCfg directly because Tool() has no way to pass the umask step on.
            const TZorCfgRun r = RunZorCfg(FHome.path(), args, noMask);
            QVERIFY2(r.code == 0, qPrintable(args.join(u' ') + QLatin1Char('\n') + r.err));
        }
        // Clears the owner's read and write bits and requires that nothing is left, so a group,
        // other or execute bit fails. The User flags are masked as well because Qt reports the
        // current user's access beside the owner's.
        for (const QString& file : {log, read, sealed, report})
            QVERIFY2((QFileInfo(file).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                         QFile::WriteUser)) == QFileDevice::Permissions(),
                     qPrintable(file));
    }

    // With JSON progress, a dashboard reads every stderr line as JSON: the board's failure too.
    void jsonProgressCarriesMessagesAsJson()
    {
        // The board never answers the version query, so the run has to fail and there is a message
        // to carry.
        FSim->Board().AddLineFault(LineFault(TSimLineFault::NoAnswer, "QVE"));
        const TZorCfgRun r =
            Tool({QStringLiteral("provision"), QStringLiteral("--dry-run"), QStringLiteral("--config"),
                  WriteFile(QStringLiteral("json.ini"), Entry1File()), QStringLiteral("--progress"),
                  QStringLiteral("json"), FSim->SlavePath()},
                 false);
        QCOMPARE(r.code, 2);
        QStringList errors;
        for (const QString& line : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError parsed{};
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &parsed).object();
            // A line that is valid JSON but no object, such as an array, gives an empty object
            // here and fails too.
            QVERIFY2(parsed.error == QJsonParseError::NoError && !o.isEmpty(), qPrintable(line));
            if (o.contains(QStringLiteral("error")))
                errors << o.value(QStringLiteral("error")).toString();
        }
        QCOMPARE(errors.size(), 1);
        // The message starts with the port path, which tells a reader which board failed when
        // several are provisioned at once.
        QVERIFY2(errors.first().startsWith(FSim->SlavePath() + QStringLiteral(": ")), qPrintable(errors.first()));
    }

    // Pruning removes the tool's own oldest backups only, never the one just written nor a file of the
    // user's, whether its name sorts before or after the backups'.
    void pruningLeavesForeignFiles_data()
    {
        QTest::addColumn<QStringList>("foreign");
        QTest::newRow("before") << QStringList{"01-site.zcf", "0000.zcf"};
        // The last name looks like a backup from the far future but has nothing after its time
        // stamp. It must count as the user's file, and must not push the real backups out either.
        QTest::newRow("after") << QStringList{"zz-site.zcf", "site.zcf", "30001231-000000-000.zcf"};
        QStringList many;
        // Sixty files, site-00 to site-59, against a limit of 2: if foreign files were counted,
        // the tool would see far too many and start deleting.
        for (int i = 0; i < 60; ++i)
            many << QStringLiteral("site-%1.zcf").arg(i, 2, 10, QLatin1Char('0'));
        QTest::newRow("more than the count") << many;
    }
    void pruningLeavesForeignFiles()
    {
        QFETCH(QStringList, foreign);
        const QString folder = FHome.filePath(QStringLiteral("pruned"));
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : foreign)
            QVERIFY(!WriteTestFile(folder, name, "mine").isEmpty());
        // Both accepted name forms, one without and one with a random part. The second is a day
        // newer, so the first is the one that has to go.
        const QStringList ownOld{"20240101-000000-000_ttyUSB0_ZOR129.zcf", "20240102-000000-000-abcdefgh_x_ZOR129.zcf"};
        for (const QString& name : ownOld)
            QVERIFY(!WriteTestFile(folder, name, "old").isEmpty());
        // A name with the random part is the tool's own when the folder's list of backups names it (the
        // tool lists each backup it writes); a user's file of the same form is not listed.
        QVERIFY(!WriteTestFile(folder, QStringLiteral(".zorconfig-backups"), ownOld[1].toLatin1() + '\n').isEmpty());
        {
            QSettings settings(SettingsFilePath(true), QSettings::IniFormat);
            settings.setValue(QStringLiteral("FormMain/BackupCount"), 2);
        }
        // Two old backups and the new one make three of the tool's own against a limit of 2, so
        // exactly one is removed: the backup of 20240101.
        const TZorCfgRun r =
            Tool({QStringLiteral("write"), WriteFile(QStringLiteral("p.ini"), Entry1File()), QStringLiteral("--backup"),
                  folder});
        QFile::remove(SettingsFilePath(true));
        QCOMPARE(r.code, 0);
        // Takes the path from the "Backup: " line on stderr: all that follows the label, cut at
        // the next line break.
        const QString backup = r.err.section(QStringLiteral("Backup: "), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(QFile::exists(backup), qPrintable(r.err));
        // Without QDir::Hidden the dot file with the list of backups is left out, so it does not
        // disturb the comparison below.
        QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
        // removeAll() returns how many it took out, so 1 proves that the file is still there. It
        // also strips the foreign names, which leaves just the tool's own files for the last
        // check.
        for (const QString& name : foreign)
            QVERIFY2(left.removeAll(name) == 1, qPrintable(name));
        // The newest old backup and the new one: two kept.
        QCOMPARE(left, (QStringList{ownOld[1], QFileInfo(backup).fileName()}));
#ifdef Q_OS_UNIX
        // Readable by its owner only.
        QCOMPARE(QFileInfo(backup).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
#endif
    }

    // decrypt shows a configuration file or refuses: never binary noise with success.
    void decryptRefusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QByteArray noise(600, '\0');
        // Looks random but is the same on every run, so a failure can be repeated: the first
        // values are 13, 151 and 38, and all lie between 0 and 250.
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("random bytes") << noise << QStringList{} << "not text";
        QTest::newRow("empty") << QByteArray() << QStringList{} << "empty";
        // The file does have a section, but not FormMain, and that is the one the tool needs.
        QTest::newRow("no section") << QByteArray("[Other]\r\nx=1\r\n") << QStringList{} << "no section";
        // "cut" and "sealed" are not the contents to test. They are keywords that the test
        // function replaces with a really encrypted file, since that can only be made by running
        // the tool.
        QTest::newRow("truncated") << QByteArray("cut") << QStringList{} << "cut short";
        QTest::newRow("another pass phrase") << QByteArray("sealed") << QStringList{"--passphrase", "b3RoZXI="}
                                             << "another pass phrase";
    }
    void decryptRefusesWhatItCannotRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        if (content == "cut" || content == "sealed") {
            const QString plain = WriteFile(QStringLiteral("d.ini"), Entry1File());
            const QString sealed = FHome.filePath(QStringLiteral("d.zcf"));
            QCOMPARE(Tool({QStringLiteral("encrypt"), plain, sealed}, false).code, 0);
            QFile f(sealed);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray whole = f.readAll();
            // Two thirds of the file, so its readable first line survives and the tool still takes
            // it for an encrypted one: 900 bytes would become 600. The sealed row keeps the file
            // whole and differs only in the pass phrase used to open it.
            content = content == "cut" ? whole.left(whole.size() * 2 / 3) : whole;
        }
        const QString path = WriteFile(QStringLiteral("d.bin"), content);
        const TZorCfgRun r = Tool(options + QStringList{QStringLiteral("decrypt"), path}, false);
        QCOMPARE(r.code, 1);
        // Nothing may reach stdout before the refusal, not even the part of a shortened file that
        // could still be decrypted.
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // A plain file lacking read-entry keys would send their fill values: refused, naming them.
    void shortIniRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("write") << "write";
        QTest::newRow("diff") << "diff";
    }
    void shortIniRefused()
    {
        QFETCH(QString, command);
        QByteArray cut = Entry1File();
        // Cuts the text right before RE3_FileMode, so that key and the four after it are missing
        // while everything before them is intact. The message must list exactly these, in the
        // file's order.
        cut.truncate(cut.indexOf("RE3_FileMode"));
        const TZorCfgRun r = Tool({command, WriteFile(QStringLiteral("cut.ini"), cut)});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("RE3_FileMode, RE3_FileNo, RE3_Offset, RE3_Length, RE3_DataFmt")),
                 qPrintable(r.err));
        // Holds for diff as well: the file is judged before the board is asked for anything.
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
    }

    // The log and the report are never written through a link planted at their names.
    void plantedLinksAreNotFollowed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("log") << "log";
        QTest::newRow("report") << "report";
    }
    void plantedLinksAreNotFollowed()
    {
        QFETCH(QString, kind);
        const QString target = WriteFile(QStringLiteral("precious"), "keep me");
        const QString link = FHome.filePath(QStringLiteral("planted-") + kind);
        // QFile::link() fails when the name is already taken, so whatever is there has to go
        // first.
        QFile::remove(link);
        QVERIFY(QFile::link(target, link));
        // The log row goes through a normal info call with the port in front. The report row names
        // the port as an argument of provision, hence withPort = false.
        const TZorCfgRun r = kind == QLatin1String("log")
                                 ? Tool({QStringLiteral("--log"), link, QStringLiteral("info")})
                                 : Tool({QStringLiteral("provision"), QStringLiteral("--report"), link,
                                         FSim->SlavePath()},
                                        false);
        QCOMPARE(r.code, 1);
        // Other refusals end with 1 too, so the text has to mention the link to show that this was
        // the reason.
        QVERIFY2(r.err.contains(QStringLiteral("link")), qPrintable(r.err));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file behind the link must be neither emptied nor extended.
        QCOMPARE(f.readAll(), QByteArray("keep me"));
    }
};

// Creates a QCoreApplication, so no display is needed, while the event loop that serves the
// simulated board is still available. The .moc include after it is required because a class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestZorCfg)
#include "tst_zorcfg.moc"
