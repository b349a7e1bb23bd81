#pragma once

// Folders the system gives the user. One side per system: UPlatformFolders_win.cpp, UPlatformFolders_unix.cpp.

#include <QString>

// The user's roaming application-data folder: the shell's CSIDL_APPDATA on Windows, the configuration
// folder ($XDG_CONFIG_HOME or ~/.config) elsewhere. '/'-separated, no closing separator; empty when the
// system names none.
QString RoamingAppDataFolder();

// The temporary-files folder as the system reports it, in native form, ending with a separator.
QString SystemTempFolder();
