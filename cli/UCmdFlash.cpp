// zorcfg flash: a firmware download through the boot loader, with progress on stderr, then the
// board's new version as a connect would ask for it.

#include "cli/UCommand.h"

#include "firmware/UBootLoader.h"
#include "firmware/UFailurePolicy.h"
#include "firmware/UFirmwareOutcome.h"
#include "main/UReaderLink.h"

#include <algorithm>

namespace {

constexpr int KBarWidth = 40;
constexpr int KPhaseWidth = 28; // the longest phase text, "Writing page 9999 of 9999"

class TFlashCommand : public TCommand
{
public:
    TFlashCommand()
        : TCommand({"flash",
                    "download firmware through the boot loader",
                    {
                        {"builtin", "", "download the built-in image"},
                        OnFailureOption(),
                        RetriesOption(),
                    },
                    {{"(FILE | --builtin)", "Intel HEX image, or the built-in one"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        TImageChoice choice;
        QStringList rest;
        if (!TakeImageArgument(args, choice, rest))
            return cli.Usage(QStringLiteral("flash needs FILE or --builtin"));
        TFailurePolicy policy;
        QString usage;
        if (!policy.Parse(args.Values(QStringLiteral("on-failure")), args.Values(QStringLiteral("retries")), usage))
            return cli.Usage(usage);
        if (!rest.isEmpty())
            return cli.Usage(QStringLiteral("flash: unexpected argument \"%1\"").arg(rest.first()));

        QStringList image;
        if (!LoadImage(cli, choice, false, image))
            return EXIT_USAGE;

        // The link resolves the port text as the window does; the boot loader opens its own port.
        const QString& port = cli.Options().port;
        QString portSystemName;
        int baud = 0;
        {
            TReaderLink resolver;
            resolver.SetupPort(port, cli.Options().baud);
            if (port.isEmpty() || !resolver.HasPort()) {
                cli.Fail(QStringLiteral("no usable serial port: give one with --port NAME (see zorcfg ports)"));
                return EXIT_COMM;
            }
            portSystemName = resolver.PortSystemName();
            baud = resolver.BaudRate();
        }

        TBootLoader loader;
        loader.SetMainPort(portSystemName, baud);
        QObject::connect(&loader, &TBootLoader::logLine, [&cli](const QString& text) { cli.Log(text); });
        loader.SetKeepsIncompleteMark(true);
        QTextStream& err = cli.Err();
        loader.onCommunicationFailure =
            policy.Answers({}, [&err] { err << "communication failure, retrying" << Qt::endl; });
        const bool bar = StderrIsTerminal();
        int lastPercent = -1;
        QString phaseText;
        const auto drawBar = [&](int percent) {
            const int filled = percent * KBarWidth / 100;
            // The phase text is padded so a shorter one covers the longer one before it.
            err << "\r[" << QString(filled, QLatin1Char('#')) << QString(KBarWidth - filled, QLatin1Char(' ')) << "] "
                << percent << "% " << phaseText.leftJustified(KPhaseWidth);
            err.flush();
        };
        // The steps of the download: on a terminal beside the bar, otherwise a line each (the pages once).
        QObject::connect(&loader, &TBootLoader::phaseChanged, [&](TDownloadPhase phase, int page, int pages) {
            phaseText = BootLoader::PhaseText(phase, page, pages);
            if (bar)
                drawBar(std::max(lastPercent, 0));
            else if (phase != TDownloadPhase::Writing)
                err << phaseText << Qt::endl;
            else if (page == 1)
                err << QStringLiteral("Writing %1 pages").arg(pages) << Qt::endl;
        });
        QObject::connect(&loader, &TBootLoader::progress, [&](int position, int maximum) {
            if (maximum <= 0)
                return;
            const int percent = int(qint64(position) * 100 / maximum);
            if (percent == lastPercent || position == 0)
                return;
            lastPercent = percent;
            if (bar)
                drawBar(percent);
            else
                err << percent << '%' << Qt::endl;
        });

        QString error;
        const TDownloadResult result = loader.Download(image, &error);
        const TFirmwareOutcome outcome = DecideFirmwareOutcome(DownloadFacts(result, error, loader));
        if (outcome.end == TFirmwareEnd::Done && lastPercent != 100) {
            // The page loop reports lines sent before each one; show the end as well.
            if (bar)
                drawBar(100);
            else
                err << "100%" << Qt::endl;
            lastPercent = 100;
        }
        if (bar && lastPercent >= 0)
            err << Qt::endl;
        const QStringList errors = FirmwareCliErrors(outcome, port, choice.shown);
        for (const QString& line : errors)
            cli.Fail(line);
        if (!errors.isEmpty())
            return outcome.end == TFirmwareEnd::ImageRefused ? EXIT_USAGE : EXIT_COMM;
        cli.Out() << FirmwareDoneText() << Qt::endl;

        // The board runs its new firmware: ask it for its version as a connect would.
        return TCliContext::HandshakeExitCode(cli.ShowVersion().result);
    }
};

} // namespace

std::unique_ptr<TCommand> NewFlashCommand()
{
    return std::make_unique<TFlashCommand>();
}
