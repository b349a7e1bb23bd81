#include "config/UEntryExchange.h"

#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"

#include <algorithm>

bool TEntryRun::Answered() const
{
    return faults.isEmpty() && !steps.isEmpty() && steps.last().end == TEntryStepEnd::Answered;
}

QVector<TRangeFault> CheckEntryRanges(const TEntrySource& entryOf)
{
    QVector<TRangeFault> faults;
    for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
        faults += CheckEntry(n, entryOf(n, TValuesFor::Check));
    return faults;
}

TEntryExchange::TEntryExchange(TReaderLink& link, TReplyRouter& router) : FLink(link), FRouter(router) {}

bool TEntryExchange::Exchange(const QString& line, const QString& prefix, TEntryStep& step)
{
    FLink.SendCommand(line);
    switch (FLink.WaitForReply(prefix, KReplyTimeout)) {
    case TWaitEnd::Received:
        step.end = TEntryStepEnd::Answered;
        step.reply = SplitReply(FLink.GetReceiveString()).values;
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
    // Every entry reply routed while the read runs counts, also one that ends the wait for another.
    const QMetaObject::Connection fill =
        QObject::connect(&FRouter, &TReplyRouter::entryReceived, [&run](int entry, const QVector<int>& values) {
            run.entries[std::size_t(entry - 1)] = EntryFromReply(values);
            run.unknown.removeIf([entry](const TUnknownValue& u) { return u.entry == entry; });
            run.unknown += UnknownListValues(entry, values);
        });
    for (int n = 0; n <= READ_ENTRY_COUNT; ++n) {
        TEntryStep& step = run.steps.emplace_back();
        step.entry = n;
        const bool answered = n == 0 ? Exchange(QStringLiteral("QHA"), QStringLiteral("QHA"), step)
                                     : Exchange(FormatReadLine(n), QStringLiteral("QRE"), step);
        if (!answered)
            break;
    }
    QObject::disconnect(fill);
    std::stable_sort(run.unknown.begin(), run.unknown.end(),
                     [](const TUnknownValue& a, const TUnknownValue& b) { return a.entry < b.entry; });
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
        if (!Exchange(FormatWriteLine(n, step.values), WriteReplyPrefix(n), step))
            break;
        step.differing = DifferingFields(step.values, step.reply);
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
