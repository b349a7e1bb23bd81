// zorcfg write: the read entries of a configuration file (plain or encrypted) to the board, each
// compared with the board's echo, after a backup of what the board held.

#include "cli/UCommand.h"

#include "config/UConfigBackup.h"
#include "main/UEntryExchange.h"

#include <QDir>

namespace {

class TWriteCommand : public TBoardCommand
{
public:
    TWriteCommand()
        : TBoardCommand({"write",
                         "write the read entries of a configuration file to the board",
                         {
                             {"backup", "DIR", "keep the backup of the board's entries in DIR"},
                             {"no-backup", "", "write without a backup"},
                         },
                         {{"FILE", "configuration file, plain or encrypted, holding every read-entry key"}}})
    {
    }

protected:
    int Prepare(TCliContext& cli, const TArgumentParser& args) override
    {
        if (args.Arguments().size() != 1)
            return cli.Usage(QStringLiteral("write needs one configuration file"));
        if (args.IsSet(QStringLiteral("backup")) && args.IsSet(QStringLiteral("no-backup")))
            return cli.Usage(QStringLiteral("write takes --backup DIR or --no-backup, not both"));
        if (args.Values(QStringLiteral("backup")).size() > 1)
            return cli.Usage(QStringLiteral("write takes one --backup DIR"));
        const QString path = args.Arguments().first();

        // Load and check the whole file before anything reaches the board.
        if (!LoadEntriesFile(cli, path, FEntries))
            return EXIT_USAGE;
        const QVector<TRangeFault> faults = CheckEntryRanges(EntrySource());
        for (const TRangeFault& f : faults)
            cli.Fail(path + QStringLiteral(": ") + DescribeFault(f) + QStringLiteral("; nothing was sent"));
        return faults.isEmpty() ? EXIT_SUCCESS_CODE : EXIT_USAGE;
    }

    int OnBoard(TCliContext& cli, const TArgumentParser& args, const THandshake& handshake) override
    {
        if (!args.IsSet(QStringLiteral("no-backup"))) {
            if (const int code = Backup(cli, args.Value(QStringLiteral("backup")), handshake.versionText);
                code != EXIT_SUCCESS_CODE)
                return code;
        }
        const TEntryRun run = TEntryExchange(cli.Link()).Write(EntrySource());
        if (!run.Answered()) {
            for (const QString& line : DescribeUnreadable(run))
                cli.Fail(line);
            // The time-out, the unreadable echo or the lost line is on stderr already; say what the board took before
            // it.
            cli.Fail(QStringLiteral("the write stopped: the board confirmed %1")
                         .arg(DescribeEntriesOfThree(ConfirmedEntries(run))));
            return EXIT_COMM;
        }
        QStringList refused;
        for (const TEntryStep& step : run.steps)
            for (TReadEntryField f : step.differing)
                refused << QStringLiteral("read entry %1: %2").arg(step.entry).arg(FieldName(f));
        if (!refused.isEmpty()) {
            cli.Fail(QStringLiteral("the board did not take every value (%1); check the values and write again")
                         .arg(refused.join(QStringLiteral(", "))));
            return EXIT_COMM;
        }
        cli.Out() << "Write settings successful" << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }

private:
    TReadEntries FEntries; // the file's, checked

    TEntrySource EntrySource() const
    {
        return [this](int n, TValuesFor) { return FEntries[std::size_t(n - 1)]; };
    }

    // What the board holds now, into an encrypted configuration file in folder (the settings' backups
    // folder when empty), its path on stderr. EXIT_SUCCESS_CODE, also when the settings turn backups off
    // and no folder was given; else the exit code to end with, nothing having been written.
    static int Backup(TCliContext& cli, const QString& folder, const QString& versionText)
    {
        const int keep = cli.Options().backupCount;
        if (folder.isEmpty() && keep <= 0)
            return EXIT_SUCCESS_CODE;
        TEntryExchange exchange(cli.Link());
        const TBackupBeforeWrite backup =
            BackupBeforeWrite([&exchange] { return exchange.Read(); },
                              {folder.isEmpty() ? DefaultBackupFolder() : folder, cli.Passphrase(), keep},
                              cli.Options().port, versionText);
        if (!backup.read.Answered()) {
            cli.Fail(QStringLiteral("the board's entries could not be read for the backup; nothing was written "
                                    "(--no-backup writes without one)"));
            return EXIT_COMM;
        }
        if (!backup.Written()) {
            cli.Fail(QStringLiteral("no backup: %1; nothing was written (--no-backup writes without one)")
                         .arg(backup.file.error));
            return EXIT_USAGE;
        }
        cli.Err() << "Backup: " << QDir::toNativeSeparators(backup.file.path) << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewWriteCommand()
{
    return std::make_unique<TWriteCommand>();
}
