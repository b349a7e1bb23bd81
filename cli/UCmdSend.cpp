// zorcfg send: one command line to the board, and with --wait the reply that begins with a prefix.

#include "cli/UCommand.h"

#include "main/UCommandText.h"
#include "main/UReaderLink.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;
constexpr auto KDefaultSendTimeout = 500ms;

class TSendCommand : public TCommand
{
public:
    TSendCommand()
        : TCommand({"send",
                    "send one command line, optionally print the reply",
                    {
                        {"wait", "PREFIX", "print the reply that begins with PREFIX"},
                        {"timeout", "MS", "how long --wait waits (default 500)"},
                    },
                    {{"LINE", "the command line, without its line end"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        std::chrono::milliseconds timeout = KDefaultSendTimeout;
        for (const QString& v : args.Values(QStringLiteral("timeout"))) {
            bool ok = false;
            timeout = std::chrono::milliseconds(v.toInt(&ok));
            if (!ok || timeout.count() <= 0)
                return cli.Usage(QStringLiteral("--timeout needs a positive number of milliseconds"));
        }
        // The first argument is the line (an empty one leaves room for the next); options are "--" words.
        QString line;
        for (const QString& a : args.Arguments()) {
            if (!line.isEmpty() || a.startsWith(QLatin1String("--")))
                return cli.Usage(QStringLiteral("send: unexpected argument \"%1\"").arg(a));
            line = a;
        }
        if (line.isEmpty())
            return cli.Usage(QStringLiteral("send needs a command line, e.g. zorcfg send QVE --wait QVE"));

        // Checked before the port opens: nothing of such a line is sent or logged.
        if (const QString error = CommandLineError(line); !error.isEmpty())
            return cli.Usage(QStringLiteral("send: ") + error);

        if (!cli.OpenLink())
            return EXIT_COMM;
        cli.Link().SendCommand(line);
        if (!args.IsSet(QStringLiteral("wait")))
            return EXIT_SUCCESS_CODE;
        const TReply reply = cli.Link().Await(args.Value(QStringLiteral("wait")), timeout);
        if (!reply.Received())
            return EXIT_COMM;
        // As the log shows it: an echoed key masked, a terminal escape shown as text.
        cli.Out() << ShownLine(reply.line) << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewSendCommand()
{
    return std::make_unique<TSendCommand>();
}
