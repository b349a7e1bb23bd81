#include "cli/UZorCfg.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/UReadEntry.h"
#include "firmware/UBootLoader.h"
#include "firmware/UHexRecord.h"
#include "main/UGlobals.h"
#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"
#include "main/USerialSetup.h"
#include "version/UVersionInfo.h"

#include "ZorVersion.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#include <chrono>

namespace {

using namespace std::chrono_literals;
constexpr auto kDefaultSendTimeout = 500ms;
constexpr int kEntryReplyTimeoutMs = 200;

const char* const kHelp =
    "Usage: zorcfg [--port NAME] [--baud N] [--passphrase BASE64] [--log FILE] COMMAND [ARGS]\n"
    "\n"
    "Configure ZOR card-reader boards from the command line.\n"
    "\n"
    "Commands:\n"
    "  ports                          list the serial ports\n"
    "  info                           print the board's firmware version\n"
    "  read [-o FILE]                 read the three read entries (INI text, or an encrypted file)\n"
    "  write FILE                     write the read entries of a configuration file to the board\n"
    "  send LINE [--wait PREFIX] [--timeout MS]\n"
    "                                 send one command line, optionally print the reply\n"
    "  flash (FILE | --builtin) [--on-failure retry|ignore|cancel] [--retries N]\n"
    "                                 download firmware through the boot loader\n"
    "  encrypt IN OUT                 plain INI configuration to an encrypted configuration file\n"
    "  decrypt IN                     print the plain INI lines of a configuration file\n"
    "  hexinfo (FILE | --builtin) [--dump]\n"
    "                                 check an Intel HEX image and describe it\n"
    "\n"
    "Options:\n"
    "  --port NAME        serial port (device path, listed name or COMn); default: the window's last port\n"
    "  --baud N           line speed; default: the window's setting, else 9600\n"
    "  --passphrase B64   pass phrase of configuration files (Base64); default: the window's setting\n"
    "  --log FILE         append the communication log to FILE (key characters masked)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success, 1 bad usage or input file, 2 communication failure or time-out,\n"
    "3 board below the recommended firmware version, 4 not a ZOR board.\n";

} // namespace

TZorCfg::TZorCfg(QTextStream& out, QTextStream& err) : FOut(out), FErr(err) {}

TZorCfg::~TZorCfg()
{
    if (FLink)
        FLink->Close();
}

void TZorCfg::Fail(const QString& message)
{
    FErr << "zorcfg: " << message << Qt::endl;
}

int TZorCfg::Usage(const QString& message)
{
    Fail(message + QStringLiteral(" (see zorcfg --help)"));
    return EXIT_USAGE;
}

