// zorcfg provision as a production line uses it: the JSON report with what each board got from what, one
// log per board, a dry run, running the failures again, and a station where boards come and go. The real
// executable against simulated boards, each in its own thread behind its own pty.

#include "firmware/UHexRecord.h"
#include "provision/UProvisionReport.h"
#include "tests/common/ProvisionRig.h"
#include "tests/common/SimFaults.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>
#include <csignal>

namespace {

QString Sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The report at path as JSON; a null object when it is not one valid document.
QJsonObject JsonReport(const QString& path)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(ReadBytes(path), &error);
    return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject();
}

QJsonArray RowsOf(const QString& path)
{
    return JsonReport(path).value(QStringLiteral("rows")).toArray();
}

// The rows whose port is port.
QList<QJsonObject> RowsFor(const QJsonArray& rows, const QString& port)
{
    QList<QJsonObject> found;
    for (const QJsonValue& v : rows)
        if (v.toObject().value(QStringLiteral("port")).toString() == port)
            found << v.toObject();
    return found;
}

// Commands the board saw that change something on it: anything but a query.
QList<QByteArray> Writes(TSimThread& board)
{
    QList<QByteArray> writes;
    for (const QByteArray& c : board.CommandsSeen())
        if (!c.startsWith('Q'))
            writes << c;
    return writes;
}

} // namespace

