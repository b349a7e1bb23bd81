// The record under a line's load: 8 stations' writers at once (one thread and one recorder each, as a
// station process has) write rows through the record code into one PostgreSQL server of the
// benchmark's own (and, for comparison, into one SQLite file). Prints the rows per second, each row's
// time (mean, 95th percentile, worst) and what that adds to one board's provisioning (a single-board
// zorcfg run at the line's speed, without a record): goal under 1%.
//
// Usage: bench_record [writers] [rows per writer]   (default 8 and 200)

#include "bench/BenchProvision.h"
#include "provision/URecord.h"
#include "tests/common/PgServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

struct TLoad
{
    double seconds = 0;
    int rows = 0;
    int spooled = 0;
    std::vector<double> rowMs;
};

// writers threads, each with a recorder of its own, writing rows rows each as fast as they can.
TLoad Load(const TRecordTarget& target, const QString& folder, int writers, int rows)
{
    TLoad load;
    {
        TRecorder setup(target, QDir(folder).filePath(QStringLiteral("setup.jsonl")));
        QString error;
        bool fatal = false;
        if (!setup.Prepare(error, fatal)) {
            std::fprintf(stderr, "record: %s\n", qPrintable(error));
            return load;
        }
    }
    std::vector<std::vector<double>> times{std::size_t(writers)};
    std::atomic<int> spooled{0};
    std::vector<QThread*> threads;
    QElapsedTimer clock;
    clock.start();
    for (int w = 0; w < writers; ++w) {
        threads.push_back(QThread::create([&, w] {
            TRecorder recorder(target, QDir(folder).filePath(QStringLiteral("spool-%1.jsonl").arg(w)));
            TReportTrace trace;
            trace.host = QStringLiteral("station-%1").arg(w);
            trace.operatorName = QStringLiteral("bench");
            trace.image = QStringLiteral("built-in");
            trace.imageSha256 = QString(64, QLatin1Char('a'));
            trace.configuration = QStringLiteral("/srv/line/site.zcf");
            trace.configurationSha256 = QString(64, QLatin1Char('b'));
            for (int i = 0; i < rows; ++i) {
                TBoardOutcome o;
                o.port = QStringLiteral("/dev/serial/by-id/fixture-%1").arg(i % 4);
                o.label = QStringLiteral("BENCH-%1-%2").arg(w).arg(i, 6, 10, QLatin1Char('0'));
                o.start = o.end = QDateTime::currentDateTime();
                o.versionBefore = QStringLiteral("ZOR128");
                o.versionAfter = QStringLiteral("ZOR129");
                o.ok = true;
                QElapsedTimer one;
                one.start();
                QString error;
                if (!recorder.Write(MakeRecordRow(o, trace, trace.host), error))
                    ++spooled;
                times[std::size_t(w)].push_back(double(one.nsecsElapsed()) / 1e6);
            }
        }));
        threads.back()->start();
    }
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    load.seconds = double(clock.nsecsElapsed()) / 1e9;
    for (const auto& t : times)
        load.rowMs.insert(load.rowMs.end(), t.begin(), t.end());
    std::sort(load.rowMs.begin(), load.rowMs.end());
    load.rows = int(load.rowMs.size());
    load.spooled = spooled;
    return load;
}

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

void Print(const char* what, const TLoad& load, double boardMs)
{
    if (load.rows == 0)
        return;
    const double mean = Mean(load.rowMs);
    const double p95 = load.rowMs[std::size_t(double(load.rowMs.size() - 1) * 0.95)];
    std::printf("%-10s %6d rows in %6.2f s: %7.1f rows/s; a row %6.2f ms mean, %6.2f ms p95, %7.2f ms worst; "
                "%d spooled; cost per board %.3f%% (p95 %.3f%%)\n",
                what, load.rows, load.seconds, double(load.rows) / load.seconds, mean, p95, load.rowMs.back(),
                load.spooled, 100.0 * mean / boardMs, 100.0 * p95 / boardMs);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int writers = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    const int rows = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    QTemporaryDir home;
    ShareHomeWithZorCfg(home.path());
    const QString site = WriteSite(home.path());

    // One board at the line's speed, without a record: what a row's time is compared with.
    std::vector<double> boards;
    for (int i = 0; i < 3; ++i) {
        const double ms = TimedProvision(1, home.path(), {"--config", site, "--no-record"}, QStringLiteral("board"));
        if (ms < 0)
            return 1;
        boards.push_back(ms);
    }
    std::sort(boards.begin(), boards.end());
    const double boardMs = boards[1];
    std::printf("one board, no record: %.0f ms (median of 3)\n", boardMs);
    std::printf("%d writers, %d rows each\n", writers, rows);

    TPgServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(server.Problem()));
    } else {
        TRecordTarget pg;
        QString error;
        ParseRecordTarget(server.Url(), pg, error);
        pg.passwordFile = server.PasswordFile();
        Print("postgresql", Load(pg, home.path(), writers, rows), boardMs);
    }
    TRecordTarget sqlite;
    QString error;
    ParseRecordTarget(QDir(home.path()).filePath(QStringLiteral("line.sqlite")), sqlite, error);
    Print("sqlite", Load(sqlite, home.path(), writers, rows), boardMs);
    return 0;
}
