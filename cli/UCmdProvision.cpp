// zorcfg provision: firmware and configuration for many boards side by side, or for board after board at
// a station, with progress on stderr and a report (CSV or JSON) of what each board got and from what.

#include "cli/UCommand.h"

#include "config/UConfigBackup.h"
#include "config/USafeFile.h"
#include "firmware/UDownloadMark.h"
#include "firmware/UHexRecord.h"
#include "provision/UProvisionFiles.h"
#include "provision/UProvisionReport.h"
#include "provision/UProvisionRun.h"
#include "provision/URecord.h"

#include "ZorVersion.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int KRedrawMs = 100; // the in-place progress is redrawn at most this often
constexpr int KPollMs = 50;    // how often the main loop looks for Ctrl+C

// How many times Ctrl+C (or SIGTERM, SIGHUP) came.
std::atomic<int> GInterrupts{0};

extern "C" void OnInterrupt(int signal)
{
#ifndef Q_OS_UNIX
    std::signal(signal, OnInterrupt); // the C runtime resets the handler each time
#else
    (void)signal;
#endif
    ++GInterrupts;
}

// While the run lasts, Ctrl+C, SIGTERM and a hang-up (SIGHUP) all stop every board as Cancel does, also
// when they come again, so the report keeps every board's row; a closed stderr (SIGPIPE) ends nothing.
class TInterruptGuard
{
public:
    TInterruptGuard()
    {
        GInterrupts = 0;
#ifdef Q_OS_UNIX
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < KSignals.size(); ++i)
            sigaction(KSignals[i], &action, &FPrevious[i]);
        // For good: what is still written to a closed stderr as the program ends must not kill it either.
        std::signal(SIGPIPE, SIG_IGN);
#else
        FPrevious = std::signal(SIGINT, OnInterrupt);
#endif
    }
    ~TInterruptGuard()
    {
#ifdef Q_OS_UNIX
        for (std::size_t i = 0; i < KSignals.size(); ++i)
            sigaction(KSignals[i], &FPrevious[i], nullptr);
#else
        std::signal(SIGINT, FPrevious);
#endif
    }

private:
#ifdef Q_OS_UNIX
    static constexpr std::array<int, 3> KSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> FPrevious = {};
#else
    void (*FPrevious)(int) = nullptr;
#endif
};

// The terminal's columns and rows (80 by 24 when unknown).
QSize TerminalSize()
{
#ifdef Q_OS_UNIX
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
        return QSize(size.ws_col, size.ws_row);
#endif
    return QSize(80, 24);
}

// What a port shows between boards at a station, and its last board's result.
struct TPortShown
{
    TProvisionPhase phase = TProvisionPhase::Waiting;
    int percent = -1;
    bool between = false; // a station's port between boards
    TStationState state = TStationState::Idle;
    QString lastResult;
};

QString PortLine(const QString& port, int width, const TPortShown& p, bool withPercent)
{
    QString line = port.leftJustified(width) + QStringLiteral("  ");
    if (!p.between) {
        line += PhaseName(p.phase);
        if (withPercent && p.percent >= 0)
            line += QStringLiteral(" %1%").arg(p.percent);
    } else if (p.state == TStationState::Ended) {
        line += p.lastResult + QStringLiteral(": take the board away");
    } else if (p.state == TStationState::Label) {
        line += QStringLiteral("scan the label");
    } else {
        line += QStringLiteral("idle");
        if (!p.lastResult.isEmpty())
            line += QStringLiteral(" (last: %1)").arg(p.lastResult);
    }
    return line;
}

// The boards' progress on stderr: on a terminal one line per port redrawn in place, otherwise a line
// whenever a port enters another phase; or, for a dashboard, one JSON object per line.
class TProgressView
{
public:
    TProgressView(QTextStream& err, const QStringList& ports, bool json)
        // Lines are redrawn in place only while they all fit on the screen.
        : FErr(err), FPorts(ports), FJson(json),
          FTerminal(!json && StderrIsTerminal() && ports.size() < TerminalSize().height()), FShown(ports.size())
    {
        for (const QString& p : ports)
            FPortWidth = std::max(FPortWidth, int(p.size()));
    }

    void Update(int board, TProvisionPhase phase, int percent)
    {
        TPortShown& p = FShown[board];
        const bool changed = p.between || phase != p.phase;
        const bool newPercent = percent != p.percent;
        p.between = false;
        p.phase = phase;
        p.percent = percent;
        if (FJson) {
            if (changed || newPercent)
                Json(board, PhaseName(phase), percent);
        } else if (FTerminal) {
            Redraw(phase == TProvisionPhase::Done || phase == TProvisionPhase::Failed);
        } else if (changed) {
            FErr << PortLine(FPorts.at(board), FPortWidth, p, false) << Qt::endl;
        }
    }

