// The fault explorer run long: cases of zorcfg commands against simulated boards with seeded faults
// until the time is up, then the figures: cases, commands, faults injected, false claims, minutes.
// Goal: no false claim (exit status 2 otherwise). Arguments: [MINUTES (default 60)] [SEED (default 1)] [RATE (default 0.05)].

#include "tests/explore/UExplorer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    TExploreOptions o;
    o.minutes = args.value(0, QStringLiteral("60")).toDouble();
    o.seed = args.value(1, QStringLiteral("1")).toULongLong();
    o.rate = args.value(2, QStringLiteral("0.05")).toDouble();
    o.cases = 1;
    o.steps = 10;
    o.zorcfg = QStringLiteral(ZORCFG_EXECUTABLE);
    o.sim = QStringLiteral(ZOR_SIM_EXECUTABLE);
    o.image = QStringLiteral(ZOR_BUILTIN_IMAGE);
    std::printf("fault explorer: %.0f minutes from seed %llu, %d steps a case, fault rate %g\n", o.minutes,
                static_cast<unsigned long long>(o.seed), o.steps, o.rate);
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    TExploreStats stats;
    TExplorer(o).Run(stats);
    std::printf("cases %d\ncommands %d\nfaults injected %lld\nfalse claims %d\nminutes %.1f\n", stats.cases,
                stats.commands, static_cast<long long>(stats.faults), stats.falseClaims,
                double(clock.elapsed()) / 60000.0);
    for (const QString& f : stats.findings)
        std::printf("\n%s\n", qPrintable(f));
    return stats.falseClaims == 0 ? 0 : 2;
}
