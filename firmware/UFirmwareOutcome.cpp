/*
 * Takes a finished download from raw loader state to the words a user reads. DownloadFacts copies
 * what the loader knows into a plain value, DecideFirmwareOutcome reduces it to one TFirmwareEnd,
 * and the wording functions switch on that end, looking at the facts only for details. They never
 * ask the loader again, so texts built from one outcome cannot disagree about how the download
 * ended.
 */
#include "firmware/UFirmwareOutcome.h"

#include <QCoreApplication>

namespace {

// The window's texts keep the window's translation context.
QString WindowTr(const char* text)
{
    // The context has to match the one in the translation files: translate() returns the source
    // text unchanged when it finds no entry.
    return QCoreApplication::translate("TFormDFU", text);
}

} // namespace

// Call this after Download has returned and before the loader is used again or its error count is
// reset, because the flags and counters are read as they stand at this moment.
TDownloadFacts DownloadFacts(TDownloadResult result, const QString& error, const TBootLoader& loader)
{
    TDownloadFacts facts;
    facts.result = result;
    facts.error = error;
    facts.cancelled = loader.Cancelled();
    facts.firmwareTouched = loader.FirmwareTouched();
    facts.portLost = loader.PortLost();
    facts.skippedFrames = loader.SkippedFrames();
    facts.frameErrors = loader.ErrorCount();
    return facts;
}

bool TFirmwareOutcome::BoardIncomplete() const
{
    // Skipped frames count without a look at firmwareTouched. A failure counts only once the erase
    // frame went out: Failed with firmwareTouched false gives false, as the old firmware is still
    // in place.
    return end == TFirmwareEnd::FramesSkipped || (end == TFirmwareEnd::Failed && facts.firmwareTouched);
}

TFirmwareOutcome DecideFirmwareOutcome(const TDownloadFacts& facts)
{
    // The end starts as Failed, so a result without a case below would be reported as a failure,
    // not as a success.
    TFirmwareOutcome outcome;
    outcome.facts = facts;
    switch (facts.result) {
    case TDownloadResult::Completed:
        // Cancellation is tested before skipped frames: a completed download with a cancel and 3
        // skipped frames ends as Failed, not as FramesSkipped.
        if (facts.cancelled)
            outcome.end = TFirmwareEnd::Failed;
        else
            outcome.end = facts.skippedFrames > 0 ? TFirmwareEnd::FramesSkipped : TFirmwareEnd::Done;
        break;
    case TDownloadResult::PortError:
        outcome.end = TFirmwareEnd::PortNotOpened;
        break;
    case TDownloadResult::Refused:
        outcome.end = TFirmwareEnd::ImageRefused;
        break;
    case TDownloadResult::Failed:
        outcome.end = TFirmwareEnd::Failed;
        break;
    }
    return outcome;
}

QString FirmwareDoneText()
{
    return WindowTr("Download successfully completed");
}

TFirmwareMessage FirmwareWindowMessage(const TFirmwareOutcome& outcome, const QString& port)
{
    const TDownloadFacts& f = outcome.facts;
    switch (outcome.end) {
    case TFirmwareEnd::Done:
    case TFirmwareEnd::FramesSkipped:
        return {true, FirmwareDoneText()};
    case TFirmwareEnd::PortNotOpened:
        // Both values go into one arg() call, so a %1 or %2 inside the port name or the error text
        // is not taken for a place marker.
        return {false, WindowTr("Cannot open the port %1: %2").arg(port, f.error)};
    case TFirmwareEnd::ImageRefused:
        return {false, f.error};
    // A failure needs more than one fixed text; the choice is made below the switch.
    case TFirmwareEnd::Failed:
        break;
    }
    // The boot loader lost at a change of line speed: its own text says what to do.
    if (!f.error.isEmpty())
        return {false, f.error};
    const QString what = f.cancelled ? WindowTr("Download cancelled.") : WindowTr("Download failed.");
    // Without an erase frame the text can promise an unchanged firmware. Once it went out, even a
    // failed erase is worded as incomplete.
    if (!f.firmwareTouched)
        return {false, what + QLatin1Char('\r') +
                           WindowTr("The boot loader did not answer before erasing; the board's firmware was not "
                                    "changed.")};
    return {false, what + QLatin1Char('\r') +
                       WindowTr("The board's firmware is now incomplete: download it again before the board is "
                                "used.")};
}

QStringList FirmwareCliErrors(const TFirmwareOutcome& outcome, const QString& port, const QString& image)
{
    const TDownloadFacts& f = outcome.facts;
    switch (outcome.end) {
    case TFirmwareEnd::Done:
        return {};
    case TFirmwareEnd::PortNotOpened:
        return {QStringLiteral("cannot open %1: %2").arg(port, f.error)};
    case TFirmwareEnd::ImageRefused:
        return {QStringLiteral("%1: %2").arg(image, f.error)};
    case TFirmwareEnd::FramesSkipped:
        return {QStringLiteral("firmware download incomplete: %1 frames were not acknowledged and were skipped "
                               "(--on-failure ignore); the board's firmware is now incomplete and must be "
                               "downloaded again before the board is used (--log FILE shows every frame)")
                    .arg(f.skippedFrames)};
    case TFirmwareEnd::Failed:
        break;
    }
    // A failure gives one or two lines: the cause first, when it is known, then the state of the
    // board. A port lost after erasing gives the connection line followed by the
    // incomplete-firmware line.
    QStringList lines;
    if (!f.error.isEmpty())
        lines << f.error; // the boot loader was lost at a change of line speed
    else if (f.portLost)
        lines << QStringLiteral("connection to %1 lost during the download: check the cable and the board's power")
                     .arg(port);
    if (!f.firmwareTouched)
        lines << QStringLiteral("firmware download failed: the boot loader did not answer before erasing; the "
                                "board's firmware was not changed (--log FILE shows every frame)");
    else
        lines << QStringLiteral("firmware download %1; the board's firmware is now incomplete and must be "
                                "downloaded again before the board is used: check the cable and power, then run "
                                "the same command again (--log FILE shows every frame)")
                     .arg(f.cancelled ? QStringLiteral("failed and was cancelled") : QStringLiteral("failed"));
    return lines;
}

QString FirmwareProvisionError(const TFirmwareOutcome& outcome, const QString& port)
{
    const TDownloadFacts& f = outcome.facts;
    switch (outcome.end) {
    case TFirmwareEnd::Done:
        return {};
    case TFirmwareEnd::FramesSkipped:
        return QStringLiteral("firmware download incomplete: %1 frames were not acknowledged and were skipped "
                              "(--on-failure ignore)")
            .arg(f.skippedFrames);
    case TFirmwareEnd::PortNotOpened:
        return QStringLiteral("cannot open %1 for the download: %2").arg(port, f.error);
    // A refused image shares the path of a failure, because its refusal text in f.error is all the
    // report needs.
    case TFirmwareEnd::ImageRefused:
    case TFirmwareEnd::Failed:
        break;
    }
    QString error = f.error;
    if (error.isEmpty() && f.portLost)
        error = QStringLiteral("connection lost: check the cable and the board's power");
    // The frame error count stands in only when no cause is known: an empty error, a port still
    // there and 4 errors give "firmware download failed (4 frame errors)".
    return error.isEmpty() ? QStringLiteral("firmware download failed (%1 frame errors)").arg(f.frameErrors)
                           : QStringLiteral("firmware download failed: %1").arg(error);
}
