#pragma once

// Opening a document or address the way the desktop does: the shell's "open" verb on Windows, the
// desktop's default handler elsewhere. One side per system: UPlatformShell_win.cpp,
// UPlatformShell_unix.cpp.

#include <QUrl>

// Starts what the desktop opens url with (the system installer for an .msi, the browser for a web
// address). True when the desktop reports it started.
bool PlatformShellOpen(const QUrl& url);
