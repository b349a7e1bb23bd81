#pragma once

// Reading and writing the three read entries over the command exchange, as "Read config" and "Write
// config" of the main window and zorcfg's read and write do it. The exchange sends and waits; each
// step comes back as a TEntryStep, and the caller shows the outcome its own way.

#include "config/UReadEntry.h"

#include <QStringList>
#include <QVector>
#include <chrono>
#include <functional>

class TReaderLink;
class TReplyRouter;

// How one step of an exchange ended.
enum class TEntryStepEnd
{
    Answered,   // the awaited reply came
    TimedOut,   // no reply in time; the link has shown its time-out message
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

class TEntryExchange
{
public:
    // The board answers each entry line within this time.
    static constexpr std::chrono::milliseconds KReplyTimeout{200};

    // The link carries the lines; its received lines must reach router (RouteReply).
    TEntryExchange(TReaderLink& link, TReplyRouter& router);

    // "QHA", then "QRE01" to "QRE03", each awaiting a reply of the same prefix ("QRE" for all three).
    // Entry n fills only from a reply that names entry n in the documented form; any other reply to it
    // is unreadable, fills nothing, and the read goes on with the next entry.
    TEntryRun Read();
    // Checks all three entries; when every text is a number in range, sends "SRE01" to "SRE03", each
    // built from the record asked for just before it goes out (checked again then), awaits its echo and
    // compares it. Any "SRE" line ends the wait for the echo (its time-out names "SRE0n"): an echo that is
    // neither "SRE0n" alone nor "SRE0n" with the 28 digits of the fields is unreadable and ends the write
    // there.
    TEntryRun Write(const TEntrySource& entryOf);

private:
    // Sends line and waits for prefix; fills the step's end and answer. True when answered. A time-out
    // is told with named when given (the wait may take more lines than the reply it names).
    bool Exchange(const QString& line, const QString& prefix, TEntryStep& step, const QString& named = {});

    TReaderLink& FLink;
    TReplyRouter& FRouter;
};

// write: the entries whose line the board answered with an echo equal to what was sent, in order.
QVector<int> ConfirmedEntries(const TEntryRun& write);
// "entry 1 of 3", "entries 1 and 3 of 3", "entries 1, 2 and 3 of 3"; "no entry of 3" for none.
QString DescribeEntriesOfThree(const QVector<int>& entries);
