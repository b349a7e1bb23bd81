/*
 * Gives the command-line tool's commands their common ground: argument parsing, help text,
 * messages, the log file, the board link and the loading of input files. A board command runs
 * through TBoardCommand::Run, which checks the arguments, meets the board over a session held by
 * TCliContext, calls the command's own OnBoard and closes the port on the way out. Helpers report
 * their own failures through TCliContext and return false or an exit code, so callers just pass
 * the result on. The option declarations feed both the parser and the help, which keeps the two in
 * step.
 */
#include "cli/UCommand.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/UIniDocument.h"
#include "config/USafeFile.h"
#include "config/USettingsFile.h"
#include "firmware/UBootLoader.h"
#include "firmware/UFailurePolicy.h"
#include "firmware/UHexRecord.h"
#include "main/UCommandText.h"
#include "main/UGlobals.h"
#include "provision/URecord.h"
#include "config/USettingsFile.h"
#include "version/UVersionInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The help's columns.
constexpr int KIndent = 2;
constexpr int KOptionWidth = 24;

struct TExitCodeText
{
    TExitCode code;
    const char* meaning;
};
// The source of the "Exit status" help: a code added to TExitCode appears there once it has a row
// here.
constexpr TExitCodeText KExitCodes[] = {
    {EXIT_SUCCESS_CODE, "success"},
    {EXIT_USAGE, "bad usage or input file"},
    {EXIT_COMM, "communication failure or time-out"},
    {EXIT_BELOW_RECOMMENDED, "board below the recommended firmware version"},
    {EXIT_NOT_ZOR, "not a ZOR board"},
    {EXIT_DIFFERENT, "the board and the file differ (diff)"},
};

const TOptionDecl KHelpOption{QStringLiteral("help"), QString(), QStringLiteral("show this help")};

// "o" becomes "-o" and "wait" becomes "--wait": the length of the name alone decides.
QString DashedName(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

QString ExitStatusText()
{
    QList<QPair<QString, QString>> rows;
    for (const TExitCodeText& e : KExitCodes)
        rows.append({QString::number(e.code), QString::fromLatin1(e.meaning)});
    // With a column width of 3, a one-digit code is followed by two blanks.
    return QStringLiteral("Exit status:\n") + HelpColumns(rows, 3);
}

TOptionDecl OnFailureOption()
{
    return {QStringLiteral("on-failure"), QStringLiteral("retry|ignore|cancel"),
            QStringLiteral("a frame that keeps failing: retry it, then cancel (the default); ignore it; cancel")};
}

// A value on a terminal: control and format characters (which could move the cursor or turn text
// around) escaped, and quoted when it is empty or holds blanks or quotes, so that every value reads
// as one.
QString ShownValue(const QString& text)
{
    QString shown;
    bool quote = text.isEmpty();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The C0 controls, DEL and the C1 controls: a tab shows as \x09. As it is then no longer a
        // blank, it does not cause quotes.
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            shown += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, u'0').toUpper();
        } else if (c.category() == QChar::Other_Format || c.isSurrogate() || u == 0x2028 || u == 0x2029) {
            shown += QStringLiteral("\\u{") + QString::number(u, 16).rightJustified(4, u'0').toUpper() + u'}';
        } else if (c == u'"' || c == u'\\') {
            // Doubling the backslash keeps a literal \x09 in the text apart from an escaped tab:
            // it shows as "\\x09", in quotes.
            shown += u'\\';
            shown += c;
            quote = true;
        } else {
            quote = quote || c.isSpace();
            shown += c;
        }
    }
    return quote ? u'"' + shown + u'"' : shown;
}

// withOff adds --no-record, for commands that would otherwise write to the record. The same flag
// must go to ChooseRecord, which looks for that option only when it is set.
QList<TOptionDecl> RecordOptions(bool withOff)
{
    QList<TOptionDecl> options{
        {"record", "URL", "the record of boards: postgresql://USER@HOST:PORT/DATABASE or an SQLite file "
                          "(default: the settings' RecordDatabase, else an SQLite file of your own)"},
        {"record-password-file", "FILE", "the record server's password, alone on the file's first line"},
    };
    if (withOff)
        options.append({"no-record", "", "keep no record of the boards"});
    return options;
}

// Reads the settings file afresh at each call; a missing key gives an empty string.
QString ProvisionSetting(const char* key)
{
    const TSettingsFile settings(SettingsFilePath(false));
    return settings.ReadString(QLatin1String(KProvisionSection), QLatin1String(key), QString());
}

