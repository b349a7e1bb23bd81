/*
 * Keeps encrypted copies of the board's read entries, removes old copies, and compares two sets of
 * entries. BackupBeforeWrite runs the caller's read and, only when it was answered, hands the
 * entries to WriteBackup, which picks an unused time, encrypts, writes the file, lists it and
 * prunes. Writing and pruning share the list file in the folder: a name with a random part counts
 * as a backup only once it is listed there. The comparisons touch no files and rely on ConfigPairs
 * giving its pairs entry by entry in field order.
 */
#include "config/UConfigBackup.h"

#include "config/UConfigFile.h"
#include "config/USafeFile.h"
#include "config/USettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("UConfigBackup", text);
}

// Turns a port or version into a part of a file name. "COM 3__x" becomes "COM-3-x", while ".." or
// a text ending in a slash leaves nothing and becomes "unknown". No "_" may survive, because it
// separates the parts of the name and IsBackupFileName accepts exactly two.
QString SafeNamePart(QString text)
{
    text = text.trimmed();
    // A device path ("/dev/ttyUSB0", "\\.\COM10") names the port by its last part.
    const qsizetype slash = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        text = text.mid(slash + 1);
    // Letters and digits of any script stay readable; everything else (separators, "_", controls) is "-".
    QString safe;
    for (const QChar c : text) {
        const bool keep = c.isLetterOrNumber() || c.isSurrogate() || c == QLatin1Char('.') || c == QLatin1Char('-');
        if (keep)
            safe += c;
        else if (!safe.endsWith(QLatin1Char('-')))
            safe += QLatin1Char('-');
    }
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    if (safe.size() > KBackupNamePartMax) {
        safe.truncate(KBackupNamePartMax);
        // The limit counts UTF-16 units, so the cut can fall inside a surrogate pair; the lone
        // first half is dropped.
        if (safe.back().isHighSurrogate())
            safe.chop(1);
    }
    return safe.isEmpty() ? QStringLiteral("unknown") : safe;
}

// The fixed width with the largest unit first makes sorting by name the same as sorting by time.
// HasRandomPart and the pattern in IsBackupFileName depend on this layout.
const QString KStampFormat = QStringLiteral("yyyyMMdd-HHmmss-zzz");

// Eight characters out of 36, drawn from the system's generator. The length and the character set
// must stay in step with the pattern in IsBackupFileName.
QString RandomNamePart()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString part;
    for (int i = 0; i < 8; ++i)
        part += QLatin1Char(digits[QRandomGenerator::system()->bounded(36)]);
    return part;
}

// The names of the backups written into a folder, one per line, in the folder itself. A name with a
// random part counts as the tool's own only when it is listed here: a user's file that happens to fit
// the pattern ("20200101-000000-000-userfile_0_ZOR129.zcf") is not one. Names without the random part
// come from versions that kept no list and stay recognised by their form.
const QString KBackupIndexName = QStringLiteral(".zorconfig-backups");
constexpr qint64 KMaxBackupIndexBytes = qint64(1) << 20;

QStringList BackupIndex(const QDir& dir)
{
    QByteArray bytes;
    QString error;
    // Without a readable list, names with a random part are not taken as backups, so pruning
    // leaves them alone.
    if (!ReadRegularFile(dir.filePath(KBackupIndexName), KMaxBackupIndexBytes, bytes, error))
        return {};
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// For names IsBackupFileName accepts only: the first "_" stands at index 19 without a random part
// and at 28 with one.
bool HasRandomPart(const QString& name)
{
    // "yyyyMMdd-HHmmss-zzz" is 19 characters; a random part follows as "-" before the first "_".
    return name.indexOf(QLatin1Char('_')) > 19;
}

// The tool's own backups in folder, oldest first.
QStringList OwnBackups(const QDir& dir)
{
    const QStringList index = BackupIndex(dir);
    QStringList own;
    for (const QString& name : dir.entryList({QStringLiteral("*.zcf")}, QDir::Files | QDir::System, QDir::Name))
        if (IsBackupFileName(name) && (!HasRandomPart(name) || index.contains(name)))
            own << name;
    return own;
}

// Adds name to the folder's list of backups; a list that cannot be written leaves the backup unlisted,
// so pruning never removes it.
void ListBackup(const QDir& dir, const QString& name)
{
    QFile index(dir.filePath(KBackupIndexName));
    QString error;
    if (OpenNoFollow(index, true, error, true))
        index.write((name + QLatin1Char('\n')).toUtf8());
}

// Rewrites the list with the listed backups that are still there.
void RewriteBackupIndex(const QDir& dir)
{
    // Names whose files are gone are dropped, so the list does not grow with each backup ever
    // made.
    QByteArray bytes;
    for (const QString& name : BackupIndex(dir))
        if (dir.exists(name))
            bytes += (name + QLatin1Char('\n')).toUtf8();
    QString error;
    ReplaceFileNoFollow(dir.filePath(KBackupIndexName), bytes, error, true);
}

} // namespace

