// The record of provisioned boards, in an SQLite file and on a PostgreSQL server of the test's own: runs
// that write at once, labels refused when their board was provisioned already, text that stays data,
// and rows kept in the spool while the server is down, then sent once.

#include "provision/UProvisionReport.h"
#include "provision/URecord.h"
#include "tests/common/PgServer.h"
#include "tests/common/ProvisionRig.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>
#include <csignal>

namespace {

QString Sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The rows whose label starts with prefix.
QList<QJsonObject> WithLabelPrefix(const QJsonArray& rows, const QString& prefix)
{
    QList<QJsonObject> found;
    for (const QJsonValue& v : rows)
        if (v.toObject().value(QStringLiteral("label")).toString().startsWith(prefix))
            found << v.toObject();
    return found;
}

// The boards answer from threads of their own: this thread may block.
// n boards that run the recommended firmware: a run without an image takes them as they are.
std::vector<std::unique_ptr<TSimThread>> CurrentBoards(int n)
{
    auto boards = OldBoards(n);
    for (auto& b : boards) {
        b->SetVersionText(QStringLiteral("ZOR129"));
        b->KeepAsFresh();
    }
    return boards;
}

bool WaitFinished(QProcess& p)
{
    return p.waitForFinished(180000) || p.state() == QProcess::NotRunning;
}

} // namespace

// A table of the two kinds of record; a PostgreSQL case is skipped, saying why, without the server.
#define NEED_RECORD(backend)                                                                                           \
    do {                                                                                                               \
        if ((backend) == QLatin1String("postgresql") && !FPgUp)                                                        \
            QSKIP(qPrintable(QStringLiteral("no PostgreSQL server: ") + FPg.Problem()));                              \
    } while (false)

class TestRecord : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;
    TPgServer FPg;
    bool FPgUp = false;

    QStringList RecordArgs(const QString& backend)
    {
        if (backend == QLatin1String("sqlite"))
            return {QStringLiteral("--record"), FHome.filePath(QStringLiteral("line.sqlite"))};
        return {QStringLiteral("--record"), FPg.Url(), QStringLiteral("--record-password-file"), FPg.PasswordFile()};
    }

    TRecordTarget Target(const QString& backend)
    {
        TRecordTarget target;
        QString error;
        const QStringList args = RecordArgs(backend);
        ParseRecordTarget(args.at(1), target, error);
        if (args.size() > 2)
            target.passwordFile = args.at(3);
        return target;
    }

    // Every row `zorcfg records` gives for the filter, as JSON.
    QJsonArray Records(const QString& backend, const QStringList& filter = {})
    {
        const TZorCfgRun r =
            RunZorCfg(FHome.path(), QStringList{"records", "--format", "json"} + RecordArgs(backend) + filter);
        if (r.code != 0)
            qWarning("records: %s", qPrintable(r.err));
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("rows")).toArray();
    }

    QString Site() { return WriteTestFile(FHome.path(), QStringLiteral("site.ini"), KSite); }