// Precedence: --no-record, then --record, then the setting, then the default file. False means the
// reason has been reported and the command should end. True does not promise a record: target
// stays as constructed after --no-record, or when this build has none and nobody asked for one.
bool ChooseRecord(TCliContext& cli, const TArgumentParser& args, TRecordTarget& target, bool withOff)
{
    target = TRecordTarget();
    const bool given = args.IsSet(QStringLiteral("record"));
    if (withOff && args.IsSet(QStringLiteral("no-record"))) {
        if (given) {
            cli.Usage(QStringLiteral("--record and --no-record exclude each other"));
            return false;
        }
        return true;
    }
    QString text = given ? args.Value(QStringLiteral("record")) : ProvisionSetting(KRecordDatabaseKey);
    // Must come before the default file is filled in, as an empty text is the sign that nobody
    // asked for a record. One that was asked for, by option or setting, is refused instead of
    // being dropped silently.
    if (!TRecorder::Available()) {
        if (!given && text.isEmpty())
            return true;
        cli.Fail(QStringLiteral("the record of boards is not available in this build of zorcfg: give --no-record"));
        return false;
    }
    if (text.isEmpty())
        text = DefaultRecordFile();
    QString error;
    if (!ParseRecordTarget(text, target, error)) {
        // A bad setting is named with its file, since the user typed nothing on this command line
        // that the bare error could refer to.
        cli.Fail(given ? error : QStringLiteral("%1 (the setting %2 in %3)").arg(error, QLatin1String(KRecordDatabaseKey),
                                                                                  SettingsFilePath(false)));
        return false;
    }
    target.passwordFile = args.Value(QStringLiteral("record-password-file"));
    // An SQLite file takes no password, so the option is refused instead of ignored.
    if (!target.passwordFile.isEmpty() && target.kind != TRecordTarget::Postgres) {
        cli.Usage(QStringLiteral("--record-password-file is for a PostgreSQL record"));
        return false;
    }
    return true;
}

TOptionDecl RetriesOption()
{
    return {QStringLiteral("retries"), QStringLiteral("N"),
            QStringLiteral("how often retry tries a frame again (default %1)").arg(TFailurePolicy::KDefaultRetries)};
}

QString OptionSynopsis(const TOptionDecl& option)
{
    const QString name = DashedName(option.name);
    return option.valueName.isEmpty() ? name : name + QLatin1Char(' ') + option.valueName;
}

// With a width of 24, a left text of up to 23 characters is padded and the right one starts after
// 26 characters, indent included. From 24 on, no blank would be left between them, so the right
// text moves to the next line, at the same column. An empty right text leaves no trailing blanks.
QString HelpColumns(const QList<QPair<QString, QString>>& rows, int width)
{
    QString text;
    for (const auto& [left, right] : rows) {
        text += QString(KIndent, QLatin1Char(' '));
        if (right.isEmpty())
            text += left;
        else if (left.size() < width)
            text += left.leftJustified(width) + right;
        else
            text += left + QLatin1Char('\n') + QString(KIndent + width, QLatin1Char(' ')) + right;
        text += QLatin1Char('\n');
    }
    return text;
}

TArgumentParser::TArgumentParser(const QList<TOptionDecl>& options, TMode mode)
    : FHelp({QStringLiteral("h"), KHelpOption.name}, KHelpOption.description)
{
    for (const TOptionDecl& o : options)
        FParser.addOption(QCommandLineOption(o.name, o.description, o.valueName));
    FParser.addOption(FHelp);
    // With OptionsBeforeArguments, everything from the first plain word on counts as an argument,
    // even "--wait". So a first pass can stop at the command's name and leave the words after it
    // for that command's own parser.
    FParser.setOptionsAfterPositionalArgumentsMode(mode == OptionsBeforeArguments
                                                       ? QCommandLineParser::ParseAsPositionalArguments
                                                       : QCommandLineParser::ParseAsOptions);
}

bool TArgumentParser::Parse(const QStringList& arguments)
{
    // QCommandLineParser takes the first item for the program's name and skips it; without one put
    // in front, the first real argument would be lost. Unlike process(), parse() does not end the
    // program on an error, so the caller reports it through ErrorText.
    return FParser.parse(QStringList{QCoreApplication::applicationName()} + arguments);
}

