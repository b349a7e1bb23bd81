// zorcfg decrypt: the plain INI lines of a configuration file (plain or encrypted) on stdout.

#include "cli/UCommand.h"

#include "config/UConfigFile.h"

namespace {

// Turns a configuration file into text on the output stream, one line per entry of the list it was
// read into. The argument count and the file's existence are checked first, then the whole file is
// read, then printed; a failure at any of these steps ends with the usage exit code.
class TDecryptCommand : public TCommand
{
public:
    TDecryptCommand()
        : TCommand({"decrypt",
                    "print the plain INI lines of a configuration file",
                    {},
                    {{"IN", "configuration file, plain or encrypted"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        if (args.Arguments().size() != 1)
            return cli.Usage(QStringLiteral("decrypt needs one configuration file"));
        const QString in = args.Arguments().first();
        if (!cli.InputFileExists(in))
            return EXIT_USAGE;
        QStringList lines;
        QString error;
        // Nothing is printed until the whole read has succeeded, so a refused file leaves no
        // partial output.
        if (!ReadCheckedConfigLines(in, cli.Passphrase(), lines, error)) {
            cli.Fail(error);
            return EXIT_USAGE;
        }
        for (const QString& line : lines)
            cli.Out() << line << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewDecryptCommand()
{
    return std::make_unique<TDecryptCommand>();
}
