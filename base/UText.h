#pragma once

// The general text helpers: trimming, hexadecimal digits and byte lists, tokens, log lines. Everything
// above uses them; they use no other part of the program.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// s without the blanks and control characters (codes 0 to 32) at either end; received lines, file
// lines and texts read from the board are trimmed this way throughout the program.
QString TrimControls(const QString& s);
QByteArray TrimControls(const QByteArray& s);

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigit(QChar c);

// Bytes as two upper-case hexadecimal digits each, with one blank between pairs when blanks is true.
QString BytesToHex(const std::uint8_t* buf, int n, bool blanks);

// The next token of s between separators; pos is 1-based and moves past the token's separator.
QString NextToken(const QString& s, QChar sep, int& pos);

// Blank-separated groups of hexadecimal digits to bytes. A group is stored only while the scan position
// is below limit; never more than bufSize bytes are written.
void HexToBytes(const QString& s, std::uint8_t* buf, int bufSize, int& count, int limit);

// Splits text at CR, LF or CR LF; a line break at the very end opens no further line.
QStringList SplitTextLines(const QString& text);

// A communication-log line: local time "yyyy-mm-dd hh:nn:ss:zzz", a blank, then the text.
// Shared by the log window and the command-line tool's --log file.
QString FormatLogLine(const QString& text);
