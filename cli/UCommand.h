#pragma once

// zorcfg's commands: each one a unit with its name, synopsis, options and Run, over what they all
// share (TCliContext: the output streams, the global options and the link to the board).

#include "config/UReadEntry.h"
#include "main/UBoardSession.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <vector>

class QFile;
struct TRecordTarget;

enum TExitCode : int
{
    EXIT_SUCCESS_CODE = 0, // success
    EXIT_USAGE = 1,        // bad usage or bad input file
    EXIT_COMM = 2,         // communication failure or time-out
    EXIT_BELOW_RECOMMENDED = 3,
    EXIT_NOT_ZOR = 4,
    EXIT_DIFFERENT = 5, // diff: the board and the file differ
};

// The exit codes and what each means, as the help lists them.
QString ExitStatusText();

// What a command declares about itself, and what its help is generated from.
// An option: its name ("o", "backup"), the name of its value (empty: a switch) and a line for the help.
struct TOptionDecl
{
    QString name;
    QString valueName;
    QString description;
};

// A positional argument as the synopsis shows it ("FILE", "PORT...", "(FILE | --builtin)": an option
// named in it is not repeated in the synopsis) and a line for the help.
struct TArgumentDecl
{
    QString name;
    QString description;
};

struct TCommandDecl
{
    QString name;
    QString summary;
    QList<TOptionDecl> options;
    QList<TArgumentDecl> arguments;
};

// QCommandLineParser over declared options, with -h/--help added. An option's value is the next
// argument as it is (or "--name=value"); "--" makes every argument after it an ordinary one.
class TArgumentParser
{
public:
    enum TMode
    {
        OptionsAnywhere,
        OptionsBeforeArguments, // the first ordinary argument and all after it are ordinary
    };
    explicit TArgumentParser(const QList<TOptionDecl>& options, TMode mode = OptionsAnywhere);

    // False when an option is unknown, lacks its value or has one it does not take: see ErrorText.
    bool Parse(const QStringList& arguments);
    QString ErrorText() const;
    bool HelpRequested() const { return FParser.isSet(FHelp); }

    bool IsSet(const QString& name) const { return FParser.isSet(name); }
    int Count(const QString& name) const { return int(FParser.optionNames().count(name)); }
    QString Value(const QString& name) const { return FParser.value(name); } // the last one given
    QStringList Values(const QString& name) const { return FParser.values(name); }
    QStringList Arguments() const { return FParser.positionalArguments(); }

private:
    QCommandLineParser FParser;
    QCommandLineOption FHelp;
};

// The options of a download's failure policy, shared by flash and provision.
TOptionDecl OnFailureOption();
TOptionDecl RetriesOption();

// "--name VALUE" or "-o VALUE", as the help shows an option.
QString OptionSynopsis(const TOptionDecl& option);
// Text in two columns: an indent, the left part padded (a longer one puts its right part on a line of
// its own, under the column's end).
QString HelpColumns(const QList<QPair<QString, QString>>& rows, int width);

// The options before the command.
struct TGlobalOptions
{
    QString port;
    int baud = 0;
    QString passphrase;
    bool havePassphrase = false;
    QString logFile;
    int backupCount = 0; // backups to keep; 0: none before a write
};

class TCliContext
{
public:
    TCliContext(QTextStream& out, QTextStream& err);
    ~TCliContext();

    QTextStream& Out() { return FOut; }
    QTextStream& Err() { return FErr; }
    TGlobalOptions& Options() { return FOptions; }

    // "zorcfg: " and the message on stderr; with JSON messages, a line {"time", "error"} instead.
    void Fail(const QString& message);
    // A line of information on stderr; with JSON messages, a line {"time", "note"} instead.
    void Note(const QString& text);
    // Every message on stderr from now on as a JSON object of its own line, for a dashboard that reads
    // stderr as JSON (provision --progress json).
    void SetJsonMessages(bool on) { FJsonMessages = on; }
    // Fail with a pointer to the help (the running command's, once there is one); returns EXIT_USAGE.
    int Usage(const QString& message);
    void SetCommand(const QString& name) { FCommand = name; }

    // Opens the --log file when one was given; reports on stderr and returns false on failure.
    bool OpenLog();
    // Appends a time-stamped line to the --log file, when there is one.
    void Log(const QString& text);

    // The pass phrase of configuration files: --passphrase, else the window's setting.
    QString Passphrase() const;
    // False, with the reason on stderr, when there is no file at path.
    bool InputFileExists(const QString& path);

    // Opens the board session on the chosen port; reports on stderr and returns false on failure.
    bool OpenLink();
    TReaderLink& Link() { return FSession->Link(); }
    // Closes the board session's port, when one is open.
    void CloseLink();
    bool LinkOpen() const;
    // Opens the link and runs the version handshake before reading or writing entries: EXIT_SUCCESS_CODE,
    // or the exit code to end with (its reason already on stderr). handshake, when given, receives the
    // board's answer.
    int Connect(THandshake* handshake = nullptr);
    // Opens the link and runs the handshake as a connect does; prints the board's version unless it did
    // not answer. NoReply also when the link did not open.
    THandshake ShowVersion();
    static int HandshakeExitCode(THandshakeResult result);

private:
    QTextStream& FOut;
    QTextStream& FErr;
    TGlobalOptions FOptions;
    QString FCommand;
    bool FJsonMessages = false;
    std::unique_ptr<QFile> FLogFile;
    std::unique_ptr<TBoardSession> FSession;
};

