/*
 * Turns a split reply into at most one typed signal; each form check runs before its values are
 * indexed, which keeps at() in range.
 */
#include "main/UReplyRouter.h"

void TReplyRouter::RouteReply(const QString& line)
{
    Route(SplitReply(line));
}

void TReplyRouter::Route(const TReplyParts& r)
{
    if (r.prefix == QLatin1String("QVE"))
        emit versionReceived(r.payload);
    else if (IsStatusReply(r))
        emit samStatusReceived(r.values.at(1));
    else if (IsHostAuthReply(r))
        emit hostAuthFlagsReceived(r.values.at(0));
    else if (IsEntryReply(r))
        emit entryReceived(r.values.at(0), r.values);
}
