// zorcfg provision against simulated boards with wire time emulated (line mode at 115200 baud, 1 ms
// turnaround): the built-in image (the boards run older firmware, so every board is flashed) and a
// configuration file. The same run is timed for one board and for eight; boards run side by side, so
// eight should take hardly longer than one. Goal: ratio at most 1.3. Also prints zorcfg's peak
// resident memory (the largest of its runs) and this process's own (the simulated boards).
//
// Usage: bench_provision [boards]   (default 8)

#include "bench/BenchProvision.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

#include <sys/resource.h>

namespace {

double PeakChildrenMb()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double PeakSelfMb()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Provisions n fresh boards in one zorcfg run; the elapsed milliseconds, or a negative number when the
// run failed.
double Provision(int n, const QString& home, const QString& config)
{
    const QString report = QDir(home).filePath(QStringLiteral("report-%1.csv").arg(n));
    return TimedProvision(n, home, {"--config", config, "--report", report}, QStringLiteral("%1 boards").arg(n));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int many = argc > 1 ? std::max(2, atoi(argv[1])) : 8;
    QTemporaryDir home;
    const QString config = WriteSite(home.path());
    if (config.isEmpty())
        return 1;

    const double one = Provision(1, home.path(), config);
    const double oneMb = PeakChildrenMb();
    const double all = Provision(many, home.path(), config);
    if (one < 0 || all < 0)
        return 1;
    std::printf("1 board: %.0f ms; %d boards: %.0f ms; ratio %.3f (goal <= 1.3)\n", one, many, all, all / one);
    std::printf("peak resident memory of zorcfg: %.1f MB with 1 board, %.1f MB with %d boards; of this process "
                "(the simulated boards): %.1f MB\n",
                oneMb, PeakChildrenMb(), many, PeakSelfMb());
    return 0;
}