class TCommand
{
public:
    explicit TCommand(TCommandDecl decl) : FDecl(std::move(decl)) {}
    virtual ~TCommand() = default;

    const QString& Name() const { return FDecl.name; }
    const QString& Summary() const { return FDecl.summary; }
    const QList<TOptionDecl>& Options() const { return FDecl.options; }
    // The command, its arguments and its options, as the help shows them.
    QString Synopsis() const;
    // The text of "zorcfg COMMAND --help".
    QString HelpText() const;
    virtual int Run(TCliContext& cli, const TArgumentParser& args) = 0;

private:
    TCommandDecl FDecl;
};

// A command that works on the board at the main port (info, read, diff, write, send). Run is the same
// for each: Prepare checks the arguments and loads what the command needs (whatever can be refused is
// refused before the port opens), then the port opens and the board is met once as Meet says, OnBoard
// does the command's work, and the port closes when it returns.
class TBoardCommand : public TCommand
{
public:
    using TCommand::TCommand;
    int Run(TCliContext& cli, const TArgumentParser& args) final;

    enum class TMeet
    {
        Connect,     // the handshake as TCliContext::Connect runs it: a board that is no ZOR board, below
                     // the recommended version or silent ends the command with its exit code
        ShowVersion, // the handshake, the board's version on stdout; OnBoard judges the answer
        PortOnly,    // no handshake: the command's own line is the first the board gets
    };

protected:
    virtual TMeet Meet() const { return TMeet::Connect; }
    // EXIT_SUCCESS_CODE to go on to the board, else the exit code to end with (its reason on stderr).
    virtual int Prepare(TCliContext& cli, const TArgumentParser& args) = 0;
    // The command's work; handshake is the board's answer (empty with PortOnly).
    virtual int OnBoard(TCliContext& cli, const TArgumentParser& args, const THandshake& handshake) = 0;
};

// The commands, in the order of the help text.
std::vector<std::unique_ptr<TCommand>> AllCommands();

// One unit each.
std::unique_ptr<TCommand> NewPortsCommand();
std::unique_ptr<TCommand> NewInfoCommand();
std::unique_ptr<TCommand> NewReadCommand();
std::unique_ptr<TCommand> NewDiffCommand();
std::unique_ptr<TCommand> NewWriteCommand();
std::unique_ptr<TCommand> NewSendCommand();
std::unique_ptr<TCommand> NewFlashCommand();
std::unique_ptr<TCommand> NewProvisionCommand();
std::unique_ptr<TCommand> NewEncryptCommand();
std::unique_ptr<TCommand> NewDecryptCommand();
std::unique_ptr<TCommand> NewHexInfoCommand();
std::unique_ptr<TCommand> NewRecordsCommand();

// A value from a board, a file, a database or the user as a terminal shows it: control and format
// characters escaped, quoted when empty or holding blanks, quotes or backslashes.
QString ShownValue(const QString& text);

// The options that choose the record of provisioned boards, shared by provision and records.
// withOff: --no-record among them.
QList<TOptionDecl> RecordOptions(bool withOff = true);
// The record those options choose: --no-record (off), --record URL, else the settings file's
// [Provision] RecordDatabase, else the SQLite file in the user's data folder (off, without a word, in
// a build without the record). False, with the reason on stderr, when the choice cannot be used.
bool ChooseRecord(TCliContext& cli, const TArgumentParser& args, TRecordTarget& target, bool withOff = true);
// A value of the settings file's [Provision] section, empty when it has none.
QString ProvisionSetting(const char* key);

// The local time now, ISO 8601 with milliseconds and the offset from UTC.
QString NowIso();
// A message as a dashboard reads it: one line of compact JSON, {"time": NowIso(), kind: text}.
QByteArray JsonMessage(const QString& kind, const QString& text);

// True when stderr is a terminal, where progress is redrawn in place.
bool StderrIsTerminal();

// The read entries of a configuration file (plain or encrypted), as write sends them and diff compares
// them: the file must exist, open under the pass phrase and hold the section; an encrypted one must hold
// every key. False, with the reason on stderr, when it cannot be used.
bool LoadEntriesFile(TCliContext& cli, const QString& path, TReadEntries& entries);

// The firmware image flash and hexinfo work on: a file, or the built-in image with --builtin.
struct TImageChoice
{
    bool builtin = false;
    QString name;  // resource name or file path
    QString shown; // for messages
};
// The built-in image, as --builtin chooses it.
TImageChoice BuiltInImageChoice();
// Takes the image from args: --builtin, else the first argument that does not begin with "--".
// The arguments left over land in rest (a second --builtin among them). False when there is none.
bool TakeImageArgument(const TArgumentParser& args, TImageChoice& choice, QStringList& rest);
// Loads and checks the chosen image; an image without the board's tag is taken only when
// acceptIncompatible, one the boot loader cannot take (ImageRefusal) only when not forDownload. False,
// with the reason on stderr, when it cannot be used.
bool LoadImage(TCliContext& cli, const TImageChoice& choice, bool acceptIncompatible, QStringList& image,
               bool forDownload = true);
