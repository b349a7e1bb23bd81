// "Compare with board" and the backup that "Write config" makes before it overwrites the board's
// entries. Both read the board without touching the fields; the comparison and the backup files
// themselves live in config/UConfigBackup.

#include "main/ui/UMain.h"

#include "config/UConfigBackup.h"
#include "main/UEntryExchange.h"
#include "main/UReaderLink.h"
#include "config/UReadEntry.h"
#include "main/UBoardSession.h"
#include "main/ui/UCompareDlg.h"
#include "main/ui/UDialogs.h"
#include "version/UVersionInfo.h"

#include <QDir>

bool TFormMain::CanReadEntries() const
{
    // As "Read config": a ZOR board whose firmware this program reads the entries of.
    return FCP1OK && FZORVN >= RecommendedVersion(1);
}

TEntryRun TFormMain::ReadBoardEntries(TOperationKind kind)
{
    const TBoardOperation::TScope operation = FOperation.Begin(kind);
    return TEntryExchange(*FLink).Read();
}

void TFormMain::btnCompareClick()
{
    if (FLink->IsWaiting() || !FLink->IsOpen() || RefuseNotZor() || !CanReadEntries())
        return;
    const TEntryRun run = ReadBoardEntries(TOperationKind::Compare);
    if (run.PortLost())
        UDialogs::ShowError(LostConnectionText(), this);
    else if (const TEntryStep* cut = run.Interrupted(); cut && cut->end == TEntryStepEnd::TimedOut)
        UDialogs::ShowError(TReaderLink::TimeoutMessage(cut->awaited), this);
    if (!FFormCompare) {
        FFormCompare = new TFormCompare(this);
        connect(FFormCompare, &TFormCompare::compareAgain, this, &TFormMain::btnCompareClick);
        UpdateUI();
    }
    const QVector<TEntryStep> unreadable = run.Unreadable();
    // The read goes on past an unreadable answer, and stops at a time-out or a lost port.
    const bool complete =
        run.steps.size() == KReadEntryCount + 1 &&
        (run.steps.last().end == TEntryStepEnd::Answered || run.steps.last().end == TEntryStepEnd::Unreadable);
    if (!complete) {
        // A table left open from an earlier comparison would now be taken for the board's state.
        FFormCompare->ShowNoComparison(tr("The board's entries could not be read; nothing was compared."));
        return;
    }
    // An entry whose answer could not be read is compared as unknown: it differs, whatever the fields say.
    QVector<int> unreadableEntries;
    for (const TEntryStep& step : unreadable)
        unreadableEntries << step.entry;
    // The fields as they are now: they stay editable during the read.
    FFormCompare->ShowComparison(run.entries, EntriesFromControls(), unreadableEntries,
                                 UnreadableAnswersText(unreadable));
    FFormCompare->show();
    FFormCompare->raise();
    FFormCompare->activateWindow();
}

bool TFormMain::BackupBeforeWrite()
{
    if (FBackupCount <= 0)
        return true;
    QString reason;
    if (!CanReadEntries()) {
        reason = FCP1OK ? tr("The board's entries are read from firmware %1 on; this board has %2.")
                              .arg(Version2String(RecommendedVersion(1)), Version2String(FZORVN))
                        : tr("The board did not answer the version query as a ZOR board.");
    } else {
        // A time-out is told in the question below rather than in a box of its own.
        const TBackupBeforeWrite backup =
            ::BackupBeforeWrite([this] { return ReadBoardEntries(TOperationKind::BackupRead); },
                                {DefaultBackupFolder(), FConfigPassphrase, FBackupCount}, FLink->PortLabel(),
                                FBoardVersion);
        if (backup.Written()) {
            FLink->Log(tr("Backup of the board's entries: %1").arg(QDir::toNativeSeparators(backup.file.path)));
            return true;
        }
        if (const QVector<TEntryStep> unreadable = backup.read.Unreadable(); !unreadable.isEmpty()) {
            reason = UnreadableAnswersText(unreadable);
        } else if (backup.read.PortLost()) {
            UDialogs::ShowError(LostConnectionText(), this);
            return false;
        } else if (backup.PortLost()) {
            return false; // closed on purpose meanwhile
        } else {
            reason = backup.Reason();
        }
    }
    const bool withoutBackup =
        UDialogs::MessageDlg(tr("No backup of the board's entries could be made.") + QLatin1Char('\r') + reason +
                                 QLatin1Char('\r') + tr("Write config without a backup?"),
                             UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, this,
                             UDialogs::TMsgResult::No) == UDialogs::TMsgResult::Yes;
    if (withoutBackup)
        FLink->Log(tr("Write config without a backup"));
    return withoutBackup && FLink->IsOpen();
}
