// zorcfg ports: the serial ports, one a line. Arguments are ignored.

#include "cli/UCommand.h"

#include "main/USerialSetup.h"

namespace {

class TPortsCommand : public TCommand
{
public:
    TPortsCommand() : TCommand({"ports", "list the serial ports", {}, {}}) {}

    int Run(TCliContext& cli, const TArgumentParser&) override
    {
        for (const QString& n : ListSerialPorts())
            cli.Out() << n << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewPortsCommand()
{
    return std::make_unique<TPortsCommand>();
}