QString TArgumentParser::ErrorText() const
{
    if (!FParser.unknownOptionNames().isEmpty())
        return QStringLiteral("unknown option \"%1\"").arg(DashedName(FParser.unknownOptionNames().first()));
    // The parser's own sentence ("Missing value after '--wait'."), as a part of ours.
    QString text = FParser.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // Indexing an empty string is not allowed, hence the test.
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

// Both streams are held by reference and must outlive the context.
TCliContext::TCliContext(QTextStream& out, QTextStream& err) : FOut(out), FErr(err) {}

TCliContext::~TCliContext()
{
    CloseLink();
}

// The error stream carries each message as one line, plain with the tool's name in front or as a
// JSON object. Qt::endl flushes, so a message is out before any long wait that follows.
void TCliContext::Fail(const QString& message)
{
    if (FJsonMessages)
        FErr << JsonMessage(QStringLiteral("error"), message) << Qt::endl;
    else
        FErr << "zorcfg: " << message << Qt::endl;
}

void TCliContext::Note(const QString& text)
{
    if (FJsonMessages)
        FErr << JsonMessage(QStringLiteral("note"), text) << Qt::endl;
    else
        FErr << text << Qt::endl;
}

QString NowIso()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Qt writes a local time without its zone. Fixing the current offset first makes the text end
    // in one, such as +01:00, so it names one moment wherever it is read.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The kind is the key of the text: {"error": "...", "time": "..."}. The compact form stays on one
// line, as line breaks inside the text are escaped.
QByteArray JsonMessage(const QString& kind, const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("time"), NowIso()}, {kind, text}})
        .toJson(QJsonDocument::Compact);
}

// Returns the exit code so that a caller can report and end in one statement. Callers that return
// bool, such as ChooseRecord, drop it.
int TCliContext::Usage(const QString& message)
{
    const QString help = FCommand.isEmpty() ? QStringLiteral("zorcfg --help")
                                            : QStringLiteral("zorcfg %1 --help").arg(FCommand);
    Fail(message + QStringLiteral(" (see %1)").arg(help));
    return EXIT_USAGE;
}

bool TCliContext::OpenLog()
{
    // No log asked for is a success; Log then does nothing.
    if (FOptions.logFile.isEmpty())
        return true;
    FLogFile = std::make_unique<QFile>(FOptions.logFile);
    // Never through a link planted at the name; owner-only, as it holds the entries read.
    QString error;
    if (!OpenNoFollow(*FLogFile, true, error, true)) {
        Fail(QStringLiteral("cannot open the log file %1: %2").arg(FOptions.logFile, error));
        // Dropping the file object keeps Log from writing to a file that never opened.
        FLogFile.reset();
        return false;
    }
    FLogFile->setTextModeEnabled(true);
    return true;
}

void TCliContext::Log(const QString& text)
{
    if (!FLogFile)
        return;
    FLogFile->write((FormatLogLine(text) + QLatin1Char('\n')).toUtf8());
    // Flushed line by line, so the log is up to date even if the program dies during an exchange.
    FLogFile->flush();
}

QString TCliContext::Passphrase() const
{
    // The flag, not the text, decides: a passphrase given as empty still wins over the setting.
    return FOptions.havePassphrase ? FOptions.passphrase : ConfigPassphraseSetting();
}

bool TCliContext::InputFileExists(const QString& path)
{
    if (QFile::exists(path))
        return true;
    Fail(QStringLiteral("%1: no such file").arg(path));
    return false;
}

bool TCliContext::OpenLink()
{
    if (FOptions.port.isEmpty()) {
        Fail(QStringLiteral("no serial port: give one with --port NAME (see zorcfg ports)"));
        return false;
    }
    // The signals are connected before the port opens, so that messages from the opening itself
    // reach the log. After a failed opening the session still exists, not open, until CloseLink or
    // the next OpenLink drops it.
    FSession = std::make_unique<TBoardSession>();
    TReaderLink& link = FSession->Link();
    QObject::connect(&link, &TReaderLink::logLine, [this](const QString& text) { Log(text); });
    // A board that goes away ends the running wait without a time-out; say what happened.
    // (The port's own error text may be left over from an earlier, harmless error: it is not shown.)
    QObject::connect(&link, &TReaderLink::portLost, [this] {
        Fail(QStringLiteral("connection to %1 lost: check the cable and the board's power").arg(FOptions.port));
    });
    QObject::connect(&link, &TReaderLink::timedOut, [this](const QString& awaited) {
        QString oneLine = TReaderLink::TimeoutMessage(awaited);
        // A carriage return would send the terminal's cursor back to the line's start, and the
        // rest would overwrite it.
        oneLine.replace(QLatin1Char('\r'), QString());
        Fail(oneLine + QStringLiteral(": check the port, the cable and the board's power"));
    });
    QString error;
    switch (FSession->Open(FOptions.port, FOptions.baud, &error)) {
    case TBoardSession::TOpenResult::NoPort:
        Fail(QStringLiteral("\"%1\" names no serial port: give a device path, a listed name or COMn")
                 .arg(FOptions.port));
        return false;
    case TBoardSession::TOpenResult::Failed:
        Fail(QStringLiteral("cannot open %1: %2").arg(FOptions.port, error));
        return false;
    case TBoardSession::TOpenResult::Opened:
        break;
    }
    return true;
}