bool TZorCfg::ParseGlobal(const QStringList& arguments, TOptions& options, QString& error)
{
    int i = 0;
    auto value = [&](const QString& name, QString& out) {
        if (i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value").arg(name);
            return false;
        }
        out = arguments.at(++i);
        return true;
    };
    for (; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        QString v;
        if (a == QLatin1String("--port")) {
            if (!value(a, options.port))
                return false;
        } else if (a == QLatin1String("--baud")) {
            if (!value(a, v))
                return false;
            bool ok = false;
            options.baud = v.toInt(&ok);
            if (!ok || options.baud <= 0) {
                error = QStringLiteral("--baud needs a positive number, not \"%1\"").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--passphrase")) {
            if (!value(a, options.passphrase))
                return false;
            options.havePassphrase = true;
        } else if (a == QLatin1String("--log")) {
            if (!value(a, options.logFile))
                return false;
        } else if (a.startsWith(QLatin1String("--")) && options.command.isEmpty() &&
                   a != QLatin1String("--help") && a != QLatin1String("--version")) {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else {
            options.command = a;
            options.args = arguments.mid(i + 1);
            return true;
        }
    }
    error = QStringLiteral("no command given");
    return false;
}

int TZorCfg::Run(const QStringList& arguments)
{
    QString error;
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        FOut << kHelp;
        return EXIT_SUCCESS_CODE;
    }
    if (arguments.size() == 1 && arguments.first() == QLatin1String("--version")) {
        FOut << "zorcfg " << ZOR_FILE_VERSION << Qt::endl;
        return EXIT_SUCCESS_CODE;
    }
    if (!ParseGlobal(arguments, FOptions, error))
        return Usage(error);

    // Port and baud default to what the window used last.
    QSettings settings(SettingsFilePath(false), QSettings::IniFormat);
    if (FOptions.port.isEmpty())
        FOptions.port = settings.value(QStringLiteral("FormMain/ComPort")).toString();
    if (FOptions.baud <= 0) {
        bool ok = false;
        FOptions.baud = settings.value(QStringLiteral("FormMain/Baudrate"), QStringLiteral("9600")).toString().toInt(&ok);
        if (!ok || FOptions.baud <= 0)
            FOptions.baud = 9600;
    }

    if (!FOptions.logFile.isEmpty()) {
        FLogFile = std::make_unique<QFile>(FOptions.logFile);
        if (!FLogFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            Fail(QStringLiteral("cannot open the log file %1: %2").arg(FOptions.logFile, FLogFile->errorString()));
            return EXIT_USAGE;
        }
    }

    const QString& c = FOptions.command;
    if (c == QLatin1String("ports"))
        return CmdPorts();
    if (c == QLatin1String("info"))
        return CmdInfo();
    if (c == QLatin1String("read"))
        return CmdRead();
    if (c == QLatin1String("write"))
        return CmdWrite();
    if (c == QLatin1String("send"))
        return CmdSend();
    if (c == QLatin1String("flash"))
        return CmdFlash();
    if (c == QLatin1String("encrypt"))
        return CmdEncrypt();
    if (c == QLatin1String("decrypt"))
        return CmdDecrypt();
    if (c == QLatin1String("hexinfo"))
        return CmdHexInfo();
    return Usage(QStringLiteral("unknown command \"%1\"").arg(c));
}

bool TZorCfg::OpenLink()
{
    if (FOptions.port.isEmpty()) {
        Fail(QStringLiteral("no serial port: give one with --port NAME (see zorcfg ports)"));
        return false;
    }
    FLink = std::make_unique<TReaderLink>();
    FRouter = std::make_unique<TReplyRouter>();
    QObject::connect(FLink.get(), &TReaderLink::lineReceived, FRouter.get(), &TReplyRouter::RouteReply);
    if (FLogFile) {
        QObject::connect(FLink.get(), &TReaderLink::logLine, [this](const QString& text) {
            FLogFile->write((FormatLogLine(text) + QLatin1Char('\n')).toUtf8());
            FLogFile->flush();
        });
    }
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
        Fail(QStringLiteral("\"%1\" names no serial port: give a device path, a listed name or COMn").arg(FOptions.port));
        return false;
    }
    QString error;
    if (!FLink->Open(&error)) {
        Fail(QStringLiteral("cannot open %1: %2").arg(FOptions.port, error));
        return false;
    }
    if (FLogFile) {
        FLogFile->write((FormatLogLine(QStringLiteral("Connect") + FOptions.port) + QLatin1Char('\n')).toUtf8());
        FLogFile->flush();
    }
    return true;
}

int TZorCfg::Handshake()
{
    QString versionText;
    int zorvn = 0;
    switch (FLink->VersionHandshake(&versionText, &zorvn)) {
    case THandshakeResult::NoReply:
        return EXIT_COMM;
    case THandshakeResult::NotZor:
        Fail(QStringLiteral("Error: firmware version %1 not supported. Please ensure that MERIDIA mainboard SW2-1 is "
                            "OFF to enable communication with ZOR board.")
                 .arg(GetFriendlyVersionString(versionText)));
        return EXIT_NOT_ZOR;
    case THandshakeResult::BelowRecommended:
        Fail(QStringLiteral("Warning: firmware update recommended (board has %1, recommended %2); run: zorcfg flash --builtin")
                 .arg(GetFriendlyVersionString(versionText), Version2String(RecommendedVersion(1))));
        return EXIT_BELOW_RECOMMENDED;
    case THandshakeResult::Ok:
        break;
    }
    return EXIT_SUCCESS_CODE;
}

