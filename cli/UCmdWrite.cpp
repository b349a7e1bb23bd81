// zorcfg write: the read entries of a configuration file (plain or encrypted) to the board, each
// compared with the board's echo.

#include "cli/UCommand.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/UEntryExchange.h"
#include "config/UIniDocument.h"

namespace {

// The file's first line carries the container's marker.
bool IsEncryptedFile(const QString& path)
{
    QStringList lines;
    QString error;
    return ReadTextFileLines(path, lines, error) && !lines.isEmpty() && HasCryptMarker(lines.first());
}

class TWriteCommand : public TCommand
{
public:
    TWriteCommand() : TCommand("write", "FILE", "write the read entries of a configuration file to the board") {}

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        if (args.Arguments().size() != 1)
            return cli.Usage(QStringLiteral("write needs one configuration file"));
        const QString path = args.Arguments().first();
        if (!cli.InputFileExists(path))
            return EXIT_USAGE;

        // Load and check the whole file before anything reaches the board.
        TIniDocument doc;
        QString error;
        if (!LoadConfigDocument(path, cli.Passphrase(), doc, error)) {
            cli.Fail(error);
            return EXIT_USAGE;
        }
        const QString section = QLatin1String(ConfigSection);
        if (!doc.SectionExists(section)) {
            cli.Fail(QStringLiteral("%1 holds no section [%2]: not a configuration file, or written under another "
                                    "pass phrase (see --passphrase)")
                         .arg(path, section));
            return EXIT_USAGE;
        }
        // An encrypted file is always written whole; one that lacks keys was cut short or damaged, and
        // writing it would give the board empty entries in place of the lost ones.
        if (IsEncryptedFile(path)) {
            QStringList missing;
            for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
                for (int f = 0; f < REF_COUNT; ++f)
                    if (!doc.Value(section, ConfigKey(n, TReadEntryField(f))))
                        missing << ConfigKey(n, TReadEntryField(f));
            if (!missing.isEmpty()) {
                cli.Fail(QStringLiteral("%1 is damaged or cut short: %2 of its %3 keys are missing (from %4 on); "
                                        "nothing was sent")
                             .arg(path)
                             .arg(missing.size())
                             .arg(READ_ENTRY_COUNT * REF_COUNT)
                             .arg(missing.first()));
                return EXIT_USAGE;
            }
        }
        TReadEntries entries;
        ApplyConfig(entries, doc);
        const TEntrySource entryOf = [&entries](int n, TValuesFor) { return entries[std::size_t(n - 1)]; };
        const QVector<TRangeFault> faults = CheckEntryRanges(entryOf);
        for (const TRangeFault& f : faults) {
            const QString field = QString::fromLatin1(FieldLabel(f.field)).remove(QLatin1Char(':'));
            if (f.notNumber)
                cli.Fail(QStringLiteral("%1: read entry %2, %3 \"%4\" is not a%5 number; nothing was sent")
                             .arg(path)
                             .arg(f.entry)
                             .arg(field, f.text, f.field == REF_AID ? QStringLiteral(" hexadecimal") : QString()));
            else
                cli.Fail(QStringLiteral("%1: read entry %2, %3 %4 is out of range (0 to %5); nothing was sent")
                             .arg(path)
                             .arg(f.entry)
                             .arg(field)
                             .arg(f.value)
                             .arg(f.maximum));
        }
        if (!faults.isEmpty())
            return EXIT_USAGE;

        if (!cli.OpenLink())
            return EXIT_COMM;
        if (const int code = cli.Handshake(); code != EXIT_SUCCESS_CODE)
            return code;
        const TEntryRun run = TEntryExchange(cli.Link(), cli.Router()).Write(entryOf);
        if (!run.Answered())
            return EXIT_COMM;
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
};

} // namespace

std::unique_ptr<TCommand> NewWriteCommand()
{
    return std::make_unique<TWriteCommand>();
}
