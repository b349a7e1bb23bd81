// CPU time used by the process during an unanswered 2-second wait of the command exchange.
// Goal: under 2% of one core (the wait sleeps in its event loop instead of polling).

#include "main/UReaderLink.h"
#include "sim/USimPtyServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Measures the processor time spent while a command waits for a reply that never comes. A
// simulated board on a pty is told to stay silent, a link is opened on its slave end, and each
// round sends a command, waits it out and relates CPU time to wall time. Exit code 0 needs the
// worst round under 2% and one time-out per round; 2 means either failed, 1 that setup failed or a
// reply arrived.
constexpr auto KWait = 2000ms;
constexpr int KRounds = 3;

double CpuSeconds()
{
    timespec ts{};
    // This clock adds up all threads of the process, so simulator work done inside this process
    // counts as well.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TSimPtyServer server;
    QString error;
    if (!server.Open(&error)) {
        std::fprintf(stderr, "cannot open a pty: %s\n", qPrintable(error));
        return 1;
    }
    TSimLineFault silent;
    silent.kind = TSimLineFault::NoAnswer;
    server.Board().AddLineFault(silent);

    TReaderLink link;
    link.SetupPort(server.SlavePath(), 9600);
    if (!link.Open(&error)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(server.SlavePath()), qPrintable(error));
        return 1;
    }
    int timeouts = 0;
    QObject::connect(&link, &TReaderLink::timedOut, [&timeouts] { ++timeouts; });

    std::vector<double> shares;
    for (int round = 0; round < KRounds; ++round) {
        link.SendCommand(QStringLiteral("QVE"));
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = CpuSeconds();
        const bool got = link.Await(QStringLiteral("QVE"), KWait).Received();
        const double cpu = CpuSeconds() - cpu0;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        if (got) {
            std::fprintf(stderr, "unexpected reply\n");
            return 1;
        }
        // For example, 10 ms of CPU over a 2 s wait is 0.5%; 40 ms is 2.0%, which already misses
        // the strict limit.
        shares.push_back(100.0 * cpu / seconds);
        std::printf("round %d: wait %.3f s, cpu %.2f ms, %.3f%% of one core\n", round + 1, seconds, cpu * 1e3,
                    shares.back());
    }
    const double worst = *std::max_element(shares.begin(), shares.end());
    std::printf("worst: %.3f%% of one core (goal < 2%%), %d time-outs\n", worst, timeouts);
    return worst < 2.0 && timeouts == KRounds ? 0 : 2;
}