int TZorCfg::CmdPorts()
{
    for (const QString& n : ListSerialPorts())
        FOut << n << Qt::endl;
    return EXIT_SUCCESS_CODE;
}

int TZorCfg::CmdInfo()
{
    if (!FOptions.args.isEmpty())
        return Usage(QStringLiteral("info takes no arguments"));
    if (!OpenLink())
        return EXIT_COMM;
    QString versionText;
    int zorvn = 0;
    const THandshakeResult result = FLink->VersionHandshake(&versionText, &zorvn);
    if (result == THandshakeResult::NoReply)
        return EXIT_COMM;
    FOut << GetFriendlyVersionString(versionText) << Qt::endl;
    if (result == THandshakeResult::NotZor) {
        Fail(QStringLiteral("Error: firmware version %1 not supported. Please ensure that MERIDIA mainboard SW2-1 is "
                            "OFF to enable communication with ZOR board.")
                 .arg(GetFriendlyVersionString(versionText)));
        return EXIT_NOT_ZOR;
    }
    if (result == THandshakeResult::BelowRecommended) {
        Fail(QStringLiteral("Warning: firmware update recommended; run: zorcfg flash --builtin"));
        return EXIT_BELOW_RECOMMENDED;
    }
    return EXIT_SUCCESS_CODE;
}

int TZorCfg::CmdSend()
{
    QString line;
    QString waitPrefix;
    bool wait = false;
    int timeoutMs = int(std::chrono::milliseconds(kDefaultSendTimeout).count());
    const QStringList& a = FOptions.args;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i) == QLatin1String("--wait") && i + 1 < a.size()) {
            wait = true;
            waitPrefix = a.at(++i);
        } else if (a.at(i) == QLatin1String("--timeout") && i + 1 < a.size()) {
            bool ok = false;
            timeoutMs = a.at(++i).toInt(&ok);
            if (!ok || timeoutMs <= 0)
                return Usage(QStringLiteral("--timeout needs a positive number of milliseconds"));
        } else if (line.isEmpty() && !a.at(i).startsWith(QLatin1String("--"))) {
            line = a.at(i);
        } else {
            return Usage(QStringLiteral("send: unexpected argument \"%1\"").arg(a.at(i)));
        }
    }
    if (line.isEmpty())
        return Usage(QStringLiteral("send needs a command line, e.g. zorcfg send QVE --wait QVE"));
    if (!OpenLink())
        return EXIT_COMM;
    FLink->SendCommand(line);
    if (!wait)
        return EXIT_SUCCESS_CODE;
    if (!FLink->WaitForReceive(waitPrefix, timeoutMs))
        return EXIT_COMM;
    FOut << FLink->GetReceiveString() << Qt::endl;
    return EXIT_SUCCESS_CODE;
}

QString TZorCfg::Passphrase() const
{
    return FOptions.havePassphrase ? FOptions.passphrase : ConfigPassphraseSetting();
}

