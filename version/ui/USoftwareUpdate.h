#pragma once

#include "version/UVersionUpdate.h"

#include <QString>

class QWidget;

// How one run of the update flow ended.
enum class TUpdateOutcome
{
    CheckFailed,
    UpToDate,
    Declined,
    DownloadFailed,
    InstallFailed,
    InstallerStarted,
    Busy
};

// What the flow works with; the defaults come from the settings file and the running program.
struct TSoftwareUpdateOptions
{
    TUpdateSettings Settings;
    QString OwnFileVersion; // the program's FileVersion
    QString ProgramName;    // names the version file and the installer
};
TSoftwareUpdateOptions DefaultSoftwareUpdateOptions();

// The software update flow behind "Check for software update" and the automatic check after start-up.
// manual: messages for every outcome; automatic: silent unless a newer release is offered. When the
// installer has been started, the program ends (the top-level window of parent is closed first, so it
// saves its settings).
void RunSoftwareUpdate(bool manual, QWidget* parent = nullptr);

// The same flow with explicit options; it never ends the program. A call while another run is waiting
// for the server returns Busy at once; a manual one makes the running check end with a message.
TUpdateOutcome RunSoftwareUpdateWith(bool manual, QWidget* parent, const TSoftwareUpdateOptions& options);

// Lets ShellOpen reach the desktop (PlatformShellOpen) unless a hook was set already (tests set their own).
void UseDesktopShell();
