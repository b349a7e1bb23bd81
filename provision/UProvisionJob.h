#pragma once

// Provisioning of one board: the version handshake, the firmware download when the board runs other
// firmware than the image, then the backup of its read entries, the write of the file's entries and
// a read-back that must equal them. Run() does it all in the calling thread with its own link, boot
// loader and waits, so a board that hangs up or stops answering holds up nobody else.

#include "config/UReadEntry.h"
#include "firmware/UBootLoader.h"
#include "firmware/UFailurePolicy.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>

class QObject;
class TBoardSession;
class TReaderLink;
struct THandshake;
enum class THandshakeResult;

// What every board gets: loaded and checked once, before any port is opened.
struct TProvisionPlan
{
    bool haveImage = false;
    QStringList image;    // the firmware image's record lines (blank records removed)
    QString imageVersion; // its tag, which the board reports as its version once it runs the image
    // Download to every board, not only to one that reports another version or whose port holds the
    // mark of a download that did not complete.
    bool flashAlways = false;
    // Ports whose download an earlier report shows as not complete: downloaded again whatever version
    // they report (another login or host has no mark of it).
    QStringList downloadAgain;

    bool haveConfig = false;
    TReadEntries entries{}; // the configuration file's read entries

    int baud = 0;
    QString backupFolder; // this run's own: nothing there is pruned
    QString passphrase;   // of the backups

    // What a download frame that keeps failing gets.
    TFailurePolicy onFailure;

    // Only the handshake and a read of the entries: each board's outcome says what a real run would do.
    bool dryRun = false;
    // Each board's communication log goes to a file of its own here (none when empty).
    QString logFolder;
};

enum class TProvisionPhase
{
    Waiting,
    Version,
    Download,
    VersionAfter, // the handshake after the download
    Backup,
    Write,
    Verify,
    Done,
    Failed,
};
// "waiting", "version", "download", ..., as the progress shows them.
QString PhaseName(TProvisionPhase phase);

// yes / no / skipped (a step the plan does not ask for, or that the board did not need) / incomplete
// (a download that ended with frames skipped, or a write that stopped part-way: see entriesWritten).
enum class TStepState
{
    Skipped,
    No,
    Yes,
    Incomplete,
};
QString StepStateName(TStepState state);

// What one board got.
struct TBoardOutcome
{
    QString port;
    QDateTime start;
    QDateTime end;
    QString versionBefore; // as the board answered the handshake; empty without an answer
    QString versionAfter;
    TStepState flashed = TStepState::Skipped;
    TStepState configWritten = TStepState::Skipped;
    QVector<int> entriesWritten; // Incomplete write: the entries written and confirmed
    TStepState verified = TStepState::Skipped;
    QString backupFile;
    bool ok = false;
    QString message; // why it failed
    QString logFile; // its own communication log
    QString label;   // the board's own identity (its serial number's sticker), when given

    // A dry run's plan: "download" or "skip" the firmware and why, and the entries the board holds
    // otherwise than the file, as diff shows them.
    QString firmwarePlan;
    QString planReason;
    QStringList differences;
};

// What provisioning knows of a board and the plan when it decides on the firmware.
struct TFirmwareFacts
{
    bool haveImage = false;
    bool flashAlways = false;    // --flash always
    QString imageVersion;        // the image's version text
    bool answered = false;       // the board answered the version query
    QString versionText;         // its answer
    bool belowRecommended = false;
    QString verdict;             // the handshake's verdict line (for a board below the recommended version)
    bool downloadUnfinished = false; // this port's last download did not complete (here or in the report rerun)
};
// Whether the board gets the image, and why, in the words the dry run's report uses.
struct TFirmwareDecision
{
    bool download = false;
    QString reason;
};
// The one place provisioning decides: --flash always downloads; a board that runs the image's version
// is skipped unless its last download did not complete (it may report the new version all the same).
TFirmwareDecision DecideFirmware(const TFirmwareFacts& facts);

class TProvisionJob
{
public:
    TProvisionJob(const TProvisionPlan& plan, const QString& port);

    // Called in Run()'s thread: the phase and, during the download, the percentage (else -1).
    std::function<void(TProvisionPhase phase, int percent)> onPhase;
    // Called in Run()'s thread with every line of the communication log.
    std::function<void(const QString& text)> onLog;

    // What a board that was never started got: every step the plan asks for "no".
    static TBoardOutcome NotStarted(const TProvisionPlan& plan, const QString& port);

    // The whole provisioning of the board, in the calling thread. Call once.
    TBoardOutcome Run();
    // From any thread: ends the board's exchange as soon as it can. A download in progress stops as
    // Cancel stops it (after the page being sent); a wait for a reply ends at once.
    void Cancel();

private:
    bool Fail(TBoardOutcome& outcome, const QString& message);
    void Report(TProvisionPhase phase, int percent = -1);
    // The reason of the last wait that ended without a reply, or fallback.
    QString WaitFailure(const QString& fallback) const;
    // The steps of Run(); false when the board failed (outcome says why).
    bool Provision(TBoardOutcome& outcome, TBoardSession& session);
    bool Download(TBoardOutcome& outcome, TReaderLink& link);
    bool WriteConfig(TBoardOutcome& outcome, TReaderLink& link);
    // What a real run would do with the board that answered the handshake with result.
    bool DryRun(TBoardOutcome& outcome, TReaderLink& link, const THandshake& h, const TFirmwareDecision& firmware);

    const TProvisionPlan& FPlan;
    QString FPort;
    std::atomic<bool> FCancel{false};
    // Set and cleared by Run()'s thread under FMutex. Cancel() posts to FContext, which lives in Run()'s
    // thread; what it posts uses FLink and FLoader there.
    QMutex FMutex;
    QObject* FContext = nullptr;
    TReaderLink* FLink = nullptr;
    TBootLoader* FLoader = nullptr;
    // Run()'s thread only.
    QString FLastTimeout;
    QString FLostReason;
};