int TZorCfg::CmdRead()
{
    QString outFile;
    const QStringList& a = FOptions.args;
    if (a.size() == 2 && a.at(0) == QLatin1String("-o"))
        outFile = a.at(1);
    else if (!a.isEmpty())
        return Usage(QStringLiteral("read takes only [-o FILE]"));

    if (!OpenLink())
        return EXIT_COMM;
    if (const int code = Handshake(); code != EXIT_SUCCESS_CODE)
        return code;

    // The entries start empty, as after File > New; each "QRE" reply fills the entry it names.
    TReadEntries entries;
    QObject::connect(FRouter.get(), &TReplyRouter::entryReceived, [&entries](int entry, const QVector<int>& values) {
        entries[size_t(entry - 1)] = EntryFromReply(values);
    });
    FLink->SendCommand(QStringLiteral("QHA"));
    if (!FLink->WaitForReceive(QStringLiteral("QHA"), kEntryReplyTimeoutMs))
        return EXIT_COMM;
    for (int i = 1; i <= READ_ENTRY_COUNT; ++i) {
        FLink->SendCommand(FormatReadLine(i));
        if (!FLink->WaitForReceive(QStringLiteral("QRE"), kEntryReplyTimeoutMs))
            return EXIT_COMM;
    }

    const auto pairs = ConfigPairs(entries);
    if (!outFile.isEmpty()) {
        TConfigValues values;
        for (const auto& [key, value] : pairs)
            values.append({key, value});
        QString error;
        if (!SaveConfigValues(outFile, Passphrase(), values, error)) {
            Fail(error);
            return EXIT_USAGE;
        }
        return EXIT_SUCCESS_CODE;
    }
    FOut << '[' << ConfigSection << ']' << Qt::endl;
    for (const auto& [key, value] : pairs)
        FOut << key << '=' << value << Qt::endl;
    return EXIT_SUCCESS_CODE;
}

namespace {

// The file's first line carries the container's marker.
bool IsEncryptedFile(const QString& path)
{
    QStringList lines;
    QString error;
    return ReadTextFileLines(path, lines, error) && !lines.isEmpty() && HasCryptMarker(lines.first());
}

} // namespace

int TZorCfg::CmdWrite()
{
    if (FOptions.args.size() != 1)
        return Usage(QStringLiteral("write needs one configuration file"));
    const QString path = FOptions.args.first();
    if (!QFile::exists(path)) {
        Fail(QStringLiteral("%1: no such file").arg(path));
        return EXIT_USAGE;
    }

    // Load and check the whole file before anything reaches the board.
    TIniDocument doc;
    QString error;
    if (!LoadConfigDocument(path, Passphrase(), doc, error)) {
        Fail(error);
        return EXIT_USAGE;
    }
    if (!doc.SectionExists(QLatin1String(ConfigSection))) {
        Fail(QStringLiteral("%1 holds no section [%2]: not a configuration file, or written under another pass phrase "
                            "(see --passphrase)")
                 .arg(path, QLatin1String(ConfigSection)));
        return EXIT_USAGE;
    }
    // An encrypted file is always written whole; one that lacks keys was cut short or damaged, and
    // writing it would give the board empty entries in place of the lost ones.
    if (IsEncryptedFile(path)) {
        QStringList missing;
        for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
            for (int f = 0; f < REF_COUNT; ++f)
                if (!doc.Value(QLatin1String(ConfigSection), ConfigKey(n, TReadEntryField(f))))
                    missing << ConfigKey(n, TReadEntryField(f));
        if (!missing.isEmpty()) {
            Fail(QStringLiteral("%1 is damaged or cut short: %2 of its %3 keys are missing (from %4 on); nothing "
                                "was sent")
                     .arg(path)
                     .arg(missing.size())
                     .arg(READ_ENTRY_COUNT * REF_COUNT)
                     .arg(missing.first()));
            return EXIT_USAGE;
        }
    }
    TReadEntries entries;
    ApplyConfig(entries, [&doc](const QString& key) { return doc.Value(QLatin1String(ConfigSection), key); });
    std::array<TReadEntryValues, READ_ENTRY_COUNT> values;
    bool inRange = true;
    for (int n = 1; n <= READ_ENTRY_COUNT; ++n) {
        SelectFirstItems(entries[size_t(n - 1)]);
        values[size_t(n - 1)] = EntryValues(entries[size_t(n - 1)]);
        for (const TRangeFault& f : CheckRanges(n, values[size_t(n - 1)])) {
            Fail(QStringLiteral("%1: read entry %2, %3 %4 is out of range (0 to %5); nothing was sent")
                     .arg(path)
                     .arg(f.entry)
                     .arg(QString::fromLatin1(FieldLabel(f.field)).remove(QLatin1Char(':')))
                     .arg(f.value)
                     .arg(f.maximum));
            inRange = false;
        }
    }
    if (!inRange)
        return EXIT_USAGE;

    if (!OpenLink())
        return EXIT_COMM;
    if (const int code = Handshake(); code != EXIT_SUCCESS_CODE)
        return code;

    QStringList refused;
    for (int n = 1; n <= READ_ENTRY_COUNT; ++n) {
        FLink->SendCommand(FormatWriteLine(n, values[size_t(n - 1)]));
        if (!FLink->WaitForReceive(WriteReplyPrefix(n), kEntryReplyTimeoutMs))
            return EXIT_COMM;
        const QVector<TReadEntryField> differing =
            DifferingFields(values[size_t(n - 1)], SplitReply(FLink->GetReceiveString()).values);
        for (TReadEntryField f : differing)
            refused << QStringLiteral("read entry %1: %2").arg(n).arg(FieldName(f));
    }
    if (!refused.isEmpty()) {
        Fail(QStringLiteral("the board did not take every value (%1); check the values and write again")
                 .arg(refused.join(QStringLiteral(", "))));
        return EXIT_COMM;
    }
    FOut << "Write settings successful" << Qt::endl;
    return EXIT_SUCCESS_CODE;
}

