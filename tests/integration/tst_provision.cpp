// zorcfg provision end to end: the real executable against simulated boards, each in its own thread
// behind its own pty.

#include "tests/common/ProvisionRig.h"
#include "tests/common/SimFaults.h"

#include <QtTest>
#include <csignal>
#include <unistd.h>

namespace {

// The report's rows split into cells (no cell of these tests holds a comma or a quote).
QList<QStringList> Rows(const QString& csv)
{
    QList<QStringList> rows;
    for (const QString& line : csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << line.split(QLatin1Char(','));
    return rows;
}

} // namespace

class TestProvision : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;

    QString WriteFile(const QString& name, const QByteArray& content)
    {
        return WriteTestFile(FHome.path(), name, content);
    }

    // zorcfg provision started, not awaited, with the test's own settings folder.
    // withoutStderrReader: its stderr is a pipe nobody reads any more (as in "2>&1 | head -1").
    void Start(QProcess& p, const QStringList& args, bool withoutStderrReader = false)
    {
        const auto closeStderrReader = [] {
            int fds[2];
            if (::pipe(fds) == 0) {
                ::dup2(fds[1], STDERR_FILENO);
                ::close(fds[0]);
                ::close(fds[1]);
            }
        };
        StartZorCfg(p, FHome.path(), QStringList{"provision"} + args,
                    withoutStderrReader ? std::function<void()>(closeStderrReader) : std::function<void()>());
    }

