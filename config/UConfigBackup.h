#pragma once

// Before the board's read entries are overwritten, what the board held is kept as an encrypted
// configuration file, one per write, named so that a sorted listing is a history. Shared by the main
// window's "Write config" and zorcfg's write and provision.

#include "config/UReadEntry.h"

#include <QDateTime>
#include <QString>
#include <QVector>

// How many backups are kept when the settings do not say.
constexpr int KDefaultBackupCount = 50;

// "backups" beside the settings file.
QString DefaultBackupFolder();

// How many backups to keep, as setting "BackupCount" of section "FormMain" says: KDefaultBackupCount
// when the setting is missing or no integer; 0 (also for a negative value) makes no backups.
class TSettingsFile;
int BackupCountSetting(const TSettingsFile& settings);

// "yyyyMMdd-HHmmss-zzz_<port>_<version>.zcf"; port and version reduced to letters, digits, "." and "-"
// (a device path keeps only its last part), so the name is safe in any folder.
QString BackupFileName(const QDateTime& when, const QString& port, const QString& boardVersion);

struct TBackupResult
{
    bool ok = false;
    QString path;  // the file written
    QString error; // why nothing was written
};

// Writes the entries into folder (created when missing) as an encrypted configuration file, in the
// format Save writes, then removes the oldest backups beyond keep (keep <= 0 keeps all).
TBackupResult WriteBackup(const QString& folder, const TReadEntries& entries, const QString& passphrase,
                          const QString& port, const QString& boardVersion, int keep);

// Removes the oldest "*.zcf" files of folder (by name, which starts with the date) beyond the newest keep.
void PruneBackups(const QString& folder, int keep);

// One field whose value differs between two sets of entries.
struct TEntryDifference
{
    int entry = 0; // 1..3
    TReadEntryField field = REF_ENABLE;
    QString key;        // the configuration key ("RE1_AID")
    QString leftValue;  // as a configuration file holds it
    QString rightValue;
};

// The fields whose values, as they would be sent to the board, differ (a list without selection
// counts as its first item, texts are read as numbers), entry by entry in line order.
QVector<TEntryDifference> CompareEntries(const TReadEntries& left, const TReadEntries& right);
// The board's entries against the window's: as CompareEntries, and a board value that could not be read
// (every field of an entry in unreadableEntries, a list without a value) always differs.
QVector<TEntryDifference> CompareWithBoard(const TReadEntries& board, const TReadEntries& window,
                                           const QVector<int>& unreadableEntries);
