// zorcfg provision against simulated boards with wire time emulated (line mode at 115200 baud, 1 ms
// turnaround): the built-in image (the boards run older firmware, so every board is flashed) and a
// configuration file. The same run is timed for one board and for eight; boards run side by side, so
// eight should take hardly longer than one. Goal: ratio at most 1.3. Also prints zorcfg's peak
// resident memory (the largest of its runs) and this process's own (the simulated boards).
//
// Usage: bench_provision [boards]   (default 8)

#include "tests/common/USimThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kLineBaud = 115200;
constexpr int kTurnaroundMs = 1;

const char* const kSite = "[FormMain]\nRE1_Enable=1\nRE1_AuthMode=1\nRE1_AID=f51234\nRE1_CardKeyNo=1\n"
                          "RE1_SAMKeyNo=10\nRE1_KeyDiv=2\nRE1_FileMode=2\nRE1_FileNo=2\nRE1_Length=16\n"
                          "RE2_Enable=1\nRE2_AID=f51235\nRE3_Enable=1\nRE3_AID=f51236\n";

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
    std::vector<std::unique_ptr<TSimThread>> boards;
    QStringList ports;
    for (int i = 0; i < n; ++i) {
        boards.push_back(std::make_unique<TSimThread>());
        if (!boards.back()->IsOpen()) {
            std::fprintf(stderr, "simulated board: %s\n", qPrintable(boards.back()->Error()));
            return -1;
        }
        boards.back()->Board([](TSimBoard& b) {
            b.SetVersionText(QStringLiteral("ZOR128"));
            b.SetLineBaud(kLineBaud);
            b.SetWireTime(true);
            b.SetLatencyMs(kTurnaroundMs);
        });
        ports << boards.back()->SlavePath();
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    p.setProcessEnvironment(env);
    const QString report = QDir(home).filePath(QStringLiteral("report-%1.csv").arg(n));
    QElapsedTimer clock;
    clock.start();
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zorcfg"),
            QStringList{"--baud", QString::number(kLineBaud), "provision", "--builtin", "--config", config, "--report",
                        report} +
                ports);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%d boards: zorcfg failed (exit %d)\n%s", n, p.exitCode(),
                     p.readAllStandardError().constData());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int many = argc > 1 ? std::max(2, atoi(argv[1])) : 8;
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("site.ini"));
    {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly) || f.write(kSite) < 0)
            return 1;
    }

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
