#pragma once

// How a firmware download ended, decided once from what the boot loader saw, and its wording for each
// place that downloads: the firmware window, zorcfg flash and provisioning. They differ only in words
// (the window speaks to a user in boxes, zorcfg names its options, provisioning writes one report line),
// never in what counts as done, failed or leaving the board incomplete.

#include "firmware/UBootLoader.h"

#include <QString>
#include <QStringList>

enum class TFirmwareEnd
{
    Done,          // every frame acknowledged
    FramesSkipped, // the pages went out, but frames that failed were taken as acknowledged (Ignore)
    PortNotOpened, // the port could not be opened; nothing was sent
    ImageRefused,  // the image cannot be downloaded; nothing was sent
    Failed,        // no boot loader, erase failed, a frame finally failed, cancelled or the board lost
};

// What the boot loader tells of one download.
struct TDownloadFacts
{
    TDownloadResult result = TDownloadResult::Failed;
    QString error;                // Download's error: the port's, the refusal, or the boot loader lost at a
                                  // change of line speed (a text that says what to do)
    bool cancelled = false;       // by the user, the failure policy or a job's cancel
    bool firmwareTouched = false; // the erase frame went out
    bool portLost = false;
    int skippedFrames = 0;
    int frameErrors = 0;
};
// The facts of loader's last download, which returned result and error.
TDownloadFacts DownloadFacts(TDownloadResult result, const QString& error, const TBootLoader& loader);

struct TFirmwareOutcome
{
    TFirmwareEnd end = TFirmwareEnd::Failed;
    TDownloadFacts facts;

    // The board holds part of a firmware: the erase went out and not every frame was acknowledged.
    bool BoardIncomplete() const;
};
// A download that completed while a cancel was asked counts as cancelled (the cancel came too late for
// the pages, but whoever asked expects no success).
TFirmwareOutcome DecideFirmwareOutcome(const TDownloadFacts& facts);

// The text of the window's success box (also zorcfg's line on standard output).
QString FirmwareDoneText();
// The firmware window's one box after a download: success says whether it is the success box (Ignore
// is the user's own choice there, so a download with skipped frames is reported completed), text what
// it says; port is the port's system name.
struct TFirmwareMessage
{
    bool success = false;
    QString text;
};
TFirmwareMessage FirmwareWindowMessage(const TFirmwareOutcome& outcome, const QString& port);
// zorcfg flash's error lines, in order; none when the download is done. port is the port text given,
// image the image as shown (file name or "built-in image"). Exit code: EXIT_USAGE for a refused image,
// EXIT_COMM for any other failure.
QStringList FirmwareCliErrors(const TFirmwareOutcome& outcome, const QString& port, const QString& image);
// Provisioning's report line for a download that failed; empty when it is done. port is the job's port.
QString FirmwareProvisionError(const TFirmwareOutcome& outcome, const QString& port);
