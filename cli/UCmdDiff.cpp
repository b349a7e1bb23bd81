// zorcfg diff: the board's three read entries against those of a configuration file, one line per
// field whose value as sent to the board differs.

#include "cli/UCommand.h"

#include "config/UConfigBackup.h"
#include "main/UEntryExchange.h"

namespace {

// Compares what the board holds with a configuration file and tells the result by exit code as
// well as by text. Prepare loads the file into FFileEntries, which OnBoard then compares with a
// fresh read of the board, so Prepare has to succeed first. Equal entries give success,
// differences EXIT_DIFFERENT, and an unreadable board EXIT_COMM.
class TDiffCommand : public TBoardCommand
{
public:
    TDiffCommand()
        : TBoardCommand({"diff",
                         "compare the board's read entries with a configuration file",
                         {},
                         {{"FILE", "configuration file, plain or encrypted"}}})
    {
    }

protected:
    int Prepare(TCliContext& cli, const TArgumentParser& args) override
    {
        if (args.Arguments().size() != 1)
            return cli.Usage(QStringLiteral("diff needs one configuration file"));
        return LoadEntriesFile(cli, args.Arguments().first(), FFileEntries) ? EXIT_SUCCESS_CODE : EXIT_USAGE;
    }

    int OnBoard(TCliContext& cli, const TArgumentParser&, const THandshake&) override
    {
        const TEntryRun run = TEntryExchange(cli.Link()).Read();
        if (!run.Answered()) {
            for (const QString& line : DescribeUnreadable(run))
                cli.Fail(line);
            return EXIT_COMM;
        }

        // The board is the left operand and the file the right; swapping them would mislabel the
        // values printed below.
        const QVector<TEntryDifference> differences = CompareEntries(run.entries, FFileEntries);
        for (const TEntryDifference& d : differences)
            cli.Out() << d.key << ": board " << d.leftValue << ", file " << d.rightValue << Qt::endl;
        return differences.isEmpty() ? EXIT_SUCCESS_CODE : EXIT_DIFFERENT;
    }

private:
    // Filled by Prepare and only read by OnBoard.
    TReadEntries FFileEntries;
};

} // namespace

std::unique_ptr<TCommand> NewDiffCommand()
{
    return std::make_unique<TDiffCommand>();
}
