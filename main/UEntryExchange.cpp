#include "main/UEntryExchange.h"

#include "main/UReaderLink.h"

#include <algorithm>
#include <iterator>

TEntryExchange::TEntryExchange(TReaderLink& link) : FLink(link) {}

TReply TEntryExchange::Exchange(const QString& line, const QString& prefix, TEntryStep& step, const QString& named)
{
    FLink.SendCommand(line);
    step.awaited = named.isEmpty() ? prefix : named;
    const TReply reply = FLink.Await(prefix, KReplyTimeout, step.awaited);
    switch (reply.end) {
    case TWaitEnd::Received:
        step.end = TEntryStepEnd::Answered;
        step.answer = reply.line;
        break;
    case TWaitEnd::TimedOut:
        step.end = TEntryStepEnd::TimedOut;
        break;
    case TWaitEnd::PortClosed:
        step.end = TEntryStepEnd::PortClosed;
        step.portLost = reply.portLost;
        break;
    }
    return reply;
}

TEntryRun TEntryExchange::Read()
{
    TEntryRun run;
    for (int n = 0; n <= KReadEntryCount; ++n) {
        TEntryStep& step = run.steps.emplace_back();
        step.entry = n;
        const TReply reply = n == 0 ? Exchange(QStringLiteral("QHA"), QStringLiteral("QHA"), step)
                                    : Exchange(FormatReadLine(n), QStringLiteral("QRE"), step);
        if (!reply.Received())
            break;
        // The reply must answer this very line: another entry's reply (a late one, say) is not this one's.
        const TReplyParts& parts = reply.parts;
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
    for (int n = 1; n <= KReadEntryCount; ++n) {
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
        const TReply reply = Exchange(FormatWriteLine(n, step.values), QStringLiteral("SRE"), step, WriteReplyPrefix(n));
        if (!reply.Received())
            break;
        // "SRE0n" alone acknowledges; with the fields it shows what the board now holds.
        const TReplyParts& parts = reply.parts;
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
