#pragma once

// Splits every received line into its prefix and values and hands each kind of reply to whoever shows
// it, through typed signals. Keeps no state between lines.

#include <QObject>
#include <QString>
#include <QVector>

struct TReplyParts
{
    QString prefix;        // first three characters, upper case
    QString payload;       // from the 4th character, at most 999 characters
    QVector<int> values;   // payload pairs as 0..255, or -1 when a pair is not hexadecimal
};

TReplyParts SplitReply(const QString& line);

class TReplyRouter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void RouteReply(const QString& line);

signals:
    void versionReceived(const QString& payload);          // "QVE"
    void samStatusReceived(int statusCode);                // "QST", value 1
    void hostAuthFlagsReceived(int flags);                 // "QHA"/"SHA", value 0 (>= 0)
    void entryReceived(int entry, const QVector<int>& values); // "QRE"/"SRE", entry 1..3, values 0..14+
};