    void Station(int board, TStationState state)
    {
        TPortShown& p = FShown[board];
        if (p.between && p.state == state)
            return;
        p.between = true;
        p.state = state;
        if (FJson)
            Json(board, StationStateName(state), -1);
        else if (FTerminal)
            Redraw(true);
        else
            FErr << PortLine(FPorts.at(board), FPortWidth, p, false) << Qt::endl;
    }

    void Ended(int board, const TBoardOutcome& outcome)
    {
        FShown[board].lastResult = outcome.ok ? QStringLiteral("ok") : QStringLiteral("failed");
    }

    // Draws what is not on screen yet.
    void Flush()
    {
        if (FTerminal && FDirty)
            Draw();
    }

    // A line of its own above the ports' lines.
    void Note(const QString& text)
    {
        if (FJson) {
            FErr << JsonMessage(QStringLiteral("note"), text) << Qt::endl;
            return;
        }
        if (FTerminal && FDrawn) {
            FErr << "\x1b[" << FPorts.size() << 'A';
            for (qsizetype i = 0; i < FPorts.size(); ++i)
                FErr << "\r\x1b[2K\n";
            FErr << "\x1b[" << FPorts.size() << 'A';
            FDrawn = false;
        }
        FErr << text << Qt::endl;
        FDirty = true;
        Flush();
    }

private:
    void Json(int board, const QString& phase, int percent)
    {
        QJsonObject line{{QStringLiteral("port"), FPorts.at(board)},
                         {QStringLiteral("phase"), phase},
                         {QStringLiteral("percent"), percent >= 0 ? QJsonValue(percent) : QJsonValue()},
                         {QStringLiteral("time"), NowIso()}};
        if (!FShown[board].lastResult.isEmpty() && FShown[board].between)
            line.insert(QStringLiteral("last"), FShown[board].lastResult);
        FErr << QJsonDocument(line).toJson(QJsonDocument::Compact) << Qt::endl;
    }

    void Redraw(bool now)
    {
        FDirty = true;
        if (now || !FClock.isValid() || FClock.hasExpired(KRedrawMs))
            Draw();
    }

    void Draw()
    {
        const int width = std::max(20, TerminalSize().width() - 1);
        if (FDrawn)
            FErr << "\x1b[" << FPorts.size() << 'A';
        for (int i = 0; i < int(FPorts.size()); ++i)
            FErr << "\r\x1b[2K" << PortLine(FPorts.at(i), FPortWidth, FShown[i], true).left(width) << '\n';
        FErr.flush();
        FDrawn = true;
        FDirty = false;
        FClock.start();
    }

    QTextStream& FErr;
    QStringList FPorts;
    bool FJson;
    bool FTerminal;
    int FPortWidth = 0;
    QVector<TPortShown> FShown;
    bool FDrawn = false;
    bool FDirty = false;
    QElapsedTimer FClock;
};

// The report: CSV or JSON, to a file or to standard output.
// CSV to a file: the header as the run starts, each board's row as the board ends, flushed at once; a
// run over a list of ports is rewritten in port order when it is over. CSV to standard output: the rows
// in port order, each as soon as it and every board before it has ended (a station: as they end).
// JSON to a file: the whole document, replaced atomically as the run starts and after every row, so
// that it is one valid document whenever the run ends. JSON to standard output: once, at the end.
class TReportWriter
{
public:
    TReportWriter(TCliContext& cli, const QString& path, bool json, const TReportTrace& trace, bool station,
                  int boards)
        : FCli(cli), FPath(path), FJson(json), FTrace(trace), FStation(station), FFile(path),
          FStart(QDateTime::currentDateTime()), FDone(boards, false)
    {
    }

    // The file opened (never through a link at its name) and the header written. False, with the
    // reason on stderr, when it cannot be written.
    bool Begin()
    {
        if (FPath.isEmpty()) {
            if (!FJson)
                Out(ProvisionReportHeader(FTrace));
            return true;
        }
        if (FJson)
            return WriteJson({}, false);
        QString error;
        if (!OpenNoFollow(FFile, false, error, true)) {
            FCli.Fail(QStringLiteral("cannot write the report %1: %2").arg(FPath, error));
            return false;
        }
        return Append(ProvisionReportHeader(FTrace));
    }

    void Row(const TProvisionRun& run, int board, int row)
    {
        FDone[board] = true;
        if (!FPath.isEmpty()) {
            if (FJson)
                WriteJson(run.Rows(), false);
            else
                Append(ProvisionReportRow(run.Rows().at(row), FTrace));
            return;
        }
        if (FJson)
            return;
        if (FStation) {
            Out(ProvisionReportRow(run.Rows().at(row), FTrace));
            return;
        }
        for (; FShown < FDone.size() && FDone[FShown]; ++FShown)
            Out(ProvisionReportRow(run.Outcome(int(FShown)), FTrace));
    }

