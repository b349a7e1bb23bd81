#pragma once

// What the two children of the start-up benchmark share (the program, and the bare Qt window it is
// compared with): each reports on stdout
//   paint <ns>          the steady clock once the first paint of its window has reached the screen
//   size <w> <h>        the window's client size (the bare window is given the program's)
//   rss <kB> <peak kB>  the memory held after the window has stood idle for a while; then it ends.
// The steady clock is CLOCK_MONOTONIC on Linux, the same in every process, so the parent subtracts the
// moment it started the child.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>

inline constexpr std::chrono::milliseconds KStartupSettle{1000};

// VmRSS and VmHWM of this process in kB (0 when /proc cannot be read).
inline void ReadOwnMemory(long& rssKb, long& peakKb)
{
    rssKb = 0;
    peakKb = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        else if (line.startsWith("VmHWM:"))
            peakKb = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
}

class TStartupReport : public QObject
{
public:
    explicit TStartupReport(QWidget* window) : QObject(window), FWindow(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FWindow && !FPainted && event->type() == QEvent::Paint) {
            FPainted = true;
            // Queued: it runs once this paint has been flushed to the window system.
            QMetaObject::invokeMethod(this, [this] { Painted(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Painted()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("paint %lld\nsize %d %d\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                    FWindow->width(), FWindow->height());
        std::fflush(stdout);
        QTimer::singleShot(KStartupSettle, this, [] {
            long rss = 0;
            long peak = 0;
            ReadOwnMemory(rss, peak);
            std::printf("rss %ld %ld\n", rss, peak);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

    QWidget* FWindow;
    bool FPainted = false;
};
