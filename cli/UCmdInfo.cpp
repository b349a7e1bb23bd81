// zorcfg info: the board's firmware version on stdout, the handshake's verdict as the exit code.

#include "cli/UCommand.h"

#include "main/UBoardSession.h"

namespace {

class TInfoCommand : public TCommand
{
public:
    TInfoCommand() : TCommand({"info", "print the board's firmware version", {}, {}}) {}

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        if (!args.Arguments().isEmpty())
            return cli.Usage(QStringLiteral("info takes no arguments"));
        const THandshake h = cli.ShowVersion();
        if (h.result == THandshakeResult::NotZor)
            cli.Fail(TBoardSession::VerdictLine(h));
        else if (h.result == THandshakeResult::BelowRecommended)
            cli.Fail(TBoardSession::UpdateRecommendedText() + QStringLiteral("; run: zorcfg flash --builtin"));
        return TCliContext::HandshakeExitCode(h.result);
    }
};

} // namespace

std::unique_ptr<TCommand> NewInfoCommand()
{
    return std::make_unique<TInfoCommand>();
}
