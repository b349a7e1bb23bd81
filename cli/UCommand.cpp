#include "cli/UCommand.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/UIniDocument.h"
#include "config/USafeFile.h"
#include "firmware/UBootLoader.h"
#include "firmware/UHexRecord.h"
#include "main/UCommandText.h"
#include "main/UGlobals.h"
#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"
#include "version/UVersionInfo.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Stands in for an ordinary argument the parser must not read as an option.
const QString KHeldBack = QStringLiteral("\x01");

} // namespace

TArgumentParser::TArgumentParser(const QList<QCommandLineOption>& options) : FOptions(options)
{
    FParser.addOptions(options);
}

const QCommandLineOption* TArgumentParser::Find(const QString& argument) const
{
    for (const QCommandLineOption& option : FOptions) {
        for (const QString& name : option.names()) {
            if (argument == (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name)
                return &option;
        }
    }
    return nullptr;
}

bool TArgumentParser::IsOption(const QString& argument) const
{
    return Find(argument) != nullptr;
}

bool TArgumentParser::TakesValue(const QString& argument) const
{
    const QCommandLineOption* option = Find(argument);
    return option && !option->valueName().isEmpty();
}

void TArgumentParser::Parse(const QStringList& arguments)
{
    QStringList forParser;
    QStringList heldBack;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (TakesValue(a) && i + 1 < arguments.size()) {
            forParser << a << arguments.at(++i);
        } else if (IsOption(a) && !TakesValue(a)) {
            forParser << a;
        } else if (a.startsWith(QLatin1Char('-')) || a == KHeldBack) {
            forParser << KHeldBack;
            heldBack << a;
        } else {
            forParser << a;
        }
    }
    Run(forParser, heldBack);
}

void TArgumentParser::ParseUpToFirstArgument(const QStringList& arguments)
{
    QStringList forParser;
    qsizetype i = 0;
    for (; i + 1 < arguments.size() && TakesValue(arguments.at(i)); i += 2)
        forParser << arguments.at(i) << arguments.at(i + 1);
    // After "--" the parser reads nothing as an option.
    forParser << QStringLiteral("--") << arguments.mid(i);
    Run(forParser, {});
}

void TArgumentParser::Run(const QStringList& forParser, const QStringList& heldBack)
{
    // Only declared options, each with its value, reach the parser: it cannot fail.
    FParser.parse(QStringList{QCoreApplication::applicationName()} + forParser);
    FArguments.clear();
    qsizetype next = 0;
    for (const QString& a : FParser.positionalArguments())
        FArguments << (a == KHeldBack && next < heldBack.size() ? heldBack.at(next++) : a);
}

TCliContext::TCliContext(QTextStream& out, QTextStream& err) : FOut(out), FErr(err) {}

TCliContext::~TCliContext()
{
    if (FLink)
        FLink->Close();
}

void TCliContext::Fail(const QString& message)
{
    FErr << "zorcfg: " << message << Qt::endl;
}

int TCliContext::Usage(const QString& message)
{
    Fail(message + QStringLiteral(" (see zorcfg --help)"));
    return EXIT_USAGE;
}

bool TCliContext::OpenLog()
{
    if (FOptions.logFile.isEmpty())
        return true;
    FLogFile = std::make_unique<QFile>(FOptions.logFile);
    // Never through a link planted at the name.
    QString error;
    if (!OpenNoFollow(*FLogFile, true, error)) {
        Fail(QStringLiteral("cannot open the log file %1: %2").arg(FOptions.logFile, error));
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
    FLogFile->flush();
}

QString TCliContext::Passphrase() const
{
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
    FLink = std::make_unique<TReaderLink>();
    FRouter = std::make_unique<TReplyRouter>();
    QObject::connect(FLink.get(), &TReaderLink::lineReceived, FRouter.get(), &TReplyRouter::RouteReply);
    QObject::connect(FLink.get(), &TReaderLink::logLine, [this](const QString& text) { Log(text); });
    // A board that goes away ends the running wait without a time-out; say what happened.
    // (The port's own error text may be left over from an earlier, harmless error: it is not shown.)
    QObject::connect(FLink.get(), &TReaderLink::portLost, [this] {
        Fail(QStringLiteral("connection to %1 lost: check the cable and the board's power").arg(FOptions.port));
    });
    FLink->onTimeoutMessage = [this](const QString& message) {
        QString oneLine = message;
        oneLine.replace(QLatin1Char('\r'), QString());
        Fail(oneLine + QStringLiteral(": check the port, the cable and the board's power"));
    };
    FLink->SetupPort(FOptions.port, FOptions.baud);
    if (!FLink->HasPort()) {
        Fail(QStringLiteral("\"%1\" names no serial port: give a device path, a listed name or COMn")
                 .arg(FOptions.port));
        return false;
    }
    QString error;
    if (!FLink->Open(&error)) {
        Fail(QStringLiteral("cannot open %1: %2").arg(FOptions.port, error));
        return false;
    }
    Log(QStringLiteral("Connect") + FOptions.port);
    return true;
}

THandshakeResult TCliContext::ShowVersion(QString& versionText)
{
    if (!OpenLink())
        return THandshakeResult::NoReply;
    const THandshakeResult result = FLink->VersionHandshake(&versionText);
    if (result != THandshakeResult::NoReply)
        FOut << EscapeControls(GetFriendlyVersionString(versionText)) << Qt::endl;
    return result;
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

QString TCliContext::NotZorMessage(const QString& versionText)
{
    return EscapeControls(TReaderLink::NotSupportedText(versionText)) + QStringLiteral(". ") +
           TReaderLink::NotSupportedHint();
}

int TCliContext::Connect(QString* versionAnswer)
{
    if (!OpenLink())
        return EXIT_COMM;
    QString versionText;
    const THandshakeResult result = FLink->VersionHandshake(&versionText);
    if (versionAnswer)
        *versionAnswer = versionText;
    if (result == THandshakeResult::NotZor)
        Fail(NotZorMessage(versionText));
    else if (result == THandshakeResult::BelowRecommended)
        Fail(TReaderLink::UpdateRecommendedText() +
             QStringLiteral(" (board has %1, recommended %2); run: zorcfg flash --builtin")
                 .arg(EscapeControls(GetFriendlyVersionString(versionText)), Version2String(RecommendedVersion(1))));
    return HandshakeExitCode(result);
}

TCommand::TCommand(const char* name, const char* arguments, const char* summary)
    : FName(name), FArguments(arguments), FSummary(summary)
{
}

QString TCommand::Synopsis() const
{
    const QString arguments = QString::fromLatin1(FArguments);
    return arguments.isEmpty() ? Name() : Name() + QLatin1Char(' ') + arguments;
}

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
    all.push_back(NewEncryptCommand());
    all.push_back(NewDecryptCommand());
    all.push_back(NewHexInfoCommand());
    return all;
}

bool TakeImageArgument(const TArgumentParser& args, TImageChoice& choice, QStringList& rest)
{
    rest = args.Arguments();
    if (args.IsSet(QStringLiteral("builtin"))) {
        choice.builtin = true;
        choice.name = QStringLiteral("FIRMWARE_ZOR100");
        choice.shown = BuiltInFirmwareName(1);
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
    switch (LoadFirmwareImage(
        choice.builtin, choice.name, image, [acceptIncompatible] { return acceptIncompatible; }, &error, &tag)) {
    case TLoadResult::Ok:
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
    cli.Fail(QStringLiteral("Invalid file format (%1)").arg(choice.shown));
    return false;
}
