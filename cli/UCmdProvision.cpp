// zorcfg provision: firmware and configuration for many boards side by side, with progress on stderr
// and a CSV report of what each board got.

#include "cli/UCommand.h"

#include "config/UConfigBackup.h"
#include "config/USafeFile.h"
#include "firmware/UDownloadMark.h"
#include "firmware/UHexRecord.h"
#include "provision/UProvisionFiles.h"
#include "provision/UProvisionRun.h"
#include "version/UVersionInfo.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QDir>
#include <QRandomGenerator>
#include <QSize>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>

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

// The boards' progress on stderr: on a terminal one line per board redrawn in place, otherwise a line
// whenever a board enters another phase.
class TProgressView
{
public:
    TProgressView(QTextStream& err, const QStringList& ports)
        // Lines are redrawn in place only while they all fit on the screen.
        : FErr(err), FPorts(ports), FTerminal(StderrIsTerminal() && ports.size() < TerminalSize().height()),
          FPhase(ports.size(), TProvisionPhase::Waiting), FPercent(ports.size(), -1)
    {
        for (const QString& p : ports)
            FPortWidth = std::max(FPortWidth, int(p.size()));
    }

    void Update(int board, TProvisionPhase phase, int percent)
    {
        const bool newPhase = phase != FPhase[board];
        FPhase[board] = phase;
        FPercent[board] = percent;
        if (FTerminal) {
            FDirty = true;
            if (!FClock.isValid() || FClock.hasExpired(KRedrawMs) || phase == TProvisionPhase::Done ||
                phase == TProvisionPhase::Failed)
                Draw();
        } else if (newPhase) {
            FErr << Line(board, false) << Qt::endl;
        }
    }

    // Draws what is not on screen yet.
    void Flush()
    {
        if (FTerminal && FDirty)
            Draw();
    }

    // A line of its own above the boards' lines.
    void Note(const QString& text)
    {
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
    QString Line(int board, bool withPercent = true) const
    {
        QString line = FPorts.at(board).leftJustified(FPortWidth) + QStringLiteral("  ") + PhaseName(FPhase[board]);
        if (withPercent && FPercent[board] >= 0)
            line += QStringLiteral(" %1%").arg(FPercent[board]);
        return line;
    }

    void Draw()
    {
        const int width = std::max(20, TerminalSize().width() - 1);
        if (FDrawn)
            FErr << "\x1b[" << FPorts.size() << 'A';
        for (int i = 0; i < int(FPorts.size()); ++i)
            FErr << "\r\x1b[2K" << Line(i).left(width) << '\n';
        FErr.flush();
        FDrawn = true;
        FDirty = false;
        FClock.start();
    }

    QTextStream& FErr;
    QStringList FPorts;
    bool FTerminal;
    int FPortWidth = 0;
    QVector<TProvisionPhase> FPhase;
    QVector<int> FPercent;
    bool FDrawn = false;
    bool FDirty = false;
    QElapsedTimer FClock;
};

// The report: the header as the run starts, each board's row as the board ends. A file gets the rows in
// the order the boards end, each flushed at once, and is rewritten in port order when the run is over;
// standard output gets them in port order, each as soon as it and every board before it has ended.
class TReportWriter
{
public:
    TReportWriter(TCliContext& cli, const QString& path, int boards)
        : FCli(cli), FPath(path), FFile(path), FDone(boards, false)
    {
    }

    // The file opened (never through a link at its name) and the header written. False, with the
    // reason on stderr, when it cannot be written.
    bool Begin()
    {
        if (FPath.isEmpty()) {
            Out(ProvisionReportHeader());
            return true;
        }
        QString error;
        if (!OpenNoFollow(FFile, false, error)) {
            FCli.Fail(QStringLiteral("cannot write the report %1: %2").arg(FPath, error));
            return false;
        }
        return Append(ProvisionReportHeader());
    }

    void Row(const TProvisionRun& run, int board)
    {
        FDone[board] = true;
        if (!FPath.isEmpty()) {
            Append(ProvisionReportRow(run.Outcome(board)));
            return;
        }
        for (; FShown < FDone.size() && FDone[FShown]; ++FShown)
            Out(ProvisionReportRow(run.Outcome(int(FShown))));
    }

