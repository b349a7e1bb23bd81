// zorcfg diff: the board's three read entries against those of a configuration file, one line per
// field whose value as sent to the board differs.

#include "cli/UCommand.h"

#include "config/UConfigBackup.h"
#include "main/UEntryExchange.h"

namespace {

class TDiffCommand : public TCommand
{
public:
    TDiffCommand()
        : TCommand({"diff",
                    "compare the board's read entries with a configuration file",
                    {},
                    {{"FILE", "configuration file, plain or encrypted"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        if (args.Arguments().size() != 1)
            return cli.Usage(QStringLiteral("diff needs one configuration file"));
        const QString path = args.Arguments().first();
        TReadEntries fileEntries;
        if (!LoadEntriesFile(cli, path, fileEntries))
            return EXIT_USAGE;

        if (const int code = cli.Connect(); code != EXIT_SUCCESS_CODE)
            return code;
        const TEntryRun run = TEntryExchange(cli.Link()).Read();
        if (!run.Answered()) {
            for (const QString& line : DescribeUnreadable(run))
                cli.Fail(line);
            return EXIT_COMM;
        }

        const QVector<TEntryDifference> differences = CompareEntries(run.entries, fileEntries);
        for (const TEntryDifference& d : differences)
            cli.Out() << d.key << ": board " << d.leftValue << ", file " << d.rightValue << Qt::endl;
        return differences.isEmpty() ? EXIT_SUCCESS_CODE : EXIT_DIFFERENT;
    }
};

} // namespace

std::unique_ptr<TCommand> NewDiffCommand()
{
    return std::make_unique<TDiffCommand>();
}
