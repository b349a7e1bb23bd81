/*
 * Takes the board on one port through provisioning: handshake, firmware download if needed,
 * backup, write and read-back. Run sets up the session and its signal handlers, and Provision
 * drives the steps; a step that fails records why through Fail and ends the run. The outcome
 * begins with the planned steps marked as not done and is filled in as they complete. Cancel sets
 * FCancel, which is checked between steps, and queues a call into the board's thread to break into
 * a wait. FMutex guards the pointers that Cancel shares with Run.
 */
#include "provision/UProvisionJob.h"

#include "config/UConfigBackup.h"
#include "main/UEntryExchange.h"
#include "firmware/UDownloadMark.h"
#include "firmware/UFirmwareOutcome.h"
#include "main/UCommandText.h"
#include "main/UBoardSession.h"
#include "version/UVersionInfo.h"

#include <QMutexLocker>
#include <QObject>

namespace {

// An empty board version never matches, not even an empty image version.
bool SameVersion(const QString& board, const QString& image)
{
    return !board.isEmpty() && TrimControls(board).compare(TrimControls(image), Qt::CaseInsensitive) == 0;
}

// A board's text reaches terminals and the report: escapes shown, never sent raw.
QString Shown(const QString& versionText)
{
    return EscapeControls(GetFriendlyVersionString(versionText));
}

} // namespace

// The first rule that applies wins: no image, forced flashing, then the version comparison. A
// matching version alone does not skip the download: with an unfinished one on record the image is
// sent again. The reason text ends up in the outcome of a dry run only.
TFirmwareDecision DecideFirmware(const TFirmwareFacts& f)
{
    if (!f.haveImage)
        return {false, f.belowRecommended ? f.verdict + QStringLiteral(": a real run fails the board; provision with --builtin")
                                          : QStringLiteral("no image given")};
    if (f.flashAlways)
        return {true, QStringLiteral("--flash always")};
    const bool same = f.answered && SameVersion(f.versionText, f.imageVersion);
    if (same && !f.downloadUnfinished)
        return {false, QStringLiteral("the board runs the image's version %1").arg(Shown(f.versionText))};
    if (same)
        return {true, QStringLiteral("the last download to this port did not complete")};
    return {true, QStringLiteral("the board runs %1, the image is %2").arg(Shown(f.versionText), Shown(f.imageVersion))};
}

