/*
 * Turns what the user names as the record into a checked target, turns a board's outcome into a
 * row, and keeps rows as JSON lines in a local spool file. ParseRecordTarget yields the
 * TRecordTarget that a TRecorder is built with, and MakeRecordRow joins one outcome with the run's
 * trace. ToJson and FromJson carry a row into a spool line and back. RecordColumns, RecordValues
 * and FromJson share one field order and have to change together. No database connection is opened
 * in these functions.
 */
#include "provision/URecord.h"

#include "config/USafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace {

// Only builds the path and creates nothing; AppendToSpool makes its folder itself before it
// writes.
QString DataFolder()
{
    // An empty answer means the platform offers no such place; the home folder then serves as the
    // base.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(QStringLiteral("ORVEX/ZORConfig"));
}

// An invalid time becomes an empty text, which FromJson later refuses for the start and the end.
// Converting to UTC first makes the times of stations in different zones comparable.
QString UtcText(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

} // namespace

QString TRecordTarget::Shown() const
{
    switch (kind) {
    case Off:
        break;
    case Sqlite:
        return path;
    case Postgres: {
        QUrl url;
        url.setScheme(QStringLiteral("postgresql"));
        url.setUserName(user);
        url.setHost(host);
        url.setPort(port);
        url.setPath(QLatin1Char('/') + database);
        return url.toString();
    }
    }
    return QStringLiteral("off");
}

QString DefaultRecordFile()
{
    return QDir(DataFolder()).filePath(QStringLiteral("records.sqlite"));
}

QString DefaultRecordSpool()
{
    return QDir(DataFolder()).filePath(QStringLiteral("record-spool.jsonl"));
}

// Works on a local target and assigns the result only on success, so after a failure the caller
// holds a default target (kind Off), never a half-filled one.
bool ParseRecordTarget(const QString& text, TRecordTarget& result, QString& error)
{
    result = TRecordTarget();
    TRecordTarget target;
    if (text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        const QUrl url(text, QUrl::StrictMode);
        // A text that doesn't parse is not echoed, since it could hold a password that QUrl
        // couldn't separate; the message then just says "given". A valid URL without a host is
        // shown with its password removed.
        if (!url.isValid() || url.host().isEmpty()) {
            error = QStringLiteral("the record %1 is no PostgreSQL URL (postgresql://USER@HOST:PORT/DATABASE)")
                        .arg(url.isValid() ? url.toString(QUrl::RemovePassword) : QStringLiteral("given"));
            return false;
        }
        if (!url.password().isEmpty() ||
            (text.contains(QLatin1Char('@')) && text.section(QLatin1Char('@'), 0, 0).count(QLatin1Char(':')) > 1)) {
            error = QStringLiteral("the record's URL holds a password: put it in a file of your own "
                                   "(--record-password-file FILE, or a PostgreSQL password file) or in "
                                   "PGPASSWORD, never on the command line or in the settings");
            return false;
        }
        target.kind = TRecordTarget::Postgres;
        target.host = url.host();
        target.port = url.port(5432);
        target.user = url.userName();
        // The path starts with a slash, so /boards gives boards. A further slash would leave more
        // than one name and is refused below.
        target.database = url.path().mid(1);
        if (target.database.isEmpty() || target.database.contains(QLatin1Char('/'))) {
            error = QStringLiteral("the record's URL names no database (postgresql://USER@HOST:PORT/DATABASE)");
            return false;
        }
        const QUrlQuery query(url);
        // The items are checked after decoding, so a percent-encoded character can't get past the
        // pattern. A value such as verify-full passes; a space, an equals sign or a semicolon does
        // not. When sslmode is given twice, the last one counts.
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            // Passed on to the driver as a connection option: only a known key and a plain word.
            static const QRegularExpression KWord(QStringLiteral("^[a-z-]{1,20}$"));
            if (key != QLatin1String("sslmode") || !KWord.match(value).hasMatch()) {
                error = QStringLiteral("the record's URL: only ?sslmode=MODE may follow the database");
                return false;
            }
            target.sslMode = value;
        }
        result = target;
        return true;
    }
    // Anything without a PostgreSQL scheme is taken as a file, but a text with :// is refused
    // below, so a mistyped scheme doesn't end up as an odd file name.
    QString path = text;
    if (path.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive))
        path = path.mid(7);
    if (path.isEmpty() || path.contains(QLatin1String("://"))) {
        error = QStringLiteral("the record takes postgresql://USER@HOST:PORT/DATABASE or an SQLite file, not %1")
                    .arg(text.left(200));
        return false;
    }
    target.kind = TRecordTarget::Sqlite;
    // Made absolute at once, so a later change of the working folder doesn't move the record.
    target.path = QFileInfo(path).absoluteFilePath();
    result = target;
    return true;
}

