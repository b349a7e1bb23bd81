#pragma once

// The record: one row for every board a provisioning run or station ended, in a database that every
// station of a line shares (PostgreSQL), or in an SQLite file of the user's own by default. A row that
// cannot reach the database waits in a local spool, one JSON line each, and is sent with the next row
// that gets through and at the end of the run; every row carries a UUID of its own, so a row sent
// again after a commit whose answer was lost is not stored twice.

#include "provision/UProvisionReport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <optional>

// Where the record is kept.
struct TRecordTarget
{
    enum TKind
    {
        Off,
        Sqlite,
        Postgres,
    };
    TKind kind = Off;
    QString path; // Sqlite: the database file
    // Postgres: the server, the database and who logs in. The password is never part of what the user
    // gives on the command line: it comes from passwordFile, else from libpq's own PGPASSWORD or
    // password file.
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString sslMode; // empty: libpq's default
    QString passwordFile;

    // The target as messages show it (never a password).
    QString Shown() const;
};

// The SQLite file used when nothing else is said, in the user's data folder.
QString DefaultRecordFile();
// Rows that could not reach the database wait here (a file of the user's own, readable by nobody else).
QString DefaultRecordSpool();

// "postgresql://user@host:port/database[?sslmode=MODE]" (also "postgres://"), "sqlite:PATH" or a plain
// path of an SQLite file. A URL with a password is refused: error says where a password belongs.
bool ParseRecordTarget(const QString& text, TRecordTarget& target, QString& error);

// The settings file's section of provisioning and its keys.
inline constexpr char KProvisionSection[] = "Provision";
inline constexpr char KRecordDatabaseKey[] = "RecordDatabase";
inline constexpr char KLabelPatternKey[] = "LabelPattern";
inline constexpr char KStationNameKey[] = "StationName";

// The schema this program writes; a database with a newer one is left alone.
inline constexpr int KRecordSchemaVersion = 1;
// A label is a board's serial number as its sticker shows it: never longer than this.
inline constexpr qsizetype KMaxLabelChars = 200;

// One board run as the record keeps it.
struct TRecordRow
{
    QString id; // UUID
    QString label;
    QString station;
    QString host;
    QString operatorName;
    QString port;
    QDateTime start;
    QDateTime end;
    QString versionBefore;
    QString versionAfter;
    QString flashed;
    QString configurationWritten;
    QString verified;
    QString image;
    QString imageSha256;
    QString configuration;
    QString configurationSha256;
    QString result; // ok or failed
    QString message;
    QString logFile;
    QString logSha256;
    QString toolVersion;

    QJsonObject ToJson() const;
    // False when the object lacks an id or a field is not text.
    static bool FromJson(const QJsonObject& object, TRecordRow& row);
};

// The names of a row's fields in order, as the database's columns, the JSON keys and the CSV header.
QStringList RecordColumns();
// The row's values in the order of RecordColumns(); times as ISO 8601 in UTC.
QStringList RecordValues(const TRecordRow& row);

// The row of a board that ended, with a new id; the log's SHA-256 when it has one.
TRecordRow MakeRecordRow(const TBoardOutcome& outcome, const TReportTrace& trace, const QString& station);

// A label checked against the site's pattern (whole-label match; none: any) and the limits of every
// label. Empty when fine, else why not.
QString LabelProblem(const QString& label, const QString& pattern);

// What the record is asked for.
struct TRecordFilter
{
    QString label;
    QString station;
    std::optional<QDateTime> since; // start at or after
    std::optional<QDateTime> until; // start before
    QString result;
    QString configurationSha256;
    QString imageSha256;
};

// The record of a run: made in the run's thread, written from any board's thread. Each thread uses a
// database connection of its own, open only while it writes.
class TRecorder
{
public:
    explicit TRecorder(const TRecordTarget& target, const QString& spoolPath = DefaultRecordSpool());
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    const TRecordTarget& Target() const { return FTarget; }

    // Whether this build has the record at all (Qt's SQL module and its drivers).
    static bool Available();

    // The database reached and its tables made or brought up to this schema. False with the reason:
    // unreachable (rows will be spooled), or not usable at all (fatal: a newer schema, no driver).
    bool Prepare(QString& error, bool& fatal);

    // Stores the row in one transaction, then sends what the spool holds. False when the row went to the
    // spool instead (error says why), or could not even be spooled (spoolError).
    bool Write(const TRecordRow& row, QString& error, QString* spoolError = nullptr);
    // Sends the spool's rows. False, with the reason, while the database cannot be reached; sent counts
    // the rows that were sent (a row the database had already counts too).
    bool SendSpool(QString& error, int* sent = nullptr);
    // Rows waiting in the spool.
    int SpoolCount() const;

    // The last row of the label that ended ok, when there is one; false with the reason when the record
    // cannot be asked.
    bool LastOk(const QString& label, std::optional<TRecordRow>& row, QString& error);

    // In a thread that wrote rows, as it ends: its connections closed and the crypto library's state of
    // the thread (which the database client uses) freed at once, not left to the thread's exit.
    static void ThreadEnds();

    // The rows the filter asks for, oldest first. Never changes the database (a read-only account
    // is enough).
    bool Query(const TRecordFilter& filter, QVector<TRecordRow>& rows, QString& error);

private:
    bool AppendToSpool(const TRecordRow& row, QString& error);
    // Prepare() once it has worked; a database that was not reachable at the start gets its tables
    // with the first row that reaches it.
    bool EnsurePrepared(QString& error);

    const quint64 FSerial; // tells this recorder's connections in each thread from other recorders'
    TRecordTarget FTarget;
    QString FSpool;
    QString FPassword;
    bool FPasswordRead = false;
    std::atomic<bool> FPrepared{false};
    QMutex FPrepareMutex;
    QMutex FSendMutex;
};
