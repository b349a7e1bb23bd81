// zorcfg read: the three read entries from the board, as INI text on stdout or into an encrypted
// configuration file.

#include "cli/UCommand.h"

#include "config/UConfigFile.h"
#include "main/UEntryExchange.h"

namespace {

class TReadCommand : public TBoardCommand
{
public:
    TReadCommand()
        : TBoardCommand({"read",
                         "read the three read entries (INI text, or an encrypted file)",
                         {{"o", "FILE", "write them to an encrypted configuration file instead"}},
                         {}})
    {
    }

protected:
    int Prepare(TCliContext& cli, const TArgumentParser& args) override
    {
        // Several -o are refused here, before the port opens: OnBoard asks for a single value, so
        // the other files would go unwritten without a word.
        if (!args.Arguments().isEmpty() || args.Values(QStringLiteral("o")).size() > 1)
            return cli.Usage(QStringLiteral("read takes only [-o FILE]"));
        return EXIT_SUCCESS_CODE;
    }

    int OnBoard(TCliContext& cli, const TArgumentParser& args, const THandshake&) override
    {
        const QString outFile = args.Value(QStringLiteral("o"));
        const TEntryRun run = TEntryExchange(cli.Link()).Read();
        // All or nothing: a run that did not get its answers prints and saves no entries, so a
        // partial list cannot pass for a full one.
        if (!run.Answered()) {
            for (const QString& line : DescribeUnreadable(run))
                cli.Fail(line);
            return EXIT_COMM;
        }
        // Such a list is written as -1, which a later write would turn into the list's first item.
        for (const TUnknownValue& u : run.unknown)
            cli.Fail(QStringLiteral("warning: %1 is a value this tool does not know (written as -1)")
                         .arg(DescribeUnknownValue(u)));

        const auto pairs = ConfigPairs(run.entries);
        // An empty name stands for no -o and leads to the text output below.
        if (!outFile.isEmpty()) {
            TConfigValues values;
            for (const auto& [key, value] : pairs)
                values.append({key, value});
            QString error;
            // A file that cannot be saved ends with the usage code, not the communication one: the
            // board has answered by then.
            if (!SaveConfigValues(outFile, cli.Passphrase(), values, error)) {
                cli.Fail(error);
                return EXIT_USAGE;
            }
            return EXIT_SUCCESS_CODE;
        }
        // Warnings and errors go through Fail to the error stream, so this text can be redirected
        // into a file without them.
        cli.Out() << '[' << KSettingsSection << ']' << Qt::endl;
        for (const auto& [key, value] : pairs)
            cli.Out() << key << '=' << value << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewReadCommand()
{
    return std::make_unique<TReadCommand>();
}
