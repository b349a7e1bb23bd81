#pragma once

// Every window opens whole on the screen it opens on: its size and place, built in or wanted, are fitted
// to that screen's available area (taskbar excluded), at any scale factor.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

// The frame rectangle that keeps as much of frame as fits: no larger than available, moved inside it.
QRect FitFrame(const QRect& frame, const QRect& available);

// Gives the window clientSize with its frame's top left at frameTopLeft (none: centred on its screen),
// then fits the frame into the available area of the screen it opens on. A window not shown yet has no
// frame of its own: that of a shown window is assumed, or a title bar and borders of the usual size.
void FitWindow(QWidget* window, QSize clientSize, std::optional<QPoint> frameTopLeft = std::nullopt);
