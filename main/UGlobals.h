#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The board's line speed out of the box, and the speed used where no setting names one.
constexpr int KDefaultBaudRate = 9600;

// State of the command exchange with the board.
enum TCommStatus : std::uint8_t
{
    STAT_IDLE = 0,
    STAT_TX = 1,
    STAT_RX = 2,
    STAT_TIMO = 3
};

// The per-user roaming application-data folder + company + product, always ending in a separator.
// With create true, missing folders are made; a failure to make them is not reported.
QString GetAppDataFolder(const QString& company, const QString& product, bool create);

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

// Full path of the per-user settings file: GetAppDataFolder(company, product, create) + product + ".ini".
QString SettingsFilePath(bool create = true);

// A communication-log line: local time "yyyy-mm-dd hh:nn:ss:zzz", a blank, then the text.
// Shared by the log window and the command-line tool's --log file.
QString FormatLogLine(const QString& text);
