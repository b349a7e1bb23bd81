#pragma once

// Start-up work that nothing on the screen needs waits until the window is on the screen: the window
// paints first, then the work runs, in the same thread, from the message loop.

#include <functional>

class QWidget;

// Runs work once window has painted for the first time, behind that paint. A window that is not shown
// when the message loop next turns (a window made but never shown) has no paint to wait for: the work
// runs then; one that is shown but never painted (minimised) gets it after KFirstPaintWait.
void RunAfterFirstPaint(QWidget* window, std::function<void()> work);
