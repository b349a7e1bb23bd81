#pragma once

// Before the board's read entries are overwritten, what the board held is kept as an encrypted
// configuration file, one per write, named so that a sorted listing is a history. Shared by the main
// window's "Write config" and zorcfg's write and provision.

#include "config/UEntryRun.h"
#include "config/UReadEntry.h"

#include <QDateTime>
#include <QString>
#include <QVector>
#include <functional>

// How many backups are kept when the settings do not say.
constexpr int KDefaultBackupCount = 50;

// "backups" beside the settings file.
QString DefaultBackupFolder();

// How many backups to keep, as setting "BackupCount" of section "FormMain" says: KDefaultBackupCount
// when the setting is missing or no integer; 0 (also for a negative value) makes no backups.
class TSettingsFile;
int BackupCountSetting(const TSettingsFile& settings);

// "yyyyMMdd-HHmmss-zzz[-<random>]_<port>_<version>.zcf"; port and version reduced to letters and digits
// of any script, "." and "-" (a device path keeps only its last part), each at most KBackupNamePartMax
// characters, so the name is safe in any folder and within any file system's name limit. The random
// part (a few letters and digits) makes the name unguessable.
constexpr int KBackupNamePartMax = 32;
QString BackupFileName(const QDateTime& when, const QString& port, const QString& boardVersion,
                       const QString& randomPart = QString());
// True for a name BackupFileName gives (with or without its random part): the only files pruning removes.
bool IsBackupFileName(const QString& name);

struct TBackupResult
{
    bool ok = false;
    QString path;  // the file written
    QString error; // why nothing was written
};

// Writes the entries into folder as an encrypted configuration file, in the format Save writes,
// readable by its owner only, then removes the oldest backups beyond keep (keep <= 0 keeps all). The
// folder is made private when missing (MakePrivateFolder); the default folder is narrowed to its owner.
TBackupResult WriteBackup(const QString& folder, const TReadEntries& entries, const QString& passphrase,
                          const QString& port, const QString& boardVersion, int keep);

// Removes the oldest of the tool's own backups in folder (IsBackupFileName, and for a name with the
// random part, listed in the folder's list of backups WriteBackup keeps; by name, which starts with
// the time) beyond the newest keep. Nothing else in the folder is touched, nor the file named written.
void PruneBackups(const QString& folder, int keep, const QString& written = QString());

// Where and how backups before a write are kept.
struct TBackupPlace
{
    QString folder;
    QString passphrase;
    int keep = 0; // backups kept in folder; <= 0 keeps all
};

// The backup before a write, as the window, zorcfg write and provisioning make it: the board's entries
// read (by read, the caller's own exchange), then kept by WriteBackup.
struct TBackupBeforeWrite
{
    TEntryRun read;
    TBackupResult file; // written only when the read was answered
    bool Written() const { return file.ok; }
    // Neither answered, unreadable nor timed out: the port closed or was lost during the read.
    bool PortLost() const;
    // Why there is no backup: the read's time-out ("The board did not answer (no response QRE)."), the
    // answers that could not be read, or the file's error.
    QString Reason() const;
};
TBackupBeforeWrite BackupBeforeWrite(const std::function<TEntryRun()>& read, const TBackupPlace& place,
                                     const QString& port, const QString& boardVersion);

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
