// Download of the built-in firmware image into the simulated board, compared with the least time the
// dialogue can take: the bytes of every frame and acknowledgement on the wire (10 bits a byte at the baud
// rate in force), the 10 ms pause before each frame, 1 ms turnaround per acknowledgement and the 100 ms
// after each start line. Run with the board emulating wire time, and without it (a pseudo-terminal moves
// bytes at once, so the bound is then the pauses and turnarounds alone). Goal: at most 1.03x the bound in
// both.
//
// The board is served from the download's own thread (its event loop runs while the download waits for an
// acknowledgement), so no thread switch is added to each exchange. Where the time beyond the bound goes is
// printed per frame: the pause (frame sent after the previous acknowledgement) beyond 10 ms, and the
// exchange (acknowledgement read after the frame was sent) beyond its wire time and turnaround. (The
// simulated board reckons wire time to the microsecond: over the download it adds less than a
// millisecond to the bytes' own time.)
//
// Usage: bench_download [runs]   (default 3; each run downloads with and without wire time)

#include "firmware/UBootLoader.h"
#include "firmware/UHexRecord.h"
#include "sim/USimPtyServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int KMainBaud = 9600;
constexpr int KTurnaroundMs = 1;
constexpr double KBitsPerByte = 10.0;
constexpr double KGoal = 1.03;

struct TLogLine
{
    double atMs;
    QString text;
};

struct TOutcome
{
    double elapsedMs = 0;
    double boundMs = 0;
    double wireMs = 0;
    int frames = 0;
    double pauseExcessUs = 0;    // mean per frame
    double exchangeExcessUs = 0; // mean per frame
};

// Walks the log (frames "> ", acknowledgements "< ", baud changes "baud = ") for the bound and the time
// beyond it. wire: whether the board spends the bytes' time on the line.
TOutcome Analyse(const std::vector<TLogLine>& log, int startLines, bool wire)
{
    TOutcome o;
    int baud = BootLoader::KLoaderBaud;
    const auto wireMs = [&](int bytes) { return wire ? bytes * KBitsPerByte * 1000.0 / baud : 0.0; };
    // The start line goes at the main port's speed: "SBLZOR1" CR LF.
    o.wireMs += wire ? startLines * 9 * KBitsPerByte * 1000.0 / KMainBaud : 0.0;
    double pauses = startLines * double(BootLoader::KStartLinePause.count());
    double lastAckMs = -1;
    double sentMs = -1;
    double frameWireMs = 0;
    double pauseExcess = 0;
    double exchangeExcess = 0;
    int exchanges = 0;
    int gaps = 0;
    for (const TLogLine& line : log) {
        if (line.text.startsWith(QLatin1String("> "))) {
            const int bytes = int(line.text.size() - 2) / 3;
            frameWireMs = wireMs(bytes);
            o.wireMs += frameWireMs;
            pauses += double(BootLoader::KFramePause.count()) + KTurnaroundMs;
            ++o.frames;
            if (lastAckMs >= 0) {
                pauseExcess += line.atMs - lastAckMs - double(BootLoader::KFramePause.count());
                ++gaps;
            }
            sentMs = line.atMs;
        } else if (line.text.startsWith(QLatin1String("< "))) {
            o.wireMs += wireMs(1);
            if (sentMs >= 0) {
                exchangeExcess += line.atMs - sentMs - frameWireMs - wireMs(1) - KTurnaroundMs;
                ++exchanges;
            }
            lastAckMs = line.atMs;
            sentMs = -1;
        } else if (line.text.startsWith(QLatin1String("baud = "))) {
            baud = line.text.mid(7).toInt();
        }
    }
    o.boundMs = o.wireMs + pauses;
    o.pauseExcessUs = gaps ? 1000.0 * pauseExcess / gaps : 0;
    o.exchangeExcessUs = exchanges ? 1000.0 * exchangeExcess / exchanges : 0;
    return o;
}

bool Download(const QStringList& image, bool wire, TOutcome& outcome)
{
    TSimPtyServer sim;
    QString error;
    if (!sim.Open(&error)) {
        std::fprintf(stderr, "simulated board: %s\n", qPrintable(error));
        return false;
    }
    sim.Board().SetWireTime(wire);
    sim.Board().SetLatencyMs(KTurnaroundMs);

    TBootLoader loader;
    loader.SetMainPort(sim.SlavePath(), KMainBaud);
    std::vector<TLogLine> log;
    log.reserve(1024);
    QElapsedTimer clock;
    QObject::connect(&loader, &TBootLoader::logLine,
                     [&](const QString& l) { log.push_back({double(clock.nsecsElapsed()) / 1e6, l}); });

    clock.start();
    const TDownloadResult result = loader.Download(image);
    const double elapsedMs = double(clock.nsecsElapsed()) / 1e6;
    if (result != TDownloadResult::Completed) {
        std::fprintf(stderr, "the download failed\n");
        return false;
    }
    int startLines = 0;
    for (const QByteArray& c : sim.Board().CommandsSeen())
        startLines += c == "SBLZOR1";
    outcome = Analyse(log, startLines, wire);
    outcome.elapsedMs = elapsedMs;
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QStringList image;
    if (LoadFirmwareImage(true, QStringLiteral("FIRMWARE_ZOR100"), image, {}) != TLoadResult::Ok) {
        std::fprintf(stderr, "the built-in image does not load\n");
        return 1;
    }

    std::vector<double> ratios[2];
    for (int run = 1; run <= runs; ++run) {
        for (const bool wire : {true, false}) {
            TOutcome o;
            if (!Download(image, wire, o))
                return 1;
            ratios[wire].push_back(o.elapsedMs / o.boundMs);
            std::printf("run %d, %s: %.0f ms for %d frames; bound %.0f ms (wire %.0f); ratio %.3f; beyond the "
                        "bound per frame: pause %+.0f us, exchange %+.0f us",
                        run, wire ? "wire time emulated" : "no wire time", o.elapsedMs, o.frames, o.boundMs,
                        o.wireMs, o.elapsedMs / o.boundMs, o.pauseExcessUs, o.exchangeExcessUs);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    const double withWire = Median(ratios[1]);
    const double without = Median(ratios[0]);
    std::printf("median ratio to the bound: %.3f with wire time, %.3f without (goal <= %.2f)\n", withWire, without,
                KGoal);
    return withWire <= KGoal && without <= KGoal ? 0 : 2;
}
