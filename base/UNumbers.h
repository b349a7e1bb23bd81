#pragma once

// Numbers read from text: typed into a field, stored in a file, sent by the board.

#include <QString>

// The integer conversion used for numbers typed or stored as text: optional blanks and sign, then
// decimal digits, or hexadecimal digits after "0x", "0X", "x", "X" or "$". Returns def when the text
// is not such a number or does not fit 32 bits (hexadecimal up to FFFFFFFF, wrapping as a signed value).
bool TryStrToInt(const QString& text, int& value);
int StrToIntDef(const QString& text, int def);

// Strict hexadecimal: every character a hexadecimal digit, at least one, at most 8 (wrapping as signed).
bool TryHexToInt(const QString& text, int& value);
