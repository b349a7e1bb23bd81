/*
 * Turns a wanted client size and place into a window that lies whole on one screen. FitWindow
 * works on the frame, borders included: it adds the margins, picks the screen, lets FitFrame
 * shrink and shift the rectangle, then takes the margins off again for the resize. The margins
 * come from the window itself, else from another visible top-level window, else from a usual size.
 */
#include "main/ui/UWindowFit.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// A title bar and borders as Windows draws them (device-independent pixels, so at any scale).
const QMargins KUsualFrame(8, 31, 8, 8);

QMargins ShownFrame(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
}

QMargins FrameMargins(const QWidget* window)
{
    QMargins m = ShownFrame(window);
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (!m.isNull())
            break;
        m = ShownFrame(other);
    }
    return m.isNull() ? KUsualFrame : m;
}

} // namespace

QRect FitFrame(const QRect& frame, const QRect& available)
{
    const int width = std::min(frame.width(), available.width());
    const int height = std::min(frame.height(), available.height());
    // The width is cut first, so the upper bound cannot fall below the lower one, as std::clamp
    // requires. A frame 300 wide at 900, on an area from 0 to 1000, moves to 700.
    const int left = std::clamp(frame.left(), available.left(), available.left() + available.width() - width);
    const int top = std::clamp(frame.top(), available.top(), available.top() + available.height() - height);
    return {left, top, width, height};
}

void FitWindow(QWidget* window, QSize clientSize, std::optional<QPoint> frameTopLeft)
{
    const QMargins margins = FrameMargins(window);
    QRect frame = QRect(QPoint(), clientSize).marginsAdded(margins);
    frame.moveTopLeft(frameTopLeft.value_or(QPoint()));
    // A point on no screen gives null; the window's own or the primary screen then takes over.
    QScreen* screen = frameTopLeft ? QGuiApplication::screenAt(frame.topLeft()) : nullptr;
    if (!screen)
        screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(clientSize);
        return;
    }
    const QRect available = screen->availableGeometry();
    if (!frameTopLeft)
        frame.moveCenter(available.center());
    frame = FitFrame(frame, available);
    window->resize(frame.marginsRemoved(margins).size());
    window->move(frame.topLeft()); // a window's position is that of its frame
}
