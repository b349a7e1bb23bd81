#include "config/UEntryExchange.h"

#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"

#include <algorithm>
#include <iterator>

bool TEntryRun::Answered() const
{
    return faults.isEmpty() && !steps.isEmpty() && std::all_of(steps.begin(), steps.end(), [](const TEntryStep& s) {
               return s.end == TEntryStepEnd::Answered;
           });
}

QVector<TEntryStep> TEntryRun::Unreadable() const
{
    QVector<TEntryStep> out;
    std::copy_if(steps.begin(), steps.end(), std::back_inserter(out),
                 [](const TEntryStep& s) { return s.end == TEntryStepEnd::Unreadable; });
    return out;
}

QStringList DescribeUnreadable(const TEntryRun& run)
{
    QStringList lines;
    for (const TEntryStep& step : run.Unreadable())
        lines << (step.entry == 0 ? QStringLiteral("QHA") : QStringLiteral("read entry %1").arg(step.entry)) +
                     QStringLiteral(": the board's answer could not be read: ") + step.answer;
    return lines;
}

TEntryWriteState WriteState(const TEntryRun& run, int entry)
{
    for (const TEntryStep& step : run.steps) {
        if (step.entry != entry)
            continue;
        switch (step.end) {
        case TEntryStepEnd::Answered:
            return step.differing.isEmpty() ? TEntryWriteState::Confirmed : TEntryWriteState::NotTaken;
        case TEntryStepEnd::OutOfRange:
            return TEntryWriteState::NotSent;
        default:
            return TEntryWriteState::Sent;
        }
    }
    return TEntryWriteState::NotSent;
}

QVector<TRangeFault> CheckEntryRanges(const TEntrySource& entryOf)
{
    QVector<TRangeFault> faults;
    for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
        faults += CheckEntry(n, entryOf(n, TValuesFor::Check));
    return faults;
}

TEntryExchange::TEntryExchange(TReaderLink& link, TReplyRouter& router) : FLink(link), FRouter(router) {}

bool TEntryExchange::Exchange(const QString& line, const QString& prefix, TEntryStep& step, const QString& named)
{
    FLink.SendCommand(line);
    const auto message = FLink.onTimeoutMessage;
    if (!named.isEmpty() && message)
        FLink.onTimeoutMessage = [message, named](const QString&) { message(TReaderLink::TimeoutMessage(named)); };
    const TWaitEnd end = FLink.WaitForReply(prefix, KReplyTimeout);
    FLink.onTimeoutMessage = message;
    switch (end) {
    case TWaitEnd::Received:
        step.end = TEntryStepEnd::Answered;
        step.answer = FLink.GetReceiveString();
        return true;
    case TWaitEnd::TimedOut:
        step.end = TEntryStepEnd::TimedOut;
        return false;
    case TWaitEnd::PortClosed:
        break;
    }
    step.end = TEntryStepEnd::PortClosed;
    return false;
}

TEntryRun TEntryExchange::Read()
{
    TEntryRun run;
    for (int n = 0; n <= READ_ENTRY_COUNT; ++n) {
        TEntryStep& step = run.steps.emplace_back();
        step.entry = n;
        const bool answered = n == 0 ? Exchange(QStringLiteral("QHA"), QStringLiteral("QHA"), step)
                                     : Exchange(FormatReadLine(n), QStringLiteral("QRE"), step);
        if (!answered)
            break;
        // The reply must answer this very line: another entry's reply (a late one, say) is not this one's.
        const TReplyParts parts = SplitReply(step.answer);
        const bool readable = n == 0 ? IsHostAuthReply(parts) : IsEntryReply(parts) && parts.values.at(0) == n;
        if (!readable) {
            step.end = TEntryStepEnd::Unreadable;
            continue;
        }
        step.reply = parts.values;
        if (n > 0) {
            run.entries[std::size_t(n - 1)] = EntryFromReply(step.reply);
            run.unknown += UnknownListValues(n, step.reply);
        }
    }
    return run;
}

TEntryRun TEntryExchange::Write(const TEntrySource& entryOf)
{
    TEntryRun run;
    // A number outside its field would take more digits and shift every later field of the line, and a
    // text that is no number would go as 0, so the board would store values nobody asked for: nothing
    // is sent unless all three entries hold numbers in range.
    run.faults = CheckEntryRanges(entryOf);
    if (!run.faults.isEmpty())
        return run;
    for (int n = 1; n <= READ_ENTRY_COUNT; ++n) {
        TEntryStep& step = run.steps.emplace_back();
        step.entry = n;
        // The values may have changed during the earlier waits: what really goes out is checked again.
        const TReadEntry record = entryOf(n, TValuesFor::Send);
        step.values = EntryValues(record);
        step.faults = CheckEntry(n, record);
        if (!step.faults.isEmpty()) {
            step.end = TEntryStepEnd::OutOfRange;
            break;
        }
        // Any "SRE" line is taken for the echo, so one that names no entry or another is seen as unreadable
        // at once rather than waited out.
        if (!Exchange(FormatWriteLine(n, step.values), QStringLiteral("SRE"), step, WriteReplyPrefix(n)))
            break;
        // "SRE0n" alone acknowledges; with the fields it shows what the board now holds.
        const TReplyParts parts = SplitReply(step.answer);
        if (IsEntryReply(parts) && parts.values.at(0) == n) {
            step.reply = parts.values;
            step.differing = DifferingFields(step.values, step.reply);
        } else if (step.answer.compare(WriteReplyPrefix(n), Qt::CaseInsensitive) != 0) {
            step.end = TEntryStepEnd::Unreadable;
            break;
        }
    }
    return run;
}

QVector<int> ConfirmedEntries(const TEntryRun& write)
{
    QVector<int> confirmed;
    for (const TEntryStep& step : write.steps)
        if (step.entry > 0 && step.end == TEntryStepEnd::Answered && step.differing.isEmpty())
            confirmed << step.entry;
    return confirmed;
}

QString DescribeEntriesOfThree(const QVector<int>& entries)
{
    const QString of = QStringLiteral(" of %1").arg(READ_ENTRY_COUNT);
    if (entries.isEmpty())
        return QStringLiteral("no entry") + of;
    if (entries.size() == 1)
        return QStringLiteral("entry %1").arg(entries.first()) + of;
    QStringList numbers;
    for (int n : entries.mid(0, entries.size() - 1))
        numbers << QString::number(n);
    return QStringLiteral("entries %1 and %2").arg(numbers.join(QStringLiteral(", "))).arg(entries.last()) + of;
}
