/*
 * Cuts a reply line into a three-character prefix and byte values, then tests the result against
 * the forms of the replies that carry values. The tests read only the split parts, so a caller
 * splits first and asks afterwards.
 */
#include "main/UReplyParts.h"

#include "config/UReadEntry.h"
#include "main/UGlobals.h"

#include <algorithm>

namespace {

constexpr int KMaxPayload = 999;
constexpr int KEntryValues = 15; // entry number and the fourteen field bytes

int HexPair(QChar hi, QChar lo)
{
    const int h = HexDigit(hi);
    const int l = HexDigit(lo);
    return (h < 0 || l < 0) ? -1 : h * 16 + l;
}

} // namespace

bool IsHexBytes(const TReplyParts& r)
{
    // The parity test is needed because SplitReply leaves an odd last digit out of values: payload
    // "123" gives the single value 0x12 and would otherwise pass.
    return std::all_of(r.values.begin(), r.values.end(), [](int v) { return v >= 0; }) && r.payload.size() % 2 == 0;
}

TReplyParts SplitReply(const QString& line)
{
    TReplyParts parts;
    parts.prefix = line.left(3).toUpper();
    parts.payload = line.mid(3, KMaxPayload);
    const qsizetype n = parts.payload.size() / 2;
    parts.values.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        parts.values.append(HexPair(parts.payload.at(2 * i), parts.payload.at(2 * i + 1)));
    return parts;
}

bool IsEntryReply(const TReplyParts& r)
{
    // The size test comes first, as it proves that values.at(0) exists.
    return (r.prefix == QLatin1String("QRE") || r.prefix == QLatin1String("SRE")) &&
           r.payload.size() == 2 * KEntryValues && IsHexBytes(r) && r.values.at(0) >= 1 &&
           r.values.at(0) <= KReadEntryCount;
}

bool IsStatusReply(const TReplyParts& r)
{
    return r.prefix == QLatin1String("QST") && r.payload.size() == 4 && IsHexBytes(r);
}

bool IsHostAuthReply(const TReplyParts& r)
{
    return (r.prefix == QLatin1String("QHA") || r.prefix == QLatin1String("SHA")) && r.payload.size() >= 2 &&
           IsHexBytes(r);
}
