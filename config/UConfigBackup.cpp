#include "config/UConfigBackup.h"

#include "config/UConfigFile.h"
#include "config/USettingsFile.h"
#include "main/UGlobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

QString SafeNamePart(QString text)
{
    text = text.trimmed();
    // A device path ("/dev/ttyUSB0", "\\.\COM10") names the port by its last part.
    const qsizetype slash = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        text = text.mid(slash + 1);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9.-]+"));
    text.replace(unsafe, QStringLiteral("-"));
    while (text.startsWith(QLatin1Char('.')))
        text.remove(0, 1);
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

} // namespace

QString DefaultBackupFolder()
{
    return QFileInfo(SettingsFilePath(false)).absolutePath() + QStringLiteral("/backups");
}

int BackupCountSetting(const TSettingsFile& settings)
{
    const std::optional<QString> text = settings.Value(QLatin1String(ConfigSection), QStringLiteral("BackupCount"));
    return std::max(0, ParseIniInteger(text.value_or(QString()).trimmed()).value_or(KDefaultBackupCount));
}

QString BackupFileName(const QDateTime& when, const QString& port, const QString& boardVersion)
{
    return when.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('_') + SafeNamePart(port) +
           QLatin1Char('_') + SafeNamePart(boardVersion) + QStringLiteral(".zcf");
}

TBackupResult WriteBackup(const QString& folder, const TReadEntries& entries, const QString& passphrase,
                          const QString& port, const QString& boardVersion, int keep)
{
    TBackupResult result;
    if (!QDir().mkpath(folder)) {
        result.error = QCoreApplication::translate("UConfigBackup", "Cannot create the backup folder \"%1\".")
                           .arg(QDir::toNativeSeparators(folder));
        return result;
    }
    // Two writes within one millisecond would share a name; the second waits its turn.
    QString path;
    for (QDateTime now = QDateTime::currentDateTime();; now = now.addMSecs(1)) {
        path = QDir(folder).filePath(BackupFileName(now, port, boardVersion));
        if (!QFileInfo::exists(path))
            break;
    }
    TConfigValues values;
    for (const auto& [key, value] : ConfigPairs(entries))
        values.append({key, value});
    if (!SaveConfigValues(path, passphrase, values, result.error))
        return result;
    result.ok = true;
    result.path = path;
    PruneBackups(folder, keep);
    return result;
}

void PruneBackups(const QString& folder, int keep)
{
    if (keep <= 0)
        return;
    QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.zcf")}, QDir::Files, QDir::Name);
    for (qsizetype i = 0; i + keep < names.size(); ++i)
        dir.remove(names.at(i));
}

QVector<TEntryDifference> CompareEntries(const TReadEntries& left, const TReadEntries& right)
{
    const auto leftPairs = ConfigPairs(left);
    const auto rightPairs = ConfigPairs(right);
    QVector<TEntryDifference> differences;
    for (int n = 0; n < READ_ENTRY_COUNT; ++n) {
        const TReadEntryValues a = EntryValues(left[n]);
        const TReadEntryValues b = EntryValues(right[n]);
        for (int f = 0; f < REF_COUNT; ++f) {
            if (a[f] == b[f])
                continue;
            const int pair = n * REF_COUNT + f;
            differences.append({n + 1, TReadEntryField(f), leftPairs.at(pair).first, leftPairs.at(pair).second,
                                rightPairs.at(pair).second});
        }
    }
    return differences;
}

QVector<TEntryDifference> CompareWithBoard(const TReadEntries& board, const TReadEntries& window,
                                           const QVector<int>& unreadableEntries)
{
    const auto windowPairs = ConfigPairs(window);
    const auto boardPairs = ConfigPairs(board);
    const QVector<TEntryDifference> same = CompareEntries(board, window);
    QVector<TEntryDifference> differences;
    for (int n = 1; n <= READ_ENTRY_COUNT; ++n) {
        const TReadEntry& onBoard = board[std::size_t(n - 1)];
        for (int f = 0; f < REF_COUNT; ++f) {
            const auto field = TReadEntryField(f);
            const auto known = std::find_if(same.begin(), same.end(), [n, field](const TEntryDifference& d) {
                return d.entry == n && d.field == field;
            });
            const bool unreadable =
                unreadableEntries.contains(n) || (FieldKind(field) == TFieldKind::List && onBoard.ListIndex(field) < 0);
            if (known != same.end()) {
                differences.append(*known);
            } else if (unreadable) {
                const int pair = (n - 1) * REF_COUNT + f;
                differences.append(
                    {n, field, boardPairs.at(pair).first, boardPairs.at(pair).second, windowPairs.at(pair).second});
            }
        }
    }
    return differences;
}