    // The whole report once more, complete. False, with the reason on stderr (and the report on
    // stdout), when the file could not be written.
    bool Finish(const QVector<TBoardOutcome>& outcomes)
    {
        if (FPath.isEmpty()) {
            if (FJson)
                Out(QString::fromUtf8(Json(outcomes, true)));
            return true;
        }
        if (FJson) {
            if (WriteJson(outcomes, true))
                return true;
            Out(QString::fromUtf8(Json(outcomes, true)));
            return false;
        }
        // Every row is in the file already: the same bytes in another order, written over them.
        const QByteArray csv = ProvisionReportCsv(outcomes, FTrace).toUtf8();
        if (FOk && FFile.seek(0) && FFile.write(csv) == csv.size() && FFile.resize(csv.size()) && FFile.flush())
            return true;
        FCli.Fail(QStringLiteral("cannot write the report %1: %2").arg(FPath, FFile.errorString()));
        Out(QString::fromUtf8(csv));
        return false;
    }

private:
    QByteArray Json(const QVector<TBoardOutcome>& rows, bool complete) const
    {
        return ProvisionReportJson(rows, FTrace, FStart, QDateTime::currentDateTime(), complete);
    }
    bool WriteJson(const QVector<TBoardOutcome>& rows, bool complete)
    {
        QString error;
        if (ReplaceFileNoFollow(FPath, Json(rows, complete), error, true))
            return true;
        // Said once; the next row tries again.
        if (FOk)
            FCli.Fail(QStringLiteral("cannot write the report %1: %2").arg(FPath, error));
        FOk = false;
        return false;
    }
    bool Append(const QString& text)
    {
        const QByteArray bytes = text.toUtf8();
        FOk = FOk && FFile.write(bytes) == bytes.size() && FFile.flush();
        return FOk;
    }
    void Out(const QString& text)
    {
        FCli.Out() << text;
        FCli.Out().flush();
    }

    TCliContext& FCli;
    QString FPath;
    bool FJson;
    TReportTrace FTrace;
    bool FStation;
    QFile FFile;
    QDateTime FStart;
    bool FOk = true;
    QVector<bool> FDone;
    qsizetype FShown = 0; // rows on stdout so far
};

// Made empty by nothing but this run: removed again when no backup went into it.
class TRunFolder
{
public:
    ~TRunFolder()
    {
        if (!FPath.isEmpty())
            QDir().rmdir(FPath);
    }
    void Set(const QString& path) { FPath = path; }

private:
    QString FPath;
};

// The image and configuration of an earlier report, used again when not given again: each file must be
// the same as then (its SHA-256).
// shown names the file as the report does (the built-in image by its report name, not where the program
// keeps it).
bool SameFileAsReported(TCliContext& cli, const QString& what, const QString& path, const QString& shown,
                        const QString& sha256, const QString& report)
{
    QString error;
    const QString now = FileSha256(path, error);
    if (now.isEmpty()) {
        cli.Fail(QStringLiteral("%1 %2 of %3 cannot be read: %4").arg(what, shown, report, error));
        return false;
    }
    if (now != sha256) {
        cli.Fail(QStringLiteral("%1 %2 has changed since %3 (its SHA-256 differs): give it again to use it as it is now")
                     .arg(what, shown, report));
        return false;
    }
    return true;
}

// The lines typed on standard input (a barcode scanner types a label and Enter), read in a thread of
// their own that blocks on the terminal; the run takes them as its loop comes round.
class TLineReader
{
public:
    static TLineReader& Instance()
    {
        static TLineReader* reader = new TLineReader; // never ends: its thread may still wait for a line
        return *reader;
    }
    void Start()
    {
        std::call_once(FStarted, [this] {
            std::thread([this] {
                std::string line;
                while (std::getline(std::cin, line)) {
                    std::lock_guard<std::mutex> lock(FMutex);
                    FLines.push_back(QString::fromLocal8Bit(line.data(), qsizetype(line.size())));
                }
                FEnded = true;
            }).detach();
        });
    }
    // Standard input has ended (closed, or at the end of its file).
    bool Ended() const { return FEnded; }
    std::optional<QString> Take()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FLines.empty())
            return std::nullopt;
        QString line = FLines.front();
        FLines.pop_front();
        return line;
    }

private:
    std::once_flag FStarted;
    std::mutex FMutex;
    std::deque<QString> FLines;
    std::atomic<bool> FEnded{false};
};

// A label as messages show it: always quoted, control characters escaped.
QString ShownLabel(const QString& label)
{
    const QString shown = ShownValue(label);
    return shown.startsWith(QLatin1Char('"')) ? shown : QLatin1Char('"') + shown + QLatin1Char('"');
}

