#pragma once

// Reading and writing the three read entries over the command exchange, as "Read config" and "Write
// config" of the main window and zorcfg's read and write do it. The exchange sends and waits; each
// step comes back as a TEntryStep, and the caller shows the outcome its own way.

#include "config/UEntryRun.h"

#include <QString>
#include "main/UCommandText.h"

#include <chrono>

class TReaderLink;
struct TReply;

class TEntryExchange
{
public:
    // The board answers each entry line within the reply time-out of every command line.
    static constexpr std::chrono::milliseconds KReplyTimeout = ::KReplyTimeout;

    // The link carries the lines; the entry fields fill from its received lines where they reach a reply
    // router (the board session connects one).
    explicit TEntryExchange(TReaderLink& link);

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
    // Sends line and waits for prefix; fills the step's end and answer and returns the wait's reply. A
    // time-out is told with named when given (the wait may take more lines than the reply it names).
    TReply Exchange(const QString& line, const QString& prefix, TEntryStep& step, const QString& named = {});

    TReaderLink& FLink;
};
