// zorcfg hexinfo: checks an Intel HEX image and describes it (records, tag, version, sectors, the pages
// a download would program), with --dump every data record.

#include "cli/UCommand.h"

#include "firmware/UBootLoader.h"
#include "firmware/UHexRecord.h"
#include "version/UVersionInfo.h"

namespace {

// Describes a firmware image without contacting a board. Run picks the image from the arguments,
// loads it, walks its records once to count and optionally format the data, then prints a summary,
// the dump and finally warnings. Warnings do not change the exit code: an image that loads ends in
// success even if its tag or content would be refused.
class THexInfoCommand : public TCommand
{
public:
    THexInfoCommand()
        : TCommand({"hexinfo",
                    "check an Intel HEX image and describe it",
                    {
                        {"builtin", "", "describe the built-in image"},
                        {"dump", "", "also print every data record (address and bytes)"},
                    },
                    {{"(FILE | --builtin)", "Intel HEX image, or the built-in one"}}})
    {
    }

    int Run(TCliContext& cli, const TArgumentParser& args) override
    {
        TImageChoice choice;
        QStringList rest;
        if (!TakeImageArgument(args, choice, rest))
            return cli.Usage(QStringLiteral("hexinfo needs FILE or --builtin"));
        if (!rest.isEmpty())
            return cli.Usage(QStringLiteral("hexinfo: unexpected argument \"%1\"").arg(rest.first()));
        const bool dump = args.IsSet(QStringLiteral("dump"));

        QStringList image;
        if (!LoadImage(cli, choice, true, image, false))
            return EXIT_USAGE;

        int dataRecords = 0;
        // Kept outside the loop because in Intel HEX an extended address record applies to the
        // data records that follow it.
        std::int64_t base = 0;
        QStringList dumpLines;
        std::uint8_t data[KHexMaxData];
        for (const QString& line : image) {
            THexRecord rec;
            if (!ParseHexRecord(line, base, rec, data) || rec.recordType != HEX_DATA)
                continue;
            ++dataRecords;
            // The bytes are turned into text at once, since the next record reuses the buffer.
            // Address 0x1A0 with bytes 0A FF becomes "000001A0 0AFF"; the address is padded to
            // eight digits.
            if (dump)
                dumpLines << QStringLiteral("%1 %2")
                                 .arg(rec.address, 8, 16, QLatin1Char('0'))
                                 .toUpper()
                                 .arg(QString::fromLatin1(
                                     QByteArray(reinterpret_cast<const char*>(data), rec.count).toHex().toUpper()));
        }
        const QString tag = ImageTag(image);
        int first = 0;
        int last = 0;
        const bool haveSectors = ImageSectors(image, first, last);

        QTextStream& out = cli.Out();
        out << "records: " << image.size() << Qt::endl;
        out << "data records: " << dataRecords << Qt::endl;
        out << "tag: " << tag << Qt::endl;
        const QString friendly = GetFriendlyVersionString(tag);
        // An unchanged tag means no friendly form was found, so the version stays empty; otherwise
        // the first four characters are cut off.
        out << "version: " << (friendly != tag ? friendly.mid(4) : QString()) << Qt::endl;
        // First sector 3 and last sector 7 print as "3-7"; without sectors the value is left
        // empty.
        out << "sectors: " << (haveSectors ? QStringLiteral("%1-%2").arg(first).arg(last) : QString()) << Qt::endl;
        out << "pages: " << BootLoader::PageCount(image) << Qt::endl;
        for (const QString& l : dumpLines)
            out << l << Qt::endl;
        if (!IsCompatibleTag(tag))
            cli.Fail(QStringLiteral("warning: the image's tag \"%1\" does not mark firmware for this board").arg(tag));
        if (const QString refusal = BootLoader::ImageRefusal(image); !refusal.isEmpty())
            cli.Fail(QStringLiteral("warning: ") + refusal);
        return EXIT_SUCCESS_CODE;
    }
};

} // namespace

std::unique_ptr<TCommand> NewHexInfoCommand()
{
    return std::make_unique<THexInfoCommand>();
}
