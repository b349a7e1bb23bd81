// zorcfg info: the board's firmware version on stdout, the handshake's verdict as the exit code.

#include "cli/UCommand.h"

#include "main/UReaderLink.h"

namespace {

class TInfoCommand : public TCommand
{
public:
    TInfoCommand() : TCommand({"info", "print the board's firmware version"}) {}

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        if (!args.Arguments().isEmpty())
            return cli.Usage(QStringLiteral("info takes no arguments"));
        QString versionText;
        const THandshakeResult result = cli.ShowVersion(versionText);
        if (result == THandshakeResult::NotZor)
            cli.Fail(TCliContext::NotZorMessage(versionText));
        else if (result == THandshakeResult::BelowRecommended)
            cli.Fail(TReaderLink::UpdateRecommendedText() + QStringLiteral("; run: zorcfg flash --builtin"));
        return TCliContext::HandshakeExitCode(result);
    }
};

} // namespace

std::unique_ptr<TCommand> NewInfoCommand()
{
    return std::make_unique<TInfoCommand>();
}