// Why a board cannot get label: the site's pattern, or a board with that label that the record shows
// provisioned ok (unless it is re-work). Empty when it can. A record that cannot be asked refuses
// nothing: note says so.
QString LabelRefusal(const QString& label, const QString& pattern, bool rework, TRecorder* recorder, QString& note)
{
    note.clear();
    const QString problem = LabelProblem(label, pattern);
    if (!problem.isEmpty())
        return QStringLiteral("label %1: %2").arg(ShownLabel(label), problem);
    if (rework || !recorder)
        return QString();
    std::optional<TRecordRow> last;
    QString error;
    if (!recorder->LastOk(label, last, error)) {
        note = QStringLiteral("cannot ask the record whether label %1 was provisioned before: %2")
                   .arg(ShownLabel(label), error);
        return QString();
    }
    if (!last)
        return QString();
    return QStringLiteral("label %1 was provisioned ok on %2 at station %3 (port %4): give --rework to provision "
                          "it again")
        .arg(ShownLabel(label), last->end.toLocalTime().toString(Qt::ISODate), ShownLabel(last->station),
             ShownValue(last->port));
}

// The labels given on the command line (--label PORT=LABEL) and in a file (--labels FILE: a line
// "PORT,LABEL" each; blank lines and lines starting with # are skipped), one per port in the order of
// ports, or none at all. False, with the reason on stderr, when a label names no port of the run, a port
// has two, or some ports have one and others none.
bool TakeLabels(TCliContext& cli, const TArgumentParser& args, const QStringList& ports, QStringList& labels)
{
    labels.clear();
    QList<QPair<QString, QString>> given;
    for (const QString& value : args.Values(QStringLiteral("label"))) {
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            cli.Usage(QStringLiteral("--label takes PORT=LABEL"));
            return false;
        }
        given.append({value.left(eq), value.mid(eq + 1)});
    }
    if (args.IsSet(QStringLiteral("labels"))) {
        const QString path = args.Value(QStringLiteral("labels"));
        QByteArray bytes;
        QString error;
        if (!ReadRegularFile(path, KMaxConfigFileBytes, bytes, error)) {
            cli.Fail(QStringLiteral("cannot read the labels %1: %2").arg(path, error));
            return false;
        }
        int n = 0;
        for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
            ++n;
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
                continue;
            const qsizetype comma = line.indexOf(QLatin1Char(','));
            if (comma <= 0) {
                cli.Fail(QStringLiteral("%1 line %2: a line is PORT,LABEL").arg(path).arg(n));
                return false;
            }
            given.append({line.left(comma).trimmed(), line.mid(comma + 1).trimmed()});
        }
    }
    if (given.isEmpty())
        return true;
    QHash<QString, qsizetype> byIdentity;
    for (qsizetype i = 0; i < ports.size(); ++i)
        byIdentity.insert(PortIdentity(ports.at(i)), i);
    QVector<std::optional<QString>> perPort(ports.size());
    for (const auto& [port, label] : given) {
        const auto at = byIdentity.constFind(PortIdentity(port));
        if (at == byIdentity.cend()) {
            cli.Usage(QStringLiteral("provision: a label for %1, which is not among the ports").arg(port));
            return false;
        }
        if (perPort[*at]) {
            cli.Usage(QStringLiteral("provision: port %1 has two labels").arg(port));
            return false;
        }
        perPort[*at] = label;
    }
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (!perPort[i]) {
            cli.Usage(QStringLiteral("provision: port %1 has no label (give every port one, or none)").arg(ports.at(i)));
            return false;
        }
        labels << *perPort[i];
    }
    return true;
}

