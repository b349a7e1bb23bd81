#pragma once

// Parsing of zor-sim's option values that preset the board, kept out of main() so tests can reach it.

#include <QByteArray>
#include <QString>

// A read entry preset: "N=VALUES", N the entry number (1..3) and VALUES its 28 hexadecimal digits in the
// order the board's SRE and QRE lines carry them (for example 1=0101F51234010A00020202001001). Blanks
// around either part are cut. On success entry and bytes (14) are set; otherwise error says why.
bool ParseEntryPreset(const QString& text, int& entry, QByteArray& bytes, QString* error = nullptr);