// A second call finds no session and returns, so both the guard in TBoardCommand::Run and the
// destructor may call it. References obtained from Link() are dead afterwards.
void TCliContext::CloseLink()
{
    if (!FSession)
        return;
    FSession->Close();
    FSession.reset();
}

bool TCliContext::LinkOpen() const
{
    return FSession && FSession->Link().IsOpen();
}

// Does not judge the board: the caller has to look at the returned handshake, which is as
// constructed when the port did not open. The version is the board's own text, so control
// characters are escaped before it is printed.
THandshake TCliContext::ShowVersion()
{
    if (!OpenLink())
        return {};
    const THandshake h = FSession->Handshake();
    if (h.Answered())
        FOut << EscapeControls(GetFriendlyVersionString(h.versionText)) << Qt::endl;
    return h;
}

int TCliContext::HandshakeExitCode(THandshakeResult result)
{
    switch (result) {
    case THandshakeResult::NoReply:
        return EXIT_COMM;
    case THandshakeResult::NotZor:
        return EXIT_NOT_ZOR;
    case THandshakeResult::BelowRecommended:
        return EXIT_BELOW_RECOMMENDED;
    case THandshakeResult::Ok:
        break;
    }
    return EXIT_SUCCESS_CODE;
}

// Fills handshake for a failing verdict too, but leaves it untouched when the port does not open.
// A missing reply gets no message here, because the handlers set in OpenLink report the time-out
// or the lost port.
int TCliContext::Connect(THandshake* handshake)
{
    if (!OpenLink())
        return EXIT_COMM;
    const THandshake h = FSession->Handshake();
    if (handshake)
        *handshake = h;
    if (h.result == THandshakeResult::NotZor)
        Fail(TBoardSession::VerdictLine(h));
    else if (h.result == THandshakeResult::BelowRecommended)
        Fail(TBoardSession::VerdictLine(h) + QStringLiteral("; run: zorcfg flash --builtin"));
    return HandshakeExitCode(h.result);
}

int TBoardCommand::Run(TCliContext& cli, const TArgumentParser& args)
{
    // Arguments and input files are checked before the port opens, so a mistake there costs no
    // contact with the board.
    if (const int code = Prepare(cli, args); code != EXIT_SUCCESS_CODE)
        return code;
    // From here the port closes when the command ends, however it ends.
    struct TCloseLink
    {
        TCliContext& FCli;
        ~TCloseLink() { FCli.CloseLink(); }
    } closeLink{cli};
    THandshake handshake;
    // Connect ends the command on any verdict but Ok. ShowVersion goes on to OnBoard even without
    // an answer or an open port, so such a command must check the handshake itself. PortOnly
    // passes on a handshake that was never made.
    switch (Meet()) {
    case TMeet::Connect:
        if (const int code = cli.Connect(&handshake); code != EXIT_SUCCESS_CODE)
            return code;
        break;
    case TMeet::ShowVersion:
        handshake = cli.ShowVersion();
        break;
    case TMeet::PortOnly:
        if (!cli.OpenLink())
            return EXIT_COMM;
        break;
    }
    return OnBoard(cli, args, handshake);
}

QString TCommand::Synopsis() const
{
    QStringList parts{Name()};
    // Each argument name is followed by a blank, so that the search below finds an option at the
    // end of the last one. Looking for the name plus a blank or ")" keeps "--no" from matching
    // inside "--no-backup". The send command gives "send LINE [--wait PREFIX] [--timeout MS]".
    QString arguments;
    for (const TArgumentDecl& a : FDecl.arguments) {
        parts << a.name;
        arguments += a.name + QLatin1Char(' ');
    }
    for (const TOptionDecl& o : FDecl.options) {
        const QString option = OptionSynopsis(o);
        // "(FILE | --builtin)" shows the option already.
        if (!arguments.contains(DashedName(o.name) + QLatin1Char(' ')) &&
            !arguments.contains(DashedName(o.name) + QLatin1Char(')')))
            parts << QLatin1Char('[') + option + QLatin1Char(']');
    }
    return parts.join(QLatin1Char(' '));
}

