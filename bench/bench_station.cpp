// zorcfg provision --station against simulated boards with wire time emulated (see BenchProvision.h):
// every port's board is provisioned, then replaced by a fresh one once, as a person at the fixtures
// would as soon as the port shows its board done; the session ends when every replacement is done too.
// Compared with two consecutive single-board runs (the least a person gets without a station, for the
// two boards each fixture holds in turn). Goal: ratio at most 1.3.
//
// Usage: bench_station [ports]   (default 8)

#include "bench/BenchProvision.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>

namespace {

// One board in one zorcfg run; the elapsed milliseconds, or a negative number when the run failed.
double SingleRun(const QString& home, const QString& config)
{
    return TimedProvision(1, home, {"--config", config, "--report", QDir(home).filePath("single.csv")},
                          QStringLiteral("single board"));
}

// A station session on n ports, each board replaced once; the milliseconds until the last replacement is
// done (and, in exitMs, until zorcfg has ended after Ctrl+C), or a negative number when it failed.
double StationSession(int n, const QString& home, const QString& config, double& exitMs)
{
    std::vector<std::unique_ptr<TSimThread>> boards;
    QStringList ports;
    if (!LineBoards(n, boards, ports))
        return -1;
    QProcess p;
    QEventLoop loop;
    QByteArray pending;
    QMap<QString, int> done;
    int failed = 0;
    int total = 0;
    double allDoneMs = -1;
    QElapsedTimer clock;
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
        pending += p.readAllStandardError();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QString phase = line.value(QStringLiteral("phase")).toString();
            if (phase != QLatin1String("done") && phase != QLatin1String("failed"))
                continue;
            failed += phase == QLatin1String("failed");
            const QString port = line.value(QStringLiteral("port")).toString();
            // The first board done: a person swaps it for the next one.
            if (++done[port] == 1)
                boards[std::size_t(ports.indexOf(port))]->Replace();
            if (++total == 2 * n) {
                allDoneMs = double(clock.nsecsElapsed()) / 1e6;
                ::kill(pid_t(p.processId()), SIGINT);
            }
        }
    });
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    clock.start();
    StartProvision(p, home,
                   QStringList{"--station", "--progress", "json", "--config", config, "--report",
                               QDir(home).filePath("station.json")} +
                       ports);
    loop.exec();
    exitMs = double(clock.nsecsElapsed()) / 1e6;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || failed > 0 || allDoneMs < 0) {
        std::fprintf(stderr, "station: zorcfg failed (exit %d, %d boards failed)\n%s", p.exitCode(), failed,
                     p.readAllStandardError().constData());
        return -1;
    }
    return allDoneMs;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int ports = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    QTemporaryDir home;
    const QString config = WriteSite(home.path());
    if (config.isEmpty())
        return 1;
    const double first = SingleRun(home.path(), config);
    const double second = SingleRun(home.path(), config);
    double exitMs = 0;
    const double station = StationSession(ports, home.path(), config, exitMs);
    if (first < 0 || second < 0 || station < 0)
        return 1;
    std::printf("two single-board runs: %.0f ms (%.0f + %.0f); station of %d ports, each board replaced once: "
                "%.0f ms to the last board done, %.0f ms to the end after Ctrl+C; ratio %.3f (goal <= 1.3)\n",
                first + second, first, second, ports, station, exitMs, station / (first + second));
    return 0;
}