private slots:
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        ShareHomeWithZorCfg(FHome.path());
        // The spool lives in the user's data folder: this test's own.
        qputenv("XDG_DATA_HOME", QFile::encodeName(FHome.filePath(QStringLiteral("data"))));
        FPgUp = FPg.Start();
        if (!FPgUp)
            qWarning("PostgreSQL cases skipped: %s", qPrintable(FPg.Problem()));
    }
    void init() { ForgetUnfinishedDownloads(); }

    void backends_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    // Three runs at once, two boards each, write into one record: every board has its row, once, with
    // its label, its station and the SHA-256 of the file it got and of its own log. A label that the
    // record shows provisioned ok is refused before any port is opened, unless it is re-work.
    void concurrentRunsRecordEveryBoardOnce_data() { backends_data(); }
    void concurrentRunsRecordEveryBoardOnce()
    {
        QFETCH(QString, backend);
        NEED_RECORD(backend);
        const QString tag = backend + QStringLiteral("-run-");
        const QString site = Site();
        std::vector<std::vector<std::unique_ptr<TSimThread>>> benches;
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int n = 0; n < 3; ++n) {
            benches.push_back(CurrentBoards(2));
            const QStringList ports = SlavePaths(benches.back());
            QStringList args{"provision",      "--config",
                             site,             "--station-name",
                             QStringLiteral("bench %1").arg(n), "--log-dir",
                             FHome.filePath(QStringLiteral("logs-%1-%2").arg(backend).arg(n)),
                             "--report",       FHome.filePath(QStringLiteral("run-%1.csv").arg(n))};
            if (n == 2) {
                // A labels file: a comment, a blank line, "port,label" lines.
                args << "--labels"
                     << WriteTestFile(FHome.path(), QStringLiteral("labels.txt"),
                                      "# bench 2\n\n" + ports[0].toUtf8() + ',' + (tag + "2-0").toUtf8() + "\r\n" +
                                          ports[1].toUtf8() + ", " + (tag + "2-1").toUtf8() + '\n');
            } else {
                for (int b = 0; b < 2; ++b)
                    args << "--label" << QStringLiteral("%1=%2%3-%4").arg(ports[b], tag).arg(n).arg(b);
            }
            runs.push_back(std::make_unique<QProcess>());
            StartZorCfg(*runs.back(), FHome.path(), args + RecordArgs(backend) + ports);
        }
        for (auto& p : runs)
            QVERIFY(WaitFinished(*p));
        for (auto& p : runs) {
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        }

        const QList<QJsonObject> rows = WithLabelPrefix(Records(backend), tag);
        QCOMPARE(rows.size(), 6);
        QSet<QString> labels;
        QSet<QString> ids;
        for (const QJsonObject& row : rows) {
            const QString label = row.value(QStringLiteral("label")).toString();
            labels << label;
            ids << row.value(QStringLiteral("id")).toString();
            QCOMPARE(row.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
            QCOMPARE(row.value(QStringLiteral("station")).toString(),
                     QStringLiteral("bench %1").arg(label.mid(tag.size(), 1)));
            QCOMPARE(row.value(QStringLiteral("configuration_sha256")).toString(), Sha256(KSite));
            const QString log = row.value(QStringLiteral("log_file")).toString();
            QVERIFY(ReadText(log).contains(QStringLiteral("Label ") + label));
            QCOMPARE(row.value(QStringLiteral("log_sha256")).toString(), Sha256(ReadBytes(log)));
            QVERIFY(QDateTime::fromString(row.value(QStringLiteral("started_at")).toString(), Qt::ISODateWithMs) <=
                    QDateTime::fromString(row.value(QStringLiteral("ended_at")).toString(), Qt::ISODateWithMs));
        }
        QCOMPARE(labels.size(), 6);
        QCOMPARE(ids.size(), 6);
        // The report carries the label too, in a column after every earlier one.
        QList<QStringList> cells;
        QVERIFY(ParseCsv(ReadText(FHome.filePath(QStringLiteral("run-0.csv"))), cells));
        QCOMPARE(cells[0].last(), QStringLiteral("label"));
        QCOMPARE(cells[1].last(), tag + QStringLiteral("0-0"));

        // The same label again: refused, and the board is not even asked for its version.
        TSimThread& board = *benches[0][0];
        const qsizetype seen = board.CommandsSeen().size();
        const QStringList again{"provision", "--config", site, "--label", board.SlavePath() + "=" + tag + "0-0"};
        TZorCfgRun r = RunZorCfg(FHome.path(), again + RecordArgs(backend) + QStringList{board.SlavePath()});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("give --rework")) && r.err.contains(QStringLiteral("bench 0")),
                 qPrintable(r.err));
        QCOMPARE(board.CommandsSeen().size(), seen);
        r = RunZorCfg(FHome.path(),
                      again + RecordArgs(backend) + QStringList{"--rework", board.SlavePath()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QJsonArray history = Records(backend, {"--history", tag + "0-0"});
        QCOMPARE(history.size(), 2);
        QVERIFY(history[0].toObject().value(QStringLiteral("started_at")).toString() <
                history[1].toObject().value(QStringLiteral("started_at")).toString());
    }

    // Labels and a station name with quotes, control characters and what SQL, a terminal or a
    // spreadsheet would take for commands are stored as given and shown as text.
    void hostileTextStaysData_data() { backends_data(); }
    void hostileTextStaysData()
    {
        QFETCH(QString, backend);
        NEED_RECORD(backend);
        const QString label = backend + QStringLiteral("-it's \"q\"\x01\x1b[2J'; DROP TABLE board_runs; --");
        const QString formula = backend + QStringLiteral("-x");
        const QString formulaLabel = QStringLiteral("=HYPERLINK(\"") + formula + QStringLiteral("\")");
        const QString station = QStringLiteral("line \"1\"\t\x07' OR '1'='1");
        auto boards = CurrentBoards(2);
        const QStringList ports = SlavePaths(boards);
        const TZorCfgRun r = RunZorCfg(
            FHome.path(), QStringList{"provision", "--config", Site(), "--station-name", station, "--label",
                                      ports[0] + "=" + label, "--label", ports[1] + "=" + formulaLabel} +
                              RecordArgs(backend) + ports);
        QVERIFY2(r.code == 0, qPrintable(r.err));

        // Found by the exact text, and only by it.
        const QJsonArray byLabel = Records(backend, {"--label", label});
        QCOMPARE(byLabel.size(), 1);
        QCOMPARE(byLabel[0].toObject().value(QStringLiteral("label")).toString(), label);
        QCOMPARE(byLabel[0].toObject().value(QStringLiteral("station")).toString(), station);
        QCOMPARE(Records(backend, {"--station", station}).size() >= 2, true);
        QCOMPARE(Records(backend, {"--station", "x' OR '1'='1"}).size(), 0);

        // On a terminal: no control character gets through, the label reads as one quoted value.
        const TZorCfgRun text = RunZorCfg(FHome.path(), QStringList{"records", "--station", station} + RecordArgs(backend));
        QCOMPARE(text.code, 0);
        for (const char c : {'\x01', '\x1b', '\x07', '\t'})
            QVERIFY2(!text.out.contains(QLatin1Char(c)), qPrintable(text.out));
        QVERIFY2(text.out.contains(QStringLiteral("\"") + backend + QStringLiteral("-it's \\\"q\\\"\\x01\\x1B[2J'; DROP")),
                 qPrintable(text.out));
        // In CSV: a formula is text, and the cells read back as stored (control characters aside).
        const TZorCfgRun csv =
            RunZorCfg(FHome.path(), QStringList{"records", "--format", "csv", "--station", station} + RecordArgs(backend));
        QCOMPARE(csv.code, 0);
        QVERIFY2(csv.out.contains(QStringLiteral("\"'=HYPERLINK(\"\"") + formula), qPrintable(csv.out));
        QList<QStringList> cells;
        QVERIFY(ParseCsv(csv.out, cells));
        QVERIFY(!csv.out.contains(QLatin1Char('\x1b')));
        // The tables are all there.
        QVERIFY(Records(backend).size() >= 2);
    }

    // While the server is down, a station's rows wait in the spool; once it is back they are sent, and a
    // row sent again (a commit whose answer was lost) is not stored twice. A scanned label that was
    // provisioned ok already is refused at the prompt, and the next one scanned is taken.
    void spoolKeepsRowsWhileTheServerIsDown()
    {
        NEED_RECORD(QStringLiteral("postgresql"));
        auto boards = CurrentBoards(1);
        const QString port = boards[0]->SlavePath();
        const QString report = FHome.filePath(QStringLiteral("spool.json"));
        const QString spool = DefaultRecordSpool();
        QProcess p;
        StartZorCfg(p, FHome.path(),
                    QStringList{"provision", "--station", "--scan-labels", "--config", Site(), "--report", report,
                                "--progress", "json", "--station-name", "spooling"} +
                        RecordArgs(QStringLiteral("postgresql")) + QStringList{port});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        const auto prompts = [&] {
            err += p.readAllStandardError();
            return err.count("Scan the label of the board on");
        };
        const auto rows = [&] {
            QFile f(report);
            return f.open(QIODevice::ReadOnly)
                       ? QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("rows")).toArray().size()
                       : -1;
        };

        QTRY_COMPARE_WITH_TIMEOUT(prompts(), 1, 60000);
        p.write("spool-1\n");
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 1, 60000);
        QCOMPARE(WithLabelPrefix(Records(QStringLiteral("postgresql")), QStringLiteral("spool-")).size(), 1);

        QVERIFY2(FPg.Halt(), "the server did not stop");
        boards[0]->Replace();
        QTRY_COMPARE_WITH_TIMEOUT(prompts(), 2, 60000);
        p.write("spool-2\r\n"); // a scanner that ends with CR LF
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 2, 60000);
        QVERIFY(ReadText(spool).contains(QStringLiteral("\"spool-2\"")));
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError(), err.contains("waits in the spool")), 60000);

        QVERIFY2(FPg.Resume(), qPrintable(FPg.Problem()));
        boards[0]->Replace();
        QTRY_COMPARE_WITH_TIMEOUT(prompts(), 3, 60000);
        p.write("spool-1\n");
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError(), err.contains("give --rework")), 60000);
        p.write("spool-3\n");
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 3, 60000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(WaitFinished(p));
        QCOMPARE(p.exitCode(), 0);

        QStringList labels;
        for (const QJsonObject& row : WithLabelPrefix(Records(QStringLiteral("postgresql")), QStringLiteral("spool-")))
            labels << row.value(QStringLiteral("label")).toString();
        labels.sort();
        QCOMPARE(labels, QStringList({"spool-1", "spool-2", "spool-3"}));
        QVERIFY(!QFile::exists(spool) || ReadBytes(spool).isEmpty());
    }

    // A row that reached the database and is then sent again from the spool is stored once; the spool
    // is empty afterwards.
    void resentRowIsStoredOnce_data() { backends_data(); }
    void resentRowIsStoredOnce()
    {
        QFETCH(QString, backend);
        NEED_RECORD(backend);
        const QString spool = FHome.filePath(QStringLiteral("resend-%1.jsonl").arg(backend));
        TRecorder recorder(Target(backend), spool);
        QString error;
        bool fatal = false;
        QVERIFY2(recorder.Prepare(error, fatal), qPrintable(error));
        TBoardOutcome outcome;
        outcome.port = QStringLiteral("/dev/ttyUSB0");
        outcome.ok = true;
        outcome.start = outcome.end = QDateTime::currentDateTime();
        outcome.label = backend + QStringLiteral("-resent");
        const TRecordRow sent = MakeRecordRow(outcome, TReportTrace(), QStringLiteral("s"));
        outcome.label = backend + QStringLiteral("-spooled");
        const TRecordRow spooled = MakeRecordRow(outcome, TReportTrace(), QStringLiteral("s"));
        QVERIFY2(recorder.Write(sent, error), qPrintable(error));
        QVERIFY(WriteBytes(spool, QJsonDocument(sent.ToJson()).toJson(QJsonDocument::Compact) + '\n' +
                                      QJsonDocument(spooled.ToJson()).toJson(QJsonDocument::Compact) + '\n'));
        QCOMPARE(recorder.SpoolCount(), 2);
        int count = 0;
        QVERIFY2(recorder.SendSpool(error, &count), qPrintable(error));
        QCOMPARE(count, 2);
        QCOMPARE(recorder.SpoolCount(), 0);
        for (const TRecordRow& row : {sent, spooled}) {
            TRecordFilter filter;
            filter.label = row.label;
            QVector<TRecordRow> found;
            QVERIFY2(recorder.Query(filter, found, error), qPrintable(error));
            QCOMPARE(found.size(), 1);
            QCOMPARE(found[0].id, row.id);
        }
    }

    // What --record takes; a password never.
    void recordTargets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("postgresql") << "postgresql://qa@db.line:5433/boards?sslmode=require"
                                    << int(TRecordTarget::Postgres) << QString();
        QTest::newRow("password") << "postgresql://qa:secret@db.line/boards" << int(TRecordTarget::Off)
                                  << "PGPASSWORD";
        QTest::newRow("empty password") << "postgres://qa:@db.line/boards" << int(TRecordTarget::Off) << "PGPASSWORD";
        QTest::newRow("other option") << "postgresql://qa@db.line/boards?options=-c%20x" << int(TRecordTarget::Off)
                                      << "sslmode";
        QTest::newRow("no database") << "postgresql://qa@db.line" << int(TRecordTarget::Off) << "names no database";
        QTest::newRow("sqlite file") << "records.sqlite" << int(TRecordTarget::Sqlite) << QString();
        QTest::newRow("other scheme") << "mysql://qa@db/boards" << int(TRecordTarget::Off) << "postgresql://";
    }
    void recordTargets()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, error);
        TRecordTarget target;
        QString why;
        QCOMPARE(ParseRecordTarget(text, target, why), error.isEmpty());
        QCOMPARE(int(target.kind), kind);
        QVERIFY2(why.contains(error), qPrintable(why));
        QVERIFY(!why.contains(QStringLiteral("secret")));
        if (kind == TRecordTarget::Postgres) {
            QCOMPARE(target.port, 5433);
            QCOMPARE(target.sslMode, QStringLiteral("require"));
            QCOMPARE(target.user, QStringLiteral("qa"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
