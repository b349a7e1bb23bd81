// zorcfg provision: firmware and configuration for many boards side by side, with progress on stderr
// and a CSV report of what each board got.

#include "cli/UCommand.h"

#include "config/UConfigBackup.h"
#include "firmware/UHexRecord.h"
#include "provision/UProvisionFiles.h"
#include "provision/UProvisionRun.h"
#include "version/UVersionInfo.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QSize>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int KDefaultRetries = 3;
constexpr int KRedrawMs = 100; // the in-place progress is redrawn at most this often
constexpr int KPollMs = 50;    // how often the main loop looks for Ctrl+C

std::atomic<bool> GInterrupted{false};

extern "C" void OnInterrupt(int)
{
    GInterrupted = true;
}

// Ctrl+C sets GInterrupted while the run lasts; a second one ends the program at once.
class TInterruptGuard
{
public:
    TInterruptGuard()
    {
        GInterrupted = false;
#ifdef Q_OS_UNIX
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &FPrevious);
        sigaction(SIGTERM, &action, &FPreviousTerm);
#else
        FPrevious = std::signal(SIGINT, OnInterrupt);
#endif
    }
    ~TInterruptGuard()
    {
#ifdef Q_OS_UNIX
        sigaction(SIGINT, &FPrevious, nullptr);
        sigaction(SIGTERM, &FPreviousTerm, nullptr);
#else
        std::signal(SIGINT, FPrevious);
#endif
    }

private:
#ifdef Q_OS_UNIX
    struct sigaction FPrevious = {};
    struct sigaction FPreviousTerm = {};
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

class TProvisionCommand : public TCommand
{
public:
    TProvisionCommand()
        : TCommand("provision",
                   "[--firmware FILE | --builtin] [--config FILE] [--report FILE] [--jobs N] "
                   "[--on-failure retry|ignore|cancel] [--retries N] PORT...",
                   "set up many boards side by side (firmware, configuration) and report on each")
    {
    }

    QList<QCommandLineOption> Options() const override
    {
        return {QCommandLineOption(QStringLiteral("firmware"), QString(), QStringLiteral("FILE")),
                QCommandLineOption(QStringLiteral("builtin")),
                QCommandLineOption(QStringLiteral("config"), QString(), QStringLiteral("FILE")),
                QCommandLineOption(QStringLiteral("report"), QString(), QStringLiteral("FILE")),
                QCommandLineOption(QStringLiteral("jobs"), QString(), QStringLiteral("N")),
                QCommandLineOption(QStringLiteral("on-failure"), QString(), QStringLiteral("POLICY")),
                QCommandLineOption(QStringLiteral("retries"), QString(), QStringLiteral("N"))};
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        for (const char* once : {"firmware", "config", "report", "jobs", "on-failure", "retries", "builtin"})
            if (args.Count(QLatin1String(once)) > 1)
                return cli.Usage(QStringLiteral("provision: --%1 given twice").arg(QLatin1String(once)));
        const QStringList ports = args.Arguments();
        if (ports.isEmpty())
            return cli.Usage(QStringLiteral("provision needs at least one PORT"));
        for (qsizetype i = 0; i < ports.size(); ++i) {
            if (ports.at(i).startsWith(QLatin1Char('-')))
                return cli.Usage(QStringLiteral("provision: unknown option \"%1\"").arg(ports.at(i)));
            if (ports.indexOf(ports.at(i)) != i)
                return cli.Usage(QStringLiteral("provision: port %1 given twice").arg(ports.at(i)));
        }
        if (args.IsSet(QStringLiteral("firmware")) && args.IsSet(QStringLiteral("builtin")))
            return cli.Usage(QStringLiteral("provision takes --firmware FILE or --builtin, not both"));

        TProvisionPlan plan;
        plan.retries = KDefaultRetries;
        if (args.IsSet(QStringLiteral("on-failure"))) {
            const QString policy = args.Value(QStringLiteral("on-failure"));
            if (policy == QLatin1String("ignore"))
                plan.onFailure = TFailureAnswer::Ignore;
            else if (policy == QLatin1String("cancel"))
                plan.onFailure = TFailureAnswer::Cancel;
            else if (policy != QLatin1String("retry"))
                return cli.Usage(QStringLiteral("--on-failure takes retry, ignore or cancel"));
        }
        if (args.IsSet(QStringLiteral("retries"))) {
            bool ok = false;
            plan.retries = args.Value(QStringLiteral("retries")).toInt(&ok);
            if (!ok || plan.retries < 0)
                return cli.Usage(QStringLiteral("--retries needs a number of 0 or more"));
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
        }
        const QString reportPath = args.Value(QStringLiteral("report"));
        if (!reportPath.isEmpty()) {
            // Found unwritable now, not after every board was done.
            QFile probe(reportPath);
            const bool existed = probe.exists();
            if (!probe.open(QIODevice::Append)) {
                cli.Fail(QStringLiteral("cannot write the report %1: %2").arg(reportPath, probe.errorString()));
                return EXIT_USAGE;
            }
            probe.close();
            if (!existed)
                probe.remove();
        }
        plan.baud = cli.Options().baud;
        plan.backupFolder = DefaultBackupFolder();
        // Provisioning always keeps what a board held; BackupCount bounds how many are kept (0: all).
        plan.backupKeep = cli.Options().backupCount;
        plan.passphrase = cli.Passphrase();
        RecommendedVersion(1); // loads the table once, before the boards' threads read it

        QVector<TBoardOutcome> outcomes;
        {
            TInterruptGuard interrupt;
            TProvisionRun run(plan, ports, jobs);
            TProgressView view(cli.Err(), ports);
            QObject::connect(
                &run, &TProvisionRun::phaseChanged,
                [&view](int board, TProvisionPhase phase, int percent) { view.Update(board, phase, percent); });
            if (!cli.Options().logFile.isEmpty()) {
                run.SetLogging(true);
                QObject::connect(&run, &TProvisionRun::logLine, [&cli, &ports](int board, const QString& text) {
                    cli.Log(ports.at(board) + QStringLiteral(": ") + text);
                });
            }
            QEventLoop loop;
            QObject::connect(&run, &TProvisionRun::finished, &loop, &QEventLoop::quit);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                view.Flush();
                if (GInterrupted && !run.IsCancelled()) {
                    view.Note(QStringLiteral("Interrupted: stopping every board"));
                    run.Cancel();
                }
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
        const QString csv = ProvisionReportCsv(outcomes);
        if (reportPath.isEmpty()) {
            cli.Out() << csv;
            cli.Out().flush();
        } else {
            QSaveFile file(reportPath);
            if (!file.open(QIODevice::WriteOnly) || file.write(csv.toUtf8()) < 0 || !file.commit()) {
                cli.Fail(QStringLiteral("cannot write the report %1: %2").arg(reportPath, file.errorString()));
                cli.Out() << csv;
                return EXIT_COMM;
            }
        }
        return allOk ? EXIT_SUCCESS_CODE : EXIT_COMM;
    }
};

} // namespace

std::unique_ptr<TCommand> NewProvisionCommand()
{
    return std::make_unique<TProvisionCommand>();
}
