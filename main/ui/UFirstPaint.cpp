#include "main/ui/UFirstPaint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr auto KFirstPaintWait = 2000ms;

// Lives as the window's child until the work has run (or the window is gone, taking the work with it).
class TFirstPaintWatch : public QObject
{
public:
    TFirstPaintWatch(QWidget* window, std::function<void()> work)
        : QObject(window), FWindow(window), FWork(std::move(work))
    {
        // The window is usually shown after it is made: whether there is a paint to wait for is known
        // when the message loop turns.
        QTimer::singleShot(0, this, [this] {
            if (!FWindow->isVisible()) {
                Run();
                return;
            }
            FWindow->installEventFilter(this);
            QTimer::singleShot(KFirstPaintWait, this, [this] { Run(); });
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FWindow && event->type() == QEvent::Paint) {
            FWindow->removeEventFilter(this);
            // Queued: this paint is finished and on the screen by the time the work runs.
            QMetaObject::invokeMethod(this, [this] { Run(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Run()
    {
        if (FDone)
            return;
        FDone = true;
        FWindow->removeEventFilter(this);
        deleteLater();
        FWork();
    }

    QWidget* FWindow;
    std::function<void()> FWork;
    bool FDone = false;
};

} // namespace

void RunAfterFirstPaint(QWidget* window, std::function<void()> work)
{
    new TFirstPaintWatch(window, std::move(work));
}
