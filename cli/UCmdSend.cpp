// zorcfg send: one command line to the board, and with --wait the reply that begins with a prefix.

#include "cli/UCommand.h"

#include "main/UCommandText.h"
#include "main/UReaderLink.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;
constexpr auto KDefaultSendTimeout = 500ms;

class TSendCommand : public TBoardCommand
{
public:
    TSendCommand()
        : TBoardCommand({"send",
                         "send one command line, optionally print the reply",
                         {
                             {"wait", "PREFIX", "print the reply that begins with PREFIX"},
                             {"timeout", "MS", "how long --wait waits (default 500)"},
                         },
                         {{"LINE", "the command line, without its line end"}}})
    {
    }

protected:
    TMeet Meet() const override { return TMeet::PortOnly; }

    int Prepare(TCliContext& cli, const TArgumentParser& args) override
    {
        for (const QString& v : args.Values(QStringLiteral("timeout"))) {
            bool ok = false;
            FTimeout = std::chrono::milliseconds(v.toInt(&ok));
            if (!ok || FTimeout.count() <= 0)
                return cli.Usage(QStringLiteral("--timeout needs a positive number of milliseconds"));
        }
        // The first argument is the line (an empty one leaves room for the next); options are "--" words.
        for (const QString& a : args.Arguments()) {
            if (!FLine.isEmpty() || a.startsWith(QLatin1String("--")))
                return cli.Usage(QStringLiteral("send: unexpected argument \"%1\"").arg(a));
            FLine = a;
        }
        if (FLine.isEmpty())
            return cli.Usage(QStringLiteral("send needs a command line, e.g. zorcfg send QVE --wait QVE"));

        // Checked before the port opens: nothing of such a line is sent or logged.
        if (const QString error = CommandLineError(FLine); !error.isEmpty())
            return cli.Usage(QStringLiteral("send: ") + error);
        return EXIT_SUCCESS_CODE;
    }

    int OnBoard(TCliContext& cli, const TArgumentParser& args, const THandshake&) override
    {
        cli.Link().SendCommand(FLine);
        if (!args.IsSet(QStringLiteral("wait")))
            return EXIT_SUCCESS_CODE;
        const TReply reply = cli.Link().Await(args.Value(QStringLiteral("wait")), FTimeout);
        if (!reply.Received())
            return EXIT_COMM;
        // As the log shows it: an echoed key masked, a terminal escape shown as text.
        cli.Out() << ShownLine(reply.line) << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }

private:
    QString FLine;
    std::chrono::milliseconds FTimeout = KDefaultSendTimeout;
};

} // namespace

std::unique_ptr<TCommand> NewSendCommand()
{
    return std::make_unique<TSendCommand>();
}
