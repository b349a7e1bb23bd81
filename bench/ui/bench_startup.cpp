// Start-up of the program: time from process start to the main window's first paint, and the peak
// memory (RSS) of the idle window. Goals: under 300 ms and under 64 MB.
//
// The benchmark starts itself again as a child that builds the whole program (every window, as main()
// does) and reports its first paint on stdout; the time is taken by the parent from the moment it
// starts the child, so loading the executable and its libraries counts.

#include "main/ui/UApplication.h"
#include "main/ui/UMain.h"
#include "main/ui/UProgram.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr int KRounds = 5;
constexpr auto KIdle = 1500ms;
constexpr auto KChildDeadline = 30s;

class TFirstPaint : public QObject
{
public:
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen && event->type() == QEvent::Paint) {
            seen = true;
            std::printf("shown\n");
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }
};

int RunChild(int argc, char* argv[])
{
    TApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's own settings
    TProgram program(TProgram::TOptions{[](bool) {}});
    TFirstPaint painted;
    program.FormMain().installEventFilter(&painted);
    program.FormMain().show();
    QTimer::singleShot(KIdle, [] {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("rss %ld\n", ru.ru_maxrss); // KB on Linux
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QApplication::exec();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv);

    QCoreApplication app(argc, argv);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")) &&
        !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    std::printf("platform: %s\n", qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("(default)"))));

    std::vector<double> shownMs;
    std::vector<double> rssMb;
    for (int round = 0; round < KRounds; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        double shown = -1;
        long rssKb = -1;
        QByteArray out;
        while (rssKb < 0 && clock.elapsed() < std::chrono::milliseconds(KChildDeadline).count()) {
            if (!child.waitForReadyRead(1000) && child.state() == QProcess::NotRunning)
                break;
            out += child.readAllStandardOutput();
            if (shown < 0 && out.contains("shown\n"))
                shown = double(clock.nsecsElapsed()) / 1e6;
            const int at = int(out.indexOf("rss "));
            if (at >= 0 && out.indexOf('\n', at) > at)
                rssKb = out.mid(at + 4, out.indexOf('\n', at) - at - 4).trimmed().toLong();
        }
        child.waitForFinished(int(std::chrono::milliseconds(KChildDeadline).count()));
        if (shown < 0 || rssKb < 0) {
            std::fprintf(stderr, "round %d: the child did not report (output: %s)\n", round + 1, out.constData());
            return 1;
        }
        shownMs.push_back(shown);
        rssMb.push_back(double(rssKb) / 1024.0);
        std::printf("round %d: shown after %.1f ms, peak RSS %.1f MB\n", round + 1, shown, rssMb.back());
    }
    const double medianMs = Median(shownMs);
    const double worstRss = *std::max_element(rssMb.begin(), rssMb.end());
    std::printf("median start-up %.1f ms (goal < 300 ms), peak RSS %.1f MB (goal < 64 MB)\n", medianMs, worstRss);
    return medianMs < 300.0 && worstRss < 64.0 ? 0 : 2;
}