QString DefaultBackupFolder()
{
    return QFileInfo(SettingsFilePath(false)).absolutePath() + QStringLiteral("/backups");
}

int BackupCountSetting(const TSettingsFile& settings)
{
    const std::optional<QString> text = settings.Value(QLatin1String(KSettingsSection), QLatin1String(KBackupCountKey));
    // "-5" gives 0. The caller has to act on a 0 itself: passed on as keep, it would make
    // WriteBackup write the file and prune nothing.
    return std::max(0, ParseIniInteger(text.value_or(QString()).trimmed()).value_or(KDefaultBackupCount));
}

// For example 31 January 2024, 15:45:02.007, with port "/dev/ttyUSB0", version "ZOR129" and random
// part "ab12cd34" gives "20240131-154502-007-ab12cd34_ttyUSB0_ZOR129.zcf".
QString BackupFileName(const QDateTime& when, const QString& port, const QString& boardVersion,
                       const QString& randomPart)
{
    QString stamp = when.toString(KStampFormat);
    if (!randomPart.isEmpty())
        stamp += QLatin1Char('-') + randomPart;
    return stamp + QLatin1Char('_') + SafeNamePart(port) + QLatin1Char('_') + SafeNamePart(boardVersion) +
           QStringLiteral(".zcf");
}

bool IsBackupFileName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]{8}-[0-9]{6}-[0-9]{3}(-[a-z0-9]{8})?_[^_/\\\\]+_[^_/\\\\]+\\.zcf$"));
    return pattern.match(name).hasMatch();
}

TBackupResult WriteBackup(const QString& folder, const TReadEntries& entries, const QString& passphrase,
                          const QString& port, const QString& boardVersion, int keep)
{
    TBackupResult result;
    QString reason;
    const bool ownFolder = QDir::cleanPath(folder) == QDir::cleanPath(DefaultBackupFolder());
    if (!MakePrivateFolder(folder, ownFolder, reason)) {
        const QFileInfo info(folder);
        // A file in the folder's place says itself why; a link or a stranger's folder needs the reason.
        result.error = info.isDir() || info.isSymLink()
                           ? reason
                           : Tr("Cannot create the backup folder \"%1\".").arg(QDir::toNativeSeparators(folder));
        return result;
    }
    const QDir dir(folder);
    // Names sort in the order they were written: a time already taken moves on by a millisecond.
    const QStringList own = OwnBackups(dir);
    QDateTime now = QDateTime::currentDateTime();
    // If a backup stamped 007 milliseconds exists, this one gets 008. With equal stamps the random
    // parts would decide the order, and pruning could take the newer file for the older.
    while (std::any_of(own.begin(), own.end(),
                       [stamp = now.toString(KStampFormat)](const QString& n) { return n.startsWith(stamp); }))
        now = now.addMSecs(1);
    const QString path = dir.filePath(BackupFileName(now, port, boardVersion, RandomNamePart()));

    TConfigValues values;
    for (const auto& [key, value] : ConfigPairs(entries))
        values.append({key, value});
    QByteArray bytes;
    // Encryption comes before the file is opened, so a failure here leaves no empty file behind.
    if (!EncryptedConfigBytes(passphrase, values, bytes, result.error))
        return result;
    QFile file(path);
    if (!OpenNoFollow(file, false, result.error, true))
        return result;
    // Writes are buffered, so a full disk may show only at the flush. A partly written file is
    // removed and never reaches the list.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        result.error = Tr("Cannot write file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString());
        file.close();
        QFile::remove(path);
        return result;
    }
    file.close();
    // Listed only once the file is complete; until then its random part keeps it from counting as
    // a backup.
    ListBackup(dir, QFileInfo(path).fileName());
    result.ok = true;
    result.path = path;
    // The new name is passed along so that it survives even when the clock was set back and it
    // sorts as the oldest. The result is already ok, whatever pruning manages to remove.
    PruneBackups(folder, keep, QFileInfo(path).fileName());
    return result;
}

