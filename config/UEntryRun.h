#pragma once

// What a read or write of the three read entries came to, step by step (TEntryExchange runs them over
// the link), and the checks and descriptions built on it.

#include "config/UReadEntry.h"

#include <QStringList>
#include <QVector>
#include <functional>

// How one step of an exchange ended.
enum class TEntryStepEnd
{
    Answered,   // the awaited reply came
    TimedOut,   // no reply in time (awaited names the reply, for the time-out message)
    PortClosed, // the port was closed or lost during the wait
    OutOfRange, // write: entry's texts were no number or out of range just before sending; nothing was sent
    Unreadable, // a reply came but not in its documented form: it gave no value (answer holds it)
};

// One line sent (or, for OutOfRange, held back) and what came of it.
struct TEntryStep
{
    int entry = 0; // 1..3; 0 is the "QHA" query that opens a read
    TEntryStepEnd end = TEntryStepEnd::Answered;
    TReadEntryValues values{};          // write: the values sent (or refused)
    QVector<int> reply;                 // the awaited reply's values (SplitReply); empty unless it was readable
    QString answer;                     // the awaited reply as it came, when one came
    QString awaited;                    // the reply the step waited for, as a time-out names it ("SRE02")
    bool portLost = false;              // PortClosed: the port was lost, not closed on purpose
    QVector<TReadEntryField> differing; // write: the fields whose echo differs from what was sent
    QVector<TRangeFault> faults;        // OutOfRange: the texts and values that cannot be sent
};

// A whole read or write. The steps run in order; a step that ends other than Answered is the last,
// except that a read goes on after an unreadable reply (the entries after it may read well).
struct TEntryRun
{
    QVector<TRangeFault> faults; // write: found before anything was sent; then there are no steps
    QVector<TEntryStep> steps;
    TReadEntries entries; // read: each entry whose own "QRE" reply was readable, over empty entries
    // read: the list values of those replies that name no item (their lists are left empty)
    QVector<TUnknownValue> unknown;

    // No faults, and every line was sent and answered readably (a write: all three).
    bool Answered() const;
    // The steps whose reply could not be read.
    QVector<TEntryStep> Unreadable() const;
    // The step that ended the run early, by a time-out or a closed port; nullptr when none did.
    const TEntryStep* Interrupted() const;
    // The run ended because the port was lost (not closed on purpose) during a wait.
    bool PortLost() const;
};

// "read entry 2: the board's answer could not be read: <the answer>" for each unreadable reply ("QHA"
// for the query that opens a read), as zorcfg reports it.
QStringList DescribeUnreadable(const TEntryRun& run);

// What a write did with entry n, as far as the board let us know.
enum class TEntryWriteState
{
    NotSent,   // its line never went out
    Sent,      // sent, and no readable echo came
    Confirmed, // the board's echo confirmed it
    NotTaken,  // the echo came and differs from what was sent
};
TEntryWriteState WriteState(const TEntryRun& run, int entry);

// What the write asks for entry n's record: Check before anything is sent (the answer must change
// nothing), Send just before entry n's line goes out.
enum class TValuesFor
{
    Check,
    Send,
};
using TEntrySource = std::function<TReadEntry(int entry, TValuesFor purpose)>;

// Every fault of the three entries (CheckEntry), entry by entry.
QVector<TRangeFault> CheckEntryRanges(const TEntrySource& entryOf);

// write: the entries whose line the board answered with an echo equal to what was sent, in order.
QVector<int> ConfirmedEntries(const TEntryRun& write);
// "entry 1 of 3", "entries 1 and 3 of 3", "entries 1, 2 and 3 of 3"; "no entry of 3" for none.
QString DescribeEntriesOfThree(const QVector<int>& entries);
