#pragma once

// Splits every received line into its prefix and values and hands each kind of reply to whoever shows
// it, through typed signals. A reply whose payload does not have its documented form is handed to no
// one. Keeps no state between lines.

#include "main/UReplyParts.h"

#include <QObject>
#include <QString>

class TReplyRouter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    // A line as the link split it (TReaderLink::replyReceived): each line is split once.
    void Route(const TReplyParts& reply);
    // Splits line and routes it.
    void RouteReply(const QString& line);

signals:
    void versionReceived(const QString& payload);          // "QVE"
    void samStatusReceived(int statusCode);                // "QST", value 1
    void hostAuthFlagsReceived(int flags);                 // "QHA"/"SHA", value 0 (>= 0)
    void entryReceived(int entry, const QVector<int>& values); // "QRE"/"SRE", entry 1..3, values 0..14+
};
