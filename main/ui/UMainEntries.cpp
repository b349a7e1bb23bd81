// The read-entry handlers of the main window: "Write config", "Read config" and the fill of an entry
// from a routed reply. The record, the line format and the checks live in config/UReadEntry, the
// sequences themselves in config/UEntryExchange; this file reads the fields and shows the outcome.

#include "main/ui/UMain.h"

#include "main/UEntryExchange.h"
#include "main/UReaderLink.h"
#include "config/UReadEntry.h"
#include "main/UBoardSession.h"
#include "main/ui/UDialogs.h"
#include "version/UVersionInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// After a time-out, how long "Read config" gives a port being unplugged to report its loss.
constexpr std::chrono::milliseconds KLossSettleTime{500};

QLineEdit* TextControl(const TReadEntryControls& c, TReadEntryField field)
{
    switch (field) {
    case REF_AID:
        return c.EditAID;
    case REF_CARDKEYNO:
        return c.EditCardKeyNo;
    case REF_SAMKEYNO:
        return c.EditSAMKeyNo;
    case REF_SAMKEYVN:
        return c.EditSAMKeyVn;
    case REF_FILENO:
        return c.EditFileNo;
    case REF_OFFSET:
        return c.EditOffset;
    case REF_LENGTH:
        return c.EditLength;
    default:
        return nullptr;
    }
}

QComboBox* ListControl(const TReadEntryControls& c, TReadEntryField field)
{
    switch (field) {
    case REF_AUTHMODE:
        return c.EditAuthMode;
    case REF_KEYDIV:
        return c.EditKeyDiv;
    case REF_FILEMODE:
        return c.EditFileMode;
    case REF_DATAFMT:
        return c.EditDataFmt;
    default:
        return nullptr;
    }
}

// "Read entry 1: written and confirmed." and so on for the three entries: what a write that stopped did.
QString WriteStates(const TEntryRun& run)
{
    QStringList lines;
    for (int n = 1; n <= KReadEntryCount; ++n) {
        QString state;
        switch (WriteState(run, n)) {
        case TEntryWriteState::NotSent:
            state = TFormMain::tr("not written");
            break;
        case TEntryWriteState::Sent:
            state = TFormMain::tr("sent, not confirmed by the board");
            break;
        case TEntryWriteState::Confirmed:
            state = TFormMain::tr("written and confirmed");
            break;
        case TEntryWriteState::NotTaken:
            state = TFormMain::tr("written, but the board did not take every value");
            break;
        }
        lines << TFormMain::tr("Read entry %1: %2.").arg(n).arg(state);
    }
    return lines.join(QLatin1Char('\r'));
}

// "Read entry 2: not read." for each entry that no readable answer filled: what a read that stopped missed.
QString NotReadStates(const TEntryRun& run)
{
    QStringList lines;
    for (int n = 1; n <= KReadEntryCount; ++n) {
        const bool read = std::any_of(run.steps.begin(), run.steps.end(), [n](const TEntryStep& step) {
            return step.entry == n && step.end == TEntryStepEnd::Answered;
        });
        if (!read)
            lines << TFormMain::tr("Read entry %1: not read.").arg(n);
    }
    return lines.join(QLatin1Char('\r'));
}

} // namespace

TReadEntry TFormMain::EntryFromControls(int entry) const
{
    const TReadEntryControls& c = FEntries.at(std::size_t(entry - 1));
    TReadEntry e;
    e.Enable = c.chkEnable->isChecked();
    for (int f = 0; f < REF_COUNT; ++f) {
        const auto field = TReadEntryField(f);
        if (QComboBox* list = ListControl(c, field))
            e.ListIndex(field) = list->currentIndex();
        else if (QLineEdit* edit = TextControl(c, field))
            e.Text(field) = edit->text();
    }
    return e;
}

