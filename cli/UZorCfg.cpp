#include "cli/UZorCfg.h"

#include "config/UConfigBackup.h"
#include "config/USettingsFile.h"
#include "main/UGlobals.h"

#include "ZorVersion.h"

namespace {

// The help text's command column: an indent, then the synopsis padded to this width (at least one
// blank after it); a longer synopsis puts its summary on a line of its own, under the column's end.
constexpr int KIndent = 2;
constexpr int KSynopsisWidth = 31;

} // namespace

TZorCfg::TZorCfg(QTextStream& out, QTextStream& err) : FCli(out, err) {}

QString TZorCfg::HelpText()
{
    QString commands;
    for (const auto& command : AllCommands()) {
        const QString synopsis = command->Synopsis();
        commands += QString(KIndent, QLatin1Char(' ')) +
                    (synopsis.size() < KSynopsisWidth
                         ? synopsis.leftJustified(KSynopsisWidth)
                         : synopsis + QLatin1Char('\n') + QString(KIndent + KSynopsisWidth, QLatin1Char(' '))) +
                    command->Summary() + QLatin1Char('\n');
    }
    return QStringLiteral("Usage: zorcfg [--port NAME] [--baud N] [--passphrase BASE64] [--log FILE] COMMAND [ARGS]\n"
                          "\n"
                          "Configure ZOR card-reader boards from the command line.\n"
                          "\n"
                          "Commands:\n") +
           commands +
           QStringLiteral(
               "\n"
               "Options:\n"
               "  --port NAME        serial port (device path, listed name or COMn); default: the window's last port\n"
               "  --baud N           line speed; default: the window's setting, else %1\n"
               "  --passphrase B64   pass phrase of configuration files (Base64); default: the window's setting\n"
               "  --log FILE         append the communication log to FILE (key characters masked)\n"
               "  --help, --version\n"
               "\n"
               "Exit status: 0 success, 1 bad usage or input file, 2 communication failure or time-out,\n"
               "3 board below the recommended firmware version, 4 not a ZOR board,\n"
               "5 the board and the file differ (diff).\n")
               .arg(KDefaultBaudRate);
}

bool TZorCfg::ParseGlobal(const QStringList& arguments, QString& command, QStringList& rest, QString& error)
{
    TArgumentParser args({
        QCommandLineOption(QStringLiteral("port"), QString(), QStringLiteral("NAME")),
        QCommandLineOption(QStringLiteral("baud"), QString(), QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("passphrase"), QString(), QStringLiteral("B64")),
        QCommandLineOption(QStringLiteral("log"), QString(), QStringLiteral("FILE")),
    });
    args.ParseUpToFirstArgument(arguments);

    TGlobalOptions& options = FCli.Options();
    for (const QString& v : args.Values(QStringLiteral("baud"))) {
        bool ok = false;
        options.baud = v.toInt(&ok);
        if (!ok || options.baud <= 0) {
            error = QStringLiteral("--baud needs a positive number, not \"%1\"").arg(v);
            return false;
        }
    }
    options.port = args.Value(QStringLiteral("port"));
    options.passphrase = args.Value(QStringLiteral("passphrase"));
    options.havePassphrase = args.IsSet(QStringLiteral("passphrase"));
    options.logFile = args.Value(QStringLiteral("log"));

    if (args.Arguments().isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }
    command = args.Arguments().first();
    rest = args.Arguments().mid(1);
    if (args.IsOption(command)) { // the last argument, so its value is missing
        error = QStringLiteral("%1 needs a value").arg(command);
        return false;
    }
    if (command.startsWith(QLatin1String("--")) && command != QLatin1String("--version")) {
        error = QStringLiteral("unknown option %1").arg(command);
        return false;
    }
    return true;
}

int TZorCfg::Run(const QStringList& arguments)
{
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        FCli.Out() << HelpText();
        return EXIT_SUCCESS_CODE;
    }
    if (arguments.size() == 1 && arguments.first() == QLatin1String("--version")) {
        FCli.Out() << "zorcfg " << ZOR_FILE_VERSION << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
    QString command;
    QStringList rest;
    QString error;
    if (!ParseGlobal(arguments, command, rest, error))
        return FCli.Usage(error);

    // Port and baud default to what the window used last.
    TGlobalOptions& options = FCli.Options();
    const TSettingsFile settings(SettingsFilePath(false));
    const QString section = QStringLiteral("FormMain");
    if (options.port.isEmpty())
        options.port = settings.ReadString(section, QStringLiteral("ComPort"), QString());
    if (options.baud <= 0) {
        bool ok = false;
        options.baud =
            settings.ReadString(section, QStringLiteral("Baudrate"), QString::number(KDefaultBaudRate)).toInt(&ok);
        if (!ok || options.baud <= 0)
            options.baud = KDefaultBaudRate;
    }
    options.backupCount = BackupCountSetting(settings);

    if (!FCli.OpenLog())
        return EXIT_USAGE;

    for (const auto& c : AllCommands()) {
        if (c->Name() == command) {
            TArgumentParser args(c->Options());
            args.Parse(rest);
            return c->Run(FCli, args);
        }
    }
    return FCli.Usage(QStringLiteral("unknown command \"%1\"").arg(command));
}