void PruneBackups(const QString& folder, int keep, const QString& written)
{
    if (keep <= 0)
        return;
    QDir dir(folder);
    QStringList own = OwnBackups(dir);
    own.removeAll(written);
    // The one just written counts among the kept.
    const qsizetype kept = written.isEmpty() ? keep : keep - 1;
    bool removed = false;
    for (qsizetype i = 0; i + kept < own.size(); ++i)
        removed = dir.remove(own.at(i)) || removed;
    // A folder holding only names without a random part may have no list, and none is created for
    // it.
    if (removed && dir.exists(KBackupIndexName))
        RewriteBackupIndex(dir);
}

// A read that ended without any step also counts as a lost port. The time-out test must match the
// one in Reason, which gives the text for the same cases.
bool TBackupBeforeWrite::PortLost() const
{
    return !read.Answered() && read.Unreadable().isEmpty() &&
           !(!read.steps.isEmpty() && read.steps.last().end == TEntryStepEnd::TimedOut);
}

// After an answered read the reason is the file's error, which is empty when the backup was
// written. For a time-out, entry 0 as the last step names QHA, any other entry QRE.
QString TBackupBeforeWrite::Reason() const
{
    if (read.Answered())
        return file.error;
    if (!read.Unreadable().isEmpty())
        return DescribeUnreadable(read).join(QLatin1Char('\n'));
    if (!read.steps.isEmpty() && read.steps.last().end == TEntryStepEnd::TimedOut)
        return Tr("The board did not answer (no response %1).")
            .arg(read.steps.last().entry == 0 ? QStringLiteral("QHA") : QStringLiteral("QRE"));
    return Tr("The connection was lost while the board's entries were read.");
}

TBackupBeforeWrite BackupBeforeWrite(const std::function<TEntryRun()>& read, const TBackupPlace& place,
                                     const QString& port, const QString& boardVersion)
{
    // Without an answer, file keeps its defaults and Written() is false, so the caller can tell
    // that nothing was saved before it overwrites the board.
    TBackupBeforeWrite backup;
    backup.read = read();
    if (backup.read.Answered())
        backup.file = WriteBackup(place.folder, backup.read.entries, place.passphrase, port, boardVersion, place.keep);
    return backup;
}

QVector<TEntryDifference> CompareEntries(const TReadEntries& left, const TReadEntries& right)
{
    const auto leftPairs = ConfigPairs(left);
    const auto rightPairs = ConfigPairs(right);
    QVector<TEntryDifference> differences;
    for (int n = 0; n < KReadEntryCount; ++n) {
        // Equality is decided on EntryValues, while the key and the texts reported come from
        // ConfigPairs. Two different texts that give the same value are therefore no difference.
        const TReadEntryValues a = EntryValues(left[n]);
        const TReadEntryValues b = EntryValues(right[n]);
        for (int f = 0; f < REF_COUNT; ++f) {
            if (a[f] == b[f])
                continue;
            // The flat index of field f in the zero-based entry n: the second entry starts at
            // REF_COUNT.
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
    // Despite its name this holds the differences found by value; the loop below adds the
    // unreadable fields between them, keeping the entry and field order.
    const QVector<TEntryDifference> same = CompareEntries(board, window);
    QVector<TEntryDifference> differences;
    for (int n = 1; n <= KReadEntryCount; ++n) {
        const TReadEntry& onBoard = board[std::size_t(n - 1)];
        for (int f = 0; f < REF_COUNT; ++f) {
            const auto field = TReadEntryField(f);
            const auto known = std::find_if(same.begin(), same.end(), [n, field](const TEntryDifference& d) {
                return d.entry == n && d.field == field;
            });
            // A board list with no item would compare equal to a window showing the first item, so
            // it is caught here.
            const bool unreadable =
                unreadableEntries.contains(n) || (FieldKind(field) == TFieldKind::List && onBoard.ListIndex(field) < 0);
            if (known != same.end()) {
                // A field that differs and is also unreadable is reported once. One added only for
                // being unreadable may carry the same text on both sides.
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
