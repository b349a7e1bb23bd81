#pragma once

// The report of a provisioning run: one row per board, with what the board got and what it got it
// from (tool, host, operator, image and configuration with their SHA-256), as CSV or as one JSON
// document with a summary; and the reading of an earlier report to run its failed boards again.

#include "provision/UProvisionJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// Where the boards' firmware and configuration came from, and who ran the tool where. The same for
// every row of a run.
struct TReportTrace
{
    QString toolVersion;
    QString host;
    QString operatorName;
    QString image; // the file as given, "built-in", or empty without an image
    QString imageSha256;
    QString configuration; // the file as given, or empty
    QString configurationSha256;
    bool dryRun = false;
};

// What the built-in image is called in a report.
inline constexpr char KBuiltInImage[] = "built-in";

// The SHA-256 of a file's bytes (also a resource's) as lower-case hex; empty, with the reason in
// error, when it cannot be read.
QString FileSha256(const QString& path, QString& error);
// The name of the user running the tool, for the operator column.
QString LoginName();

// CSV (RFC 4180, CR LF line ends): a header row, then one row per board. Every cell is text: a cell
// that a spreadsheet would take for a formula (beginning with = + - @ or a tab) gets a leading
// apostrophe, control characters are shown as \xHH (line ends inside a quoted cell aside), and a
// board's version text is shown as the log shows it. A dry run adds what a real run would do.
// One CSV cell as the report writes it (see below).
QString CsvCell(QString text);
QString ProvisionReportHeader(const TReportTrace& trace = {});
QString ProvisionReportRow(const TBoardOutcome& outcome, const TReportTrace& trace = {});
QString ProvisionReportCsv(const QVector<TBoardOutcome>& outcomes, const TReportTrace& trace = {});

// The same rows as one JSON document, with a summary: the count of each result, the run's start, the
// time of this writing (its end once complete) and the seconds between them.
QByteArray ProvisionReportJson(const QVector<TBoardOutcome>& outcomes, const TReportTrace& trace,
                               const QDateTime& start, const QDateTime& end, bool complete);

// An earlier report (CSV or JSON, told apart by its content): the ports whose last row did not end ok,
// in the order they first appear, and the image and configuration it names.
struct TEarlierReport
{
    QStringList failedPorts;
    // Those of failedPorts whose last row shows a download that did not complete: "incomplete" flashed,
    // or a message of a firmware download that failed.
    QStringList incompleteDownloads;
    int rows = 0;
    QString image;
    QString imageSha256;
    QString configuration;
    QString configurationSha256;
};
// A report larger than KMaxReportFileBytes, not a regular file, or with a port longer than
// KMaxReportPortChars is refused before it fills memory or the output.
bool ReadEarlierReport(const QString& path, TEarlierReport& report, QString& error);
// A report's row takes well under 1 KB: this is about ten thousand boards.
inline constexpr qint64 KMaxReportFileBytes = qint64(8) << 20;
// A port is a device name or path; a longer text is none.
inline constexpr qsizetype KMaxReportPortChars = 4096;

// The cells of CSV text (RFC 4180), a row each; the apostrophe the report puts before a formula-like
// cell is taken off again. False when a quoted cell does not end.
bool ParseCsv(const QString& text, QList<QStringList>& rows);
