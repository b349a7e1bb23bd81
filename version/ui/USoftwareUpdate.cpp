/*
 * Runs a software update from the check to the started installer, with the messages in between.
 * RunSoftwareUpdate passes the default options to RunSoftwareUpdateWith and ends the program only
 * when that reports a started installer. Each run has its own TVersionUpdate, on which
 * CheckForUpdate must find an update before DownloadUpdate can fetch it. Running and ManualAsked
 * are shared between calls, because a second one can arrive while the first is still waiting.
 */
#include "version/ui/USoftwareUpdate.h"

#include "config/USettingsFile.h"
#include "main/ui/UDialogs.h"
#include "main/UGlobals.h"
#include "platform/ui/UPlatformShell.h"
#include "version/UInstallerLaunch.h"
#include "version/UUpdateDownload.h"
#include "version/UVersionInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace {

struct TSoftwareUpdate
{
    // Gives the free functions below a translation context, so their texts are looked up under
    // TSoftwareUpdate.
    Q_DECLARE_TR_FUNCTIONS(TSoftwareUpdate)
};

// The hourglass while the installer downloads, back to normal whatever happens.
class TWaitCursor
{
public:
    TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// "1.3" of a FileVersion "1.3.0.0".
QString ShortVersion(const QString& fileVersion)
{
    return fileVersion.section(QLatin1Char('.'), 0, 1);
}

// Stays true while the messages are shown too, not only during the requests, as it is cleared when
// RunSoftwareUpdateWith returns.
bool Running = false;
// The user asked for a check while the automatic one ran: that one ends with a message, as a manual one.
bool ManualAsked = false;

} // namespace

void UseDesktopShell()
{
    if (!HasShellOpenHook())
        SetShellOpenHook(&PlatformShellOpen);
}

TSoftwareUpdateOptions DefaultSoftwareUpdateOptions()
{
    TSoftwareUpdateOptions options;
    options.Settings = LoadUpdateSettings(SettingsFilePath(false));
    options.OwnFileVersion = TVersionInfo().FileVersion();
    options.ProgramName = ProgramName();
    return options;
}

TUpdateOutcome RunSoftwareUpdateWith(bool manual, QWidget* parent, const TSoftwareUpdateOptions& options)
{
    // The requests wait in a local event loop, so the menu can be used meanwhile: one run at a time.
    if (Running) {
        // Or-ing keeps an earlier manual request: an automatic call that comes later cannot
        // silence the running check again.
        ManualAsked = ManualAsked || manual;
        if (manual)
            UDialogs::ShowInfo(TSoftwareUpdate::tr("A check for a software update is running already; its result "
                                                   "will be shown when it ends."),
                               parent);
        return TUpdateOutcome::Busy;
    }
    Running = true;
    ManualAsked = manual;
    // Clears Running on every return below. Being declared before update, it is destroyed after
    // it, so Running stays set until the old client is gone.
    struct TReset
    {
        ~TReset() { Running = false; }
    } reset;

    // The parent may be destroyed while the check or the download waits; this pointer then turns
    // null and the messages appear without a parent.
    QPointer<QWidget> owner(parent);
    TVersionUpdate update(options.Settings, options.ProgramName);
    const int result = update.CheckForUpdate(options.OwnFileVersion);

    if (result == UPD_AVAILABLE) {
        const UDialogs::TMsgResult answer = UDialogs::MessageDlg(
            TSoftwareUpdate::tr("Software update available.\rVersion %1 is available (this is %2).\rDo you want to "
                                "download and install it?")
                .arg(update.AvailableVersion(), ShortVersion(options.OwnFileVersion)),
            UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, owner);
        if (answer != UDialogs::TMsgResult::Yes)
            return TUpdateOutcome::Declined;

        const QString folder = CreateDownloadFolder(options.ProgramName);
        // The two parts are joined as they stand, so folder has to end with a separator. The file
        // name must also be the manifest's, or DownloadUpdate fails.
        const QString path = folder + InstallerFileName(options.ProgramName);
        bool downloaded = false;
        if (!folder.isEmpty()) {
            // The inner block restores the cursor before an error message can appear.
            TWaitCursor wait;
            downloaded = update.DownloadUpdate(path);
        }
        if (!downloaded) {
            // Without a folder there was no download and nothing to remove, but the run still ends
            // as DownloadFailed.
            if (!folder.isEmpty())
                RemoveDownloadFolder(folder);
            UDialogs::ShowError(update.SignatureRejected()
                                    ? TSoftwareUpdate::tr("Error: the software update was discarded because its "
                                                          "signature did not verify; it may have been tampered with.")
                                    : TSoftwareUpdate::tr("Error: failed to download software update"),
                                owner);
            return TUpdateOutcome::DownloadFailed;
        }
        UseDesktopShell();
        if (StartInstaller(path))
            return TUpdateOutcome::InstallerStarted;
        // The installer is verified and stays where it is, so the user can start it by hand.
        UDialogs::ShowError(TSoftwareUpdate::tr("Error: failed to install software update\rThe verified installer "
                                                "was kept at: %1")
                                .arg(QDir::toNativeSeparators(path)),
                            owner);
        return TUpdateOutcome::InstallFailed;
    }
    if (result == UPD_UPTODATE) {
        // ManualAsked is read instead of manual, since a manual call during the check may have set
        // it.
        if (ManualAsked)
            UDialogs::ShowInfo(TSoftwareUpdate::tr("Software is up to date"), owner);
        return TUpdateOutcome::UpToDate;
    }
    if (ManualAsked)
        UDialogs::ShowError(TSoftwareUpdate::tr("Error: software update check failed"), owner);
    return TUpdateOutcome::CheckFailed;
}

void RunSoftwareUpdate(bool manual, QWidget* parent)
{
    QPointer<QWidget> owner(parent);
    if (RunSoftwareUpdateWith(manual, parent, DefaultSoftwareUpdateOptions()) != TUpdateOutcome::InstallerStarted)
        return;
    // The installer replaces this program: end it the normal way so the main window still saves its settings.
    if (owner && owner->window())
        owner->window()->close();
    // Still needed when there was no parent or it is gone by now, as no window was closed then.
    QCoreApplication::quit();
}
