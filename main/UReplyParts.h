#pragma once

// A reply line split into its prefix and values, as the link splits each received line once, and the
// documented forms of the replies that carry values.

#include <QString>
#include <QVector>

struct TReplyParts
{
    QString prefix;        // first three characters, upper case
    QString payload;       // from the 4th character, at most 999 characters
    QVector<int> values;   // payload pairs as 0..255, or -1 when a pair is not hexadecimal
};

TReplyParts SplitReply(const QString& line);
// The payload is whole bytes, each two hexadecimal digits (in either case); an empty payload is.
bool IsHexBytes(const TReplyParts& r);

// The documented forms of the replies that carry values; a line of another form is unreadable and gives
// no value at all. Prefix letters in either case, digits hexadecimal in either case.
// "QRE"/"SRE", the entry number 01..03 and the twelve fields' 28 digits, nothing more.
bool IsEntryReply(const TReplyParts& r);
// "QST", a byte and the status code: four digits.
bool IsStatusReply(const TReplyParts& r);
// "QHA"/"SHA" and at least the flags byte: an even number of digits, at least two.
bool IsHostAuthReply(const TReplyParts& r);