// The switch has no default label, so a compiler that warns about unhandled enumerators points at
// a newly added phase. Failed leaves the switch and shares the last return.
QString PhaseName(TProvisionPhase phase)
{
    switch (phase) {
    case TProvisionPhase::Waiting:
        return QStringLiteral("waiting");
    case TProvisionPhase::Version:
        return QStringLiteral("version");
    case TProvisionPhase::Download:
        return QStringLiteral("download");
    case TProvisionPhase::VersionAfter:
        return QStringLiteral("version after download");
    case TProvisionPhase::Backup:
        return QStringLiteral("backup");
    case TProvisionPhase::Write:
        return QStringLiteral("write");
    case TProvisionPhase::Verify:
        return QStringLiteral("verify");
    case TProvisionPhase::Done:
        return QStringLiteral("done");
    case TProvisionPhase::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QString StepStateName(TStepState state)
{
    switch (state) {
    case TStepState::Yes:
        return QStringLiteral("yes");
    case TStepState::No:
        return QStringLiteral("no");
    case TStepState::Incomplete:
        return QStringLiteral("incomplete");
    case TStepState::Skipped:
        break;
    }
    return QStringLiteral("skipped");
}

TProvisionJob::TProvisionJob(const TProvisionPlan& plan, const QString& port) : FPlan(plan), FPort(port) {}

// A percent of 0 or less marks the start of a step and drops the remembered timeout; later
// progress, such as 40, keeps it.
void TProvisionJob::Report(TProvisionPhase phase, int percent)
{
    if (percent <= 0)
        FLastTimeout.clear(); // a new step: an earlier wait's failure is not its reason
    if (onPhase)
        onPhase(phase, percent);
}

// Meant to be callable while Run works in another thread. The flag is set before the lock is
// taken, so even when no context is published yet, Run meets the flag at its next check.
void TProvisionJob::Cancel()
{
    FCancel = true;
    // Held until the call is queued. Run needs the same lock to clear FContext, so the context
    // cannot be destroyed between the test and the posting.
    QMutexLocker lock(&FMutex);
    if (!FContext)
        return;
    // Runs in the board's thread at its next event: every wait of the link and the boot loader
    // processes events.
    QMetaObject::invokeMethod(
        FContext,
        [this] {
            // This runs in the thread that sets both pointers, so it needs no lock. During a
            // download the link is closed and the loader holds the port, so the loader goes first.
            // Both may be null by now, and then nothing happens.
            if (FLoader)
                FLoader->RequestCancel();
            else if (FLink)
                FLink->Close();
        },
        Qt::QueuedConnection);
}

// Returns false so that a step can fail and leave in one statement. A cancel overrides the
// message, which is why the cancel checks pass an empty one.
bool TProvisionJob::Fail(TBoardOutcome& outcome, const QString& message)
{
    outcome.ok = false;
    outcome.message = FCancel ? QStringLiteral("cancelled") : message;
    return false;
}

// Picks the most telling reason: a lost port explains a silence better than the timeout that
// followed it, and the fallback serves when neither was noted.
QString TProvisionJob::WaitFailure(const QString& fallback) const
{
    if (!FLostReason.isEmpty())
        return FLostReason;
    return FLastTimeout.isEmpty() ? fallback : FLastTimeout;
}

// Only steps the plan asks for become No; the others keep their default state. Run uses the same
// record as its starting point.
TBoardOutcome TProvisionJob::NotStarted(const TProvisionPlan& plan, const QString& port)
{
    TBoardOutcome outcome;
    outcome.port = port;
    if (plan.haveImage)
        outcome.flashed = TStepState::No;
    if (plan.haveConfig)
        outcome.configWritten = outcome.verified = TStepState::No;
    return outcome;
}

TBoardOutcome TProvisionJob::Run()
{
    TBoardOutcome outcome = NotStarted(FPlan, FPort);
    outcome.start = QDateTime::currentDateTime();

    // Receives the link's signals and Cancel's queued call. It belongs to the thread Run is called
    // in, so the handlers run there.
    QObject context;
    TBoardSession session;
    TReaderLink& link = session.Link();
    QObject::connect(&link, &TReaderLink::logLine, &context, [this](const QString& text) {
        if (onLog)
            onLog(text);
    });
    QObject::connect(&link, &TReaderLink::portLost, &context, [this](const QString&) {
        FLostReason = QStringLiteral("connection lost: check the cable and the board's power");
    });
    QObject::connect(&link, &TReaderLink::timedOut, &context, [this](const QString& awaited) {
        FLastTimeout = TReaderLink::TimeoutMessage(awaited).simplified();
    });
    {
        QMutexLocker lock(&FMutex);
        FContext = &context;
        FLink = &link;
    }

    Provision(outcome, session);

    {
        // Cleared before the context and session go out of scope, so a late Cancel finds null and
        // returns.
        QMutexLocker lock(&FMutex);
        FContext = nullptr;
        FLink = nullptr;
    }
    session.Close();
    outcome.end = QDateTime::currentDateTime();
    Report(outcome.ok ? TProvisionPhase::Done : TProvisionPhase::Failed);
    return outcome;
}

// Runs the steps in order and returns false at the first failure. Nothing is flashed or written
// until the board has answered the handshake as the right kind of board.
bool TProvisionJob::Provision(TBoardOutcome& outcome, TBoardSession& session)
{
    Report(TProvisionPhase::Version);
    TReaderLink& link = session.Link();
    QString error;
    if (FCancel)
        return Fail(outcome, QString());
    switch (session.Open(FPort, FPlan.baud, &error)) {
    case TBoardSession::TOpenResult::NoPort:
        return Fail(outcome, QStringLiteral("\"%1\" names no serial port").arg(FPort));
    case TBoardSession::TOpenResult::Failed:
        return Fail(outcome, QStringLiteral("cannot open %1: %2").arg(FPort, error));
    case TBoardSession::TOpenResult::Opened:
        break;
    }

    THandshake h = session.Handshake();
    if (h.Answered())
        outcome.versionBefore = h.versionText;
    // A board of another kind is never sent the image.
    if (h.result == THandshakeResult::NotZor)
        return Fail(outcome, TBoardSession::VerdictLine(h));
    TFirmwareFacts facts;
    facts.haveImage = FPlan.haveImage;
    facts.flashAlways = FPlan.flashAlways;
    facts.imageVersion = FPlan.imageVersion;
    facts.answered = h.Answered();
    facts.versionText = h.versionText;
    facts.belowRecommended = h.result == THandshakeResult::BelowRecommended;
    facts.verdict = facts.belowRecommended ? TBoardSession::VerdictLine(h) : QString();
    // Either an earlier download on record for this port or the port's presence in the plan's list
    // makes a matching version insufficient.
    facts.downloadUnfinished = IncompleteDownloadSince(link.PortSystemName()) || FPlan.downloadAgain.contains(FPort);
    const TFirmwareDecision firmware = DecideFirmware(facts);
    // The dry run branches off ahead of the first step that could change the board, and so deals
    // with a silent board itself.
    if (FPlan.dryRun)
        return DryRun(outcome, link, h, firmware);
    // Nothing says a board that never answered is a ZOR board that takes this image: it gets no frame.
    if (h.result == THandshakeResult::NoReply)
        return Fail(outcome, WaitFailure(QStringLiteral("no answer to the version query")));
    if (firmware.download) {
        // Other firmware, or none that answers: the download, then the handshake again.
        if (!Download(outcome, link))
            return false;
        Report(TProvisionPhase::VersionAfter);
        // The same port again: no new "Connect" line in the log.
        if (FCancel || !link.Open(&error))
            return Fail(outcome, QStringLiteral("cannot open %1 after the download: %2").arg(FPort, error));
        // Drops a loss noted before the port was reopened; WaitFailure would otherwise blame it
        // for a silence in the new handshake.
        FLostReason.clear();
        h = session.Handshake();
        if (!h.Answered())
            return Fail(outcome, WaitFailure(QStringLiteral("no answer after the download")) +
                                     QStringLiteral(" (after the download)"));
        // Recorded before the comparison, so the outcome shows what the board reports even when it
        // is the wrong version.
        outcome.versionAfter = h.versionText;
        if (!SameVersion(h.versionText, FPlan.imageVersion))
            return Fail(outcome, QStringLiteral("the board reports %1 after the download, the image is %2")
                                     .arg(Shown(h.versionText), Shown(FPlan.imageVersion)));
    } else {
        if (FPlan.haveImage)
            outcome.flashed = TStepState::Skipped;
        outcome.versionAfter = outcome.versionBefore;
    }
    // Here h is the handshake after the download if there was one, otherwise the first.
    switch (h.result) {
    case THandshakeResult::NoReply:
        return Fail(outcome, WaitFailure(QStringLiteral("no answer to the version query")));
    case THandshakeResult::NotZor:
        return Fail(outcome, TBoardSession::VerdictLine(h));
    case THandshakeResult::BelowRecommended:
        // The image the user chose is what the board should run, recommended or not.
        if (FPlan.haveImage)
            break;
        return Fail(outcome, TBoardSession::VerdictLine(h) + QStringLiteral(": provision with --builtin"));
    case THandshakeResult::Ok:
        break;
    }
    if (FPlan.haveConfig && !WriteConfig(outcome, link))
        return false;
    // A cancel during the last step still fails the run, though the step states already recorded
    // stay as they are.
    outcome.ok = !FCancel;
    return outcome.ok ? true : Fail(outcome, QString());
}

// Hands the port from the link to a local boot loader for the length of the download. The link
// stays closed on return; Provision opens it again.
bool TProvisionJob::Download(TBoardOutcome& outcome, TReaderLink& link)
{
    Report(TProvisionPhase::Download, 0);
    // The boot loader opens the port itself.
    link.Close();
    TBootLoader loader;
    loader.SetMainPort(link.PortSystemName(), link.BaudRate());
    QObject::connect(&loader, &TBootLoader::logLine, &loader, [this](const QString& text) {
        if (onLog)
            onLog(text);
    });
    int lastPercent = 0;
    QObject::connect(&loader, &TBootLoader::progress, &loader, [&](int position, int maximum) {
        // Widened to 64 bits because position * 100 could overflow an int. The result is rounded
        // down: 999 of 1000 gives 99. A maximum of 0 counts as no progress.
        const int percent = maximum > 0 ? int(qint64(position) * 100 / maximum) : 0;
        if (percent > lastPercent && !FCancel) { // the loop resets the bar to 0 when it ends
            lastPercent = percent;
            Report(TProvisionPhase::Download, percent);
        }
    });
    loader.SetKeepsIncompleteMark(true);
    loader.onCommunicationFailure = FPlan.onFailure.Answers([this] { return FCancel.load(); });
    // The boot loader forgets a cancel asked for before its page loop: ask again when the loop begins.
    QObject::connect(&loader, &TBootLoader::busyChanged, &loader, [this, &loader](bool busy) {
        if (busy && FCancel)
            loader.RequestCancel();
    });
    if (FCancel)
        return Fail(outcome, QString());
    {
        // From here on Cancel's queued call reaches the loader instead of the closed link.
        QMutexLocker lock(&FMutex);
        FLoader = &loader;
    }
    QString error;
    const TDownloadResult result = loader.Download(FPlan.image, &error);
    {
        // The loader dies with this function, so the pointer must be cleared first or a cancel
        // still in the queue would use a destroyed object.
        QMutexLocker lock(&FMutex);
        FLoader = nullptr;
    }
    const TFirmwareOutcome downloaded = DecideFirmwareOutcome(DownloadFacts(result, error, loader));
    // Once the erase went out the board's firmware is no longer what it was, whatever happened next.
    if (downloaded.BoardIncomplete())
        outcome.flashed = TStepState::Incomplete;
    if (downloaded.end != TFirmwareEnd::Done)
        return Fail(outcome, FirmwareProvisionError(downloaded, FPort));
    // Progress may end below 100, so the closing value is reported here, unless it has been sent
    // already.
    if (lastPercent != 100)
        Report(TProvisionPhase::Download, 100);
    outcome.flashed = TStepState::Yes;
    return true;
}

// Success needs two proofs: the board's echo confirmed every entry, and reading back gives the
// file's values. configWritten records the first, verified is set only when both hold.
bool TProvisionJob::WriteConfig(TBoardOutcome& outcome, TReaderLink& link)
{
    TEntryExchange exchange(link);
    const QString port = link.PortLabel();

    // What the board held, kept before anything is overwritten.
    Report(TProvisionPhase::Backup);
    const TBackupBeforeWrite backup =
        BackupBeforeWrite([&exchange] { return exchange.Read(); }, {FPlan.backupFolder, FPlan.passphrase, 0}, port,
                          outcome.versionAfter);
    // A board that did not answer and a backup file that could not be written are told apart,
    // since only the first has a wait to explain it.
    if (!backup.read.Answered())
        return Fail(outcome, WaitFailure(QStringLiteral("no answer")) + QStringLiteral(" (reading for the backup)"));
    if (!backup.Written())
        return Fail(outcome, QStringLiteral("no backup, so nothing was written: %1").arg(backup.file.error));
    outcome.backupFile = backup.file.path;

    // The last check at which a cancel leaves the board's entries untouched.
    if (FCancel)
        return Fail(outcome, QString());
    Report(TProvisionPhase::Write);
    const TReadEntries& entries = FPlan.entries;
    const TEntryRun written =
        exchange.Write([&entries](int n, TValuesFor) { return entries[std::size_t(n - 1)]; });
    const QVector<int> confirmed = ConfirmedEntries(written);
    // No confirmed entry leaves configWritten at No, some make it Incomplete, and all make it Yes
    // further down. This is noted before the answer check, so a board that falls silent midway
    // still shows which entries were confirmed.
    if (confirmed.size() < KReadEntryCount && !confirmed.isEmpty()) {
        outcome.configWritten = TStepState::Incomplete;
        outcome.entriesWritten = confirmed;
    }
    if (!written.Answered())
        return Fail(outcome, WaitFailure(QStringLiteral("no answer")) + QStringLiteral(" (writing)"));
    if (confirmed.size() == KReadEntryCount)
        outcome.configWritten = TStepState::Yes;

    Report(TProvisionPhase::Verify);
    const TEntryRun after = exchange.Read();
    if (!after.Answered())
        return Fail(outcome, WaitFailure(QStringLiteral("no answer")) + QStringLiteral(" (reading back)"));
    // The file is the left side and the board the right, so the message reads "key is board's
    // value, not file's value".
    const QVector<TEntryDifference> differences = CompareEntries(entries, after.entries);
    if (!differences.isEmpty()) {
        QStringList shown;
        for (const TEntryDifference& d : differences)
            shown << QStringLiteral("%1 is %2, not %3").arg(d.key, d.rightValue, d.leftValue);
        return Fail(
            outcome,
            QStringLiteral("the board holds other values than the file: %1").arg(shown.join(QStringLiteral(", "))));
    }
    // Holding the file's values is not enough when the board's echo did not confirm them.
    if (outcome.configWritten != TStepState::Yes)
        return Fail(outcome, QStringLiteral("the board's echo confirmed %1 written").arg(DescribeEntriesOfThree(confirmed)));
    outcome.verified = TStepState::Yes;
    return true;
}

// Fills in the plan without flashing or writing: the firmware decision with its reason, and the
// differences between board and file. Differences are reported but do not fail the run.
bool TProvisionJob::DryRun(TBoardOutcome& outcome, TReaderLink& link, const THandshake& h,
                           const TFirmwareDecision& firmware)
{
    if (!h.Answered())
        return Fail(outcome, WaitFailure(QStringLiteral("no answer to the version query")));
    // Nothing is flashed, so the version stays what it was.
    outcome.versionAfter = outcome.versionBefore;
    outcome.firmwarePlan = firmware.download ? QStringLiteral("download") : QStringLiteral("skip");
    outcome.planReason = firmware.reason;

    // The entries are read whether or not a file was given: a board that cannot be read is no success.
    Report(TProvisionPhase::Backup);
    const TEntryRun read = TEntryExchange(link).Read();
    if (!read.Answered())
        return Fail(outcome, WaitFailure(QStringLiteral("no answer")) + QStringLiteral(" (reading the entries)"));
    if (FPlan.haveConfig) {
        // The sides are swapped compared with WriteConfig: here the board is left and the file
        // right.
        for (const TEntryDifference& d : CompareEntries(read.entries, FPlan.entries))
            outcome.differences << QStringLiteral("%1: board %2, file %3").arg(d.key, d.leftValue, d.rightValue);
    }
    outcome.ok = !FCancel;
    return outcome.ok ? true : Fail(outcome, QString());
}