    // The file in port order. False, with the reason on stderr (and the report on stdout), when the
    // file could not be written.
    bool Finish(const QVector<TBoardOutcome>& outcomes)
    {
        if (FPath.isEmpty())
            return true;
        // Every row is in the file already: the same bytes in another order, written over them.
        const QByteArray csv = ProvisionReportCsv(outcomes).toUtf8();
        if (FOk && FFile.seek(0) && FFile.write(csv) == csv.size() && FFile.resize(csv.size()) && FFile.flush())
            return true;
        FCli.Fail(QStringLiteral("cannot write the report %1: %2").arg(FPath, FFile.errorString()));
        Out(QString::fromUtf8(csv));
        return false;
    }

private:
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
    QFile FFile;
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

class TProvisionCommand : public TCommand
{
public:
    TProvisionCommand()
        : TCommand({"provision",
                    "set up many boards side by side (firmware, configuration) and report on each",
                    {
                        {"firmware", "FILE", "Intel HEX image to download (not with --builtin)"},
                        {"builtin", "", "download the built-in image"},
                        {"flash", "always|auto", "download to every board, or (auto) to those running other firmware"},
                        {"config", "FILE", "configuration file whose read entries every board gets"},
                        {"backup", "DIR", "keep the boards' backups in DIR"},
                        {"report", "FILE", "write the CSV report to FILE instead of standard output"},
                        {"jobs", "N", "at most N boards at once (default: all)"},
                        OnFailureOption(),
                        RetriesOption(),
                    },
                    {{"PORT...", "the boards' serial ports"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        for (const char* once :
             {"firmware", "config", "report", "jobs", "on-failure", "retries", "builtin", "flash", "backup"})
            if (args.Count(QLatin1String(once)) > 1)
                return cli.Usage(QStringLiteral("provision: --%1 given twice").arg(QLatin1String(once)));
        const QStringList ports = args.Arguments();
        if (ports.isEmpty())
            return cli.Usage(QStringLiteral("provision needs at least one PORT"));
        QStringList identities;
        for (const QString& port : ports) {
            if (port.startsWith(QLatin1Char('-')))
                return cli.Usage(QStringLiteral("provision: unknown option \"%1\"").arg(port));
            // A link and its target are one board.
            const QString identity = PortIdentity(port);
            const qsizetype earlier = identities.indexOf(identity);
            if (earlier >= 0)
                return cli.Usage(ports.at(earlier) == port
                                     ? QStringLiteral("provision: port %1 given twice").arg(port)
                                     : QStringLiteral("provision: port %1 given twice (as %2 and %1)")
                                           .arg(port, ports.at(earlier)));
            identities << identity;
        }
        if (args.IsSet(QStringLiteral("firmware")) && args.IsSet(QStringLiteral("builtin")))
            return cli.Usage(QStringLiteral("provision takes --firmware FILE or --builtin, not both"));

        TProvisionPlan plan;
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

        // The image and the file, loaded and checked whole before any port is opened.
        if (args.IsSet(QStringLiteral("firmware")) || args.IsSet(QStringLiteral("builtin"))) {
            TImageChoice choice;
            if (args.IsSet(QStringLiteral("builtin"))) {
                choice.builtin = true;
                choice.name = QStringLiteral("FIRMWARE_ZOR100");
                choice.shown = BuiltInFirmwareName(1);
            } else {
                choice.name = choice.shown = args.Value(QStringLiteral("firmware"));
                if (!cli.InputFileExists(choice.name))
                    return EXIT_USAGE;
            }
            if (!LoadImage(cli, choice, false, plan.image))
                return EXIT_USAGE;
            plan.haveImage = true;
            plan.imageVersion = ImageTag(plan.image);
        }
        TRunFolder runFolder;
        if (args.IsSet(QStringLiteral("config"))) {
            const QString path = args.Value(QStringLiteral("config"));
            if (!cli.InputFileExists(path))
                return EXIT_USAGE;
            QStringList errors;
            if (!LoadProvisionEntries(path, cli.Passphrase(), plan.entries, errors)) {
                for (const QString& e : errors)
                    cli.Fail(e + QStringLiteral("; no board was touched"));
                return EXIT_USAGE;
            }
            plan.haveConfig = true;
            // Each run keeps its boards' backups apart, where no count prunes them.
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
        plan.baud = cli.Options().baud;
        plan.passphrase = cli.Passphrase();

        QVector<TBoardOutcome> outcomes;
        TReportWriter report(cli, args.Value(QStringLiteral("report")), int(ports.size()));
        // From the report's header on, nothing but the end of the run ends the process.
        TInterruptGuard interrupt;
        if (!report.Begin())
            return EXIT_USAGE;
        {
            TProvisionRun run(plan, ports, jobs);
            TProgressView view(cli.Err(), ports);
            QObject::connect(
                &run, &TProvisionRun::phaseChanged,
                [&view](int board, TProvisionPhase phase, int percent) { view.Update(board, phase, percent); });
            QObject::connect(&run, &TProvisionRun::boardFinished,
                             [&report, &run](int board) { report.Row(run, board); });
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
            outcomes = run.Outcomes();
        }

        bool allOk = true;
        for (const TBoardOutcome& o : outcomes) {
            if (!o.ok) {
                allOk = false;
                cli.Fail(QStringLiteral("%1: %2").arg(o.port, o.message));
            }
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