QString TCommand::HelpText() const
{
    QString sentence = Summary() + QLatin1Char('.');
    // The full stop added above ensures there is a first character, even for an empty summary.
    sentence[0] = sentence.at(0).toUpper();
    QString text = QStringLiteral("Usage: zorcfg [OPTIONS] %1\n\n%2\n").arg(Synopsis(), sentence);
    if (!FDecl.arguments.isEmpty()) {
        QList<QPair<QString, QString>> rows;
        for (const TArgumentDecl& a : FDecl.arguments)
            rows.append({a.name, a.description});
        text += QStringLiteral("\nArguments:\n") + HelpColumns(rows, KOptionWidth);
    }
    QList<QPair<QString, QString>> rows;
    for (const TOptionDecl& o : FDecl.options)
        rows.append({OptionSynopsis(o), o.description});
    // Added by hand, because TArgumentParser adds the help option itself and no command declares
    // it.
    rows.append({QStringLiteral("-h, --help"), KHelpOption.description});
    text += QStringLiteral("\nOptions:\n") + HelpColumns(rows, KOptionWidth);
    text += QStringLiteral("\nThe options before the command (OPTIONS) and the exit status: zorcfg --help\n");
    return text;
}

// Each call builds new command objects, which the caller owns. A new command must be added here to
// be part of the list.
std::vector<std::unique_ptr<TCommand>> AllCommands()
{
    std::vector<std::unique_ptr<TCommand>> all;
    all.push_back(NewPortsCommand());
    all.push_back(NewInfoCommand());
    all.push_back(NewReadCommand());
    all.push_back(NewDiffCommand());
    all.push_back(NewWriteCommand());
    all.push_back(NewSendCommand());
    all.push_back(NewFlashCommand());
    all.push_back(NewProvisionCommand());
    all.push_back(NewRecordsCommand());
    all.push_back(NewEncryptCommand());
    all.push_back(NewDecryptCommand());
    all.push_back(NewHexInfoCommand());
    return all;
}

TImageChoice BuiltInImageChoice()
{
    return TImageChoice{true, QString::fromLatin1(KBuiltInImageName), BuiltInFirmwareName(1)};
}

// Moves the image out of the arguments and leaves the others in rest for the caller to judge.
// "a.hex b.hex" gives a.hex and leaves b.hex; with --builtin, both names stay in rest. On false,
// choice is unchanged.
bool TakeImageArgument(const TArgumentParser& args, TImageChoice& choice, QStringList& rest)
{
    rest = args.Arguments();
    if (args.IsSet(QStringLiteral("builtin"))) {
        choice = BuiltInImageChoice();
        // Each repeat of --builtin goes into rest as a surplus word: given three times, it leaves
        // two.
        for (int extra = args.Count(QStringLiteral("builtin")); extra > 1; --extra)
            rest << QStringLiteral("--builtin");
        return true;
    }
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (!rest.at(i).startsWith(QLatin1String("--"))) {
            choice.name = rest.takeAt(i);
            choice.shown = choice.name;
            return true;
        }
    }
    return false;
}

bool StderrIsTerminal()
{
#ifdef Q_OS_UNIX
    return isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

bool LoadEntriesFile(TCliContext& cli, const QString& path, TReadEntries& entries)
{
    if (!cli.InputFileExists(path))
        return false;
    QString error;
    if (!LoadConfigEntries(path, cli.Passphrase(), entries, error)) {
        cli.Fail(error);
        return false;
    }
    return true;
}

bool LoadImage(TCliContext& cli, const TImageChoice& choice, bool acceptIncompatible, QStringList& image,
               bool forDownload)
{
    QString error;
    QString tag;
    // The callback answers whether to take an image whose tag does not fit the board. It returns
    // the caller's flag instead of asking, so the command never stops for input; a refusal comes
    // back as Declined.
    switch (LoadFirmwareImage(
        choice.builtin, choice.name, image, [acceptIncompatible] { return acceptIncompatible; }, &error, &tag)) {
    case TLoadResult::Ok:
        // An image that loads can still be unfit for sending. That check runs only when it is
        // meant for the board, so a command that just inspects a file can still open it.
        error = forDownload ? BootLoader::ImageRefusal(image) : QString();
        if (error.isEmpty())
            return true;
        cli.Fail(QStringLiteral("%1: %2").arg(choice.shown, error));
        return false;
    case TLoadResult::ReadError:
        cli.Fail(error);
        return false;
    case TLoadResult::Declined:
        cli.Fail(
            QStringLiteral("%1 is not firmware for this board (tag \"%2\"); nothing was sent").arg(choice.shown, tag));
        return false;
    case TLoadResult::Invalid:
        break;
    }
    // Reached for Invalid alone: the other results have returned by now.
    cli.Fail(QStringLiteral("Invalid file format (%1)").arg(choice.shown));
    return false;
}
