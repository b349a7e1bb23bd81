// Download of the built-in firmware image into the simulated board with wire time emulated
// (115200 baud for the pages, 1 ms turnaround), compared with the least time the dialogue can take:
// every byte's 10 bits at the baud in force, the 10 ms pause before each frame and the turnaround of
// each frame. The 100 ms pauses after start lines are protocol waits too; the figure with them counted
// is printed as well. Goal: ratio at most 1.10.
//
// Usage: bench_download [runs]   (default 3)

#include "firmware/UBootLoader.h"
#include "firmware/UHexRecord.h"
#include "sim/USimPtyServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int KMainBaud = 9600;
constexpr int KTurnaroundMs = 1;
constexpr double KBitsPerByte = 10.0;

struct TBound
{
    double wireMs = 0;
    double pauseMs = 0;
    double turnaroundMs = 0;
    double startLineMs = 0; // the pauses after start lines
    int frames = 0;
};

// Walks the communication log: frames ("> "), acknowledgements ("< "), baud changes ("baud = ").
TBound LowerBound(const QStringList& log, int startLines, int startLineBytes)
{
    TBound b;
    int baud = BootLoader::KLoaderBaud;
    b.wireMs += startLines * startLineBytes * KBitsPerByte * 1000.0 / KMainBaud;
    b.startLineMs = startLines * double(BootLoader::KStartLinePause.count());
    for (const QString& line : log) {
        if (line.startsWith(QLatin1String("> "))) {
            const int bytes = int(line.size() - 2) / 3;
            b.wireMs += bytes * KBitsPerByte * 1000.0 / baud;
            b.pauseMs += double(BootLoader::KFramePause.count());
            b.turnaroundMs += KTurnaroundMs;
            ++b.frames;
        } else if (line.startsWith(QLatin1String("< "))) {
            b.wireMs += KBitsPerByte * 1000.0 / baud;
        } else if (line.startsWith(QLatin1String("baud = "))) {
            baud = line.mid(7).toInt();
        }
    }
    return b;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QStringList image;
    if (LoadFirmwareImage(true, QStringLiteral("FIRMWARE_ZOR100"), image, {}) != TLoadResult::Ok) {
        std::fprintf(stderr, "the built-in image does not load\n");
        return 1;
    }

    std::vector<double> ratios;
    for (int run = 1; run <= runs; ++run) {
        TSimPtyServer server;
        QString error;
        if (!server.Open(&error)) {
            std::fprintf(stderr, "simulated board: %s\n", qPrintable(error));
            return 1;
        }
        server.Board().SetWireTime(true);
        server.Board().SetLatencyMs(KTurnaroundMs);

        TBootLoader loader;
        loader.SetMainPort(server.SlavePath(), KMainBaud);
        QStringList log;
        QObject::connect(&loader, &TBootLoader::logLine, [&log](const QString& l) { log << l; });

        QElapsedTimer clock;
        clock.start();
        const TDownloadResult result = loader.Download(image);
        const double elapsedMs = double(clock.nsecsElapsed()) / 1e6;
        if (result != TDownloadResult::Completed) {
            std::fprintf(stderr, "run %d: the download failed\n", run);
            return 1;
        }

        const int startLines = int(server.Board().CommandsSeen().count(QByteArray("SBLZOR1")));
        const TBound b = LowerBound(log, startLines, 9);
        const double bound = b.wireMs + b.pauseMs + b.turnaroundMs;
        const double ratio = elapsedMs / bound;
        ratios.push_back(ratio);
        std::printf("run %d: %.0f ms for %d frames; lower bound %.0f ms (wire %.0f, pauses %.0f, turnaround %.0f)"
                    "; ratio %.3f; with the %.0f ms after the start line counted %.3f\n",
                    run, elapsedMs, b.frames, bound, b.wireMs, b.pauseMs, b.turnaroundMs, ratio, b.startLineMs,
                    elapsedMs / (bound + b.startLineMs));
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio %.3f (goal <= 1.10)\n", ratios[ratios.size() / 2]);
    return 0;
}
