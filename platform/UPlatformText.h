#pragma once

// Text conventions of the system. One side per system: UPlatformText_win.cpp, UPlatformText_unix.cpp.

#include <QString>

// The line end of a text file the program starts from nothing: CR LF on Windows, LF elsewhere.
QString NativeLineEnd();
