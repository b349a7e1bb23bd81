// zor-sim: a simulated ZOR board on a pseudo-terminal. The first line of its output is the device
// to open; it serves until SIGINT or SIGTERM. SIGUSR1 takes the board off its fixture, SIGUSR2 puts a
// fresh one there.

#include "sim/USimFaultPlan.h"
#include "sim/USimOptions.h"
#include "sim/USimPtyServer.h"
#include "sim/USimTruth.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <memory>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
// The longest a frame waits for its place in the truth file, as the timer started with it is not
// restarted by later frames.
constexpr auto KTruthFrameDelay = 50ms;

// Carries signals from the handler into the event loop: OnSignal() writes to [1], the notifier in
// main() reads from [0]. It must be filled before the handlers are installed.
int gSignalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls, stdio and memory allocation are not allowed; write() is.
// So the handler passes on only the signal number as one byte, and the real work is done later in
// the event loop.
void OnSignal(int signal)
{
    const char byte = char(signal);
    (void)!::write(gSignalPipe[1], &byte, 1);
}

// Makes one line of plain ASCII of any bytes, so a trace entry cannot break the line or send
// control codes to the terminal. The bytes 51 02 0D come out as Q<02>\r. The hexadecimal digits
// are padded to two, which keeps neighbouring bytes apart.
QString Printable(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto b = quint8(c);
        if (b == '\r')
            text += QStringLiteral("\\r");
        else if (b == '\n')
            text += QStringLiteral("\\n");
        else if (b >= 0x20 && b < 0x7F)
            text += QChar(b);
        else
            text += QStringLiteral("<%1>").arg(b, 2, 16, QChar('0')).toUpper();
    }
    return text;
}

// Key material stays out of the trace: the custom host key of SKA and the keys of ChangeKeyEntry.
QByteArray MaskKeys(QByteArray line)
{
    if (line.startsWith("SKA00") && line.size() >= 7 + 32)
        line.replace(7, 32, QByteArray(32, '*'));
    else if (line.startsWith("SAM80C1") && line.size() >= 13 + 96)
        line.replace(13, 96, QByteArray(96, '*'));
    return line;
}

QString KindName(TSimEventKind kind)
{
    // Without a default case the compiler can warn when a new event kind is added and not named
    // here; the return after the switch serves values outside the enumeration.
    switch (kind) {
    case TSimEventKind::Command:
        return QStringLiteral("command");
    case TSimEventKind::Unknown:
        return QStringLiteral("unknown");
    case TSimEventKind::Reply:
        return QStringLiteral("reply");
    case TSimEventKind::Frame:
        return QStringLiteral("frame");
    case TSimEventKind::Ack:
        return QStringLiteral("ack");
    case TSimEventKind::Garbled:
        return QStringLiteral("garbled");
    case TSimEventKind::Junk:
        return QStringLiteral("junk");
    case TSimEventKind::Stray:
        return QStringLiteral("stray");
    case TSimEventKind::Fault:
        return QStringLiteral("fault");
    case TSimEventKind::Mode:
        return QStringLiteral("mode");
    case TSimEventKind::Flash:
        return QStringLiteral("flash");
    }
    return QString();
}

