// zorcfg encrypt: a plain INI configuration to an encrypted configuration file.

#include "cli/UCommand.h"

#include "config/UConfigFile.h"

namespace {

// Writes an encrypted copy of a configuration file, taking the input path first and the output
// path second. The command itself only checks the arguments and the input file; the conversion is
// one call, whose error text is passed on with the usage exit code.
class TEncryptCommand : public TCommand
{
public:
    TEncryptCommand()
        : TCommand({"encrypt",
                    "plain INI configuration to an encrypted configuration file",
                    {},
                    {{"IN", "plain INI configuration"}, {"OUT", "encrypted configuration file to write"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        if (args.Arguments().size() != 2)
            return cli.Usage(QStringLiteral("encrypt needs IN and OUT"));
        const QString in = args.Arguments().at(0);
        // Checked before the passphrase is requested, so a missing input is reported without
        // needing one.
        if (!cli.InputFileExists(in))
            return EXIT_USAGE;
        QString error;
        if (!EncryptConfigFile(in, args.Arguments().at(1), cli.Passphrase(), error)) {
            cli.Fail(error);
            return EXIT_USAGE;
        }
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewEncryptCommand()
{
    return std::make_unique<TEncryptCommand>();
}
