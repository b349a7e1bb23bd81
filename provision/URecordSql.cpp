// The record through Qt's SQL module: QSQLITE for a file of the user's own, QPSQL for a line's server.
// Every value goes in as a bound parameter; the statements themselves are fixed text.

#include "provision/URecord.h"

#include "config/USafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadStorage>
#include <QUuid>
#include <memory>
#include <openssl/crypto.h>

namespace {

// Taken by every tool that changes the schema, so that stations starting together make it once.
constexpr qint64 KSchemaLockId = 0x5A4F52435247; // arbitrary, this program's own
// How long SQLite waits on a lock held by another process before a statement fails as busy.
constexpr int KSqliteBusyMs = 10000;
// libpq's connect_timeout, so that an unreachable server makes a write fail, and go to the spool,
// after seconds.
constexpr int KConnectTimeoutSeconds = 5;
constexpr qint64 KMaxPasswordFileBytes = 4096;
constexpr qint64 KMaxSpoolFileBytes = qint64(256) << 20;

// InsertSql and SelectSql take their column names from RecordColumns(), so each name there needs a
// column here. Prepare runs this text only for a database at version 0; a later change needs a
// version step of its own, since existing tables are not made again. A result other than 'ok' or
// 'failed' makes the insert fail.
const char* const KCreateRuns = "CREATE TABLE board_runs ("
                                "id TEXT PRIMARY KEY, "
                                "label TEXT NOT NULL, "
                                "station TEXT NOT NULL, "
                                "host TEXT NOT NULL, "
                                "operator TEXT NOT NULL, "
                                "port TEXT NOT NULL, "
                                "started_at TEXT NOT NULL, "
                                "ended_at TEXT NOT NULL, "
                                "version_before TEXT NOT NULL, "
                                "version_after TEXT NOT NULL, "
                                "flashed TEXT NOT NULL, "
                                "configuration_written TEXT NOT NULL, "
                                "verified TEXT NOT NULL, "
                                "image TEXT NOT NULL, "
                                "image_sha256 TEXT NOT NULL, "
                                "configuration TEXT NOT NULL, "
                                "configuration_sha256 TEXT NOT NULL, "
                                "result TEXT NOT NULL CHECK (result IN ('ok', 'failed')), "
                                "message TEXT NOT NULL, "
                                "log_file TEXT NOT NULL, "
                                "log_sha256 TEXT NOT NULL, "
                                "tool_version TEXT NOT NULL)";

// simplified() folds the line breaks in driver messages into spaces, so that the text fits on one
// line of a larger message.
QString Reason(const QSqlError& e)
{
    QString text = e.text().simplified();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// One connection, open while the object lives, used only in the thread that made it.
class TConnection
{
public:
    // Never throws for a failed connection: the outcome is left in FOpen, FError, FFatal and
    // FMissing, and callers look at IsOpen() before they use Db().
    TConnection(const TRecordTarget& target, const QString& password, bool readOnly)
    {
        // Qt's connection names are shared by the whole process, and adding a name already in use
        // replaces that connection. The atomic counter gives each object its own name, whichever
        // thread makes it: zor-record-1, zor-record-2 and so on.
        static std::atomic<quint64> counter{0};
        FName = QStringLiteral("zor-record-%1").arg(++counter);
        QSqlDatabase db = QSqlDatabase::addDatabase(
            target.kind == TRecordTarget::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), FName);
        if (!db.isValid()) {
            FError = QStringLiteral("this system lacks Qt's %1 database driver")
                         .arg(target.kind == TRecordTarget::Postgres ? QStringLiteral("PostgreSQL")
                                                                     : QStringLiteral("SQLite"));
            // A missing driver is the one failure marked fatal here, as another try cannot mend
            // it. A folder or open failure leaves the flag false and may pass by itself.
            FFatal = true;
            return;
        }
        if (target.kind == TRecordTarget::Postgres) {
            db.setHostName(target.host);
            db.setPort(target.port);
            db.setDatabaseName(target.database);
            db.setUserName(target.user);
            if (!password.isEmpty())
                db.setPassword(password);
            // Joined with semicolons as Qt expects, for example
            // "connect_timeout=5;application_name=zorcfg;sslmode=require". With no sslMode the
            // option is left out and libpq's own default holds.
            QStringList options{QStringLiteral("connect_timeout=%1").arg(KConnectTimeoutSeconds),
                                QStringLiteral("application_name=zorcfg")};
            if (!target.sslMode.isEmpty())
                options << QStringLiteral("sslmode=") + target.sslMode;
            db.setConnectOptions(options.join(QLatin1Char(';')));
        } else {
            // A reader must not create the file. One that is not there yet is reported as missing,
            // not as an error, and LastOk and Query answer it with an empty result.
            if (readOnly && !QFileInfo(target.path).isFile()) {
                FMissing = true;
                return;
            }
            // SQLite creates the database file when it opens it, but not the folder around it.
            if (!readOnly) {
                QString error;
                if (!MakePrivateFolder(QFileInfo(target.path).absolutePath(), false, error)) {
                    FError = QStringLiteral("cannot make the record's folder: %1").arg(error);
                    return;
                }
            }
            db.setDatabaseName(target.path);
            // Gives "QSQLITE_BUSY_TIMEOUT=10000" for a writer and the same with
            // ";QSQLITE_OPEN_READONLY" for a reader.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
                                     .arg(KSqliteBusyMs)
                                     .arg(readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
        }
        if (!db.open()) {
            FError = Reason(db.lastError());
            return;
        }
        FOpen = true;
        if (target.kind == TRecordTarget::Sqlite && !readOnly) {
            // The file holds who got what: the user's own. Readers and one writer at a time, across
            // processes, without blocking each other.
            QFile::setPermissions(target.path, QFile::ReadOwner | QFile::WriteOwner);
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        }
    }
    ~TConnection()
    {
        {
            // The inner block destroys this handle before removeDatabase runs; Qt warns that the
            // connection is still in use when a handle outlives it. The false argument keeps the
            // lookup from opening a connection that never opened. Handles and queries taken from
            // Db() must likewise be gone before this object is.
            QSqlDatabase db = QSqlDatabase::database(FName, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(FName);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    bool IsOpen() const { return FOpen; }
    bool IsFatal() const { return FFatal; }
    bool IsMissing() const { return FMissing; }
    const QString& Error() const { return FError; }
    QSqlDatabase Db() const { return QSqlDatabase::database(FName, false); }

private:
    QString FName;
    QString FError;
    bool FOpen = false;
    bool FFatal = false;
    bool FMissing = false;
};

// The connections a thread keeps open for its writes, by recorder: a station's board thread writes row
// after row over one connection. They are closed when the thread ends, or when their recorder goes.
using TThreadConnections = QHash<quint64, std::shared_ptr<TConnection>>;
// QThreadStorage owns the map it is given: it deletes it when the thread ends or when setLocalData
// replaces it, and the connections close with it. No lock is needed, as a thread sees only its own
// map.
QThreadStorage<TThreadConnections*> GConnections;

// Makes the thread's map on first use. The reference holds until ThreadEnds or a recorder's
// destructor in the same thread drops the map.
TThreadConnections& ThreadConnections()
{
    if (!GConnections.hasLocalData())
        GConnections.setLocalData(new TThreadConnections);
    return *GConnections.localData();
}

bool Exec(QSqlQuery& q, const QString& sql, QString& error)
{
    if (q.exec(sql))
        return true;
    error = Reason(q.lastError());
    return false;
}

// Names and placeholders come from the same list, so their counts agree: columns a, b, c give "(a,
// b, c) VALUES (?,?,?)". The conflict clause is what lets Write and SendSpool repeat a row without
// harm: an id already stored is skipped and still counts as success.
QString InsertSql()
{
    const QStringList columns = RecordColumns();
    return QStringLiteral("INSERT INTO board_runs (%1) VALUES (%2) ON CONFLICT (id) DO NOTHING")
        .arg(columns.join(QStringLiteral(", ")), QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')));
}

// Needs q prepared with InsertSql. Values are bound by position, so RecordValues must keep the
// order of RecordColumns. Each exec starts the positions afresh, which lets one prepared query
// serve many rows.
bool Insert(QSqlQuery& q, const TRecordRow& row, QString& error)
{
    // Qt binds a null QString as SQL NULL, which the NOT NULL columns refuse; an empty string that
    // is not null is stored instead.
    for (const QString& v : RecordValues(row))
        q.addBindValue(v.isNull() ? QString(QLatin1String("")) : v);
    if (q.exec())
        return true;
    error = Reason(q.lastError());
    return false;
}

// The rows stored in one transaction; a row stored already (by its id) stays as it is.
bool InsertRows(const TConnection& c, const QVector<TRecordRow>& rows, QString& error)
{
    // All or nothing: the first row that fails stops the loop and the rollback takes back those
    // before it. An empty list commits an empty transaction and succeeds, which SendSpool relies
    // on for a file without a readable row.
    QSqlDatabase db = c.Db();
    if (!db.transaction()) {
        error = Reason(db.lastError());
        return false;
    }
    bool ok = true;
    {
        // The query lives in its own block so that its statement is finished before the commit or
        // rollback.
        QSqlQuery q(db);
        ok = q.prepare(InsertSql());
        if (!ok)
            error = Reason(q.lastError());
        // A failed prepare leaves ok false, so the first pass ends the loop without running Insert
        // and the prepare error is kept.
        for (const TRecordRow& row : rows)
            if (!(ok = ok && Insert(q, row, error)))
                break;
    }
    if (ok && !db.commit()) {
        error = Reason(db.lastError());
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

// Reads columns by position, so the query must select exactly what SelectSql lists, in that order.
// Going through a JSON object lets the same FromJson read rows from the database and from the
// spool.
TRecordRow RowFrom(const QSqlQuery& q)
{
    QJsonObject o;
    const QStringList columns = RecordColumns();
    for (int i = 0; i < int(columns.size()); ++i)
        o.insert(columns.at(i), q.value(i).toString());
    TRecordRow row;
    TRecordRow::FromJson(o, row);
    return row;
}

QString SelectSql()
{
    return QStringLiteral("SELECT %1 FROM board_runs").arg(RecordColumns().join(QStringLiteral(", ")));
}

// Whether the database has the record's tables yet.
bool HasSchema(const QSqlDatabase& db)
{
    // A failed query counts as no, which is how a missing table shows itself; a version table
    // without a row counts as no as well.
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT version FROM record_schema")) && q.next();
}

// With no path the password is left as it was and the call succeeds. Otherwise it is the first
// line of the file, without its line ending: "abc\r\nnote" gives "abc". Spaces are kept, as they
// may belong to the password.
bool ReadPassword(const QString& path, QString& password, QString& error)
{
    if (path.isEmpty())
        return true;
#ifdef Q_OS_UNIX
    // Mode 640 is refused and 600 accepted; execute bits are not looked at.
    if (QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)) {
        error = QStringLiteral("the password file %1 can be read by others: make it yours alone (chmod 600)").arg(path);
        return false;
    }
#endif
    QByteArray bytes;
    if (!ReadRegularFile(path, KMaxPasswordFileBytes, bytes, error)) {
        error = QStringLiteral("cannot read the password file: %1").arg(error);
        return false;
    }
    password = QString::fromUtf8(bytes).section(QLatin1Char('\n'), 0, 0);
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    return true;
}

} // namespace

// Says only that the SQL code is built in. Whether Qt has the driver for the target shows when a
// TConnection is made.
bool TRecorder::Available()
{
    return true;
}

// Works on the map of the destroying thread alone; the maps of other threads go with ThreadEnds or
// with their thread.
TRecorder::~TRecorder()
{
    if (!GConnections.hasLocalData())
        return;
    TThreadConnections* connections = GConnections.localData();
    connections->remove(FSerial);
    if (connections->isEmpty())
        GConnections.setLocalData(nullptr); // deletes it: the main thread's would outlive the program
}

// To be called in the ending thread itself, since both steps act on the calling thread's state.
// The connections close first, because closing one that uses TLS may still need OpenSSL's
// per-thread data, which is freed after them.
void TRecorder::ThreadEnds()
{
    if (GConnections.hasLocalData())
        GConnections.setLocalData(nullptr);
    OPENSSL_thread_stop();
}

// Brings the schema up to date once per recorder. A failure leaves FPrepared false, so the next
// call starts over. fatal is set for what a retry will not mend: an unusable password file, a
// missing driver, or a schema newer than this program.
bool TRecorder::Prepare(QString& error, bool& fatal)
{
    fatal = false;
    if (FTarget.kind == TRecordTarget::Off)
        return true;
    QMutexLocker preparing(&FPrepareMutex);
    // Checked under the mutex, so a thread that waited here while another prepared finds the work
    // done.
    if (FPrepared)
        return true;
    if (!FPasswordRead) {
        if (!ReadPassword(FTarget.passwordFile, FPassword, error)) {
            fatal = true;
            return false;
        }
        FPasswordRead = true;
    }
    // A connection for this call alone, closed on return; the writes use those kept per thread.
    TConnection c(FTarget, FPassword, false);
    if (!c.IsOpen()) {
        fatal = c.IsFatal();
        error = QStringLiteral("cannot reach the record %1: %2").arg(FTarget.Shown(), c.Error());
        return false;
    }
    // Declared after c and so destroyed before it, as c's destructor needs.
    QSqlDatabase db = c.Db();
    bool done = false;
    {
        QSqlQuery q(db);
        const bool postgres = FTarget.kind == TRecordTarget::Postgres;
        QString why;
        // IMMEDIATE takes SQLite's write lock at once. With a plain BEGIN two stations could both
        // read version 0 before either wrote, and both would try to create the tables.
        if (!Exec(q, postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), why)) {
            error = QStringLiteral("cannot change the record %1: %2").arg(FTarget.Shown(), why);
            return false;
        }
        // Rolls back and returns false, so that each failing step can end with "return fail(...)".
        // DDL is transactional in both databases, so no half-made schema stays behind.
        auto fail = [&](const QString& text) {
            error = QStringLiteral("cannot make the record's tables in %1: %2").arg(FTarget.Shown(), text);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        if (postgres) {
            // "already exists, skipping" is no news to print.
            if (!Exec(q, QStringLiteral("SET LOCAL client_min_messages = warning"), why))
                return fail(why);
            // This kind of advisory lock is held until the transaction ends, so COMMIT and
            // ROLLBACK both release it. It comes before the version is read: a station that waited
            // then sees the version the first one stored.
            q.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
            q.addBindValue(KSchemaLockId);
            if (!q.exec())
                return fail(Reason(q.lastError()));
        }
        if (!Exec(q, QStringLiteral("CREATE TABLE IF NOT EXISTS record_schema (version INTEGER NOT NULL)"), why))
            return fail(why);
        // A fresh database has no row and stays at 0, so it goes through every step below. haveRow
        // decides later between INSERT and UPDATE, which keeps the table at one row.
        int version = 0;
        if (!Exec(q, QStringLiteral("SELECT version FROM record_schema"), why))
            return fail(why);
        const bool haveRow = q.next();
        if (haveRow)
            version = q.value(0).toInt();
        // Tables of a newer schema are left untouched, as this program cannot know what changed in
        // them.
        if (version > KRecordSchemaVersion) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            error = QStringLiteral("the record %1 has schema version %2, newer than this zorcfg knows (%3): "
                                   "update zorcfg")
                        .arg(FTarget.Shown())
                        .arg(version)
                        .arg(KRecordSchemaVersion);
            fatal = true;
            return false;
        }
        // Each step brings the schema from one version to the next.
        if (version < 1) {
            // No IF NOT EXISTS here: version 0 already says the tables are not there, and a table
            // that exists all the same should stop the step with an error.
            for (const QString& sql :
                 {QString::fromLatin1(KCreateRuns),
                  QStringLiteral("CREATE INDEX board_runs_label ON board_runs (label)"),
                  QStringLiteral("CREATE INDEX board_runs_started ON board_runs (started_at)")})
                if (!Exec(q, sql, why))
                    return fail(why);
        }
        // The new version is stored in the same transaction as the tables, so the two cannot
        // disagree after a crash.
        if (version < KRecordSchemaVersion) {
            q.prepare(haveRow ? QStringLiteral("UPDATE record_schema SET version = ?")
                              : QStringLiteral("INSERT INTO record_schema (version) VALUES (?)"));
            q.addBindValue(KRecordSchemaVersion);
            if (!q.exec())
                return fail(Reason(q.lastError()));
        }
        if (!Exec(q, QStringLiteral("COMMIT"), why))
            return fail(why);
        done = true;
    }
    FPrepared = done;
    return done;
}

// Drops the fatal flag: to Write and SendSpool any failure means the same, that the rows have to
// wait in the spool.
bool TRecorder::EnsurePrepared(QString& error)
{
    bool fatal = false;
    return FPrepared || Prepare(error, fatal);
}

// Returns true when the row is in the database, or when the record is off and nothing is to be
// stored. On false the row went to the spool; spoolError is set if that failed too. Go by the
// return value and not by error, which may still hold the text of a first attempt after the second
// succeeded.
bool TRecorder::Write(const TRecordRow& row, QString& error, QString* spoolError)
{
    if (FTarget.kind == TRecordTarget::Off)
        return true;
    bool stored = false;
    if (EnsurePrepared(error)) {
        TThreadConnections& connections = ThreadConnections();
        // A kept connection may have been lost since the last row (the server restarted): one more
        // try on a new one before the row goes to the spool.
        for (int attempt = 0; attempt < 2 && !stored; ++attempt) {
            // A reference into the map, not to be used after the remove below; the next pass looks
            // it up again and finds it empty.
            std::shared_ptr<TConnection>& c = connections[FSerial];
            const bool kept = c != nullptr;
            if (!c)
                c = std::make_shared<TConnection>(FTarget, FPassword, false);
            // If a lost connection hid a commit that did go through, the repeat is harmless, as
            // the row's id is already stored.
            stored = c->IsOpen() ? InsertRows(*c, {row}, error) : (error = c->Error(), false);
            if (!stored)
                connections.remove(FSerial);
            // Only a kept connection earns a second try. When it is dead, pass 0 fails and removes
            // it, and pass 1 opens a new one and ends here either way. If pass 0 already opened a
            // new one, the loop ends after it.
            if (!kept)
                break;
        }
    }
    if (!stored) {
        QString why;
        if (!AppendToSpool(row, why) && spoolError)
            *spoolError = why;
        return false;
    }
    // The database was just reached, so rows waiting from earlier failures are sent now. An error
    // there does not concern this row, which is stored, and the files stay for the next send.
    if (SpoolCount() > 0) {
        QString ignored;
        SendSpool(ignored);
    }
    return true;
}

// Works in two stages: the current spool is renamed to a ".sending-" file, then every such file,
// those left by earlier runs included, is stored and removed. Returns true when there is nothing
// to send.
bool TRecorder::SendSpool(QString& error, int* sent)
{
    if (sent)
        *sent = 0;
    if (FTarget.kind == TRecordTarget::Off)
        return true;
    // Keeps two threads of this recorder from sending the same files at once.
    QMutexLocker sending(&FSendMutex);
    const QFileInfo spool(FSpool);
    const QDir folder = spool.absoluteDir();
    // What is spooled now is taken out under the lock the writers append under; later rows start a new
    // spool. A file taken out but not sent (the database went away again, the program ended) is sent
    // with the next.
    if (spool.exists()) {
        QLockFile lock(FSpool + QStringLiteral(".lock"));
        // Without the lock after 30 seconds the spool is left where it is, and only files taken
        // out before are sent.
        if (lock.tryLock(30000)) {
            // The unique name lets a new file stand beside older ones that are still unsent.
            const QString taken = FSpool + QStringLiteral(".sending-") + QUuid::createUuid().toString(QUuid::Id128);
            QFile::rename(FSpool, taken);
        }
    }
    const QStringList files =
        folder.entryList({spool.fileName() + QStringLiteral(".sending-*")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return true;
    if (!EnsurePrepared(error))
        return false;
    TThreadConnections& connections = ThreadConnections();
    std::shared_ptr<TConnection>& c = connections[FSerial];
    if (!c)
        c = std::make_shared<TConnection>(FTarget, FPassword, false);
    if (!c->IsOpen()) {
        error = c->Error();
        connections.remove(FSerial);
        return false;
    }
    // A copy of the pointer keeps the connection alive for the loop, whatever becomes of the map
    // entry.
    const std::shared_ptr<TConnection> connection = c;
    for (const QString& name : files) {
        const QString path = folder.filePath(name);
        QByteArray bytes;
        QString readError;
        if (!ReadRegularFile(path, KMaxSpoolFileBytes, bytes, readError))
            continue; // another sender has just finished with it
        QVector<TRecordRow> rows;
        QByteArray unreadable;
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            TRecordRow row;
            if (TRecordRow::FromJson(QJsonDocument::fromJson(line).object(), row))
                rows << row;
            else
                unreadable += line + '\n';
        }
        // Each file is one transaction. On failure it stays on disk, and so do those after it, for
        // the next send.
        if (!InsertRows(*connection, rows, error)) {
            connections.remove(FSerial);
            return false;
        }
        if (!unreadable.isEmpty()) {
            // Kept for a look by hand, never thrown away.
            QFile bad(FSpool + QStringLiteral(".unreadable"));
            QString badError;
            if (OpenNoFollow(bad, true, badError, true))
                bad.write(unreadable);
        }
        // Removed only after the commit. If the program ends between the two, the file is sent
        // again and its rows are skipped by id.
        QFile::remove(path);
        // Counts the rows read from the file, including those the database already had.
        if (sent)
            *sent += int(rows.size());
    }
    return true;
}

// True with an empty row means that nothing was found: the record is off, the file or the tables
// do not exist yet, or the label has no successful run. False is kept for a database that could
// not be asked.
bool TRecorder::LastOk(const QString& label, std::optional<TRecordRow>& row, QString& error)
{
    row.reset();
    if (FTarget.kind == TRecordTarget::Off)
        return true;
    TConnection c(FTarget, FPassword, true);
    if (c.IsMissing())
        return true;
    if (!c.IsOpen()) {
        error = c.Error();
        return false;
    }
    if (!HasSchema(c.Db()))
        return true;
    QSqlQuery q(c.Db());
    // The id settles ties between equal end times, so repeated calls give the same row.
    q.prepare(SelectSql() + QStringLiteral(" WHERE label = ? AND result = 'ok' ORDER BY ended_at DESC, id LIMIT 1"));
    q.addBindValue(label);
    if (!q.exec()) {
        error = Reason(q.lastError());
        return false;
    }
    if (q.next())
        row = RowFrom(q);
    return true;
}

// Like LastOk, an absent file or schema gives true and no rows. The connection is opened read-only
// for this one call.
bool TRecorder::Query(const TRecordFilter& f, QVector<TRecordRow>& rows, QString& error)
{
    rows.clear();
    if (FTarget.kind == TRecordTarget::Off)
        return true;
    if (!FPasswordRead) {
        if (!ReadPassword(FTarget.passwordFile, FPassword, error))
            return false;
        FPasswordRead = true;
    }
    TConnection c(FTarget, FPassword, true);
    if (c.IsMissing())
        return true;
    if (!c.IsOpen()) {
        error = QStringLiteral("cannot reach the record %1: %2").arg(FTarget.Shown(), c.Error());
        return false;
    }
    if (!HasSchema(c.Db()))
        return true;
    // The conditions are fixed text; only their values come from the user, as bound parameters.
    QStringList where;
    QStringList values;
    // Adds to both lists together, so the nth placeholder belongs to the nth value when they are
    // bound below.
    const auto add = [&](const char* condition, const QString& value) {
        where << QLatin1String(condition);
        values << value;
    };
    // A null field means no condition, while an empty one that is not null matches only rows where
    // the column is empty.
    if (!f.label.isNull())
        add("label = ?", f.label);
    if (!f.station.isNull())
        add("station = ?", f.station);
    // since is included and until is not, so adjoining periods share no row. The comparison is
    // between texts and follows time only while started_at is stored in this same UTC form with
    // milliseconds.
    if (f.since)
        add("started_at >= ?", f.since->toUTC().toString(Qt::ISODateWithMs));
    if (f.until)
        add("started_at < ?", f.until->toUTC().toString(Qt::ISODateWithMs));
    if (!f.result.isNull())
        add("result = ?", f.result);
    // Only the filter's digest is lowered, so the match counts on stored digests being in lower
    // case.
    if (!f.configurationSha256.isNull())
        add("configuration_sha256 = ?", f.configurationSha256.toLower());
    if (!f.imageSha256.isNull())
        add("image_sha256 = ?", f.imageSha256.toLower());
    QSqlQuery q(c.Db());
    // Lets Qt drop rows already read instead of caching the whole result.
    q.setForwardOnly(true);
    // With a label and an until this ends in "WHERE label = ? AND started_at < ? ORDER BY
    // started_at, id".
    q.prepare(SelectSql() + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "))) +
              QStringLiteral(" ORDER BY started_at, id"));
    for (const QString& v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        error = Reason(q.lastError());
        return false;
    }
    while (q.next())
        rows << RowFrom(q);
    return true;
}