    static TSimFrameFault PageFault(TSimFrameFault::EKind kind, int index)
    {
        return FrameFault(kind, 0xE4, index, true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        ShareHomeWithZorCfg(FHome.path());
    }
    void init() { ForgetUnfinishedDownloads(); }

    void threeBoardsGetFirmwareAndConfiguration()
    {
        auto boards = OldBoards(3);
        const QStringList ports = SlavePaths(boards);
        const QString report = FHome.filePath(QStringLiteral("report.csv"));
        const TZorCfgRun r =
            RunZorCfg(FHome.path(), QStringList{"provision", "--builtin", "--config",
                                                WriteFile(QStringLiteral("site.ini"), KSite), "--report", report} +
                                        ports);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        const QList<QStringList> rows = Rows(ReadText(report));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].mid(0, 11).join(QLatin1Char(',')),
                 QStringLiteral("port,start,end,version before,version after,flashed,configuration written,verified,"
                                "backup file,result,message"));
        const QString backups = FHome.filePath(QStringLiteral(".config/ORVEX/ZORConfig/backups/"));
        for (int i = 0; i < 3; ++i) {
            const QStringList& row = rows[i + 1];
            QCOMPARE(row.size(), rows[0].size());
            QCOMPARE(row[0], ports[i]);
            QVERIFY2(QDateTime::fromString(row[1], Qt::ISODateWithMs).isValid(), qPrintable(row[1]));
            QVERIFY(QDateTime::fromString(row[1], Qt::ISODateWithMs) <=
                    QDateTime::fromString(row[2], Qt::ISODateWithMs));
            QCOMPARE(row.mid(3, 5), (QStringList{"ZOR128", "ZOR129", "yes", "yes", "yes"}));
            QCOMPARE(row.mid(9, 2), (QStringList{"ok", ""}));
            // The backup is in the test's own settings folder and holds what the board had.
            QVERIFY2(row[8].startsWith(backups) && QFile::exists(row[8]), qPrintable(row[8]));
            QCOMPARE(boards[i]->FlashBytes(0x10D0, 6), QByteArray("ZOR129"));
            QCOMPARE(boards[i]->Entry(1), KSiteEntry1);
            QCOMPARE(boards[i]->Entry(3), QByteArray(14, '\0'));
        }
    }

    void boardThatStopsAnsweringFailsAlone_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("stops answering") << int(TSimFrameFault::MissingAck);
        QTest::newRow("hangs up") << int(TSimFrameFault::HangUp);
    }
    void boardThatStopsAnsweringFailsAlone()
    {
        QFETCH(int, kind);
        auto boards = OldBoards(3);
        // The second board fails at the tenth page-data frame and every one after it.
        boards[1]->AddFrameFault(PageFault(TSimFrameFault::EKind(kind), 10));
        const QStringList ports = SlavePaths(boards);
        const TZorCfgRun r = RunZorCfg(FHome.path(), QStringList{"provision", "--builtin", "--retries", "1", "--config",
                                                                 WriteFile(QStringLiteral("site.ini"), KSite)} +
                                                         ports);
        QCOMPARE(r.code, 2);
        // Without --report the table goes to stdout.
        const QList<QStringList> rows = Rows(r.out);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[1].mid(5, 3), (QStringList{"yes", "yes", "yes"}));
        QCOMPARE(rows[1][9], QStringLiteral("ok"));
        QCOMPARE(rows[3][9], QStringLiteral("ok"));
        // The erase and nine pages went out: the board's firmware is no longer what it was.
        QCOMPARE(rows[2].mid(5, 4), (QStringList{"incomplete", "no", "no", ""}));
        QCOMPARE(rows[2][9], QStringLiteral("failed"));
        QVERIFY2(rows[2][10].contains(QStringLiteral("download failed")), qPrintable(rows[2][10]));
        // A board that hung up is said to have gone, not to have answered badly.
        if (kind == int(TSimFrameFault::HangUp))
            QVERIFY2(rows[2][10].contains(QStringLiteral("connection lost")), qPrintable(rows[2][10]));
        QVERIFY2(r.err.contains(ports[1] + QStringLiteral(": firmware download failed")), qPrintable(r.err));
        QCOMPARE(boards[0]->Entry(1), KSiteEntry1);
        QCOMPARE(boards[2]->Entry(1), KSiteEntry1);
        QCOMPARE(boards[1]->Entry(1), QByteArray(14, '\0'));
    }

    void badInputTouchesNoBoard_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("out of range") << QStringList{"--config", "range.ini"} << "256 is out of range (0 to 255)";
        // The application ID is hexadecimal in its file and in the message, as in the window's.
        QTest::newRow("application ID out of range")
            << QStringList{"--config", "aid.ini"} << "1000000 is out of range (000000 to FFFFFF)";
        QTest::newRow("no section") << QStringList{"--config", "nosection.ini"} << "holds no section";
        QTest::newRow("missing file") << QStringList{"--config", "/nonexistent/site.ini"} << "no such file";
        QTest::newRow("bad image") << QStringList{"--firmware", "bad.hex"} << "Invalid file format";
        QTest::newRow("both images") << QStringList{"--firmware", "bad.hex", "--builtin"} << "not both";
        QTest::newRow("jobs zero") << QStringList{"--jobs", "0"} << "--jobs";
        QTest::newRow("policy") << QStringList{"--on-failure", "later"} << "--on-failure";
        QTest::newRow("unknown option") << QStringList{"--firmwar", "x"} << "unknown option";
    }
    void badInputTouchesNoBoard()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        WriteFile(QStringLiteral("range.ini"), SiteIni({{"RE2_Offset", "256"}}));
        WriteFile(QStringLiteral("aid.ini"), SiteIni({{"RE3_AID", "1000000"}}));
        WriteFile(QStringLiteral("nosection.ini"), "[Other]\nRE1_Enable=1\n");
        WriteFile(QStringLiteral("bad.hex"), ":10000000not a record\n");
        auto boards = OldBoards(2);
        QDir::setCurrent(FHome.path());
        const QString report = FHome.filePath(QStringLiteral("never.csv"));
        const TZorCfgRun r =
            RunZorCfg(FHome.path(), QStringList{"provision", "--report", report} + args + SlavePaths(boards));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(report));
        for (auto& b : boards) {
            QVERIFY(b->CommandsSeen().isEmpty());
            QVERIFY(b->FramesSeen().isEmpty());
        }
    }

    void portsMustBeGivenOnceEach()
    {
        TSimThread board;
        QCOMPARE(RunZorCfg(FHome.path(), {"provision"}).code, 1);
        const TZorCfgRun r = RunZorCfg(FHome.path(), {"provision", board.SlavePath(), board.SlavePath()});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("given twice")), qPrintable(r.err));
        QVERIFY(board.CommandsSeen().isEmpty());
    }

    // The report keeps every board's row whatever ends the run: Ctrl+C, once or twice, a hang-up, a
    // closed stderr.
    void reportSurvivesTheEndOfTheRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+C") << "int";
        QTest::newRow("SIGHUP") << "hup";
        QTest::newRow("closed stderr") << "stderr";
        QTest::newRow("Ctrl+C twice") << "int twice";
    }
    void reportSurvivesTheEndOfTheRun()
    {
        QFETCH(QString, how);
        auto boards = OldBoards(2, true);
        const QString report = FHome.filePath(QStringLiteral("survives.csv"));
        QProcess p;
        const bool closedStderr = how == QLatin1String("stderr");
        Start(p,
              QStringList{"--builtin", "--config", WriteFile(QStringLiteral("site.ini"), KSite), "--report", report} +
                  SlavePaths(boards),
              closedStderr);
        QVERIFY(p.waitForStarted());
        QByteArray err;
        if (!closedStderr)
            QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError(), err.count("download\n") == 2), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(boards[0]->FramesSeen().size() > 20 && boards[1]->FramesSeen().size() > 20, 60000);
        // The header is there from the start.
        QVERIFY(ReadText(report).startsWith(QStringLiteral("port,start,end,")));
        const auto pid = pid_t(p.processId());
        if (how == QLatin1String("hup")) {
            ::kill(pid, SIGHUP);
        } else if (how == QLatin1String("int")) {
            ::kill(pid, SIGINT);
        } else if (how == QLatin1String("int twice")) {
            // An unanswered leave frame keeps the boards ending for a while: the second Ctrl+C comes meanwhile.
            TSimFrameFault silentLeave;
            silentLeave.code = 0xEA;
            silentLeave.always = true;
            for (auto& b : boards)
                b->AddFrameFault(silentLeave);
            ::kill(pid, SIGINT);
            QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError(), err.contains("Interrupted")), 60000);
            ::kill(pid, SIGINT);
        }
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 120000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QList<QStringList> rows = Rows(ReadText(report));
        QCOMPARE(rows.size(), 3);
        if (how == QLatin1String("stderr")) {
            // Nothing stopped the boards: both were done.
            QCOMPARE(p.exitCode(), 0);
            for (int i = 1; i <= 2; ++i)
                QCOMPARE(rows[i].mid(5, 3), (QStringList{"yes", "yes", "yes"}));
        } else {
            QCOMPARE(p.exitCode(), 2);
            // Pages were written before the cancel: the firmware is incomplete, not untouched.
            for (int i = 1; i <= 2; ++i)
                QCOMPARE(rows[i].mid(5, 6), (QStringList{"incomplete", "no", "no", "", "failed", "cancelled"}));
            // The download ended as Cancel ends it: the boot loader was left, no entry was written.
            for (auto& b : boards) {
                QCOMPARE(b->FramesSeen().last().at(0), char(0xEA));
                QCOMPARE(b->Entry(1), QByteArray(14, '\0'));
            }
        }
    }

    // A board whose download stopped part-way may report the new version; the next run flashes it all the
    // same, whether flash or provision left the mark. A completed download removes the mark. A rerun of
    // the report flashes it also where the mark is not (another login, another host): the report says so.
    void incompleteDownloadIsFlashedAgain_data()
    {
        QTest::addColumn<bool>("byFlash");
        QTest::addColumn<bool>("rerunElsewhere");
        QTest::newRow("flash stopped") << true << false;
        QTest::newRow("provision stopped") << false << false;
        QTest::newRow("provision stopped, its report rerun elsewhere") << false << true;
    }
    void incompleteDownloadIsFlashedAgain()
    {
        QFETCH(bool, byFlash);
        QFETCH(bool, rerunElsewhere);
        TSimThread board;
        board.SetVersionText(QStringLiteral("ZOR128"));
        board.AddFrameFault(PageFault(TSimFrameFault::MissingAck, 60));
        const QString report = FHome.filePath(QStringLiteral("stopped.csv"));
        const TZorCfgRun first =
            byFlash ? RunZorCfg(FHome.path(), {"--port", board.SlavePath(), "flash", "--builtin", "--retries", "0"})
                    : RunZorCfg(FHome.path(), {"provision", "--builtin", "--retries", "0", "--report", report,
                                               board.SlavePath()});
        QCOMPARE(first.code, 2);
        // The tag went out with the first pages: the board reports the image's version.
        QCOMPARE(board.CurrentVersionText(), QStringLiteral("ZOR129"));
        board.Board([](TSimBoard& b) {
            b.ClearFaults();
            b.ClearEvents();
        });

        if (rerunElsewhere) {
            ForgetUnfinishedDownloads();
            const QList<QStringList> earlier = Rows(ReadText(report));
            QCOMPARE(earlier.size(), 2);
            QCOMPARE(earlier[1][5], QStringLiteral("incomplete"));
        }
        TZorCfgRun r = rerunElsewhere ? RunZorCfg(FHome.path(), {"provision", "--rerun-failed", report})
                                      : RunZorCfg(FHome.path(), {"provision", "--builtin", board.SlavePath()});
        QCOMPARE(r.code, 0);
        QList<QStringList> rows = Rows(r.out);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].mid(3, 3), (QStringList{"ZOR129", "ZOR129", "yes"}));
        QVERIFY(!board.FramesSeen().isEmpty());

        r = RunZorCfg(FHome.path(), {"provision", "--builtin", board.SlavePath()});
        QCOMPARE(r.code, 0);
        rows = Rows(r.out);
        QCOMPARE(rows[1][5], QStringLiteral("skipped"));
        // --flash always downloads to a board that looks current.
        r = RunZorCfg(FHome.path(), {"provision", "--builtin", "--flash", "always", board.SlavePath()});
        QCOMPARE(r.code, 0);
        QCOMPARE(Rows(r.out)[1][5], QStringLiteral("yes"));
        QCOMPARE(RunZorCfg(FHome.path(), {"provision", "--builtin", "--flash", "never", board.SlavePath()}).code, 1);
    }

    // Frames skipped under --on-failure ignore leave the firmware incomplete: never "ok".
    void ignoredFramesMakeTheDownloadIncomplete()
    {
        TSimThread board;
        board.SetVersionText(QStringLiteral("ZOR128"));
        board.AddFrameFault(PageFault(TSimFrameFault::MissingAck, 20));
        TZorCfgRun r = RunZorCfg(FHome.path(), {"--port", board.SlavePath(), "flash", "--builtin", "--on-failure",
                                                "ignore"});
        QCOMPARE(r.code, 2);
        QVERIFY2(!r.out.contains(QStringLiteral("successfully")), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("firmware download incomplete")), qPrintable(r.err));

        r = RunZorCfg(FHome.path(), {"provision", "--builtin", "--on-failure", "ignore", board.SlavePath()});
        QCOMPARE(r.code, 2);
        const QList<QStringList> rows = Rows(r.out);
        QCOMPARE(rows[1][5], QStringLiteral("incomplete"));
        QCOMPARE(rows[1][9], QStringLiteral("failed"));
    }

    // A write that stops after entry 1 says so in the report.
    void partialWriteIsReported()
    {
        TSimThread board;
        const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, "SRE02");
        board.Board([&](TSimBoard& b) { b.AddLineFault(fault); });
        const TZorCfgRun r = RunZorCfg(
            FHome.path(), {"provision", "--config", WriteFile(QStringLiteral("site.ini"), KSite), board.SlavePath()});
        QCOMPARE(r.code, 2);
        const QList<QStringList> rows = Rows(r.out);
        QCOMPARE(rows[1].mid(6, 2), (QStringList{"entry 1 of 3", "no"}));
        QCOMPARE(rows[1][9], QStringLiteral("failed"));
    }

    // Backups of a run go into a folder of that run, private, and stay there: the report names files
    // that exist, however many runs follow.
    void eachRunKeepsItsBackups()
    {
        QVERIFY(QDir().mkpath(FHome.filePath(QStringLiteral(".config/ORVEX/ZORConfig"))));
        WriteTestFile(FHome.filePath(QStringLiteral(".config/ORVEX/ZORConfig")), QStringLiteral("ZORConfig.ini"),
                      "[FormMain]\r\nBackupCount=1\r\n");
        auto boards = OldBoards(2);
        for (auto& b : boards)
            b->SetVersionText(QStringLiteral("ZOR129"));
        const QString site = WriteFile(QStringLiteral("site.ini"), KSite);
        QStringList named;
        for (int run = 0; run < 2; ++run) {
            const TZorCfgRun r = RunZorCfg(FHome.path(), QStringList{"provision", "--config", site} + SlavePaths(boards));
            QVERIFY2(r.code == 0, qPrintable(r.err));
            for (const QStringList& row : Rows(r.out).mid(1))
                named << row[8];
        }
        QCOMPARE(named.size(), 4);
        for (const QString& path : named) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
        }
        QVERIFY(QFileInfo(named[0]).absolutePath() != QFileInfo(named[2]).absolutePath());
        const QFileInfo folder(QFileInfo(named[0]).absolutePath());
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        QVERIFY(QFile::remove(FHome.filePath(QStringLiteral(".config/ORVEX/ZORConfig/ZORConfig.ini"))));
    }

    // Inputs that would make a board fail or be worked on twice are refused before any port is opened.
    void refusedBeforeAnyPortOpens_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("short INI") << "short" << "RE2_Enable";
        QTest::newRow("link and its target") << "link" << "given twice";
        QTest::newRow("image past sector 255") << "far" << "sectors up to 255";
    }
    void refusedBeforeAnyPortOpens()
    {
        QFETCH(QString, what);
        QFETCH(QString, message);
        TSimThread board;
        QStringList args;
        if (what == QLatin1String("short")) {
            args << "--config" << WriteFile(QStringLiteral("short.ini"), "[FormMain]\nRE1_Enable=1\n")
                 << board.SlavePath();
        } else if (what == QLatin1String("link")) {
            const QString link = FHome.filePath(QStringLiteral("board-link"));
            QFile::remove(link);
            QVERIFY(QFile::link(board.SlavePath(), link));
            args << link << board.SlavePath();
        } else {
            // The board's tag, then a record far beyond what an erase frame can name.
            QStringList lines{":0610D0005A4F5231323983", ":020000040100F9", ":0400000001020304F2", ":00000001FF"};
            args << "--firmware" << WriteFile(QStringLiteral("ZOR_far.hex"), lines.join(QStringLiteral("\r\n")).toLatin1())
                 << board.SlavePath();
        }
        const TZorCfgRun r = RunZorCfg(FHome.path(), QStringList{"provision"} + args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(board.CommandsSeen().isEmpty());
        QVERIFY(board.FramesSeen().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProvision)
#include "tst_provision.moc"
