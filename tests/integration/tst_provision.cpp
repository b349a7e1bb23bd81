// zorcfg provision end to end: the real executable against simulated boards, each in its own thread
// behind its own pty.

#include "tests/common/USimThread.h"
#include "tests/common/ZorCfgRun.h"

#include <QtTest>
#include <csignal>

namespace {

// A plain configuration file: entry 1 enabled with its own AID, the rest as a fresh board has them.
const QByteArray KSite = "[FormMain]\nRE1_Enable=1\nRE1_AuthMode=1\nRE1_AID=f51234\nRE1_CardKeyNo=1\n"
                         "RE1_SAMKeyNo=10\nRE1_KeyDiv=2\nRE1_FileMode=2\nRE1_FileNo=2\nRE1_Length=16\nRE1_DataFmt=1\n";
const QByteArray KSiteEntry1 = QByteArray::fromHex("0101F51234010A00020202001001");

// The report's rows split into cells (no cell of these tests holds a comma or a quote).
QList<QStringList> Rows(const QString& csv)
{
    QList<QStringList> rows;
    for (const QString& line : csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << line.split(QLatin1Char(','));
    return rows;
}

QByteArray Entry(TSimThread& board, int n)
{
    QByteArray e;
    board.Board([&](TSimBoard& b) { e = b.Entry(n); });
    return e;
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

    QString ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static QStringList Ports(std::vector<std::unique_ptr<TSimThread>>& boards)
    {
        QStringList ports;
        for (auto& b : boards)
            ports << b->SlavePath();
        return ports;
    }

    // n boards running firmware older than the built-in image.
    static std::vector<std::unique_ptr<TSimThread>> OldBoards(int n)
    {
        std::vector<std::unique_ptr<TSimThread>> boards;
        for (int i = 0; i < n; ++i) {
            boards.push_back(std::make_unique<TSimThread>());
            boards.back()->SetVersionText(QStringLiteral("ZOR128"));
        }
        return boards;
    }

private slots:
    void threeBoardsGetFirmwareAndConfiguration()
    {
        auto boards = OldBoards(3);
        const QStringList ports = Ports(boards);
        const QString report = FHome.filePath(QStringLiteral("report.csv"));
        const TZorCfgRun r =
            RunZorCfg(FHome.path(), QStringList{"provision", "--builtin", "--config",
                                                WriteFile(QStringLiteral("site.ini"), KSite), "--report", report} +
                                        ports);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        const QList<QStringList> rows = Rows(ReadFile(report));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].join(QLatin1Char(',')),
                 QStringLiteral("port,start,end,version before,version after,flashed,configuration written,verified,"
                                "backup file,result,message"));
        const QString backups = FHome.filePath(QStringLiteral(".config/ORVEX/ZORConfig/backups/"));
        for (int i = 0; i < 3; ++i) {
            const QStringList& row = rows[i + 1];
            QCOMPARE(row.size(), 11);
            QCOMPARE(row[0], ports[i]);
            QVERIFY2(QDateTime::fromString(row[1], Qt::ISODateWithMs).isValid(), qPrintable(row[1]));
            QVERIFY(QDateTime::fromString(row[1], Qt::ISODateWithMs) <=
                    QDateTime::fromString(row[2], Qt::ISODateWithMs));
            QCOMPARE(row.mid(3, 5), (QStringList{"ZOR128", "ZOR129", "yes", "yes", "yes"}));
            QCOMPARE(row.mid(9), (QStringList{"ok", ""}));
            // The backup is in the test's own settings folder and holds what the board had.
            QVERIFY2(row[8].startsWith(backups) && QFile::exists(row[8]), qPrintable(row[8]));
            QCOMPARE(boards[i]->FlashBytes(0x10D0, 6), QByteArray("ZOR129"));
            QCOMPARE(Entry(*boards[i], 1), KSiteEntry1);
            QCOMPARE(Entry(*boards[i], 3), QByteArray(14, '\0'));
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
        TSimFrameFault fault;
        fault.kind = TSimFrameFault::EKind(kind);
        fault.code = 0xE4;
        fault.index = 10;
        fault.always = true;
        boards[1]->AddFrameFault(fault);
        const QStringList ports = Ports(boards);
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
        QCOMPARE(rows[2].mid(5, 4), (QStringList{"no", "no", "no", ""}));
        QCOMPARE(rows[2][9], QStringLiteral("failed"));
        QVERIFY2(rows[2][10].contains(QStringLiteral("download failed")), qPrintable(rows[2][10]));
        QVERIFY2(r.err.contains(ports[1] + QStringLiteral(": firmware download failed")), qPrintable(r.err));
        QCOMPARE(Entry(*boards[0], 1), KSiteEntry1);
        QCOMPARE(Entry(*boards[2], 1), KSiteEntry1);
        QCOMPARE(Entry(*boards[1], 1), QByteArray(14, '\0'));
    }

    void badInputTouchesNoBoard_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("out of range") << QStringList{"--config", "range.ini"} << "out of range";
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
        WriteFile(QStringLiteral("range.ini"), "[FormMain]\nRE2_Offset=256\n");
        WriteFile(QStringLiteral("nosection.ini"), "[Other]\nRE1_Enable=1\n");
        WriteFile(QStringLiteral("bad.hex"), ":10000000not a record\n");
        auto boards = OldBoards(2);
        QDir::setCurrent(FHome.path());
        const QString report = FHome.filePath(QStringLiteral("never.csv"));
        const TZorCfgRun r =
            RunZorCfg(FHome.path(), QStringList{"provision", "--report", report} + args + Ports(boards));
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

    void interruptStopsEveryBoardAndKeepsTheReport()
    {
        auto boards = OldBoards(2);
        for (auto& b : boards)
            b->Board([](TSimBoard& board) {
                board.SetWireTime(true);
                board.SetLatencyMs(1);
            });
        const QString report = FHome.filePath(QStringLiteral("interrupted.csv"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), FHome.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FHome.filePath(QStringLiteral(".config")));
        p.setProcessEnvironment(env);
        p.start(ZorCfgPath(), QStringList{"provision", "--builtin", "--config",
                                          WriteFile(QStringLiteral("site.ini"), KSite), "--report", report} +
                                  Ports(boards));
        QVERIFY(p.waitForStarted());
        // Both boards in the middle of their download.
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError(), err.count("download\n") == 2), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(boards[0]->FramesSeen().size() > 20 && boards[1]->FramesSeen().size() > 20, 60000);
        ::kill(pid_t(p.processId()), SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        const QList<QStringList> rows = Rows(ReadFile(report));
        QCOMPARE(rows.size(), 3);
        for (int i = 1; i <= 2; ++i)
            QCOMPARE(rows[i].mid(5), (QStringList{"no", "no", "no", "", "failed", "cancelled"}));
        // The download ended as Cancel ends it: the boot loader was left, nothing was written.
        for (auto& b : boards) {
            QCOMPARE(b->FramesSeen().last().at(0), char(0xEA));
            QCOMPARE(Entry(*b, 1), QByteArray(14, '\0'));
        }
    }
};

QTEST_GUILESS_MAIN(TestProvision)
#include "tst_provision.moc"