class TProvisionCommand : public TCommand
{
public:
    TProvisionCommand()
        : TCommand({"provision",
                    "set up many boards side by side (firmware, configuration) and report on each",
                    QList<TOptionDecl>{
                        {"firmware", "FILE", "Intel HEX image to download (not with --builtin)"},
                        {"builtin", "", "download the built-in image"},
                        {"flash", "always|auto", "download to every board, or (auto) to those running other firmware"},
                        {"config", "FILE", "configuration file whose read entries every board gets"},
                        {"backup", "DIR", "keep the boards' backups in DIR"},
                        {"report", "FILE", "write the report to FILE instead of standard output"},
                        {"report-format", "csv|json", "the report's format (default: json for a FILE ending in "
                                                      ".json, else csv)"},
                        {"log-dir", "DIR", "each board's communication log in a file of its own in DIR"},
                        {"operator", "NAME", "who runs the line, for the report (default: the login name)"},
                        {"progress", "human|json", "progress on stderr for people, or one JSON object per line"},
                        {"jobs", "N", "at most N boards at once (default: all)"},
                        OnFailureOption(),
                        RetriesOption(),
                        {"dry-run", "", "only read each board and report what a real run would do"},
                        {"station", "", "keep running: provision each new board that answers on a port"},
                        {"rerun-failed", "REPORT", "run the ports whose boards did not end ok in REPORT again"},
                        {"label", "PORT=LABEL", "the label (serial number) of the board on PORT; once per port"},
                        {"labels", "FILE", "the boards' labels from FILE, a line PORT,LABEL each"},
                        {"scan-labels", "", "station: ask for each new board's label (typed or scanned, then Enter)"},
                        {"label-pattern", "REGEX", "every label must match REGEX whole (default: the settings' "
                                                   "LabelPattern)"},
                        {"rework", "", "provision boards whose label the record shows provisioned ok already"},
                        {"station-name", "NAME", "the station's name in the record (default: the settings' "
                                                 "StationName, else the host name)"},
                    } + RecordOptions(),
                    {{"PORT...", "the boards' serial ports (none with --rerun-failed)"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        for (const TOptionDecl& option : Options()) {
            const QString& name = option.name;
            if (args.Count(name) > 1 && name != QLatin1String("label"))
                return cli.Usage(QStringLiteral("provision: --%1 given twice").arg(name));
        }
        const QString progress = args.IsSet(QStringLiteral("progress")) ? args.Value(QStringLiteral("progress"))
                                                                         : QStringLiteral("human");
        if (progress != QLatin1String("human") && progress != QLatin1String("json"))
            return cli.Usage(QStringLiteral("--progress takes human or json"));
        // A dashboard reads stderr as JSON: from here on every message is carried as JSON too.
        cli.SetJsonMessages(progress == QLatin1String("json"));
        QStringList ports = args.Arguments();
        for (const QString& port : ports)
            if (port.startsWith(QLatin1Char('-')))
                return cli.Usage(QStringLiteral("provision: unknown option \"%1\"").arg(port));

        // The boards that did not end ok in an earlier report, with what they were to get then.
        TEarlierReport earlier;
        const QString earlierPath = args.Value(QStringLiteral("rerun-failed"));
        if (args.IsSet(QStringLiteral("rerun-failed"))) {
            if (!ports.isEmpty())
                return cli.Usage(QStringLiteral("provision --rerun-failed takes its ports from the report, not from "
                                                "the command line"));
            QString error;
            if (!ReadEarlierReport(earlierPath, earlier, error)) {
                cli.Fail(error + QStringLiteral("; no board was touched"));
                return EXIT_USAGE;
            }
            if (earlier.failedPorts.isEmpty()) {
                cli.Note(QStringLiteral("Every board of %1 ended ok: nothing to run again").arg(earlierPath));
                return EXIT_SUCCESS_CODE;
            }
            ports = earlier.failedPorts;
        }
        if (ports.isEmpty())
            return cli.Usage(QStringLiteral("provision needs at least one PORT"));
        // Looked up, not searched: a rerun's report may hold thousands of ports.
        QHash<QString, qsizetype> identities;
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const QString& port = ports.at(i);
            // A link and its target are one board.
            const QString identity = PortIdentity(port);
            const auto seen = identities.constFind(identity);
            if (seen != identities.cend())
                return cli.Usage(ports.at(*seen) == port
                                     ? QStringLiteral("provision: port %1 given twice").arg(port)
                                     : QStringLiteral("provision: port %1 given twice (as %2 and %1)")
                                           .arg(port, ports.at(*seen)));
            identities.insert(identity, i);
        }
        if (args.IsSet(QStringLiteral("firmware")) && args.IsSet(QStringLiteral("builtin")))
            return cli.Usage(QStringLiteral("provision takes --firmware FILE or --builtin, not both"));

        TProvisionPlan plan;
        // The report's own word on a download that did not complete counts as a mark on the port.
        plan.downloadAgain = earlier.incompleteDownloads;
        QString usage;
        if (!plan.onFailure.Parse(args.Values(QStringLiteral("on-failure")), args.Values(QStringLiteral("retries")),
                                  usage))
            return cli.Usage(usage);
        if (args.IsSet(QStringLiteral("flash"))) {
            const QString when = args.Value(QStringLiteral("flash"));
            if (when != QLatin1String("always") && when != QLatin1String("auto"))
                return cli.Usage(QStringLiteral("--flash takes always or auto"));
            plan.flashAlways = when == QLatin1String("always");
        }
        int jobs = 0;
        if (args.IsSet(QStringLiteral("jobs"))) {
            bool ok = false;
            jobs = args.Value(QStringLiteral("jobs")).toInt(&ok);
            if (!ok || jobs <= 0)
                return cli.Usage(QStringLiteral("--jobs needs a positive number"));
        }
        const QString reportPath = args.Value(QStringLiteral("report"));
        bool json = reportPath.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
        if (args.IsSet(QStringLiteral("report-format"))) {
            const QString format = args.Value(QStringLiteral("report-format"));
            if (format != QLatin1String("csv") && format != QLatin1String("json"))
                return cli.Usage(QStringLiteral("--report-format takes csv or json"));
            json = format == QLatin1String("json");
        }
        plan.dryRun = args.IsSet(QStringLiteral("dry-run"));
        const bool station = args.IsSet(QStringLiteral("station"));
        if (station && plan.dryRun)
            return cli.Usage(QStringLiteral("provision takes --station or --dry-run, not both"));
        if (station && jobs > 0)
            return cli.Usage(QStringLiteral("provision --station works on every port at once: --jobs does not apply"));

        // Who each board is, checked before any port is opened.
        QStringList labels;
        if (!TakeLabels(cli, args, ports, labels))
            return EXIT_USAGE;
        const bool scanLabels = args.IsSet(QStringLiteral("scan-labels"));
        if (scanLabels && !station)
            return cli.Usage(QStringLiteral("--scan-labels is for a station: give the boards' labels with --label or "
                                            "--labels"));
        if (station && !labels.isEmpty())
            return cli.Usage(QStringLiteral("a station's boards come and go: scan their labels (--scan-labels)"));
        if (plan.dryRun && !labels.isEmpty())
            return cli.Usage(QStringLiteral("a dry run provisions no board: it takes no labels"));
        const QString labelPattern = args.IsSet(QStringLiteral("label-pattern"))
                                         ? args.Value(QStringLiteral("label-pattern"))
                                         : ProvisionSetting(KLabelPatternKey);
        if (!labelPattern.isEmpty()) {
            const QRegularExpression re(labelPattern);
            if (!re.isValid())
                return cli.Usage(QStringLiteral("the label pattern %1 is no regular expression: %2")
                                     .arg(labelPattern, re.errorString()));
        }
        const bool rework = args.IsSet(QStringLiteral("rework"));
        QString stationName = args.IsSet(QStringLiteral("station-name")) ? args.Value(QStringLiteral("station-name"))
                                                                          : ProvisionSetting(KStationNameKey);
        if (stationName.isEmpty())
            stationName = QSysInfo::machineHostName();

        // The record: reached (and its tables made) before any port is opened; one that cannot be reached
        // now gets the rows later, through the spool.
        TRecordTarget recordTarget;
        if (!ChooseRecord(cli, args, recordTarget))
            return EXIT_USAGE;
        std::unique_ptr<TRecorder> recorder;
        if (recordTarget.kind != TRecordTarget::Off && !plan.dryRun) {
            recorder = std::make_unique<TRecorder>(recordTarget);
            QString error;
            bool fatal = false;
            if (!recorder->Prepare(error, fatal)) {
                if (fatal) {
                    cli.Fail(error + QStringLiteral("; no board was touched"));
                    return EXIT_USAGE;
                }
                cli.Note(error + QStringLiteral(": the rows wait in the spool until it can be reached"));
            }
        }
        // This run's labels on boards now, and those that ended ok (the record may not have them yet).
        QSet<QString> labelsInProgress;
        QSet<QString> labelsDone;
        for (const QString& label : labels) {
            if (labelsInProgress.contains(label))
                return cli.Usage(QStringLiteral("provision: label %1 given to two boards").arg(ShownLabel(label)));
            labelsInProgress.insert(label);
            QString note;
            const QString refusal = LabelRefusal(label, labelPattern, rework, recorder.get(), note);
            if (!refusal.isEmpty()) {
                cli.Fail(refusal + QStringLiteral("; no board was touched"));
                return EXIT_USAGE;
            }
            if (!note.isEmpty())
                cli.Note(note);
        }

        TReportTrace trace;
        trace.toolVersion = QStringLiteral(ZOR_FILE_VERSION);
        trace.host = QSysInfo::machineHostName();
        trace.operatorName = args.IsSet(QStringLiteral("operator")) ? args.Value(QStringLiteral("operator"))
                                                                     : LoginName();
        trace.dryRun = plan.dryRun;

        // The image and the file, loaded and checked whole before any port is opened; a rerun takes the
        // report's when they are not given again.
        TImageChoice choice;
        bool haveImage = args.IsSet(QStringLiteral("firmware")) || args.IsSet(QStringLiteral("builtin"));
        if (args.IsSet(QStringLiteral("builtin"))) {
            choice = BuiltInImageChoice();
        } else if (haveImage) {
            choice.name = args.Value(QStringLiteral("firmware"));
        } else if (!earlier.image.isEmpty()) {
            haveImage = true;
            if (earlier.image == QLatin1String(KBuiltInImage))
                choice = BuiltInImageChoice();
            else
                choice.name = earlier.image;
            const QString path = choice.builtin ? FirmwareResourcePath(choice.name) : choice.name;
            if (!SameFileAsReported(cli, QStringLiteral("the image"), path, earlier.image, earlier.imageSha256,
                                    earlierPath))
                return EXIT_USAGE;
        }
        if (haveImage) {
            QString imageFile;
            if (choice.builtin) {
                imageFile = FirmwareResourcePath(choice.name);
                trace.image = QLatin1String(KBuiltInImage);
            } else {
                choice.shown = choice.name;
                if (!cli.InputFileExists(choice.name))
                    return EXIT_USAGE;
                imageFile = choice.name;
                trace.image = QFileInfo(choice.name).absoluteFilePath();
            }
            if (!LoadImage(cli, choice, false, plan.image))
                return EXIT_USAGE;
            QString error;
            trace.imageSha256 = FileSha256(imageFile, error);
            if (trace.imageSha256.isEmpty()) {
                cli.Fail(QStringLiteral("cannot read %1: %2").arg(choice.shown, error));
                return EXIT_USAGE;
            }
            plan.haveImage = true;
            plan.imageVersion = ImageTag(plan.image);
        }
        TRunFolder runFolder;
        QString configPath = args.Value(QStringLiteral("config"));
        if (!args.IsSet(QStringLiteral("config")) && !earlier.configuration.isEmpty()) {
            configPath = earlier.configuration;
            if (!SameFileAsReported(cli, QStringLiteral("the configuration"), configPath, configPath,
                                    earlier.configurationSha256, earlierPath))
                return EXIT_USAGE;
        }
        if (!configPath.isEmpty()) {
            if (!cli.InputFileExists(configPath))
                return EXIT_USAGE;
            QStringList errors;
            if (!LoadProvisionEntries(configPath, cli.Passphrase(), plan.entries, errors)) {
                for (const QString& e : errors)
                    cli.Fail(e + QStringLiteral("; no board was touched"));
                return EXIT_USAGE;
            }
            QString error;
            trace.configuration = QFileInfo(configPath).absoluteFilePath();
            trace.configurationSha256 = FileSha256(configPath, error);
            if (trace.configurationSha256.isEmpty()) {
                cli.Fail(QStringLiteral("cannot read %1: %2").arg(configPath, error));
                return EXIT_USAGE;
            }
            plan.haveConfig = true;
        }
        // Each run keeps its boards' backups apart, where no count prunes them. A dry run writes none.
        if (plan.haveConfig && !plan.dryRun) {
            QString error;
            if (args.IsSet(QStringLiteral("backup"))) {
                plan.backupFolder = args.Value(QStringLiteral("backup"));
            } else {
                plan.backupFolder = QDir(DefaultBackupFolder()).filePath(
                    QStringLiteral("provision-") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                    QLatin1Char('-') + QString::number(QRandomGenerator::system()->generate() % 0xFFFFFF, 16));
                if (MakePrivateFolder(DefaultBackupFolder(), true, error))
                    runFolder.Set(plan.backupFolder);
            }
            if (!error.isEmpty() || !MakePrivateFolder(plan.backupFolder, false, error)) {
                cli.Fail(QStringLiteral("no backup folder: %1; no board was touched").arg(error));
                return EXIT_USAGE;
            }
        }
        if (args.IsSet(QStringLiteral("log-dir"))) {
            plan.logFolder = args.Value(QStringLiteral("log-dir"));
            QString error;
            if (!MakePrivateFolder(plan.logFolder, false, error)) {
                cli.Fail(QStringLiteral("no log folder: %1; no board was touched").arg(error));
                return EXIT_USAGE;
            }
        }
        plan.baud = cli.Options().baud;
        plan.passphrase = cli.Passphrase();

        QVector<TBoardOutcome> outcomes;
        TReportWriter report(cli, reportPath, json, trace, station, int(ports.size()));
        // From the report's header on, nothing but the end of the run ends the process.
        TInterruptGuard interrupt;
        if (!report.Begin())
            return EXIT_USAGE;
        {
            TProvisionRun run(plan, ports, jobs);
            run.SetStation(station);
            run.SetLabels(labels);
            run.SetScanLabels(scanLabels);
            if (recorder)
                run.SetRecorder(recorder.get(), trace, stationName);
            TProgressView view(cli.Err(), ports, progress == QLatin1String("json"));
            QObject::connect(
                &run, &TProvisionRun::phaseChanged,
                [&view](int board, TProvisionPhase phase, int percent) { view.Update(board, phase, percent); });
            QObject::connect(&run, &TProvisionRun::stationChanged,
                             [&view](int board, TStationState state) { view.Station(board, state); });
            QObject::connect(&run, &TProvisionRun::rowFinished,
                             [&report, &run, &view, &labelsInProgress, &labelsDone](int board, int row) {
                                 const TBoardOutcome& outcome = run.Rows().at(row);
                                 view.Ended(board, outcome);
                                 report.Row(run, board, row);
                                 // A board that failed may be tried again under its label.
                                 labelsInProgress.remove(outcome.label);
                                 if (outcome.ok)
                                     labelsDone.insert(outcome.label);
                             });
            QObject::connect(&run, &TProvisionRun::recordNote,
                             [&view](int, const QString& text) { view.Note(QStringLiteral("zorcfg: ") + text); });
            // A station's boards that wait for their labels, in the order they came; the next line typed
            // is the first one's.
            QList<int> waiting;
            const auto prompt = [&] {
                if (!waiting.isEmpty())
                    view.Note(QStringLiteral("Scan the label of the board on %1").arg(ports.at(waiting.first())));
            };
            QObject::connect(&run, &TProvisionRun::labelWanted, [&](int board) {
                waiting.append(board);
                if (waiting.size() == 1)
                    prompt();
            });
            bool inputEndNoted = false;
            const auto takeLabels = [&] {
                while (const std::optional<QString> line = TLineReader::Instance().Take()) {
                    QString label = *line;
                    while (label.endsWith(QLatin1Char('\r')))
                        label.chop(1);
                    if (label.trimmed().isEmpty())
                        continue;
                    if (waiting.isEmpty()) {
                        view.Note(QStringLiteral("No board waits for a label: %1 is not taken").arg(ShownLabel(label)));
                        continue;
                    }
                    const int board = waiting.first();
                    QString note;
                    QString refusal;
                    if (labelsInProgress.contains(label))
                        refusal = QStringLiteral("label %1 is on a board being provisioned now").arg(ShownLabel(label));
                    else if (labelsDone.contains(label) && !rework)
                        refusal = QStringLiteral("label %1 was provisioned ok in this run: give --rework to provision "
                                                 "it again")
                                      .arg(ShownLabel(label));
                    else
                        refusal = LabelRefusal(label, labelPattern, rework, recorder.get(), note);
                    if (!note.isEmpty())
                        view.Note(QStringLiteral("zorcfg: ") + note);
                    if (!refusal.isEmpty()) {
                        view.Note(QStringLiteral("zorcfg: %1: %2").arg(ports.at(board), refusal));
                        prompt();
                        continue;
                    }
                    labelsInProgress.insert(label);
                    waiting.removeFirst();
                    run.GiveLabel(board, label);
                    prompt();
                }
                if (TLineReader::Instance().Ended() && !inputEndNoted) {
                    inputEndNoted = true;
                    view.Note(QStringLiteral("zorcfg: standard input has ended: no more labels can be scanned, boards "
                                             "wait for theirs until Ctrl+C ends the station"));
                }
            };
            if (scanLabels)
                TLineReader::Instance().Start();
            if (!cli.Options().logFile.isEmpty()) {
                run.SetLogging(true);
                QObject::connect(&run, &TProvisionRun::logLine, [&cli, &ports](int board, const QString& text) {
                    cli.Log(ports.at(board) + QStringLiteral(": ") + text);
                });
            }
            QEventLoop loop;
            QObject::connect(&run, &TProvisionRun::finished, &loop, &QEventLoop::quit);
            QTimer poll;
            int interruptsSeen = 0;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (scanLabels)
                    takeLabels();
                view.Flush();
                if (GInterrupts == interruptsSeen)
                    return;
                view.Note(interruptsSeen == 0 ? QStringLiteral("Interrupted: stopping every board")
                                              : QStringLiteral("Still stopping: every board ends as Cancel ends it, "
                                                               "and the report keeps its row"));
                interruptsSeen = GInterrupts;
                run.Cancel();
            });
            poll.start(KPollMs);
            run.Start();
            if (!run.IsFinished())
                loop.exec();
            view.Flush();
            // A station's report lists its boards as they came; a list of ports, in its order.
            outcomes = station ? run.Rows() : run.Outcomes();
        }

        // What waits in the spool goes now if it can; what cannot waits for the next run.
        if (recorder) {
            QString error;
            if (!recorder->SendSpool(error) || recorder->SpoolCount() > 0)
                cli.Note(QStringLiteral("%1 rows wait in the spool %2 for the record %3%4")
                             .arg(recorder->SpoolCount())
                             .arg(DefaultRecordSpool(), recordTarget.Shown(),
                                  error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error)));
        }

        bool allOk = true;
        int okCount = 0;
        for (const TBoardOutcome& o : outcomes) {
            if (o.ok) {
                ++okCount;
            } else {
                allOk = false;
                cli.Fail(QStringLiteral("%1: %2").arg(o.port, o.message));
            }
        }
        if (station) {
            const QString summary = QStringLiteral("Station: %1 boards, %2 ok, %3 failed")
                                        .arg(outcomes.size())
                                        .arg(okCount)
                                        .arg(outcomes.size() - okCount);
            cli.Note(summary);
        }
        if (!report.Finish(outcomes))
            return EXIT_COMM;
        return allOk ? EXIT_SUCCESS_CODE : EXIT_COMM;
    }
};

} // namespace

std::unique_ptr<TCommand> NewProvisionCommand()
{
    return std::make_unique<TProvisionCommand>();
}
