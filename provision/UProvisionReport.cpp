/*
 * Turns the outcomes of a run into CSV or JSON text and reads such text back to find the ports
 * that failed. Both formats draw a board's values from Cells(), whose order must match the column
 * tables; CSV cells then go through CsvCell(), and ParseCsv() undoes its quoting and apostrophe.
 * ReadEarlierReport() brings either format to the same plain rows, and TakeRows() decides from
 * them which ports count as failed. Nothing is kept between calls, so the header and the rows of
 * one report must be made with the same trace.
 */
#include "provision/UProvisionReport.h"

#include "config/UEntryRun.h"
#include "config/USafeFile.h"
#include "main/UCommandText.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

const QString KEol = QStringLiteral("\r\n");
// CsvCell() puts an apostrophe before a cell that starts with one of these, and ParseCsv() removes
// it by the same set, so the two must keep sharing it.
const QString KFormulaStart = QStringLiteral("=+-@\t");

// Control characters shown as \xHH; line ends stay (a quoted cell holds them).
QString WithoutControls(const QString& text)
{
    // An escape character (0x1B) becomes the four characters \x1B; only the digits are
    // upper-cased. A tab stays as it is, which the leading tab check in CsvCell() depends on.
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\r' && u != '\n' && u != '\t') || (u >= 0x7F && u < 0xA0))
            shown += QStringLiteral("\\x") + QStringLiteral("%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

} // namespace

QString CsvCell(QString text)
{
    // The order matters. Controls go first, because showing them can change the first character;
    // the apostrophe comes before the quoting, so that it lands inside the quotes: =1,2 becomes
    // "'=1,2". ParseCsv() takes them off the other way round.
    text = WithoutControls(text);
    if (!text.isEmpty() && KFormulaStart.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r')))
        return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

namespace {

// The ISO text of a plain local time carries no offset, so the time is first turned into one with
// a fixed offset, giving for example 2024-05-01T10:00:00.000+02:00. An invalid time, such as that
// of a step never reached, gives an empty cell.
QString IsoTime(const QDateTime& t)
{
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

// A write that stopped part-way names the entries it did write instead of the state word, so this
// cell can hold other text than the StepStateName() words.
QString ConfigWritten(const TBoardOutcome& o)
{
    return o.configWritten == TStepState::Incomplete ? DescribeEntriesOfThree(o.entriesWritten)
                                                     : StepStateName(o.configWritten);
}

// These two words are also the keys of the JSON counts, and TakeRows() compares with "ok": a
// change here must be made there too.
QString Result(const TBoardOutcome& o)
{
    return o.ok ? QStringLiteral("ok") : QStringLiteral("failed");
}

// A board's text as the log shows it.
QString BoardText(const QString& text)
{
    return EscapeControls(text);
}

// The two names of one column: the CSV heading and the JSON key. ReadEarlierReport() looks up
// several of them by its own literals, so a renamed column is no longer found there.
struct TColumn
{
    const char* csv;
    const char* json;
};

// The report's columns in order: the board's, then the run's trace, then a dry run's plan.
constexpr TColumn KBoardColumns[] = {
    {"port", "port"},
    {"start", "start"},
    {"end", "end"},
    {"version before", "version_before"},
    {"version after", "version_after"},
    {"flashed", "flashed"},
    {"configuration written", "configuration_written"},
    {"verified", "verified"},
    {"backup file", "backup_file"},
    {"result", "result"},
    {"message", "message"},
    {"log file", "log_file"},
    {"tool version", "tool_version"},
    {"host", "host"},
    {"operator", "operator"},
    {"image", "image"},
    {"image sha256", "image_sha256"},
    {"configuration", "configuration"},
    {"configuration sha256", "configuration_sha256"},
};
// In the order in which Cells() appends the values. ProvisionReportJson() addresses these by
// index, so a new or moved column needs a change there as well.
constexpr TColumn KDryRunColumns[] = {
    {"firmware plan", "firmware_plan"},
    {"plan reason", "plan_reason"},
    {"differing entries", "differing_entries"},
};

// Kept out of the tables because it follows the dry run's columns when there are any and the
// board's columns otherwise.
constexpr TColumn KLabelColumn = {"label", "label"};

// The values by position: the first 19 pair with KBoardColumns one to one, then three more in a
// dry run, then the label, so 20 or 23 in all. A column added to the table without its value here
// shifts what follows, and the JSON writer would read the wrong cell.
QStringList Cells(const TBoardOutcome& o, const TReportTrace& t)
{
    QStringList cells{o.port,
                      IsoTime(o.start),
                      IsoTime(o.end),
                      BoardText(o.versionBefore),
                      BoardText(o.versionAfter),
                      StepStateName(o.flashed),
                      ConfigWritten(o),
                      StepStateName(o.verified),
                      o.backupFile,
                      Result(o),
                      o.message,
                      o.logFile,
                      t.toolVersion,
                      t.host,
                      t.operatorName,
                      t.image,
                      t.imageSha256,
                      t.configuration,
                      t.configurationSha256};
    if (t.dryRun)
        cells << o.firmwarePlan << o.planReason << o.differences.join(QStringLiteral("; "));
    // Last, after every column of earlier versions: scripts that take the columns by place keep working.
    cells << o.label;
    return cells;
}

} // namespace

// error is written only on failure, so the caller tells success by the non-empty result.
QString FileSha256(const QString& path, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads the open file itself, so the whole content is never held in memory; a read
    // can still fail after a good open.
    if (!hash.addData(&f)) {
        error = f.errorString();
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString LoginName()
{
#ifdef Q_OS_UNIX
    // The account of the effective user id comes first, since environment variables can be set to
    // anything. They serve where the id has no account entry, and on systems other than Unix.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    for (const char* name : {"USERNAME", "USER", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString ProvisionReportHeader(const TReportTrace& trace)
{
    QStringList names;
    for (const TColumn& c : KBoardColumns)
        names << QLatin1String(c.csv);
    // The heading follows trace.dryRun just as Cells() does; a header made with another trace than
    // its rows would name the wrong columns.
    if (trace.dryRun)
        for (const TColumn& c : KDryRunColumns)
            names << QLatin1String(c.csv);
    names << QLatin1String(KLabelColumn.csv);
    return names.join(QLatin1Char(',')) + KEol;
}

QString ProvisionReportRow(const TBoardOutcome& outcome, const TReportTrace& trace)
{
    QStringList row;
    for (const QString& c : Cells(outcome, trace))
        row << CsvCell(c);
    return row.join(QLatin1Char(',')) + KEol;
}

// Without outcomes the text is still the header line.
QString ProvisionReportCsv(const QVector<TBoardOutcome>& outcomes, const TReportTrace& trace)
{
    QString csv = ProvisionReportHeader(trace);
    for (const TBoardOutcome& o : outcomes)
        csv += ProvisionReportRow(o, trace);
    return csv;
}

QByteArray ProvisionReportJson(const QVector<TBoardOutcome>& outcomes, const TReportTrace& trace,
                               const QDateTime& start, const QDateTime& end, bool complete)
{
    QJsonArray rows;
    // Both results start at zero, so the summary shows both even when no board ended that way.
    QMap<QString, int> counts{{QStringLiteral("ok"), 0}, {QStringLiteral("failed"), 0}};
    for (const TBoardOutcome& o : outcomes) {
        const QStringList cells = Cells(o, trace);
        QJsonObject row;
        int i = 0;
        for (const TColumn& c : KBoardColumns)
            row.insert(QLatin1String(c.json), cells.at(i++));
        // Taken from the outcome and not from the cells, so that the differences stay a JSON array
        // instead of one joined text. The index i is not moved on here, which is why the label is
        // read as the last cell.
        if (trace.dryRun) {
            row.insert(QLatin1String(KDryRunColumns[0].json), o.firmwarePlan);
            row.insert(QLatin1String(KDryRunColumns[1].json), o.planReason);
            row.insert(QLatin1String(KDryRunColumns[2].json), QJsonArray::fromStringList(o.differences));
        }
        row.insert(QLatin1String(KLabelColumn.json), cells.last());
        rows.append(row);
        ++counts[Result(o)];
    }
    QJsonObject countObject;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        countObject.insert(it.key(), it.value());
    // The duration keeps its fraction: 1500 ms gives 1.5.
    const QJsonObject summary{
        {QStringLiteral("boards"), int(outcomes.size())},
        {QStringLiteral("counts"), countObject},
        {QStringLiteral("start"), IsoTime(start)},
        {QStringLiteral("end"), IsoTime(end)},
        {QStringLiteral("duration_seconds"), double(start.msecsTo(end)) / 1000.0},
        {QStringLiteral("complete"), complete},
    };
    const QJsonObject document{
        {QStringLiteral("dry_run"), trace.dryRun},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("summary"), summary},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Goes through the text once, with quoted telling whether a comma or line end is content or a
// separator. The line a,"b ""c""" gives the two cells a and b "c". CR LF, a lone LF and a lone CR
// each end a row, and a blank line gives a row with one empty cell.
bool ParseCsv(const QString& text, QList<QStringList>& rows)
{
    rows.clear();
    QStringList row;
    QString cell;
    bool quoted = false;
    // The apostrophe goes only when a formula character follows: '=1 becomes =1, while 'abc keeps
    // it. The size check guards the look at the second character.
    auto endCell = [&] {
        // The apostrophe the report put before a formula-like cell.
        if (cell.size() >= 2 && cell.front() == QLatin1Char('\'') && KFormulaStart.contains(cell.at(1)))
            cell.remove(0, 1);
        row << cell;
        cell.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote is one quote of the content; the index skips the second one,
                // which would otherwise end the cell.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            endCell();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one line end; without the skip, every row would be followed by an
            // empty one.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endCell();
            rows << row;
            row.clear();
        } else {
            cell += c;
        }
    }
    // The rows completed before the open quote are still in rows, so the caller must go by the
    // result.
    if (quoted)
        return false;
    // The last row may lack its line end. After a final line end both are empty and no extra row
    // is added, while a text ending in a comma still gets its last, empty cell.
    if (!cell.isEmpty() || !row.isEmpty()) {
        endCell();
        rows << row;
    }
    return true;
}

namespace {

// What the rerun needs of a row, the same from CSV and JSON. A field the report lacks is empty.
struct TReportRow
{
    QString port;
    QString result;
    QString flashed;
    QString message;
};

// Whether the row shows a download that was begun and did not complete. Reports of earlier versions
// say "no" after a failed download, so its message counts too.
bool DownloadIncomplete(const TReportRow& r)
{
    return r.flashed == StepStateName(TStepState::Incomplete) ||
           r.message.startsWith(QLatin1String("firmware download"));
}

// The last row of a port decides, since a port can have several rows. With A failed, B failed, A
// ok, only B is listed, and rows is 3 because it counts every row. A result other than "ok", an
// empty one included, counts as failed.
void TakeRows(const QList<TReportRow>& rows, TEarlierReport& report)
{
    QStringList order;
    QMap<QString, TReportRow> last;
    for (const TReportRow& r : rows) {
        if (!last.contains(r.port))
            order << r.port;
        last[r.port] = r;
    }
    report.rows = int(rows.size());
    report.failedPorts.clear();
    report.incompleteDownloads.clear();
    for (const QString& port : order) {
        const TReportRow& r = last[port];
        if (r.result == QLatin1String("ok"))
            continue;
        report.failedPorts << port;
        if (DownloadIncomplete(r))
            report.incompleteDownloads << port;
    }
}

// A row's port, or the reason it names none; a port text too long to be one is not repeated.
bool PortCellUsable(const QString& port, const QString& path, QString& error)
{
    if (port.isEmpty())
        error = QStringLiteral("%1: a row without a port").arg(path);
    else if (port.size() > KMaxReportPortChars)
        error = QStringLiteral("%1: a row whose port is longer than %2 characters").arg(path).arg(KMaxReportPortChars);
    else
        return true;
    return false;
}

} // namespace

// The report is reset only once the file has been read, so an unreadable file leaves the caller's
// untouched. After that the trace is filled row by row and the ports last, so on false the
// report's content is not to be used.
bool ReadEarlierReport(const QString& path, TEarlierReport& report, QString& error)
{
    QByteArray bytes;
    if (!ReadRegularFile(path, KMaxReportFileBytes, bytes, error))
        return false;
    report = TEarlierReport();
    QList<TReportRow> rows;
    auto trace = [&report](const QString& image, const QString& imageSha, const QString& config,
                           const QString& configSha) {
        // The last row's: a run has one image and one configuration.
        report.image = image;
        report.imageSha256 = imageSha;
        report.configuration = config;
        report.configurationSha256 = configSha;
    };
    // The first byte that is not white space picks the format: a CSV report begins with a heading,
    // not a brace.
    if (bytes.trimmed().startsWith('{')) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
        if (!doc.isObject() || !doc.object().value(QStringLiteral("rows")).isArray()) {
            error = QStringLiteral("%1 is no provisioning report: %2")
                        .arg(path, doc.isNull() ? parseError.errorString() : QStringLiteral("no rows"));
            return false;
        }
        // An element that is no object reads as an empty one, so it is refused for its missing
        // port.
        for (const QJsonValue& v : doc.object().value(QStringLiteral("rows")).toArray()) {
            const QJsonObject row = v.toObject();
            const QString port = row.value(QStringLiteral("port")).toString();
            if (!PortCellUsable(port, path, error))
                return false;
            rows.append({port, row.value(QStringLiteral("result")).toString(),
                         row.value(QStringLiteral("flashed")).toString(),
                         row.value(QStringLiteral("message")).toString()});
            trace(row.value(QStringLiteral("image")).toString(), row.value(QStringLiteral("image_sha256")).toString(),
                  row.value(QStringLiteral("configuration")).toString(),
                  row.value(QStringLiteral("configuration_sha256")).toString());
        }
    } else {
        QList<QStringList> cells;
        // An empty file parses without error but gives no rows, hence the second check;
        // takeFirst() below needs a header row.
        if (!ParseCsv(QString::fromUtf8(bytes), cells) || cells.isEmpty()) {
            error = QStringLiteral("%1 is no provisioning report: it is not CSV").arg(path);
            return false;
        }
        const QStringList header = cells.takeFirst();
        // Columns are found by heading, so their order is free. Only port and result are required;
        // for another missing column the index is -1 and cell() gives an empty text, as it does
        // for a row that is too short.
        const auto column = [&header](const char* name) { return header.indexOf(QLatin1String(name)); };
        const qsizetype port = column("port");
        const qsizetype result = column("result");
        if (port < 0 || result < 0) {
            error = QStringLiteral("%1 is no provisioning report: it has no port and result columns").arg(path);
            return false;
        }
        const auto cell = [](const QStringList& row, qsizetype i) { return i >= 0 ? row.value(i) : QString(); };
        for (const QStringList& row : cells) {
            // A blank line, which ParseCsv() gives as one empty cell, is passed over instead of
            // being refused for its missing port.
            if (row.size() == 1 && row.first().isEmpty())
                continue;
            if (!PortCellUsable(cell(row, port), path, error))
                return false;
            rows.append({cell(row, port), cell(row, result), cell(row, column("flashed")),
                         cell(row, column("message"))});
            trace(cell(row, column("image")), cell(row, column("image sha256")), cell(row, column("configuration")),
                  cell(row, column("configuration sha256")));
        }
    }
    TakeRows(rows, report);
    return true;
}
