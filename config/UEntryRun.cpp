/*
 * Judges a finished or broken-off exchange from its recorded steps alone, without touching the
 * link. The run's own methods tell how it ended, while the free functions derive each entry's
 * state and the wording for the user. CheckEntryRanges is the exception: it works before sending,
 * on records fetched through the caller's callback.
 */
#include "config/UEntryRun.h"

#include <algorithm>
#include <iterator>

bool TEntryRun::Answered() const
{
    // The test for steps is needed because all_of is true for an empty list, which would make a
    // run that sent nothing count as answered.
    return faults.isEmpty() && !steps.isEmpty() && std::all_of(steps.begin(), steps.end(), [](const TEntryStep& s) {
               return s.end == TEntryStepEnd::Answered;
           });
}

// Looking at the last step is enough, as a time-out or closed port ends a run. The pointer refers
// into steps, so it is valid only while the run lives and its steps stay unchanged.
const TEntryStep* TEntryRun::Interrupted() const
{
    if (steps.isEmpty())
        return nullptr;
    const TEntryStep& last = steps.last();
    return last.end == TEntryStepEnd::TimedOut || last.end == TEntryStepEnd::PortClosed ? &last : nullptr;
}

bool TEntryRun::PortLost() const
{
    const TEntryStep* cut = Interrupted();
    return cut && cut->end == TEntryStepEnd::PortClosed && cut->portLost;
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

// An entry without a step was never reached: if entry 1 times out, entry 2 gives NotSent.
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
        // After a time-out, closed port or unreadable echo the board may or may not have stored
        // the values.
        default:
            return TEntryWriteState::Sent;
        }
    }
    return TEntryWriteState::NotSent;
}

QVector<TRangeFault> CheckEntryRanges(const TEntrySource& entryOf)
{
    QVector<TRangeFault> faults;
    for (int n = 1; n <= KReadEntryCount; ++n)
        faults += CheckEntry(n, entryOf(n, TValuesFor::Check));
    return faults;
}

QVector<int> ConfirmedEntries(const TEntryRun& write)
{
    QVector<int> confirmed;
    // Entry 0, the opening query of a read, carries no values and so cannot count as confirmed.
    for (const TEntryStep& step : write.steps)
        if (step.entry > 0 && step.end == TEntryStepEnd::Answered && step.differing.isEmpty())
            confirmed << step.entry;
    return confirmed;
}

QString DescribeEntriesOfThree(const QVector<int>& entries)
{
    const QString of = QStringLiteral(" of %1").arg(KReadEntryCount);
    if (entries.isEmpty())
        return QStringLiteral("no entry") + of;
    if (entries.size() == 1)
        return QStringLiteral("entry %1").arg(entries.first()) + of;
    QStringList numbers;
    // The last number is held back for the "and": 1, 2, 3 gives "1, 2" here and 3 below.
    for (int n : entries.mid(0, entries.size() - 1))
        numbers << QString::number(n);
    return QStringLiteral("entries %1 and %2").arg(numbers.join(QStringLiteral(", "))).arg(entries.last()) + of;
}
