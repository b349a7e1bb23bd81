#pragma once

// Text that crosses the serial line, made safe for the board, the screen and log files: command lines
// that would split into several at the board, board answers with terminal escapes or no end, and
// buffers that held key characters.

#include <QByteArray>
#include <QString>
#include <chrono>

// The board answers a command line (entry, key select, SAM command) within this time.
inline constexpr std::chrono::milliseconds KReplyTimeout{200};

// A received line is cut after this many bytes (real answers are far shorter); the rest up to the next
// line end is dropped.
inline constexpr qsizetype KMaxReceivedLineBytes = 4096;

// Why cmd cannot be sent as one command line, or empty when it can: a CR or LF inside would split it
// into several lines at the board (each taken as a command of its own), and other control characters
// are no part of any command.
QString CommandLineError(const QString& cmd);

// The text with every character outside printable ASCII shown as \xHH (ESC as \x1B), so that a board's
// answer reaches a terminal or a log file as plain text, never as control sequences. Characters beyond
// 8 bits (never sent by a board) are shown as \u{HHHH}.
QString EscapeControls(const QString& text);

// The text cut to at most maxChars characters for display, with a note of how much was left out.
QString ShortenForDisplay(const QString& text, qsizetype maxChars);

// Overwrites the characters or bytes (key text) before the buffer is released or reused, and empties it.
void WipeString(QString& text);
void WipeBytes(QByteArray& bytes);

// Wipes a string holding key text when the scope ends, whichever way it ends.
class TWipeOnExit
{
public:
    explicit TWipeOnExit(QString& text) : FText(text) {}
    ~TWipeOnExit() { WipeString(FText); }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;

private:
    QString& FText;
};
