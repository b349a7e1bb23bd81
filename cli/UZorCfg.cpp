/*
 * Turns a command line into the run of one command and returns its exit code. Parsing has two
 * stages: the options before the command name are taken first, then the rest goes to a parser
 * built from the chosen command's own declared options. Both stages answer a help request or
 * refuse bad usage before the settings are read or the log is opened. The global options live in
 * the shared context: the first stage fills them from the arguments, stored settings then complete
 * port and baud, and the command reads the result from there.
 */
#include "cli/UZorCfg.h"

#include "base/USettingsKeys.h"
#include "config/UConfigBackup.h"
#include "config/USettingsFile.h"
#include "main/UGlobals.h"

#include "ZorVersion.h"

#include <algorithm>

namespace {

// The help's command column.
constexpr int KSynopsisWidth = 31;
constexpr int KOptionWidth = 22;

// The options before the command.
QList<TOptionDecl> GlobalOptions()
{
    return {
        {QStringLiteral("port"), QStringLiteral("NAME"),
         QStringLiteral("serial port (device path, listed name or COMn); default: the window's last port")},
        {QStringLiteral("baud"), QStringLiteral("N"),
         QStringLiteral("line speed; default: the window's setting, else %1").arg(KDefaultBaudRate)},
        {QStringLiteral("passphrase"), QStringLiteral("BASE64"),
         QStringLiteral("pass phrase of configuration files (Base64); default: the window's setting")},
        {QStringLiteral("log"), QStringLiteral("FILE"),
         QStringLiteral("append the communication log to FILE (key characters masked)")},
        {QStringLiteral("version"), QString(), QStringLiteral("show the program's version")},
    };
}

} // namespace

// The context keeps references to both streams, so they must outlive this object.
TZorCfg::TZorCfg(QTextStream& out, QTextStream& err) : FCli(out, err) {}

QString TZorCfg::HelpText()
{
    QString usage = QStringLiteral("Usage: zorcfg");
    QList<QPair<QString, QString>> options;
    for (const TOptionDecl& o : GlobalOptions()) {
        // A switch such as --version has no value name: it stays out of the usage line but still
        // gets its row under Options.
        if (!o.valueName.isEmpty())
            usage += QStringLiteral(" [%1]").arg(OptionSynopsis(o));
        options.append({OptionSynopsis(o), o.description});
    }
    // The parser adds help by itself, so GlobalOptions() does not hold it and its row is appended
    // by hand.
    options.append({QStringLiteral("-h, --help"), QStringLiteral("show this help; after a command, its own")});
    QList<QPair<QString, QString>> commands;
    for (const auto& command : AllCommands())
        commands.append({command->Synopsis(), command->Summary()});
    return usage + QStringLiteral(" COMMAND [ARGS]\n"
                                  "       zorcfg COMMAND --help\n"
                                  "\n"
                                  "Configure ZOR card-reader boards from the command line.\n"
                                  "\n"
                                  "Commands:\n") +
           HelpColumns(commands, KSynopsisWidth) + QStringLiteral("\nOptions:\n") +
           HelpColumns(options, KOptionWidth) + QLatin1Char('\n') + ExitStatusText();
}

bool TZorCfg::ParseGlobal(const TArgumentParser& args, QString& error)
{
    TGlobalOptions& options = FCli.Options();
    // The rule of a stored line speed; only here, where the user typed it, a bad one is refused.
    for (const QString& v : args.Values(QStringLiteral("baud"))) {
        // Each --baud given is checked, not just the last; of several good ones the last wins.
        // Without any, baud stays 0 and Run fills it in.
        const std::optional<int> baud = ParseBaudRate(v);
        if (!baud) {
            error = QStringLiteral("--baud needs a positive number, not \"%1\"").arg(v);
            return false;
        }
        options.baud = *baud;
    }
    options.port = args.Value(QStringLiteral("port"));
    options.passphrase = args.Value(QStringLiteral("passphrase"));
    // An empty pass phrase given on purpose and none given both read as an empty value; this flag
    // tells them apart.
    options.havePassphrase = args.IsSet(QStringLiteral("passphrase"));
    options.logFile = args.Value(QStringLiteral("log"));
    if (args.Arguments().isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }
    return true;
}

int TZorCfg::Run(const QStringList& arguments)
{
    // Parsing must stop at the command name: in "--baud 9600 read --help" the arguments left are
    // "read" and "--help", so the help shown is that of read.
    TArgumentParser global(GlobalOptions(), TArgumentParser::OptionsBeforeArguments);
    const bool parsed = global.Parse(arguments);
    if (global.HelpRequested()) {
        FCli.Out() << HelpText();
        return EXIT_SUCCESS_CODE;
    }
    if (!parsed)
        return FCli.Usage(global.ErrorText());
    // Tested before ParseGlobal, which would refuse --version alone for lacking a command.
    if (global.IsSet(QStringLiteral("version")) && global.Arguments().isEmpty()) {
        FCli.Out() << "zorcfg " << ZOR_FILE_VERSION << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
    QString error;
    if (!ParseGlobal(global, error))
        return FCli.Usage(error);

    // ParseGlobal has refused an empty list, so there is a first element.
    const QString name = global.Arguments().first();
    // This vector owns the commands, so it must live until the chosen one's Run returns.
    const auto all = AllCommands();
    const auto command =
        std::find_if(all.begin(), all.end(), [&name](const auto& c) { return c->Name() == name; });
    if (command == all.end())
        return FCli.Usage(QStringLiteral("unknown command \"%1\"").arg(name));
    TCommand& c = **command;
    // Set before the command's arguments are parsed, so that a usage error in them points to this
    // command's help.
    FCli.SetCommand(c.Name());
    TArgumentParser args(c.Options());
    const bool commandParsed = args.Parse(global.Arguments().mid(1));
    if (args.HelpRequested()) {
        FCli.Out() << c.HelpText();
        return EXIT_SUCCESS_CODE;
    }
    if (!commandParsed)
        return FCli.Usage(QStringLiteral("%1: %2").arg(c.Name(), args.ErrorText()));

    // Port and baud default to what the window used last.
    TGlobalOptions& options = FCli.Options();
    const TSettingsFile settings(SettingsFilePath(false));
    const TPortSettings stored = ReadPortSettings(settings);
    if (options.port.isEmpty())
        options.port = stored.Port;
    // 0 means that no --baud was given; a typed value wins over the stored one.
    if (options.baud <= 0)
        options.baud = stored.Baud;
    options.backupCount = BackupCountSetting(settings);

    // The log opens before the command starts, so that the command can write to it from its first
    // step.
    if (!FCli.OpenLog())
        return EXIT_USAGE;
    return c.Run(FCli, args);
}