// These names are also the keys of the spool's JSON lines: after renaming or adding one, FromJson
// refuses lines spooled before the change, because it wants every key present.
QStringList RecordColumns()
{
    return {QStringLiteral("id"),
            QStringLiteral("label"),
            QStringLiteral("station"),
            QStringLiteral("host"),
            QStringLiteral("operator"),
            QStringLiteral("port"),
            QStringLiteral("started_at"),
            QStringLiteral("ended_at"),
            QStringLiteral("version_before"),
            QStringLiteral("version_after"),
            QStringLiteral("flashed"),
            QStringLiteral("configuration_written"),
            QStringLiteral("verified"),
            QStringLiteral("image"),
            QStringLiteral("image_sha256"),
            QStringLiteral("configuration"),
            QStringLiteral("configuration_sha256"),
            QStringLiteral("result"),
            QStringLiteral("message"),
            QStringLiteral("log_file"),
            QStringLiteral("log_sha256"),
            QStringLiteral("tool_version")};
}

// Must give exactly one value for each name in RecordColumns, in the same order. ToJson pairs the
// two lists by index, so a swap would silently store values under the wrong names.
QStringList RecordValues(const TRecordRow& r)
{
    return {r.id,
            r.label,
            r.station,
            r.host,
            r.operatorName,
            r.port,
            UtcText(r.start),
            UtcText(r.end),
            r.versionBefore,
            r.versionAfter,
            r.flashed,
            r.configurationWritten,
            r.verified,
            r.image,
            r.imageSha256,
            r.configuration,
            r.configurationSha256,
            r.result,
            r.message,
            r.logFile,
            r.logSha256,
            r.toolVersion};
}

QJsonObject TRecordRow::ToJson() const
{
    QJsonObject o;
    const QStringList columns = RecordColumns();
    const QStringList values = RecordValues(*this);
    for (qsizetype i = 0; i < columns.size(); ++i)
        o.insert(columns.at(i), values.at(i));
    return o;
}

// All values are collected by key first, then handed out by position. While a key is missing or
// isn't text, r stays untouched; when only the id or a time turns out bad, r has already been
// overwritten, so use it only after true.
bool TRecordRow::FromJson(const QJsonObject& o, TRecordRow& r)
{
    QStringList v;
    for (const QString& c : RecordColumns()) {
        const QJsonValue value = o.value(c);
        if (!value.isString())
            return false;
        v << value.toString();
    }
    // The order of these assignments is that of RecordColumns; a new field needs its line at the
    // same position here.
    int i = 0;
    r.id = v[i++];
    r.label = v[i++];
    r.station = v[i++];
    r.host = v[i++];
    r.operatorName = v[i++];
    r.port = v[i++];
    r.start = QDateTime::fromString(v[i++], Qt::ISODateWithMs);
    r.end = QDateTime::fromString(v[i++], Qt::ISODateWithMs);
    r.versionBefore = v[i++];
    r.versionAfter = v[i++];
    r.flashed = v[i++];
    r.configurationWritten = v[i++];
    r.verified = v[i++];
    r.image = v[i++];
    r.imageSha256 = v[i++];
    r.configuration = v[i++];
    r.configurationSha256 = v[i++];
    r.result = v[i++];
    r.message = v[i++];
    r.logFile = v[i++];
    r.logSha256 = v[i++];
    r.toolVersion = v[i++];
    return !r.id.isEmpty() && r.start.isValid() && r.end.isValid();
}

