// Start-up of the program beside a bare Qt window: both are started as processes, interleaved, on the
// same display and the same number of times; each is timed from the moment it is started (loading the
// executable and its libraries counts) to the first paint of its window on the screen, and its memory
// (RSS) is read once the window has stood idle for a second. The bare window has one button and the
// program's main window's size, so the window system's buffer for the window is the same in both.
// Prints both medians and the program's ratios. Goals: start-up at most 1.15x, memory at most 1.3x.
//
// Display: the one in DISPLAY (or QT_QPA_PLATFORM as set); without one, an Xvfb of the benchmark's own
// when Xvfb is installed, else the offscreen platform. Settings go to a temporary folder.
//
// Usage: bench_startup [rounds]   (default 15)

#include "bench/ui/BenchStartup.h"
#include "main/ui/UApplication.h"
#include "main/ui/UMain.h"
#include "main/ui/UProgram.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int KDefaultRounds = 15;
constexpr auto KChildDeadline = 60s;
constexpr auto KDisplayDeadline = 10s;
constexpr double KTimeGoal = 1.15;
constexpr double KMemoryGoal = 1.30;

// The program as main() builds it, without the software update check (no network in a benchmark).
int RunProgram(int argc, char* argv[])
{
    TApplication app(argc, argv);
    TProgram program(TProgram::TOptions{[](bool) {}});
    new TStartupReport(&program.FormMain());
    return program.Run();
}

struct TRun
{
    double shownMs = -1;
    double rssMb = -1;
    double peakMb = -1;
    QSize size;
};

long long SteadyNowNs()
{
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool RunChild(const QString& program, const QStringList& args, const QProcessEnvironment& env, TRun& run)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long startNs = SteadyNowNs();
    child.start(program, args);
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + KChildDeadline;
    while (!out.contains("rss ") || !out.endsWith('\n')) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        if (!child.waitForReadyRead(1000) && child.state() == QProcess::NotRunning)
            break;
        out += child.readAllStandardOutput();
    }
    if (!child.waitForFinished(int(std::chrono::milliseconds(KChildDeadline).count()))) {
        child.kill();
        child.waitForFinished();
    }
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "paint")
            run.shownMs = double(f.value(1).toLongLong() - startNs) / 1e6;
        else if (f.value(0) == "size")
            run.size = QSize(f.value(1).toInt(), f.value(2).toInt());
        else if (f.value(0) == "rss") {
            run.rssMb = f.value(1).toDouble() / 1024.0;
            run.peakMb = f.value(2).toDouble() / 1024.0;
        }
    }
    if (run.shownMs < 0 || run.rssMb <= 0) {
        std::fprintf(stderr, "%s did not report (output: %s)\n", qPrintable(program), out.constData());
        return false;
    }
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// An Xvfb of our own; DISPLAY for it, or empty when it did not start.
QString StartXvfb(QProcess& xvfb)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (exe.isEmpty())
        return {};
    // -displayfd 1: the server picks a free display and writes its number on stdout once it listens.
    xvfb.start(exe, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + KDisplayDeadline;
    while (!out.contains('\n') && std::chrono::steady_clock::now() < deadline) {
        if (!xvfb.waitForReadyRead(1000) && xvfb.state() == QProcess::NotRunning)
            return {};
        out += xvfb.readAllStandardOutput();
    }
    bool ok = false;
    const int display = out.trimmed().toInt(&ok);
    return ok ? QStringLiteral(":%1").arg(display) : QString();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--program") == 0)
        return RunProgram(argc, argv);

    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : KDefaultRounds;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess xvfb;
    QString where;
    if (env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        where = QStringLiteral("platform ") + env.value(QStringLiteral("QT_QPA_PLATFORM"));
    } else if (env.contains(QStringLiteral("DISPLAY")) || env.contains(QStringLiteral("WAYLAND_DISPLAY"))) {
        where = QStringLiteral("display ") + env.value(QStringLiteral("DISPLAY"), env.value(QStringLiteral("WAYLAND_DISPLAY")));
    } else if (const QString display = StartXvfb(xvfb); !display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), display);
        where = QStringLiteral("an Xvfb of its own, display ") + display;
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        where = QStringLiteral("platform offscreen (no display, no Xvfb)");
    }
    // Settings, and the runtime folder Qt wants, in a folder of the benchmark's own.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    std::printf("%d rounds on %s\n", rounds, qPrintable(where));

    const QString self = QCoreApplication::applicationFilePath();
    const QString bare = QStringLiteral(ZOR_BARE_WINDOW);
    const auto runProgram = [&](TRun& r) { return RunChild(self, {QStringLiteral("--program")}, env, r); };
    QStringList bareArgs;
    const auto runBare = [&](TRun& r) { return RunChild(bare, bareArgs, env, r); };

    // A first start of each, not counted: it fills the caches (files, fonts) the others then find full, and
    // tells the bare window the program's window size.
    TRun warm;
    if (!runProgram(warm))
        return 1;
    bareArgs = {QString::number(warm.size.width()), QString::number(warm.size.height())};
    if (!runBare(warm))
        return 1;

    std::vector<double> programMs, bareMs, programMb, bareMb;
    for (int round = 1; round <= rounds; ++round) {
        TRun p;
        TRun b;
        // Alternating which goes first, so neither always follows the other.
        const bool ok = round % 2 ? runProgram(p) && runBare(b) : runBare(b) && runProgram(p);
        if (!ok)
            return 1;
        programMs.push_back(p.shownMs);
        bareMs.push_back(b.shownMs);
        programMb.push_back(p.rssMb);
        bareMb.push_back(b.rssMb);
        std::printf("round %2d: program %6.1f ms %5.1f MB (peak %5.1f); bare window %6.1f ms %5.1f MB (peak %5.1f)\n",
                    round, p.shownMs, p.rssMb, p.peakMb, b.shownMs, b.rssMb, b.peakMb);
        std::fflush(stdout);
    }
    const double pMs = Median(programMs);
    const double bMs = Median(bareMs);
    const double pMb = Median(programMb);
    const double bMb = Median(bareMb);
    std::printf("window %dx%d\n", warm.size.width(), warm.size.height());
    std::printf("median start to first paint: program %.1f ms, bare window %.1f ms: %.2fx (goal <= %.2fx)\n", pMs,
                bMs, pMs / bMs, KTimeGoal);
    std::printf("median RSS after start: program %.1f MB, bare window %.1f MB: %.2fx (goal <= %.2fx)\n", pMb, bMb,
                pMb / bMb, KMemoryGoal);
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished();
    }
    return pMs / bMs <= KTimeGoal && pMb / bMb <= KMemoryGoal ? 0 : 2;
}