int TZorCfg::CmdEncrypt()
{
    if (FOptions.args.size() != 2)
        return Usage(QStringLiteral("encrypt needs IN and OUT"));
    const QString in = FOptions.args.at(0);
    if (!QFile::exists(in)) {
        Fail(QStringLiteral("%1: no such file").arg(in));
        return EXIT_USAGE;
    }
    QString error;
    if (!EncryptConfigFile(in, FOptions.args.at(1), Passphrase(), error)) {
        Fail(error);
        return EXIT_USAGE;
    }
    return EXIT_SUCCESS_CODE;
}

int TZorCfg::CmdDecrypt()
{
    if (FOptions.args.size() != 1)
        return Usage(QStringLiteral("decrypt needs one configuration file"));
    const QString in = FOptions.args.first();
    if (!QFile::exists(in)) {
        Fail(QStringLiteral("%1: no such file").arg(in));
        return EXIT_USAGE;
    }
    QStringList lines;
    QString error;
    if (!ReadConfigLines(in, Passphrase(), lines, error)) {
        Fail(error);
        return EXIT_USAGE;
    }
    for (const QString& line : lines)
        FOut << line << Qt::endl;
    return EXIT_SUCCESS_CODE;
}

namespace {

bool StderrIsTerminal()
{
#ifdef Q_OS_UNIX
    return isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

// The firmware image named by the arguments: a file, or the built-in image with --builtin.
struct TImageChoice
{
    bool builtin = false;
    QString name; // resource name or file path
    QString shown; // for messages
};

} // namespace

static bool TakeImageArgument(QStringList& args, TImageChoice& choice)
{
    const int b = args.indexOf(QStringLiteral("--builtin"));
    if (b >= 0) {
        args.removeAt(b);
        choice.builtin = true;
        choice.name = QStringLiteral("FIRMWARE_ZOR100");
        choice.shown = BuiltInFirmwareName(1);
        return true;
    }
    for (int i = 0; i < args.size(); ++i) {
        if (!args.at(i).startsWith(QLatin1String("--"))) {
            choice.name = args.takeAt(i);
            choice.shown = choice.name;
            return true;
        }
    }
    return false;
}

int TZorCfg::CmdHexInfo()
{
    QStringList args = FOptions.args;
    TImageChoice choice;
    if (!TakeImageArgument(args, choice))
        return Usage(QStringLiteral("hexinfo needs FILE or --builtin"));
    const bool dump = args.removeAll(QStringLiteral("--dump")) > 0;
    if (!args.isEmpty())
        return Usage(QStringLiteral("hexinfo: unexpected argument \"%1\"").arg(args.first()));

    QStringList image;
    QString error;
    const TLoadResult loaded = LoadFirmwareImage(choice.builtin, choice.name, image, [] { return true; }, &error);
    if (loaded == TLoadResult::ReadError) {
        Fail(error);
        return EXIT_USAGE;
    }
    if (loaded != TLoadResult::Ok) {
        Fail(QStringLiteral("Invalid file format (%1)").arg(choice.shown));
        return EXIT_USAGE;
    }

    int dataRecords = 0;
    int pages = 0;
    std::int64_t pageAddr = -1;
    std::int64_t base = 0;
    QStringList dumpLines;
    std::uint8_t data[HEX_MAX_DATA];
    for (const QString& line : image) {
        THexRecord rec;
        if (!ParseHexRecord(line, base, rec, data) || rec.recordType != HEX_DATA)
            continue;
        ++dataRecords;
        // One program-page frame per page, as the download sends them.
        const std::int64_t offset = rec.address - pageAddr;
        if (pageAddr < 0 || offset >= BootLoader::PageSize || offset < 0) {
            ++pages;
            pageAddr = rec.address & ~std::int64_t(0xFF);
        }
        if (dump)
            dumpLines << QStringLiteral("%1 %2").arg(rec.address, 8, 16, QLatin1Char('0')).toUpper().arg(
                             QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), rec.count).toHex().toUpper()));
    }
    const QString tag = ImageTag(image);
    int first = 0;
    int last = 0;
    const bool haveSectors = ImageSectors(image, first, last);

    FOut << "records: " << image.size() << Qt::endl;
    FOut << "data records: " << dataRecords << Qt::endl;
    FOut << "tag: " << tag << Qt::endl;
    const QString friendly = GetFriendlyVersionString(tag);
    FOut << "version: " << (friendly != tag ? friendly.mid(4) : QString()) << Qt::endl;
    FOut << "sectors: " << (haveSectors ? QStringLiteral("%1-%2").arg(first).arg(last) : QString()) << Qt::endl;
    FOut << "pages: " << pages << Qt::endl;
    for (const QString& l : dumpLines)
        FOut << l << Qt::endl;
    if (!IsCompatibleTag(tag))
        Fail(QStringLiteral("warning: the image's tag \"%1\" does not mark firmware for this board").arg(tag));
    return EXIT_SUCCESS_CODE;
}

