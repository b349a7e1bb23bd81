// zorcfg info: the board's firmware version on stdout, the handshake's verdict as the exit code.

#include "cli/UCommand.h"

#include "main/UBoardSession.h"

namespace {

// Reports the outcome of the handshake with the board, asking through Meet for the version to be
// shown. OnBoard adds an error line for two results, a board that is not recognised and firmware
// below the recommended version, and maps whatever result came back to the exit code.
class TInfoCommand : public TBoardCommand
{
public:
    TInfoCommand() : TBoardCommand({"info", "print the board's firmware version", {}, {}}) {}

protected:
    TMeet Meet() const override { return TMeet::ShowVersion; }

    int Prepare(TCliContext& cli, const TArgumentParser& args) override
    {
        // Stray arguments are a usage error here, not silently ignored.
        if (!args.Arguments().isEmpty())
            return cli.Usage(QStringLiteral("info takes no arguments"));
        return EXIT_SUCCESS_CODE;
    }

    int OnBoard(TCliContext& cli, const TArgumentParser&, const THandshake& h) override
    {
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