class TestProvisionStation : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;

    QString WriteFile(const QString& name, const QByteArray& content)
    {
        return WriteTestFile(FHome.path(), name, content);
    }

    // The built-in image as a file of its own.
    QString ImageFile()
    {
        return WriteFile(QStringLiteral("image.hex"),
                         ReadBytes(FirmwareResourcePath(QStringLiteral("FIRMWARE_ZOR100"))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        ShareHomeWithZorCfg(FHome.path());
    }
    void init() { ForgetUnfinishedDownloads(); }

    // Every row says what went onto the board, from which files (their SHA-256 as they are), with which
    // tool, where and by whom; each board's exchange is in a log of its own, which the row names.
    void reportTracesEveryBoard()
    {
        auto boards = OldBoards(2);
        const QStringList ports = SlavePaths(boards);
        const QString image = ImageFile();
        const QString site = WriteFile(QStringLiteral("site.ini"), KSite);
        const QString report = FHome.filePath(QStringLiteral("trace.json"));
        const QString logs = FHome.filePath(QStringLiteral("logs"));
        const TZorCfgRun r =
            RunZorCfg(FHome.path(), QStringList{"provision", "--firmware", image, "--config", site, "--report", report,
                                                "--log-dir", logs, "--operator", "Ann O'Field, line 2"} +
                                        ports);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QJsonObject doc = JsonReport(report);
        const QJsonArray rows = doc.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 2);
        QStringList logFiles;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject row = rows.at(i).toObject();
            QCOMPARE(row.value(QStringLiteral("port")).toString(), ports[i]);
            QCOMPARE(row.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
            QCOMPARE(row.value(QStringLiteral("flashed")).toString(), QStringLiteral("yes"));
            QVERIFY(!row.value(QStringLiteral("tool_version")).toString().isEmpty());
            QCOMPARE(row.value(QStringLiteral("host")).toString(), QSysInfo::machineHostName());
            QCOMPARE(row.value(QStringLiteral("operator")).toString(), QStringLiteral("Ann O'Field, line 2"));
            QCOMPARE(row.value(QStringLiteral("image")).toString(), QFileInfo(image).absoluteFilePath());
            QCOMPARE(row.value(QStringLiteral("image_sha256")).toString(), Sha256(ReadBytes(image)));
            QCOMPARE(row.value(QStringLiteral("configuration")).toString(), QFileInfo(site).absoluteFilePath());
            QCOMPARE(row.value(QStringLiteral("configuration_sha256")).toString(), Sha256(KSite));
            logFiles << row.value(QStringLiteral("log_file")).toString();
        }
        const QJsonObject summary = doc.value(QStringLiteral("summary")).toObject();
        QCOMPARE(summary.value(QStringLiteral("boards")).toInt(), 2);
        QCOMPARE(summary.value(QStringLiteral("counts")).toObject().value(QStringLiteral("ok")).toInt(), 2);
        QCOMPARE(summary.value(QStringLiteral("counts")).toObject().value(QStringLiteral("failed")).toInt(), 0);
        QVERIFY(summary.value(QStringLiteral("complete")).toBool());
        const QDateTime start =
            QDateTime::fromString(summary.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
        const QDateTime end = QDateTime::fromString(summary.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs);
        QVERIFY(start.isValid() && end.isValid() && start <= end);
        QVERIFY(summary.value(QStringLiteral("duration_seconds")).toDouble() >= 0);

        // One log per board, in the folder, with its own exchange and nothing of the other board's.
        QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 2);
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(QFileInfo(logFiles[i]).absolutePath() == QFileInfo(logs).absoluteFilePath(),
                     qPrintable(logFiles[i] + QStringLiteral(" ") + logs));
            const QString log = QString::fromUtf8(ReadBytes(logFiles[i]));
            QVERIFY2(log.contains(QStringLiteral("Connect") + ports[i]), qPrintable(log.left(300)));
            // The other port by its whole name: /dev/pts/2 is part of /dev/pts/21.
            QVERIFY2(!log.contains(QRegularExpression(QRegularExpression::escape(ports[1 - i]) + QStringLiteral("(?![0-9])"))),
                     qPrintable(log.left(300)));
            QVERIFY(log.contains(QStringLiteral("SRE01")));
        }

        // The same report as CSV carries the same trace, the log file among it.
        const QString csvReport = FHome.filePath(QStringLiteral("trace.txt"));
        for (auto& b : boards)
            b->SetVersionText(QStringLiteral("ZOR129"));
        const TZorCfgRun again = RunZorCfg(FHome.path(), QStringList{"provision", "--builtin", "--report", csvReport,
                                                                     "--report-format", "csv", "--log-dir", logs} +
                                                             ports);
        QVERIFY2(again.code == 0, qPrintable(again.err));
        QList<QStringList> cells;
        QVERIFY(ParseCsv(QString::fromUtf8(ReadBytes(csvReport)), cells));
        QCOMPARE(cells.size(), 3);
        const QStringList header = cells[0];
        const QStringList row = cells[1];
        QCOMPARE(row.size(), header.size());
        QCOMPARE(row[header.indexOf("image")], QStringLiteral("built-in"));
        QCOMPARE(row[header.indexOf("image sha256")],
                 Sha256(ReadBytes(FirmwareResourcePath(QStringLiteral("FIRMWARE_ZOR100")))));
        QCOMPARE(row[header.indexOf("configuration")], QString());
        QVERIFY(QFile::exists(row[header.indexOf("log file")]));
        QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 4);
    }

    // The JSON report is one valid document from the start and whenever the run ends; a station ends as a
    // list of ports does: boards in progress end as Cancel ends them, and their rows say so.
    void jsonReportParsesAfterAnInterruptedRun_data()
    {
        QTest::addColumn<bool>("station");
        QTest::newRow("ports") << false;
        QTest::newRow("station") << true;
    }
    void jsonReportParsesAfterAnInterruptedRun()
    {
        QFETCH(bool, station);
        auto boards = OldBoards(2, true);
        const QString report = FHome.filePath(QStringLiteral("interrupted.json"));
        QFile::remove(report);
        QProcess p;
        QStringList args{"provision", "--builtin", "--config",   WriteFile(QStringLiteral("site.ini"), KSite),
                         "--report",  report,      "--progress", "json"};
        if (station)
            args << "--station";
        StartZorCfg(p, FHome.path(), args + SlavePaths(boards));
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(boards[0]->FramesSeen().size() > 20 && boards[1]->FramesSeen().size() > 20, 60000);
        // Valid before any board has ended.
        QJsonObject doc = JsonReport(report);
        QVERIFY(doc.contains(QStringLiteral("rows")));
        QCOMPARE(doc.value(QStringLiteral("rows")).toArray().size(), 0);
        QVERIFY(!doc.value(QStringLiteral("summary")).toObject().value(QStringLiteral("complete")).toBool());
        ::kill(pid_t(p.processId()), SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 120000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        doc = JsonReport(report);
        const QJsonArray rows = doc.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 2);
        for (const QJsonValue& v : rows) {
            QCOMPARE(v.toObject().value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
            QCOMPARE(v.toObject().value(QStringLiteral("message")).toString(), QStringLiteral("cancelled"));
        }
        QCOMPARE(doc.value(QStringLiteral("summary"))
                     .toObject()
                     .value(QStringLiteral("counts"))
                     .toObject()
                     .value(QStringLiteral("failed"))
                     .toInt(),
                 2);
        // The download ended as Cancel ends it: the boot loader was left, nothing was written.
        for (auto& b : boards) {
            QCOMPARE(b->FramesSeen().last().at(0), char(0xEA));
            QCOMPARE(b->Entry(1), QByteArray(14, '\0'));
        }
        // Progress for a dashboard: every stderr line of the run a JSON object.
        const QList<QByteArray> lines = p.readAllStandardError().split('\n');
        int progressLines = 0;
        for (const QByteArray& line : lines) {
            if (line.isEmpty() || line.startsWith("zorcfg: "))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QVERIFY2(!o.isEmpty(), line.constData());
            QVERIFY(QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
            if (o.contains(QStringLiteral("phase")))
                ++progressLines;
        }
        QVERIFY(progressLines > 4);
    }

    // A dry run reads every board and says what a real run would do, and writes nothing: no entry, no
    // boot-loader frame, no backup.
    void dryRunSendsNoWrite()
    {
        auto boards = OldBoards(2);
        // The second board runs the image and holds the file's entry 1 already.
        boards[1]->SetVersionText(QStringLiteral("ZOR129"));
        boards[1]->Board([](TSimBoard& b) { b.SetEntry(1, KSiteEntry1); });
        const QStringList ports = SlavePaths(boards);
        const QString report = FHome.filePath(QStringLiteral("dry.json"));
        const QString backups = FHome.filePath(QStringLiteral("dry-backups"));
        const TZorCfgRun r = RunZorCfg(FHome.path(), QStringList{"provision", "--dry-run", "--builtin", "--config",
                                                                 WriteFile(QStringLiteral("site.ini"), KSite),
                                                                 "--backup", backups, "--report", report} +
                                                         ports);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (auto& b : boards) {
            QVERIFY2(Writes(*b).isEmpty(), Writes(*b).join(' ').constData());
            QVERIFY(b->FramesSeen().isEmpty());
        }
        QVERIFY(!QFileInfo::exists(backups));
        const QJsonObject doc = JsonReport(report);
        QVERIFY(doc.value(QStringLiteral("dry_run")).toBool());
        const QJsonArray rows = doc.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 2);
        const QJsonObject first = rows[0].toObject();
        QCOMPARE(first.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(first.value(QStringLiteral("firmware_plan")).toString(), QStringLiteral("download"));
        QVERIFY2(first.value(QStringLiteral("plan_reason")).toString().contains(QStringLiteral("v1.28")),
                 qPrintable(first.value(QStringLiteral("plan_reason")).toString()));
        // The differing entries as diff prints them.
        QStringList differences;
        for (const QJsonValue& v : first.value(QStringLiteral("differing_entries")).toArray())
            differences << v.toString();
        boards[0]->SetVersionText(QStringLiteral("ZOR129")); // diff reads no board below the recommended version
        const TZorCfgRun diff =
            RunZorCfg(FHome.path(), {"--port", ports[0], "diff", FHome.filePath(QStringLiteral("site.ini"))});
        QCOMPARE(diff.code, 5);
        QCOMPARE(differences, diff.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        QVERIFY(differences.contains(QStringLiteral("RE1_Enable: board 0, file 1")));
        const QJsonObject second = rows[1].toObject();
        QCOMPARE(second.value(QStringLiteral("firmware_plan")).toString(), QStringLiteral("skip"));
        QCOMPARE(second.value(QStringLiteral("differing_entries")).toArray().size(), 0);

        // A board that cannot be read fails the dry run.
        const TSimLineFault silent = LineFault(TSimLineFault::NoAnswer, "QRE");
        boards[1]->Board([&](TSimBoard& b) { b.AddLineFault(silent); });
        const TZorCfgRun unread = RunZorCfg(FHome.path(), QStringList{"provision", "--dry-run", "--builtin"} + ports);
        QCOMPARE(unread.code, 2);
        QVERIFY2(unread.err.contains(ports[1] + QStringLiteral(": ")), qPrintable(unread.err));
        QVERIFY(boards[0]->FramesSeen().isEmpty());
    }

    // --rerun-failed takes exactly the ports whose boards did not end ok, with the image and the
    // configuration of the report, from a CSV report as from a JSON one.
    void rerunFailedPicksTheFailedPorts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("csv") << "first.csv";
        QTest::newRow("json") << "first.json";
    }
    void rerunFailedPicksTheFailedPorts()
    {
        QFETCH(QString, name);
        auto boards = OldBoards(4);
        const TSimLineFault silent = LineFault(TSimLineFault::NoAnswer, "QVE");
        for (int failing : {1, 3})
            boards[std::size_t(failing)]->Board([&](TSimBoard& b) { b.AddLineFault(silent); });
        const QStringList ports = SlavePaths(boards);
        const QString site = WriteFile(QStringLiteral("site.ini"), KSite);
        const QString report = FHome.filePath(name);
        TZorCfgRun r = RunZorCfg(FHome.path(),
                                 QStringList{"provision", "--builtin", "--config", site, "--report", report} + ports);
        QCOMPARE(r.code, 2);
        for (auto& b : boards)
            b->Board([](TSimBoard& board) {
                board.ClearFaults();
                board.ClearEvents();
            });

        const QString second = FHome.filePath(QStringLiteral("second.json"));
        r = RunZorCfg(FHome.path(), {"provision", "--rerun-failed", report, "--report", second});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QJsonArray rows = RowsOf(second);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].toObject().value(QStringLiteral("port")).toString(), ports[1]);
        QCOMPARE(rows[1].toObject().value(QStringLiteral("port")).toString(), ports[3]);
        for (int i = 0; i < 4; ++i) {
            const bool failedBefore = i == 1 || i == 3;
            QCOMPARE(boards[std::size_t(i)]->CommandsSeen().isEmpty(), !failedBefore);
            // The report's image and configuration went onto them.
            if (failedBefore) {
                QCOMPARE(boards[std::size_t(i)]->FlashBytes(0x10D0, 6), QByteArray("ZOR129"));
                QCOMPARE(boards[std::size_t(i)]->Entry(1), KSiteEntry1);
            }
        }
        // Nothing left to run again.
        r = RunZorCfg(FHome.path(), {"provision", "--rerun-failed", second});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.isEmpty());

        // A configuration that changed since is not taken for the report's.
        WriteFile(QStringLiteral("site.ini"), SiteIni({{"RE2_Enable", "1"}}));
        r = RunZorCfg(FHome.path(), {"provision", "--rerun-failed", report});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("has changed")), qPrintable(r.err));

        // A report whose built-in image is not the program's (edited, or from another version) names it
        // as the report does, not by where the program keeps it.
        QByteArray edited = ReadBytes(report);
        const QByteArray sum = Sha256(ReadBytes(FirmwareResourcePath(QStringLiteral("FIRMWARE_ZOR100")))).toLatin1();
        QVERIFY(edited.contains(sum));
        edited.replace(sum, QByteArray(sum.size(), '0'));
        WriteFile(name, edited);
        r = RunZorCfg(FHome.path(), {"provision", "--rerun-failed", report});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("the image built-in has changed")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral(":/")), qPrintable(r.err));
    }

    // A station keeps going as boards come and go: one port's board replaced twice gives three rows for
    // that port, each a fresh board provisioned; the other port's board stays and gives one.
    void stationProvisionsEachNewBoard()
    {
        auto boards = OldBoards(2);
        const QStringList ports = SlavePaths(boards);
        const QString report = FHome.filePath(QStringLiteral("station.json"));
        QFile::remove(report);
        QProcess p;
        StartZorCfg(p, FHome.path(),
                    QStringList{"provision", "--station", "--builtin", "--config",
                                WriteFile(QStringLiteral("site.ini"), KSite), "--report", report, "--progress",
                                "json"} +
                        ports);
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(RowsOf(report).size() == 2, 60000);
        for (int replaced = 1; replaced <= 2; ++replaced) {
            QCOMPARE(boards[0]->Entry(1), KSiteEntry1);
            boards[0]->Replace();
            QTRY_VERIFY_WITH_TIMEOUT(RowsOf(report).size() == 2 + replaced, 60000);
        }
        // Nobody takes the second board away: it is not provisioned again.
        QCOMPARE(RowsFor(RowsOf(report), ports[1]).size(), 1);
        ::kill(pid_t(p.processId()), SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        const QJsonObject doc = JsonReport(report);
        const QList<QJsonObject> first = RowsFor(doc.value(QStringLiteral("rows")).toArray(), ports[0]);
        QCOMPARE(first.size(), 3);
        for (const QJsonObject& row : first) {
            QCOMPARE(row.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
            QCOMPARE(row.value(QStringLiteral("version_before")).toString(), QStringLiteral("ZOR128"));
            QCOMPARE(row.value(QStringLiteral("flashed")).toString(), QStringLiteral("yes"));
        }
        QCOMPARE(boards[0]->Entry(1), KSiteEntry1);
        const QJsonObject summary = doc.value(QStringLiteral("summary")).toObject();
        QCOMPARE(summary.value(QStringLiteral("boards")).toInt(), 4);
        QVERIFY(summary.value(QStringLiteral("complete")).toBool());

        // The port went from ended to idle and back to work each time.
        const QByteArray err = p.readAllStandardError();
        int idle = 0;
        for (const QByteArray& line : err.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("port")).toString() == ports[0] &&
                o.value(QStringLiteral("phase")).toString() == QStringLiteral("idle"))
                ++idle;
        }
        QCOMPARE(idle, 3); // at the start and after each swap
        QVERIFY2(err.contains("Station: 4 boards, 4 ok, 0 failed"), err.constData());
    }

    // A fixture whose adapter is unplugged (its device name goes away) has lost its board; the adapter
    // plugged in again with the next board brings a new row.
    void stationSeesTheDeviceGoAndComeBack()
    {
        auto boards = OldBoards(2);
        const QString fixture = FHome.filePath(QStringLiteral("fixture-1"));
        QFile::remove(fixture);
        QVERIFY(QFile::link(boards[0]->SlavePath(), fixture));
        const QString report = FHome.filePath(QStringLiteral("unplugged.json"));
        QFile::remove(report);
        QProcess p;
        StartZorCfg(p, FHome.path(),
                    {"provision", "--station", "--builtin", "--report", report, "--progress", "json", fixture});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(RowsOf(report).size() == 1, 60000);
        QVERIFY(QFile::remove(fixture));
        // Idle after a board: the station has seen it go.
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += p.readAllStandardError(), err.contains("\"last\":\"ok\",\"percent\":null,\"phase\":\"idle\"")),
            60000);
        QVERIFY(QFile::link(boards[1]->SlavePath(), fixture));
        QTRY_VERIFY_WITH_TIMEOUT(RowsOf(report).size() == 2, 60000);
        ::kill(pid_t(p.processId()), SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000);
        QCOMPARE(p.exitCode(), 0);
        for (auto& b : boards)
            QCOMPARE(b->FlashBytes(0x10D0, 6), QByteArray("ZOR129"));
    }
};

QTEST_GUILESS_MAIN(TestProvisionStation)
#include "tst_provisionstation.moc"