// Ends the process with status 2, so the option code can call it in the middle of an expression or
// loop without a way back. std::exit() does not unwind main(), so the objects living there are not
// destroyed.
[[noreturn]] void Fail(const QString& message)
{
    std::fprintf(stderr, "zor-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// The result is zero or more: signs below zero, stray characters and values too large for an int
// all end the program. That leaves -1 free for main() to mean that an option was not given.
int ToInt(const QString& text, const QString& what, int base = 10)
{
    bool ok = false;
    const int value = text.toInt(&ok, base);
    if (!ok || value < 0)
        Fail(QStringLiteral("%1: not a number: %2").arg(what, text));
    return value;
}

// CMD[:once]
TSimLineFault LineFault(TSimLineFault::EKind kind, const QString& faultText)
{
    // Works from the end: a last part "once" is taken off first, then the number of parts left is
    // checked against the kind. For --late, "QVE:500:once" becomes QVE and 500 with always set to
    // false, so the prefix is QVE and the delay 500 ms.
    QStringList parts = faultText.split(':');
    TSimLineFault f;
    f.kind = kind;
    // Needs more than one part, so a text that is just "once" is taken as a command prefix.
    if (parts.size() > 1 && parts.last() == QLatin1String("once")) {
        f.always = false;
        parts.removeLast();
    }
    if (kind == TSimLineFault::Late) {
        if (parts.size() != 2)
            Fail(QStringLiteral("--late wants CMD:MS, got %1").arg(faultText));
        f.delayMs = ToInt(parts[1], QStringLiteral("--late"));
    } else if (kind == TSimLineFault::Garble) {
        // The position in this list is cast to EGarble below, so the order here must follow that
        // enumeration.
        static const QStringList shapes{QStringLiteral("short"), QStringLiteral("nonhex"), QStringLiteral("markup"),
                                        QStringLiteral("entry")};
        if (parts.size() != 2 || !shapes.contains(parts[1]))
            Fail(QStringLiteral("--garble wants CMD:short|nonhex|markup|entry, got %1").arg(faultText));
        f.garble = TSimLineFault::EGarble(shapes.indexOf(parts[1]));
    } else if (parts.size() != 1) {
        Fail(QStringLiteral("bad fault %1").arg(faultText));
    }
    f.prefix = parts[0].toLatin1();
    return f;
}

// CODE[:INDEX][:missing|wrong|hangup|lost][:once|always], CODE in hex (E4) or "any".
TSimFrameFault FrameFault(const QString& faultText)
{
    // Only the first part has a fixed place; the parts after it may come in any order.
    // "E4:3:missing:once" gives code 0xE4, index 3, kind MissingAck and always false. Where two
    // parts set the same thing, the later one wins.
    const QStringList parts = faultText.split(':');
    TSimFrameFault f;
    f.code = parts[0].compare(QLatin1String("any"), Qt::CaseInsensitive) == 0
                 ? 0
                 : ToInt(parts[0], QStringLiteral("--ack-fault code"), 16);
    // Code 0 stands for any frame and skips the check. Otherwise only even codes pass: E4 is
    // accepted, E3 and EC are refused.
    if (f.code != 0 && (f.code < 0xE0 || f.code > 0xEA || f.code % 2 != 0))
        Fail(QStringLiteral("--ack-fault: %1 is no frame code (E0, E2, ... EA)").arg(parts[0]));
    // A part that is none of the known words is read as the frame index, so a misspelt kind such
    // as "mising" ends with a complaint about the index.
    for (int i = 1; i < parts.size(); ++i) {
        const QString& p = parts[i];
        if (p == QLatin1String("missing"))
            f.kind = TSimFrameFault::MissingAck;
        else if (p == QLatin1String("wrong"))
            f.kind = TSimFrameFault::WrongAck;
        else if (p == QLatin1String("hangup"))
            f.kind = TSimFrameFault::HangUp;
        else if (p == QLatin1String("lost"))
            f.kind = TSimFrameFault::LostAck;
        else if (p == QLatin1String("once"))
            f.always = false;
        else if (p == QLatin1String("always"))
            f.always = true;
        else
            f.index = ToInt(p, QStringLiteral("--ack-fault index"));
    }
    // Checked after the loop because the index may stand in any part after the code.
    if (f.index < 1)
        Fail(QStringLiteral("--ack-fault: frames count from 1"));
    return f;
}

} // namespace

// Goes through fixed stages: read the options, set up the board, attach the event sink, fault plan
// and truth file, install the signal handlers, open the device, print its path, then serve. The
// path comes last on purpose: whoever waits for that line may talk to the board or send signals at
// once, and everything must be in place by then.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zor-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated ZOR board on a pseudo-terminal. The first line printed is the device to open;\n"
                       "it serves until interrupted (SIGINT or SIGTERM).\n"
                       "SIGUSR1 removes the board (nothing answers), SIGUSR2 replaces it with a fresh one as\n"
                       "configured here (a present board goes away until its next line went unanswered).\n"
                       // Here, not in the option's column: the help wraps that narrower than the example.
                       "Example: zor-sim --entry 1=0101F51234010A00020202001001 (read entry 1 enabled, AES128,\n"
                       "AID F51234, card key 1, SAM key 10 version 0, CMAC_AID, enciphered, file 2, offset 0,\n"
                       "length 16, Wiegand with bit length)."));
    parser.addHelpOption();
    // The options only declare names and help here. Their values stay text until after process(),
    // where ToInt(), LineFault(), FrameFault() and the other parsers turn them into numbers and
    // faults or end the program.
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Also make PATH a symbolic link to the device."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption versionText(QStringLiteral("version-text"),
                                         QStringLiteral("Version text answered to QVE (default ZOR129)."),
                                         QStringLiteral("TEXT"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Line speed of the board's firmware (default 9600)."),
                                  QStringLiteral("N"));
    const QCommandLineOption wireTime(QStringLiteral("wire-time"),
                                      QStringLiteral("Delay each answer by the time request and answer take on the "
                                                     "wire (10 bits a byte)."));
    const QCommandLineOption latency(QStringLiteral("latency"), QStringLiteral("Turnaround latency of every answer."),
                                     QStringLiteral("MS"));
    const QCommandLineOption noAnswer(QStringLiteral("no-answer"),
                                      QStringLiteral("Do not answer commands beginning CMD (repeatable; CMD:once "
                                                     "for the first one only)."),
                                      QStringLiteral("CMD[:once]"));
    const QCommandLineOption late(QStringLiteral("late"),
                                  QStringLiteral("Answer commands beginning CMD MS later (repeatable)."),
                                  QStringLiteral("CMD:MS[:once]"));
    const QCommandLineOption lowerCase(QStringLiteral("lower-case"),
                                       QStringLiteral("Echo the answer's three letters in lower case for commands "
                                                      "beginning CMD (repeatable)."),
                                       QStringLiteral("CMD[:once]"));
    const QCommandLineOption garble(QStringLiteral("garble"),
                                    QStringLiteral("Answer commands beginning CMD in another form than the documented "
                                                   "one: last character lost (short), a digit made G (nonhex), "
                                                   "wrapped in <b></b> (markup), or QRE/SRE naming the next entry "
                                                   "(entry). Repeatable."),
                                    QStringLiteral("CMD:SHAPE[:once]"));
    const QCommandLineOption foreign(QStringLiteral("foreign"),
                                     QStringLiteral("Be a device that is no ZOR board: send every line back as it "
                                                    "came."));
    const QCommandLineOption wrongSre(QStringLiteral("wrong-sre"),
                                      QStringLiteral("Do not take the data format of a written read entry: the SRE "
                                                     "answer differs from the request."));
    const QCommandLineOption stray(QStringLiteral("stray"),
                                   QStringLiteral("Send LINE once, unasked, just before the next answer (repeatable)."),
                                   QStringLiteral("LINE"));
    // Only this option starts the periodic sending; --stray-period alone is checked as a number
    // but sends nothing.
    const QCommandLineOption strayPeriodic(QStringLiteral("stray-periodic"),
                                           QStringLiteral("Send LINE unasked every --stray-period ms."),
                                           QStringLiteral("LINE"));
    const QCommandLineOption strayPeriod(QStringLiteral("stray-period"),
                                         QStringLiteral("Period of --stray-periodic (default 1000)."),
                                         QStringLiteral("MS"));
    const QCommandLineOption ackFault(QStringLiteral("ack-fault"),
                                      QStringLiteral("Boot loader: leave out (missing, the default), change (wrong) "
                                                     "the acknowledgement of, or hang up at frame INDEX (default 1) "
                                                     "of code CODE (E0..EA or any), none of which carries the frame "
                                                     "out; or carry it out and lose its acknowledgement (lost: E8 "
                                                     "then leaves the board at the new speed). Once (default) or "
                                                     "always from then on. Repeatable. Example: E4:3:missing:once, "
                                                     "E8:lost"),
                                      QStringLiteral("CODE[:INDEX][:KIND][:once|always]"));
    const QCommandLineOption hangUpOn(QStringLiteral("hang-up-on"),
                                      QStringLiteral("Hang up when a command beginning CMD arrives."),
                                      QStringLiteral("CMD"));
    const QCommandLineOption hangUpAfter(QStringLiteral("hang-up-after"), QStringLiteral("Hang up MS after the start."),
                                         QStringLiteral("MS"));
    const QCommandLineOption reopen(QStringLiteral("reopen"),
                                    QStringLiteral("After a hang-up open a new device and print its path (else "
                                                   "zor-sim ends)."));
    const QCommandLineOption entry(QStringLiteral("entry"),
                                   QStringLiteral("Preset read entry N (1..3) with its 28 hexadecimal digits, as "
                                                  "SRE and QRE lines carry them (repeatable; default all zeros; "
                                                  "see the example above)."),
                                   QStringLiteral("N=VALUES"));
    const QCommandLineOption hostAuth(QStringLiteral("host-auth"),
                                      QStringLiteral("Initial host-authentication flags (hex, 0..3)."),
                                      QStringLiteral("FLAGS"));
    const QCommandLineOption samStatus(QStringLiteral("sam-status"),
                                       QStringLiteral("Pin the SAM status code QST reports (hex, e.g. 00 or F0)."),
                                       QStringLiteral("CODE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Print every event (commands, answers, frames...) to stderr."));
    const QCommandLineOption truth(QStringLiteral("truth"),
                                   QStringLiteral("Keep FILE (JSON, replaced atomically after every change) with what "
                                                  "the board holds and has seen: version, read entries, flags, SAM "
                                                  "key entries, the flash's SHA-256, pages and sectors, the lines "
                                                  "and frames received, the keys it was given."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption image(QStringLiteral("image"),
                                   QStringLiteral("With --truth: also say whether the flash holds this Intel HEX "
                                                  "image (repeatable)."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption faults(QStringLiteral("faults"),
                                    QStringLiteral("Draw a fault for each exchange (line or boot-loader frame) from "
                                                   "SEED with probability RATE (default 0.05); the same seed replays "
                                                   "the same schedule. Each fault is logged (--fault-log)."),
                                    QStringLiteral("SEED[,RATE]"));
    const QCommandLineOption faultLog(QStringLiteral("fault-log"),
                                      QStringLiteral("Append the fault schedule to FILE (default: stderr)."),
                                      QStringLiteral("FILE"));
    parser.addOptions({link,     versionText, baud,          wireTime,    latency,  noAnswer, late,        lowerCase,
                       wrongSre, stray,       strayPeriodic, strayPeriod, ackFault, hangUpOn, hangUpAfter, reopen,
                       entry,    hostAuth,    samStatus,     verbose,     garble,   foreign,  truth,       image,
                       faults,   faultLog});
    // Handles --help and unknown options itself and ends the program for them, so the code below
    // sees only declared options.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first()));

    // The server holds the board, and the options below set up that board in place, before the
    // device exists.
    TSimPtyServer server;
    TSimBoard& board = server.Board();
    if (parser.isSet(versionText))
        board.SetVersionText(parser.value(versionText));
    // The setters are called only for options that were given, which leaves the board's own
    // defaults in force for the others.
    if (parser.isSet(baud)) {
        const int b = ToInt(parser.value(baud), QStringLiteral("--baud"));
        if (b < 300)
            Fail(QStringLiteral("--baud: %1 is too low").arg(b));
        board.SetLineBaud(b);
    }
    board.SetWireTime(parser.isSet(wireTime));
    if (parser.isSet(latency))
        board.SetLatencyMs(ToInt(parser.value(latency), QStringLiteral("--latency")));
    // values() returns one text for each time the option was given and an empty list when it was
    // not, so the repeatable options need no isSet() test.
    for (const QString& v : parser.values(noAnswer))
        board.AddLineFault(LineFault(TSimLineFault::NoAnswer, v));
    for (const QString& v : parser.values(late))
        board.AddLineFault(LineFault(TSimLineFault::Late, v));
    for (const QString& v : parser.values(lowerCase))
        board.AddLineFault(LineFault(TSimLineFault::LowerCase, v));
    for (const QString& v : parser.values(garble))
        board.AddLineFault(LineFault(TSimLineFault::Garble, v));
    board.SetForeign(parser.isSet(foreign));
    // The option has no value; the fault is tied to the SRE command here and, lacking ":once",
    // gets the same duration as any other line fault given without it.
    if (parser.isSet(wrongSre))
        board.AddLineFault(LineFault(TSimLineFault::WrongSre, QStringLiteral("SRE")));
    for (const QString& v : parser.values(stray))
        board.QueueStrayLine(v.toLatin1());
    for (const QString& v : parser.values(ackFault))
        board.AddFrameFault(FrameFault(v));
    // The suffix limits the fault to the first matching command, so with --reopen the board does
    // not hang up again each time that command is repeated on the new device. "QVE" becomes
    // "QVE:once", which LineFault() splits into the prefix QVE and always false.
    for (const QString& v : parser.values(hangUpOn))
        board.AddLineFault(LineFault(TSimLineFault::HangUp, v + QStringLiteral(":once")));
    for (const QString& v : parser.values(entry)) {
        int n = 0;
        QByteArray bytes;
        QString why;
        // On success n and bytes hold the entry number and its decoded values; on failure only the
        // reason is used, as Fail() does not return.
        if (!ParseEntryPreset(v, n, bytes, &why))
            Fail(QStringLiteral("--entry: %1").arg(why));
        board.SetEntry(n, bytes);
    }
    if (parser.isSet(hostAuth))
        board.SetHostAuthFlags(ToInt(parser.value(hostAuth), QStringLiteral("--host-auth"), 16));
    if (parser.isSet(samStatus))
        board.SetSamStatusOverride(ToInt(parser.value(samStatus), QStringLiteral("--sam-status"), 16));
    // Images are loaded before the device is opened, so an unreadable one ends the program before
    // a path is printed.
    TSimTruth truthKeeper;
    for (const QString& v : parser.values(image)) {
        QString why;
        if (!truthKeeper.AddImage(v, &why))
            Fail(QStringLiteral("--image: %1").arg(why));
    }
    const bool isVerbose = parser.isSet(verbose);
    const bool keepTruth = parser.isSet(truth);
    // One sink serves both the truth and the trace, and none is set when neither is wanted.
    if (isVerbose || keepTruth) {
        board.SetEventSink([isVerbose, keepTruth, &truthKeeper](const TSimEvent& e) {
            if (keepTruth)
                truthKeeper.OnEvent(e);
            if (!isVerbose)
                return;
            QString line = KindName(e.kind);
            if (!e.note.isEmpty())
                line += QStringLiteral(" (%1)").arg(e.note);
            if (e.baud > 0)
                line += QStringLiteral(" at %1").arg(e.baud);
            // Each event is cut to 120 bytes before it is made printable, so the printed text can
            // be longer: a byte such as 02 takes four characters.
            std::fprintf(stderr, "%s: %s\n", qPrintable(line), qPrintable(Printable(MaskKeys(e.bytes).left(120))));
        });
    }
    // The server gets a plain pointer to the plan and the plan's log refers to faultLogFile, so
    // both must stay alive for as long as the event loop runs.
    std::unique_ptr<TSimFaultPlan> plan;
    QFile faultLogFile;
    if (parser.isSet(faults)) {
        quint64 seed = 0;
        double rate = 0;
        QString why;
        if (!TSimFaultPlan::Parse(parser.value(faults), seed, rate, &why))
            Fail(QStringLiteral("--faults: %1").arg(why));
        plan = std::make_unique<TSimFaultPlan>(seed, rate);
        // Without --reopen a hang-up ends the program, so the plan may draw one only when a new
        // device would follow.
        plan->SetHangUpAllowed(parser.isSet(reopen));
        if (parser.isSet(faultLog)) {
            faultLogFile.setFileName(parser.value(faultLog));
            if (!faultLogFile.open(QIODevice::Append | QIODevice::Text))
                Fail(QStringLiteral("--fault-log: cannot open %1").arg(parser.value(faultLog)));
        }
        // The file is open only when --fault-log was given, so isOpen() chooses between it and
        // stderr. Flushing after each line keeps the schedule complete up to the last fault even
        // if the process is killed.
        plan->SetLog([&faultLogFile](const QString& line) {
            const QByteArray text = "zor-sim: fault: " + line.toLocal8Bit() + '\n';
            if (faultLogFile.isOpen()) {
                faultLogFile.write(text);
                faultLogFile.flush();
            } else {
                std::fputs(text.constData(), stderr);
            }
        });
        // Printed so that a failing run can be repeated with the same schedule, from the same seed
        // and rate.
        std::fprintf(stderr, "zor-sim: faults from seed %llu at rate %g\n", static_cast<unsigned long long>(seed), rate);
        server.SetFaultPlan(plan.get());
    }
    // The truth is written before the answer to a line goes out, so whatever the tool heard the file
    // holds already. In the boot loader, frames come by the hundred: the file follows within
    // KTruthFrameDelay instead of holding up every acknowledgement.
    QTimer truthTimer;
    // Single shot: each start leads to one write, and the next frame after it starts the timer
    // again.
    truthTimer.setSingleShot(true);
    if (keepTruth) {
        const QString truthPath = parser.value(truth);
        const auto writeTruth = [&server, &truthKeeper, truthPath] {
            // Passed on before every write, so that after a swap the pages and sectors of the
            // former board are gone before the document is built.
            truthKeeper.SetBoardSerial(server.BoardSerial());
            QString why;
            // A failed write is only reported and serving goes on; the first write further down is
            // stricter and ends the program.
            if (!truthKeeper.Write(truthPath, server.Board(), server.BoardPresent(), &why))
                std::fprintf(stderr, "zor-sim: %s\n", qPrintable(why));
        };
        QObject::connect(&truthTimer, &QTimer::timeout, &app, writeTruth);
        // Chooses between two ways of writing. In line mode the file is written inside the hook,
        // before it returns; in the boot loader the hook only makes sure a write is due. With the
        // board off its fixture it writes at once, whatever the mode.
        server.SetChangeHook([&server, &truthTimer, writeTruth] {
            if (server.BoardPresent() && server.Board().Mode() == TSimBoard::EMode::BootLoader) {
                // A running timer is left alone. Restarting it at each frame would put the write
                // off for as long as frames arrive less than 50 ms apart; this way frames at 0, 10
                // and 40 ms share the write at about 50 ms.
                if (!truthTimer.isActive())
                    truthTimer.start(KTruthFrameDelay);
                return;
            }
            // The write that follows covers all that a waiting one would have, so the timer is
            // stopped to spare a second, equal write.
            truthTimer.stop();
            writeTruth();
        });
    }
    server.SetReopenAfterHangUp(parser.isSet(reopen));
    // Both times are converted before the device is opened, so a bad number ends the program
    // before a path is printed. A period of 0 is raised to 1 ms.
    const int strayPeriodMs = std::max(
        1, parser.isSet(strayPeriod) ? ToInt(parser.value(strayPeriod), QStringLiteral("--stray-period")) : 1000);
    // -1 means no timed hang-up. 0 is a valid value and hangs up as soon as the event loop runs.
    const int hangUpAfterMs =
        parser.isSet(hangUpAfter) ? ToInt(parser.value(hangUpAfter), QStringLiteral("--hang-up-after")) : -1;

    // Handlers first: once the path is printed, a signal must end the board cleanly.
#if defined(Q_OS_UNIX)
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        Fail(QStringLiteral("socketpair failed"));
    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&server] {
        char byte = 0;
        // Takes one byte for each activation. The notifier fires again while bytes remain, so
        // SIGUSR1 followed closely by SIGINT is handled as two steps in that order.
        if (::read(gSignalPipe[0], &byte, 1) != 1)
            return;
        if (byte == SIGUSR1) {
            server.RemoveBoard();
            std::fprintf(stderr, "zor-sim: board removed\n");
        } else if (byte == SIGUSR2) {
            // Read before ReplaceBoard(), which may change it: the message depends on whether a
            // board was there when the signal came.
            const bool wasPresent = server.BoardPresent();
            server.ReplaceBoard();
            std::fprintf(stderr, wasPresent ? "zor-sim: board replaced at the next line\n"
                                            : "zor-sim: board replaced\n");
        } else {
            // Reached by SIGINT and SIGTERM, the other two signals installed below. It makes
            // app.exec() return, so main() ends normally and its objects are destroyed.
            QCoreApplication::quit();
        }
    });
    // The empty braces set every field to zero, so fields not assigned below hold no leftover
    // values.
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a signal interrupts go on, where they support it, instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGUSR1, &action, nullptr);
    ::sigaction(SIGUSR2, &action, nullptr);
#endif

    // Comes after all options have been applied, so the board put on the fixture by SIGUSR2 starts
    // with the settings given on the command line, not with the defaults.
    server.SetFreshBoard(board);
    QString error;
    if (!server.Open(&error))
        Fail(error);
    // Has to follow Open(), since the link points to a device that does not exist before.
    if (parser.isSet(link) && !server.SetLink(parser.value(link), &error))
        Fail(error);
    if (keepTruth) {
        QString why;
        // Written before the path is printed, so a reader that waits for the path finds the file
        // there. Here a failure ends the program, because a path that cannot be written would make
        // the whole run useless to the reader.
        if (!truthKeeper.Write(parser.value(truth), board, true, &why))
            Fail(why);
    }
    std::printf("%s\n", qPrintable(server.SlavePath()));
    // stdout is buffered in blocks when it goes to a pipe; without the flush a script waiting for
    // the path would not receive it.
    std::fflush(stdout);

    if (parser.isSet(strayPeriodic))
        server.SetPeriodicStray(parser.value(strayPeriodic).toLatin1(), strayPeriodMs);
    // The time counts from here, after the path was printed, and starts running down once the
    // event loop is entered.
    if (hangUpAfterMs >= 0)
        QTimer::singleShot(hangUpAfterMs, &server, &TSimPtyServer::HangUp);
    const bool reopening = parser.isSet(reopen);
    QObject::connect(&server, &TSimPtyServer::HungUp, &app, [reopening] {
        std::fprintf(stderr, "zor-sim: hung up\n");
        // The zero timer puts the quit into a later pass of the event loop, so the server gets
        // control back from its signal first.
        if (!reopening)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    // Each new path goes out as a line of its own and is flushed like the first, so a script
    // follows the device by reading on.
    QObject::connect(&server, &TSimPtyServer::Reopened, &app, [](const QString& path) {
        std::printf("%s\n", qPrintable(path));
        std::fflush(stdout);
    });

    return app.exec();
}