TReadEntries TFormMain::EntriesFromControls() const
{
    TReadEntries entries;
    for (int n = 1; n <= KReadEntryCount; ++n)
        entries[std::size_t(n - 1)] = EntryFromControls(n);
    return entries;
}

void TFormMain::EntryToControls(int entry, const TReadEntry& record)
{
    FBoardUnknown.removeIf([entry](const TUnknownValue& u) { return u.entry == entry; });
    const TReadEntryControls& c = FEntries.at(std::size_t(entry - 1));
    c.chkEnable->setChecked(record.Enable);
    for (int f = 0; f < REF_COUNT; ++f) {
        const auto field = TReadEntryField(f);
        if (QComboBox* list = ListControl(c, field))
            list->setCurrentIndex(record.ListIndex(field) < list->count() ? record.ListIndex(field) : -1);
        else if (QLineEdit* edit = TextControl(c, field))
            edit->setText(record.Text(field));
    }
}

QVector<TUnknownValue> TFormMain::UnknownValuesShown() const
{
    QVector<TUnknownValue> shown;
    for (const TUnknownValue& u : FBoardUnknown) {
        if (ListControl(FEntries.at(std::size_t(u.entry - 1)), u.field)->currentIndex() < 0)
            shown.append(u);
    }
    return shown;
}

QString TFormMain::DescribeUnknownValues(const QVector<TUnknownValue>& values) const
{
    QStringList lines;
    for (const TUnknownValue& u : values)
        lines << tr("Read entry %1, %2: %3")
                     .arg(u.entry)
                     .arg(FieldTitle(u.field),
                          u.value < 0 ? tr("not hexadecimal")
                                      : QStringLiteral("%1").arg(u.value, 2, 16, QLatin1Char('0')).toUpper());
    return lines.join(QLatin1Char('\r'));
}

QString TFormMain::UnreadableAnswersText(const QVector<TEntryStep>& steps)
{
    QStringList lines;
    for (const TEntryStep& step : steps)
        lines << (step.entry == 0 ? tr("The board's answer to QHA could not be read: %1")
                                  : tr("The board's answer to read entry %1 could not be read: %2").arg(step.entry))
                     .arg(step.answer);
    return lines.join(QLatin1Char('\r'));
}

bool TFormMain::RefuseNotZor()
{
    if (!FNotZor)
        return false;
    UDialogs::ShowError(
        TBoardSession::NotSupportedText(FNotZorVersion) + QStringLiteral("\r\r") + TBoardSession::NotSupportedHint(), this);
    return true;
}