// Each call makes a new id, so call it once per ended board and pass that same row on; a second
// call would make a different row of the same board.
TRecordRow MakeRecordRow(const TBoardOutcome& o, const TReportTrace& t, const QString& station)
{
    TRecordRow r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.label = o.label;
    r.station = station;
    r.host = t.host;
    r.operatorName = t.operatorName;
    r.port = o.port;
    // Both times are always filled in, because FromJson refuses a row without them and a spooled
    // row could then not be read back.
    r.start = o.start.isValid() ? o.start : QDateTime::currentDateTime();
    r.end = o.end.isValid() ? o.end : r.start;
    r.versionBefore = o.versionBefore;
    r.versionAfter = o.versionAfter;
    r.flashed = StepStateName(o.flashed);
    // A partly written configuration names its entries instead of the state: entriesWritten of 3
    // and 7 gives "entries 3 7".
    r.configurationWritten = o.configWritten == TStepState::Incomplete
                                 ? QStringLiteral("entries %1").arg(
                                       [&o] {
                                           QStringList n;
                                           for (int e : o.entriesWritten)
                                               n << QString::number(e);
                                           return n.join(QLatin1Char(' '));
                                       }())
                                 : StepStateName(o.configWritten);
    r.verified = StepStateName(o.verified);
    r.image = t.image;
    r.imageSha256 = t.imageSha256;
    r.configuration = t.configuration;
    r.configurationSha256 = t.configurationSha256;
    r.result = o.ok ? QStringLiteral("ok") : QStringLiteral("failed");
    r.message = o.message;
    r.logFile = o.logFile;
    // The hash is taken from the file as it is now, so the log has to be complete before this
    // call. The error text is dropped: a log that can't be read doesn't keep the board from
    // getting its row.
    if (!o.logFile.isEmpty()) {
        QString error;
        r.logSha256 = FileSha256(o.logFile, error);
    }
    r.toolVersion = t.toolVersion;
    return r;
}

// The cheap checks come first and hold even without a pattern: 200 characters pass, 201 do not.
QString LabelProblem(const QString& label, const QString& pattern)
{
    if (label.isEmpty())
        return QStringLiteral("the label is empty");
    if (label.size() > KMaxLabelChars)
        return QStringLiteral("the label is longer than %1 characters").arg(KMaxLabelChars);
    if (pattern.isEmpty())
        return QString();
    // Anchoring wraps the whole pattern, alternatives included: [0-9]{4} accepts 1234 but not
    // 12345.
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    if (!re.isValid())
        return QStringLiteral("the label pattern is no regular expression: %1").arg(re.errorString());
    if (!re.match(label).hasMatch())
        return QStringLiteral("the label does not match the site's pattern %1").arg(pattern);
    return QString();
}

// The serial comes from an atomic counter shared by all recorders of the process, so two made at
// the same time in different threads still differ; the first gets 1.
TRecorder::TRecorder(const TRecordTarget& target, const QString& spoolPath)
    : FSerial([] {
          static std::atomic<quint64> serial{0};
          return ++serial;
      }()),
      FTarget(target), FSpool(spoolPath)
{
}

// The spool: one JSON row per line, appended under a lock file that the sender takes too.
bool TRecorder::AppendToSpool(const TRecordRow& row, QString& error)
{
    QString folderError;
    if (!MakePrivateFolder(QFileInfo(FSpool).absolutePath(), false, folderError)) {
        error = folderError;
        return false;
    }
    // Declared before the file, so it is destroyed after it: the file is closed before the lock is
    // released. The wait for another holder ends after 30 seconds.
    QLockFile lock(FSpool + QStringLiteral(".lock"));
    if (!lock.tryLock(30000)) {
        error = QStringLiteral("the spool %1 stays locked").arg(FSpool);
        return false;
    }
    QFile f(FSpool);
    if (!OpenNoFollow(f, true, error, true))
        return false;
    // Compact JSON escapes line breaks inside values, so a message of several lines still takes
    // one line; SpoolCount relies on this when it counts newlines.
    const QByteArray line = QJsonDocument(row.ToJson()).toJson(QJsonDocument::Compact) + '\n';
    // The flush brings a failed write to light here, while it can still be reported, instead of
    // when the file closes.
    if (f.write(line) != line.size() || !f.flush()) {
        error = f.errorString();
        return false;
    }
    return true;
}

// Counts line ends in the spool and in the .sending-* files beside it, without taking the lock, so
// the number is a snapshot. A file that can't be read adds nothing.
int TRecorder::SpoolCount() const
{
    int n = 0;
    const QFileInfo spool(FSpool);
    const QStringList files = QDir(spool.absolutePath())
                                  .entryList({spool.fileName(), spool.fileName() + QStringLiteral(".sending-*")},
                                             QDir::Files);
    for (const QString& name : files) {
        QByteArray bytes;
        QString error;
        if (ReadRegularFile(spool.dir().filePath(name), qint64(256) << 20, bytes, error))
            n += int(bytes.count('\n'));
    }
    return n;
}