int TZorCfg::CmdFlash()
{
    QStringList args = FOptions.args;
    TImageChoice choice;
    if (!TakeImageArgument(args, choice))
        return Usage(QStringLiteral("flash needs FILE or --builtin"));
    QString policy = QStringLiteral("retry");
    int retries = 3;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--on-failure") && i + 1 < args.size()) {
            policy = args.at(++i);
            if (policy != QLatin1String("retry") && policy != QLatin1String("ignore") && policy != QLatin1String("cancel"))
                return Usage(QStringLiteral("--on-failure takes retry, ignore or cancel"));
        } else if (args.at(i) == QLatin1String("--retries") && i + 1 < args.size()) {
            bool ok = false;
            retries = args.at(++i).toInt(&ok);
            if (!ok || retries < 0)
                return Usage(QStringLiteral("--retries needs a number of 0 or more"));
        } else {
            return Usage(QStringLiteral("flash: unexpected argument \"%1\"").arg(args.at(i)));
        }
    }

    QStringList image;
    QString error;
    const TLoadResult loaded = LoadFirmwareImage(choice.builtin, choice.name, image, [] { return false; }, &error);
    if (loaded == TLoadResult::ReadError) {
        Fail(error);
        return EXIT_USAGE;
    }
    if (loaded == TLoadResult::Declined) {
        Fail(QStringLiteral("%1 is not firmware for this board (tag \"%2\"); nothing was sent")
                 .arg(choice.shown, ImageTag(image)));
        return EXIT_USAGE;
    }
    if (loaded != TLoadResult::Ok) {
        Fail(QStringLiteral("Invalid file format (%1)").arg(choice.shown));
        return EXIT_USAGE;
    }

    // The link resolves the port text as the window does; the boot loader opens its own port.
    FLink = std::make_unique<TReaderLink>();
    FLink->SetupPort(FOptions.port, FOptions.baud);
    if (FOptions.port.isEmpty() || !FLink->HasPort()) {
        Fail(QStringLiteral("no usable serial port: give one with --port NAME (see zorcfg ports)"));
        return EXIT_COMM;
    }

    TBootLoader loader;
    loader.SetMainPort(FLink->PortSystemName(), FLink->BaudRate());
    if (FLogFile) {
        QObject::connect(&loader, &TBootLoader::logLine, [this](const QString& text) {
            FLogFile->write((FormatLogLine(text) + QLatin1Char('\n')).toUtf8());
            FLogFile->flush();
        });
    }
    int retriesLeft = retries;
    loader.onCommunicationFailure = [&]() {
        if (policy == QLatin1String("ignore"))
            return TFailureAnswer::Ignore;
        if (policy == QLatin1String("retry") && retriesLeft > 0) {
            --retriesLeft;
            FErr << "communication failure, retrying" << Qt::endl;
            return TFailureAnswer::Retry;
        }
        return TFailureAnswer::Cancel;
    };
    const bool bar = StderrIsTerminal();
    int lastPercent = -1;
    QObject::connect(&loader, &TBootLoader::progress, [&](int position, int maximum) {
        if (maximum <= 0)
            return;
        const int percent = int(qint64(position) * 100 / maximum);
        if (percent == lastPercent || position == 0)
            return;
        lastPercent = percent;
        if (bar) {
            const int width = 40;
            const int filled = percent * width / 100;
            FErr << "\r[" << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char(' ')) << "] "
                 << percent << '%';
            FErr.flush();
        } else {
            FErr << percent << '%' << Qt::endl;
        }
    });

    const TDownloadResult result = loader.Download(image, &error);
    if (result == TDownloadResult::Completed && lastPercent != 100) {
        // The page loop reports lines sent before each one; show the end as well.
        if (bar)
            FErr << "\r[" << QString(40, QLatin1Char('#')) << "] 100%";
        else
            FErr << "100%" << Qt::endl;
        lastPercent = 100;
    }
    if (bar && lastPercent >= 0)
        FErr << Qt::endl;
    if (result == TDownloadResult::PortError) {
        Fail(QStringLiteral("cannot open %1: %2").arg(FOptions.port, error));
        return EXIT_COMM;
    }
    if (result != TDownloadResult::Completed) {
        Fail(QStringLiteral("firmware download failed; check the cable and power, then run the same command again "
                            "(--log FILE shows every frame)"));
        return EXIT_COMM;
    }
    FOut << "Download successfully completed" << Qt::endl;

    // The board runs its new firmware: ask it for its version as a connect would.
    FLink.reset();
    if (!OpenLink())
        return EXIT_COMM;
    QString versionText;
    int zorvn = 0;
    const THandshakeResult hs = FLink->VersionHandshake(&versionText, &zorvn);
    if (hs == THandshakeResult::NoReply)
        return EXIT_COMM;
    FOut << GetFriendlyVersionString(versionText) << Qt::endl;
    if (hs == THandshakeResult::NotZor)
        return EXIT_NOT_ZOR;
    if (hs == THandshakeResult::BelowRecommended)
        return EXIT_BELOW_RECOMMENDED;
    return EXIT_SUCCESS_CODE;
}
