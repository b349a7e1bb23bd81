#include "main/UReplyRouter.h"

#include "main/UGlobals.h"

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

void TReplyRouter::RouteReply(const QString& line)
{
    const TReplyParts r = SplitReply(line);
    const qsizetype n = r.values.size();
    if (r.prefix == QLatin1String("QVE")) {
        emit versionReceived(r.payload);
    } else if (r.prefix == QLatin1String("QST")) {
        if (n >= 2)
            emit samStatusReceived(r.values.at(1));
    } else if (r.prefix == QLatin1String("QHA") || r.prefix == QLatin1String("SHA")) {
        if (n >= 1 && r.values.at(0) >= 0)
            emit hostAuthFlagsReceived(r.values.at(0));
    } else if (r.prefix == QLatin1String("QRE") || r.prefix == QLatin1String("SRE")) {
        if (n >= KEntryValues && r.values.at(0) >= 1 && r.values.at(0) <= 3)
            emit entryReceived(r.values.at(0), r.values);
    }
}
