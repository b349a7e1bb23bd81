/*
 * Keeps a text file of ports with an incomplete download, one time stamp per port. Setting and
 * clearing a mark both go through ChangeMarks, which rereads the file, alters one entry and
 * rewrites the whole under a lock, while a query reads without that lock. Entries are keyed by
 * PortIdentity, so different spellings of one port share a mark.
 */
#include "firmware/UDownloadMark.h"

#include "config/UConfigFile.h"
#include "config/USafeFile.h"
#include "config/USettingsFile.h"
#include "main/UGlobals.h"
#include "main/USerialSetup.h"

#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>

namespace {

constexpr qint64 KMarksFileMax = 64 * 1024; // far more ports than any bench has
constexpr int KLockWaitMs = 5000;

using TMarks = QMap<QString, QDateTime>; // port identity -> when

// One line per port: the time (ISO 8601), a tab, the port.
TMarks ReadMarks(const QString& path)
{
    TMarks marks;
    QByteArray bytes;
    QString error;
    // A missing file and a failed read both give an empty map; the error text is dropped here.
    if (!QFileInfo::exists(path) || !ReadRegularFile(path, KMarksFileMax, bytes, error))
        return marks;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        // Skips a line without a tab (-1) and one with nothing before it (0).
        if (tab <= 0)
            continue;
        const QDateTime when = QDateTime::fromString(line.left(tab), Qt::ISODateWithMs);
        const QString port = line.mid(tab + 1).trimmed();
        if (when.isValid() && !port.isEmpty())
            marks.insert(port, when);
    }
    return marks;
}

// Changes the marks under a lock shared by every thread and process of the tool.
bool ChangeMarks(const QString& port, const std::optional<QDateTime>& when, QString* error)
{
    static QMutex mutex;
    // Threads queue here before the lock file, which keeps other processes out. Being declared
    // first, the mutex is released last.
    QMutexLocker threads(&mutex);
    const QString path = IncompleteDownloadsFile();
    SettingsFilePath(true); // makes the settings folder (owner-only) when it is missing
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(KLockWaitMs)) {
        if (error)
            *error = QStringLiteral("cannot lock %1").arg(path);
        return false;
    }
    // Read only once the lock is held, so marks just written for other ports survive the rewrite.
    TMarks marks = ReadMarks(path);
    const QString id = PortIdentity(port);
    // Removing a mark that is not there succeeds without writing the file.
    if (when)
        marks.insert(id, *when);
    else if (marks.remove(id) == 0)
        return true;
    QByteArray bytes;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it)
        bytes += (it.value().toString(Qt::ISODateWithMs) + QLatin1Char('\t') + it.key() + QLatin1Char('\n')).toUtf8();
    QString reason;
    if (!WriteFileBytes(path, bytes, reason)) {
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

} // namespace

QString PortIdentity(const QString& portText)
{
    QString name;
    if (!ResolvePortText(portText.trimmed(), &name))
        return portText.trimmed();
#ifdef Q_OS_WIN
    return name.toUpper();
#else
    // The canonical path is empty when the device does not exist, for instance once unplugged; the
    // unresolved name then serves as the key.
    const QString real = QFileInfo(name).canonicalFilePath();
    return real.isEmpty() ? name : real;
#endif
}

QString IncompleteDownloadsFile()
{
    return QFileInfo(SettingsFilePath(false)).absolutePath() + QStringLiteral("/IncompleteDownloads.txt");
}

std::optional<QDateTime> IncompleteDownloadSince(const QString& port)
{
    const TMarks marks = ReadMarks(IncompleteDownloadsFile());
    const auto it = marks.constFind(PortIdentity(port));
    if (it == marks.cend())
        return std::nullopt;
    return it.value();
}

bool MarkIncompleteDownload(const QString& port, QString* error)
{
    return ChangeMarks(port, QDateTime::currentDateTime(), error);
}

bool ClearIncompleteDownload(const QString& port, QString* error)
{
    return ChangeMarks(port, std::nullopt, error);
}
