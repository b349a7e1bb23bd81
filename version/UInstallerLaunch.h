#pragma once

// Handing a file or an address to the system's shell ("open"), the downloaded installer among them.

#include <QString>
#include <QUrl>

#include <functional>

// The system shell's "open". The core cannot reach it (it has no GUI): the GUI installs the real one, tests
// their own. Without a hook nothing is opened and ShellOpen returns false.
using TShellOpenHook = std::function<bool(const QUrl&)>;
void SetShellOpenHook(TShellOpenHook hook);
bool HasShellOpenHook();
bool ShellOpen(const QUrl& url);

// Asks the shell to open the installer at path: only a plain file, never one behind a link. False when
// there is no such file or the shell refuses.
bool StartInstaller(const QString& path);
