// zorcfg records: the record of provisioned boards, filtered, listed, exported (CSV, JSON), or one board's
// history. It only reads: a read-only database account is enough.

#include "cli/UCommand.h"

#include "provision/UProvisionReport.h"
#include "provision/URecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Shown in this computer's zone and without an offset, so the same row can read differently on two
// computers. The text layouts use it; CSV and JSON take their values from the row itself.
QString LocalTime(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "2026-12-18" (the day's start, or with endOfDay the next day's) or an ISO 8601 date and time.
bool ParseWhen(const QString& text, bool endOfDay, QDateTime& when)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // Qt's ISO date parser also takes a text that goes on after the date, so the length test keeps
    // "2026-12-18T10:00" from losing its time. As an end, "2026-12-18" becomes 2026-12-19 at the
    // start of the day, local time: with a limit that is itself excluded, the whole 18th counts.
    if (day.isValid() && text.size() == 10) {
        when = (endOfDay ? day.addDays(1) : day).startOfDay();
        return true;
    }
    // A given time is the limit as it stands, so endOfDay plays no part from here on.
    when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODate);
    return when.isValid();
}

// Derives from TCommand, not TBoardCommand, so running it opens no port. Run checks every option
// first, then chooses the record, queries it once and prints the rows in one of four layouts.
class TRecordsCommand : public TCommand
{
public:
    TRecordsCommand()
        : TCommand({"records",
                    "list, filter and export the record of provisioned boards",
                    QList<TOptionDecl>{
                        {"label", "LABEL", "the rows of boards with this label"},
                        {"station", "NAME", "the rows of this station"},
                        {"since", "DATE", "rows of boards started on or after DATE (YYYY-MM-DD or ISO 8601 time)"},
                        {"until", "DATE", "rows of boards started before DATE's end (or before an ISO 8601 time)"},
                        {"result", "ok|failed", "rows with this result"},
                        {"config-sha256", "HASH", "rows of boards that got the configuration file with this SHA-256"},
                        {"image-sha256", "HASH", "rows of boards that got the firmware image with this SHA-256"},
                        {"history", "LABEL", "everything the record holds on the board with this label"},
                        {"format", "text|csv|json", "a list for people (default), CSV or JSON"},
                    } + RecordOptions(false),
                    {}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        // Walks the declared options, so one added to the list above is covered too. Without this,
        // a filter given twice would quietly use one of its values.
        for (const TOptionDecl& option : Options())
            if (args.Count(option.name) > 1)
                return cli.Usage(QStringLiteral("records: --%1 given twice").arg(option.name));
        if (!args.Arguments().isEmpty())
            return cli.Usage(QStringLiteral("records takes no arguments: filter with its options"));
        const QString format = args.IsSet(QStringLiteral("format")) ? args.Value(QStringLiteral("format"))
                                                                     : QStringLiteral("text");
        if (format != QLatin1String("text") && format != QLatin1String("csv") && format != QLatin1String("json"))
            return cli.Usage(QStringLiteral("--format takes text, csv or json"));

        // An option that is not given leaves its field as constructed; the fields that are set go
        // to the query together.
        TRecordFilter filter;
        // --history fills the same label field as --label, hence the clash check. Beyond that it
        // just picks the detailed text layout: with --format csv or json it gives the same output
        // as --label.
        const bool history = args.IsSet(QStringLiteral("history"));
        if (history && args.IsSet(QStringLiteral("label")))
            return cli.Usage(QStringLiteral("--history names the label: --label does not apply"));
        if (history)
            filter.label = args.Value(QStringLiteral("history"));
        if (args.IsSet(QStringLiteral("label")))
            filter.label = args.Value(QStringLiteral("label"));
        if (args.IsSet(QStringLiteral("station")))
            filter.station = args.Value(QStringLiteral("station"));
        // One pass for each end of the period: "since" takes a bare date as that day's start,
        // "until" as the next day's start. The flag also picks the field that is set.
        for (const auto& [name, endOfDay] : {std::pair{"since", false}, std::pair{"until", true}}) {
            if (!args.IsSet(QLatin1String(name)))
                continue;
            QDateTime when;
            if (!ParseWhen(args.Value(QLatin1String(name)), endOfDay, when))
                return cli.Usage(QStringLiteral("--%1 takes a date (YYYY-MM-DD) or an ISO 8601 time").arg(QLatin1String(name)));
            (endOfDay ? filter.until : filter.since) = when;
        }
        if (args.IsSet(QStringLiteral("result"))) {
            filter.result = args.Value(QStringLiteral("result"));
            // Checked here because a misspelt result would otherwise look like a record without
            // matching rows.
            if (filter.result != QLatin1String("ok") && filter.result != QLatin1String("failed"))
                return cli.Usage(QStringLiteral("--result takes ok or failed"));
        }
        if (args.IsSet(QStringLiteral("config-sha256")))
            filter.configurationSha256 = args.Value(QStringLiteral("config-sha256"));
        if (args.IsSet(QStringLiteral("image-sha256")))
            filter.imageSha256 = args.Value(QStringLiteral("image-sha256"));

        TRecordTarget target;
        // ChooseRecord has already told the user why it failed. The last argument is false because
        // this command offers no --no-record.
        if (!ChooseRecord(cli, args, target, false))
            return EXIT_USAGE;
        // ChooseRecord also succeeds without choosing a record, when this build cannot keep one
        // and none was asked for. Other commands can go on from there, but here nothing is left to
        // list.
        if (target.kind == TRecordTarget::Off) {
            cli.Fail(QStringLiteral("the record of boards is not available in this build of zorcfg"));
            return EXIT_USAGE;
        }
        TRecorder recorder(target);
        QVector<TRecordRow> rows;
        QString error;
        // A failed query ends with the communication code, which tells a script that the options
        // were fine but the record could not be read.
        if (!recorder.Query(filter, rows, error)) {
            cli.Fail(error);
            return EXIT_COMM;
        }

        QTextStream& out = cli.Out();
        if (format == QLatin1String("json")) {
            // The rows sit in an object under "rows", so a query without matches still prints a
            // complete document with an empty array.
            QJsonArray array;
            for (const TRecordRow& row : rows)
                array.append(row.ToJson());
            out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("rows"), array}})
                                         .toJson(QJsonDocument::Indented));
        } else if (format == QLatin1String("csv")) {
            // The header goes out even without rows. Its cells and those of each row are joined in
            // the order RecordColumns and RecordValues give them, so these two must list the same
            // columns in the same order.
            QStringList header;
            for (const QString& c : RecordColumns())
                header << CsvCell(c);
            out << header.join(QLatin1Char(',')) << "\r\n";
            for (const TRecordRow& row : rows) {
                QStringList cells;
                for (const QString& v : RecordValues(row))
                    cells << CsvCell(v);
                out << cells.join(QLatin1Char(',')) << "\r\n";
            }
        } else if (history) {
            // An unknown label is a note, not an error: the exit code stays at success.
            if (rows.isEmpty())
                cli.Note(QStringLiteral("The record %1 holds no board labelled %2")
                             .arg(target.Shown(), ShownValue(filter.label)));
            // Texts from the record pass through ShownValue, so a stored control character cannot
            // act on the terminal and an empty field shows as "" instead of leaving a gap. Message
            // and log lines appear just for rows that have them.
            for (const TRecordRow& r : rows) {
                out << LocalTime(r.start) << "  " << ShownValue(r.result) << '\n'
                    << "  station " << ShownValue(r.station) << ", host " << ShownValue(r.host) << ", operator "
                    << ShownValue(r.operatorName) << ", port " << ShownValue(r.port) << '\n'
                    << "  firmware " << ShownValue(r.versionBefore) << " -> " << ShownValue(r.versionAfter) << ", flashed "
                    << ShownValue(r.flashed) << '\n'
                    << "  image " << ShownValue(r.image) << " sha256 " << ShownValue(r.imageSha256) << '\n'
                    << "  configuration " << ShownValue(r.configuration) << " sha256 " << ShownValue(r.configurationSha256)
                    << ", written " << ShownValue(r.configurationWritten) << ", verified " << ShownValue(r.verified) << '\n';
                if (!r.message.isEmpty())
                    out << "  message " << ShownValue(r.message) << '\n';
                if (!r.logFile.isEmpty())
                    out << "  log " << ShownValue(r.logFile) << " sha256 " << ShownValue(r.logSha256) << '\n';
                out << "  ended " << LocalTime(r.end) << ", tool " << ShownValue(r.toolVersion) << ", id " << r.id << '\n';
            }
        } else {
            for (const TRecordRow& r : rows)
                out << LocalTime(r.start) << "  " << ShownValue(r.result) << "  " << ShownValue(r.label) << "  "
                    << ShownValue(r.station) << "  " << ShownValue(r.port) << "  " << ShownValue(r.operatorName)
                    << (r.message.isEmpty() ? QString() : QStringLiteral("  ") + ShownValue(r.message)) << '\n';
            // The count is a note on the error stream, so standard output holds nothing but rows
            // and can be piped on.
            cli.Note(rows.size() == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows.size()));
        }
        // The '\n' line ends above do not flush the stream as Qt::endl would.
        out.flush();
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewRecordsCommand()
{
    return std::make_unique<TRecordsCommand>();
}