void TFormMain::btnWriteClick()
{
    // One exchange at a time: a click that slips in during another wait is not nested into it.
    if (FLink->IsWaiting() || RefuseNotZor())
        return;
    // Nothing to write but blanks (as after File > New): the board's entries would all be cleared.
    const TReadEntries all = EntriesFromControls();
    if (std::all_of(all.begin(), all.end(), [](const TReadEntry& e) { return e == TReadEntry(); }) &&
        UDialogs::MessageDlg(tr("Every read entry is disabled and empty: writing clears the board's read entries."
                                "\rWrite config anyway?"),
                             UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, this,
                             UDialogs::TMsgResult::No) != UDialogs::TMsgResult::Yes)
        return;
    // From here until the result is shown (the backup and its questions included) the write owns the
    // board's answers: nothing else changes the fields.
    const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::WriteConfig);

    auto refuse = [this](const QString& heading, const QVector<TRangeFault>& faults) {
        QStringList lines;
        for (const TRangeFault& fault : faults) {
            const bool aid = fault.field == REF_AID;
            if (fault.notNumber) {
                lines << (aid ? tr("Read entry %1, %2: \"%3\" is not a hexadecimal number.")
                              : tr("Read entry %1, %2: \"%3\" is not a number."))
                             .arg(fault.entry)
                             .arg(FieldTitle(fault.field), fault.text);
                continue;
            }
            const QString text = EntryFromControls(fault.entry).Text(fault.field);
            lines << tr("Read entry %1, %2: \"%3\" is outside %4 to %5.")
                         .arg(fault.entry)
                         .arg(FieldTitle(fault.field), text, FieldValueText(fault.field, 0),
                              FieldValueText(fault.field, fault.maximum));
        }
        UDialogs::ShowError(heading + QLatin1Char('\r') + lines.join(QLatin1Char('\r')), this);
    };
    const auto anyNotNumber = [](const QVector<TRangeFault>& faults) {
        return std::any_of(faults.begin(), faults.end(), [](const TRangeFault& f) { return f.notNumber; });
    };
    const auto refuseAll = [&](const QVector<TRangeFault>& faults) {
        refuse(anyNotNumber(faults) ? tr("Error: invalid value, nothing was written to the board.")
                                    : tr("Error: value out of range, nothing was written to the board."),
               faults);
    };

    // The fields stay editable during the waits, so each entry is read again just before its line goes
    // out; the screen then shows what is sent: lists without a selection take their first item.
    const TEntrySource entryOf = [this](int n, TValuesFor purpose) {
        TReadEntry record = EntryFromControls(n);
        if (purpose == TValuesFor::Send && SelectFirstItems(record)) {
            const TReadEntryControls& c = FEntries.at(std::size_t(n - 1));
            for (QComboBox* list : {c.EditAuthMode, c.EditKeyDiv, c.EditFileMode, c.EditDataFmt}) {
                if (list->currentIndex() < 0)
                    list->setCurrentIndex(0);
            }
        }
        return record;
    };
    if (const QVector<TRangeFault> faults = CheckEntryRanges(entryOf); !faults.isEmpty()) {
        refuseAll(faults);
        return;
    }
    // A value the board holds that no list item shows would be replaced without the user seeing it.
    if (const QVector<TUnknownValue> unknown = UnknownValuesShown(); !unknown.isEmpty()) {
        const QString question = tr("The board holds values this tool does not know; their lists are empty:") +
                                 QLatin1Char('\r') + DescribeUnknownValues(unknown) + QLatin1Char('\r') +
                                 tr("Replace them with the first item of each list?");
        if (UDialogs::MessageDlg(question, UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, this) !=
            UDialogs::TMsgResult::Yes)
            return;
    }
    // The board's entries are kept before they are overwritten.
    if (!BackupBeforeWrite())
        return;
    const TEntryRun run = TEntryExchange(*FLink).Write(entryOf);
    if (!run.faults.isEmpty()) {
        refuseAll(run.faults);
        return;
    }
    // An echo that carries the fields shows what the board now holds.
    for (const TEntryStep& step : run.steps) {
        if (!step.reply.isEmpty())
            ShowBoardEntry(step.entry, step.reply);
    }
    if (const TEntryStep* cut = run.Interrupted(); cut && cut->end == TEntryStepEnd::TimedOut)
        UDialogs::ShowError(TReaderLink::TimeoutMessage(cut->awaited), this);
    if (run.PortLost()) {
        UDialogs::ShowError(
            LostConnectionText() + QLatin1Char('\r') + WriteStates(run), this);
        return;
    }
    if (const QVector<TEntryStep> unreadable = run.Unreadable(); !unreadable.isEmpty()) {
        UDialogs::ShowError(tr("Error: write stopped.") + QLatin1Char('\r') + UnreadableAnswersText(unreadable) +
                                QLatin1Char('\r') + WriteStates(run),
                            this);
        return;
    }

    QStringList notTaken;
    for (const TEntryStep& step : run.steps) {
        if (step.differing.isEmpty())
            continue;
        QStringList titles;
        for (TReadEntryField field : step.differing)
            titles << FieldTitle(field);
        notTaken << tr("Read entry %1: %2").arg(step.entry).arg(titles.join(QStringLiteral(", ")));
    }
    const TEntryStep& last = run.steps.last();
    if (last.end == TEntryStepEnd::OutOfRange)
        refuse((anyNotNumber(last.faults)
                    ? tr("Error: invalid value, read entry %1 and those after it were not written.")
                    : tr("Error: value out of range, read entry %1 and those after it were not written."))
                   .arg(last.entry),
               last.faults);
    if (run.Answered() && notTaken.isEmpty())
        UDialogs::ShowInfo(tr("Write settings successful"), this);
    else if (!notTaken.isEmpty())
        UDialogs::ShowWarning(tr("Warning: the board did not take every value written.") + QLatin1Char('\r') +
                                  notTaken.join(QLatin1Char('\r')) + QLatin1Char('\r') +
                                  tr("The fields now show the values the board holds."),
                              this);
}

void TFormMain::btnReadClick()
{
    if (FLink->IsWaiting() || RefuseNotZor())
        return;
    // The entries of older firmware are laid out otherwise: they are not read.
    if (ZORVN() < RecommendedVersion(1)) {
        UDialogs::ShowWarning(tr("Read config needs firmware %1 or newer; the board runs %2.\rUpdate the board's "
                                 "firmware first (Options > Firmware update).")
                                  .arg(Version2String(RecommendedVersion(1)), Version2String(ZORVN())),
                              this);
        return;
    }
    // The read owns its answers until its result is shown: each entry fills from its own readable reply,
    // and nothing else. It words its outcome once it is over, so no box opens while it waits, and a board
    // lost meanwhile is told once, with the entries that were not read.
    TEntryRun run;
    bool lost = false;
    {
        const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::ReadConfig);
        run = TEntryExchange(*FLink).Read();
        lost = run.PortLost();
        // A board being unplugged stops answering before the system reports its port gone: the port is
        // given a moment to do so, so that the loss is what the user is told.
        if (const TEntryStep* cut = run.Interrupted(); cut && cut->end == TEntryStepEnd::TimedOut)
            lost = FLink->SettleForLoss(KLossSettleTime).portLost;
    }
    for (const TEntryStep& step : run.steps) {
        if (step.entry > 0 && step.end == TEntryStepEnd::Answered)
            ShowBoardEntry(step.entry, step.reply);
    }
    if (lost) {
        UDialogs::ShowError(LostConnectionText() + QLatin1Char('\r') + NotReadStates(run), this);
        return;
    }
    if (const TEntryStep* cut = run.Interrupted(); cut && cut->end == TEntryStepEnd::TimedOut)
        UDialogs::ShowError(TReaderLink::TimeoutMessage(cut->awaited), this);
    if (const QVector<TEntryStep> unreadable = run.Unreadable(); !unreadable.isEmpty())
        UDialogs::ShowError(tr("Error: the board's answer could not be read; its entry was left as it was.") +
                                QLatin1Char('\r') + UnreadableAnswersText(unreadable),
                            this);
    if (!run.unknown.isEmpty())
        UDialogs::ShowWarning(tr("Warning: the board holds values this tool does not know; their lists are left "
                                 "empty.") +
                                  QLatin1Char('\r') + DescribeUnknownValues(run.unknown) + QLatin1Char('\r') +
                                  tr("\"Write config\" asks before replacing them."),
                              this);
}

void TFormMain::FillEntry(int entry, const QVector<int>& values)
{
    // A running operation fills the fields from its own answers, if at all.
    if (!FOperation.IsRunning())
        ShowBoardEntry(entry, values);
}

void TFormMain::ShowBoardEntry(int entry, const QVector<int>& values)
{
    if (entry < 1 || entry > KReadEntryCount || !ReplyCarriesEntry(values, entry))
        return;
    EntryToControls(entry, EntryFromReply(values));
    FBoardUnknown += UnknownListValues(entry, values);
    // The entry now shows what the board holds.
    FCleanEntries[std::size_t(entry - 1)] = EntryFromControls(entry);
    UpdateModified();
}
