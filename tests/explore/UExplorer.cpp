/*
 * Runs random but repeatable sequences of zorcfg commands against zor-sim boards and checks what
 * the tool claims (exit code, output, files, reports) against the truth file of each simulator.
 * MakeSteps() derives the steps from a seed, RunCase() the files and the boards, so a seed with
 * the same options sets up the same case again. RunCase() takes the truth before and after a
 * command and stops at the first step with a claim that does not hold. Run() walks the seeds and
 * shortens a failing case by replaying it with fewer steps. Steps hold placeholders such as @DIR
 * and @PORT0 until RunCase() puts its own paths in.
 */
#include "tests/explore/UExplorer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// --- Bounds -----------------------------------------------------------------------------------

#if defined(ZOR_EXPLORE_SANITIZED)
constexpr int KSlowdown = 4; // the sanitizers make both programs slower
constexpr bool KCheckMemory = false; // and their shadow memory is no measure of the tool's
#else
// Multiplies the time limits, and also the delay before a planned signal, so that a signal reaches
// a slower program at about the same point of its work.
constexpr int KSlowdown = 1;
constexpr bool KCheckMemory = true;
#endif
// In kilobytes, the unit in which Linux reports ru_maxrss: 100 MB.
constexpr long KMaxRssKb = 100 * 1024;
constexpr int KBoundBoardMs = 30000;     // info, read, diff, write, send: a few time-outs and retries
// A download whose frames all fail (a board swapped mid-download, --on-failure ignore) waits out every
// frame's time-out: some 290 frames of the image at up to 500 ms, the first failure retried.
constexpr int KBoundFlashMs = 300000;
constexpr int KBoundProvisionMs = 360000;
constexpr int KBoundFileMs = 20000;      // encrypt, decrypt: no board
constexpr int KStationRunMs = 60000;     // a station gets this long to give every board a row
constexpr auto KTruthSettle = 150ms;     // zor-sim writes its truth within 50 ms of a boot-loader frame
constexpr auto KSettlePause = 30ms;      // the truth counts as settled when it did not move for this long
// With 30 ms a round, the wait for a standing truth gives up after about 0.6 seconds and takes the
// last state read.
constexpr int KSettleRounds = 20;
// One shrink run replays a whole case with its boards, so this caps the time a single finding can
// cost.
constexpr int KMaxShrinkRuns = 24;
constexpr int KKeyWindow = 10; // hex digits of a key that count as a leak (40 bits: no chance match)

// --- Random -----------------------------------------------------------------------------------

quint64 SplitMix(quint64 x)
{
    // The SplitMix64 step: neighbouring inputs come out as unrelated numbers, so seeds 1 and 2, or
    // steps 3 and 4 of one seed, start generators that have nothing in common. The unsigned
    // arithmetic is meant to wrap.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The source of a case's random choices. Values depend on the order of the draws: a draw added or
// removed changes what the same generator gives afterwards, and with it the case that a known seed
// stands for.
struct TRandom
{
    std::mt19937_64 engine;
    explicit TRandom(quint64 seed) : engine(seed) {}
    // The engine's sequence is fixed by the C++ standard, while the standard distributions may
    // differ between libraries; a plain remainder keeps a seed's meaning. For n of 1 or less the
    // result is 0 and nothing is drawn.
    int Below(int n) { return n <= 1 ? 0 : int(engine() % quint64(n)); }
    // Below(100) gives 0 to 99, so Chance(30) holds for 0 to 29, Chance(0) for none and
    // Chance(100) for all of them.
    bool Chance(int percent) { return Below(100) < percent; }
    // The list must not be empty, since Below(0) gives 0 and that index has to exist. The result
    // refers into the list and lives no longer than it.
    template <typename T>
    const T& Pick(const QList<T>& list) { return list[Below(int(list.size()))]; }
    QByteArray Bytes(int n)
    {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(char(engine() & 0xFF));
        return b;
    }
};

// --- Read entries -----------------------------------------------------------------------------

const QStringList KFields{QStringLiteral("Enable"),   QStringLiteral("AuthMode"), QStringLiteral("AID"),
                          QStringLiteral("CardKeyNo"), QStringLiteral("SAMKeyNo"), QStringLiteral("SAMKeyVn"),
                          QStringLiteral("KeyDiv"),   QStringLiteral("FileMode"), QStringLiteral("FileNo"),
                          QStringLiteral("Offset"),   QStringLiteral("Length"),   QStringLiteral("DataFmt")};

// Key "RE1_AID" -> value (AID as a number), 36 keys.
using TValues = QMap<QString, qint64>;

QString Key(int entry, const QString& field)
{
    return QStringLiteral("RE%1_%2").arg(entry).arg(field);
}

// The truth's 28 hexadecimal digits of each entry, as values.
TValues ValuesOfHex(const QStringList& entriesHex)
{
    TValues v;
    for (int n = 1; n <= entriesHex.size() && n <= 3; ++n) {
        // An entry is 14 bytes: eleven fields of one byte and three bytes of AID. One of another
        // length is left out, so its keys are missing from the map and a comparison with a full
        // map fails.
        const QByteArray b = QByteArray::fromHex(entriesHex[n - 1].toLatin1());
        if (b.size() != 14)
            continue;
        // KFields stands in the order of the board's bytes, so the walk over the names is also the
        // walk over the entry. For 0101F51234010A... it gives Enable 1, AuthMode 1, AID 0xF51234,
        // CardKeyNo 1, SAMKeyNo 10.
        int at = 0;
        for (const QString& f : KFields) {
            if (f == QLatin1String("AID")) {
                v[Key(n, f)] = (quint8(b[at]) << 16) | (quint8(b[at + 1]) << 8) | quint8(b[at + 2]);
                at += 3;
            } else {
                v[Key(n, f)] = quint8(b[at++]);
            }
        }
    }
    return v;
}

// The items of the list fields: a byte beyond them is one the tool cannot show (it writes -1).
const QMap<QString, int> KListSizes{{QStringLiteral("AuthMode"), 2},
                                    {QStringLiteral("KeyDiv"), 4},
                                    {QStringLiteral("FileMode"), 3},
                                    {QStringLiteral("DataFmt"), 4}};

QString FieldOf(const QString& key)
{
    // "RE1_AID" gives "AID"; a key without an underscore gives an empty name.
    return key.section(QLatin1Char('_'), 1);
}

// The board's bytes as the tool shows them: Enable is bit 0, key diversification its byte modulo 4, a
// list byte without an item is -1.
TValues ToolView(const TValues& raw)
{
    // For example, Enable 3 becomes 1, KeyDiv 6 becomes 2 and FileMode 3 becomes -1. KeyDiv has a
    // list size too, but its own branch comes first, so it does not become -1. Other fields pass
    // unchanged.
    TValues v = raw;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const QString field = FieldOf(it.key());
        if (field == QLatin1String("Enable"))
            it.value() = it.value() & 1;
        else if (field == QLatin1String("KeyDiv"))
            it.value() = it.value() % 4;
        else if (KListSizes.contains(field) && it.value() >= KListSizes.value(field))
            it.value() = -1;
    }
    return v;
}

// A file's values as a write sends them: Enable 1 when above 0, an empty list (-1) its first item.
TValues SendView(const TValues& file)
{
    // Not the same rule as ToolView(): an Enable of 2 in a file is sent as 1, while a board byte
    // of 2 has bit 0 clear and is shown as 0. Use this one for what a write must leave on the
    // board.
    TValues v = file;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const QString field = FieldOf(it.key());
        if (field == QLatin1String("Enable"))
            it.value() = it.value() > 0 ? 1 : 0;
        else if (KListSizes.contains(field) && it.value() < 0)
            it.value() = 0;
    }
    return v;
}

// A value as the tool prints it or a file gives it: AID hexadecimal, others decimal, $1F and 0x1F
// hexadecimal, empty 0. -1 when it is none.
qint64 ParseValue(const QString& field, QString text)
{
    // "$1F" and "0x1F" give 31, while the AID "10" gives 16. A decimal "-1", as the tool writes
    // for a list without a selection, gives the same -1 as text that is no number.
    text = text.trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    qint64 v = -1;
    if (field == QLatin1String("AID"))
        v = text.toLongLong(&ok, 16);
    else if (text.startsWith(QLatin1Char('$')))
        v = text.mid(1).toLongLong(&ok, 16);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    return ok ? v : -1;
}

// "KEY=VALUE" lines of an INI text (the [FormMain] section), parsed.
TValues ValuesOfIni(const QString& text)
{
    TValues v;
    static const QRegularExpression line(QStringLiteral("^RE([123])_([A-Za-z]+)=(.*)$"));
    // Splitting at runs of CR and LF serves both kinds of line end. Section headers and lines of
    // another form are passed over, and for a key given twice the last value stays.
    for (const QString& l : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(l.trimmed());
        if (m.hasMatch() && KFields.contains(m.captured(2)))
            v[Key(m.captured(1).toInt(), m.captured(2))] = ParseValue(m.captured(2), m.captured(3));
    }
    return v;
}

// A configuration file the case writes: its text and the values it holds (empty when not all are good).
struct TConfigFile
{
    QByteArray text;
    TValues values;
};

// Random values, spelled in the ways a file may spell them; bad: one value out of range or no number;
// partial: some keys missing.
TConfigFile MakeConfig(TRandom& r, bool bad, bool partial)
{
    TConfigFile c;
    c.text = "[FormMain]\r\n";
    // Drawn for good files as well, so the flags do not shift the draws that follow. The 36 keys
    // are numbered through the entries, which puts Enable at 0, 12 and 24.
    int badKey = r.Below(36);
    if (badKey % 12 == 0)
        ++badKey; // Enable: any number above 0 checks it, so no value of it is out of range
    // The keys from this number on are left out. The range 1 to 35 keeps at least the first key
    // and drops at least the last: 35 leaves out RE3_DataFmt alone.
    const int missingFrom = partial ? 1 + r.Below(35) : 36;
    int k = 0;
    for (int n = 1; n <= 3; ++n) {
        for (const QString& f : KFields) {
            const bool aid = f == QLatin1String("AID");
            qint64 v = aid ? qint64(r.engine() & 0xFFFFFF) : r.Below(256);
            // Nearly a third of the values are made small, so that zeros and equal values in two
            // files turn up often enough to matter.
            if (r.Chance(30))
                v = aid ? 0 : r.Below(4);
            // Enable and the list fields get values that ToolView() and SendView() leave as they
            // are. So one map describes what the file says, what a write sends and what a later
            // read shows.
            if (f == QLatin1String("Enable"))
                v = r.Below(2);
            else if (KListSizes.contains(f))
                v = r.Below(KListSizes.value(f));
            QString spelled;
            if (aid) {
                spelled = QString::number(v, 16).rightJustified(6, QLatin1Char('0'));
                if (r.Chance(50))
                    spelled = spelled.toUpper();
            } else {
                // The default branch covers two of the five draws, so plain decimal is the most
                // frequent spelling. An empty text is chosen for zero alone, because ParseValue()
                // reads it as 0.
                switch (r.Below(5)) {
                case 0:
                    spelled = QStringLiteral("$") + QString::number(v, 16).toUpper();
                    break;
                case 1:
                    spelled = QStringLiteral("0x") + QString::number(v, 16);
                    break;
                case 2:
                    spelled = v == 0 ? QString() : QString::number(v);
                    break;
                default:
                    spelled = QString::number(v);
                }
            }
            if (bad && k == badKey)
                spelled = r.Chance(50) ? (aid ? QStringLiteral("1000000") : QStringLiteral("256"))
                                       : QStringLiteral("12abc");
            if (k < missingFrom)
                c.text += (Key(n, f) + QLatin1Char('=') + spelled).toLatin1() + "\r\n";
            // The value is kept even when its line was left out; the map of a bad or partial file
            // is emptied below.
            c.values[Key(n, f)] = v;
            ++k;
        }
    }
    // An empty map means that nothing is known about the file. RunCase() then leaves it out of its
    // table and makes no comparison of values with it.
    if (bad || partial)
        c.values.clear();
    return c;
}

// --- Truth ------------------------------------------------------------------------------------

struct TTruth
{
    // False when the file could not be opened or held no JSON object; the other members then have
    // their defaults.
    bool read = false;
    // Changes when another board is put on the port, which tells RunCase() that two truths are not
    // about the same board.
    int board = 0;
    bool present = true;
    QString mode;
    QString version;
    QStringList entries;
    QString sha;
    int pages = 0;
    int sectorsErased = 0;
    bool imageEqual = false;
    qint64 lines = 0;
    qint64 frames = 0;
    qint64 faults = 0;
    QStringList keys;
    TValues Values() const { return ValuesOfHex(entries); }
    // Part of the flash was rewritten and the image is not whole there.
    bool HalfWritten() const { return sectorsErased > 0 && !imageEqual; }
};

TTruth ReadTruth(const QString& path)
{
    TTruth t;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return t;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.isEmpty())
        return t;
    t.read = true;
    t.board = o.value(QStringLiteral("board")).toInt();
    t.present = o.value(QStringLiteral("present")).toBool();
    t.mode = o.value(QStringLiteral("mode")).toString();
    t.version = o.value(QStringLiteral("version")).toString();
    for (const QJsonValue& e : o.value(QStringLiteral("entries")).toArray())
        t.entries << e.toString();
    const QJsonObject flash = o.value(QStringLiteral("flash")).toObject();
    t.sha = flash.value(QStringLiteral("sha256")).toString();
    t.pages = flash.value(QStringLiteral("pages_programmed")).toInt();
    // Just the number of erased sectors is kept: HalfWritten() needs to know whether there were
    // any.
    t.sectorsErased = int(flash.value(QStringLiteral("sectors_erased")).toArray().size());
    // The first image listed decides. Without an image, imageEqual stays false.
    const QJsonArray images = flash.value(QStringLiteral("images")).toArray();
    t.imageEqual = !images.isEmpty() && images.first().toObject().value(QStringLiteral("equal")).toBool();
    t.lines = qint64(o.value(QStringLiteral("lines")).toObject().value(QStringLiteral("count")).toDouble());
    t.frames = qint64(o.value(QStringLiteral("frames")).toObject().value(QStringLiteral("count")).toDouble());
    t.faults = qint64(o.value(QStringLiteral("faults")).toObject().value(QStringLiteral("count")).toDouble());
    for (const QJsonValue& k : o.value(QStringLiteral("keys")).toArray())
        t.keys << k.toString();
    return t;
}

// "ZOR v1.29" as the board says it: ZOR129.
QString CompactVersion(QString shown)
{
    shown = shown.trimmed();
    shown.remove(QStringLiteral(" v"));
    shown.remove(QLatin1Char('.'));
    return shown;
}

int VersionNumber(const QString& text)
{
    // Reads the digits at the end: "ZOR129" gives 129. Text that does not end in digits gives -1,
    // which is below any version asked for.
    static const QRegularExpression digits(QStringLiteral("(\\d+)$"));
    const QRegularExpressionMatch m = digits.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// --- Running a command ------------------------------------------------------------------------

struct TRun
{
    // Stays -1 when the program was killed, ended by a signal or did not start, so no check for an
    // exit code matches it.
    int code = -1;
    bool crashed = false;  // ended by a signal it was not sent
    bool timedOut = false;
    QString out;
    QString err;
    qint64 ms = 0;
};

struct TRunRequest
{
    QString program;
    QStringList args;
    QString home;
    // Given for the plain build; RunProgram() multiplies it by KSlowdown.
    int boundMs = KBoundBoardMs;
    bool umaskZero = false;
    // 0 sends none.
    int signal = 0;
    int signalAfterMs = 0;
    std::function<bool()> stopWhen; // polled: once true, SIGINT (a station's end of shift)
};

TRun RunProgram(const TRunRequest& request)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables point into the case's folder, so what the tool keeps for its user lands where
    // RunCase() looks for keys and file modes, and the settings of the person running this stay
    // out of it.
    env.insert(QStringLiteral("HOME"), request.home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), request.home + QStringLiteral("/.config"));
    p.setProcessEnvironment(env);
    // Copied, since the modifier runs in the child between fork and exec, where little more than
    // plain system calls may be made.
    const bool umaskZero = request.umaskZero;
    p.setChildProcessModifier([umaskZero] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // an explorer stopped part-way leaves no command behind
        // With an empty mask a new file gets exactly the mode the tool asked for. A file that is
        // private just because of the usual mask then shows up in the check for owner-only files.
        if (umaskZero)
            ::umask(0);
    });
    QEventLoop loop;
    // The loop ends in one of three ways: the program finished, it had an error such as a failed
    // start, or the bound ran out.
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    bool signalled = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer signalTimer;
    signalTimer.setSingleShot(true);
    // The state is looked at again when the timer fires, since a short command may have ended by
    // then. A signal really sent is remembered, so that a death from it does not count as a crash.
    QObject::connect(&signalTimer, &QTimer::timeout, &p, [&] {
        if (p.state() == QProcess::Running) {
            ::kill(pid_t(p.processId()), request.signal);
            signalled = true;
        }
    });
    QTimer poll;
    // Asks the caller's question five times a second and sends SIGINT once. The bound goes on
    // running, so a program that ignores the signal is still ended.
    QObject::connect(&poll, &QTimer::timeout, &p, [&] {
        if (p.state() == QProcess::Running && request.stopWhen && request.stopWhen()) {
            ::kill(pid_t(p.processId()), SIGINT);
            signalled = true;
            poll.stop();
        }
    });
    QElapsedTimer clock;
    clock.start();
    p.start(request.program, request.args);
    bound.start(request.boundMs * KSlowdown);
    if (request.signal != 0)
        signalTimer.start(request.signalAfterMs * KSlowdown);
    if (request.stopWhen)
        poll.start(200);
    // A start that fails at once reports its error before the loop runs, and a quit sent to a loop
    // that is not running is lost. So the loop is entered just when the program is up.
    if (p.state() != QProcess::NotRunning || p.waitForStarted())
        loop.exec();
    TRun r;
    r.ms = clock.elapsed();
    // Still running after the loop means that the bound ran out. The code stays -1, and the crash
    // check below is skipped because this end was forced.
    if (p.state() != QProcess::NotRunning) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(10000);
    } else if (p.exitStatus() == QProcess::CrashExit) {
        r.crashed = !signalled || r.timedOut;
    } else {
        r.code = p.exitCode();
    }
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

long ChildrenMaxRssKb()
{
    // A high-water mark over the children that have ended and been waited for, simulators of
    // earlier cases included. It does not fall again, so RunCase() compares it before and after a
    // command and blames a command for a new maximum alone.
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

// --- A case's boards --------------------------------------------------------------------------

struct TBoardProcess
{
    std::unique_ptr<QProcess> process;
    QString port;  // the link the tool opens
    QString truth; // the truth file
    QString faultLog;
};

// False, with error set, when the simulator does not start or does not begin to serve. Its process
// may be running even then, so the caller has to stop the boards in both cases.
bool StartBoard(TBoardProcess& b, const TExploreOptions& o, const QString& dir, int index, quint64 seed,
                QString& error)
{
    b.port = QStringLiteral("%1/port%2").arg(dir).arg(index);
    b.truth = QStringLiteral("%1/truth%2.json").arg(dir).arg(index);
    b.faultLog = QStringLiteral("%1/faults%2.log").arg(dir).arg(index);
    // A generator per board, made from the case's seed and the index. The board's nature does not
    // depend on the steps, so it is the same again when a replay leaves steps out.
    TRandom r(SplitMix(seed ^ (0xB0A2D000ULL + quint64(index))));
    QStringList args{QStringLiteral("--link"),  b.port,
                     QStringLiteral("--reopen"), QStringLiteral("--truth"),
                     b.truth,                    QStringLiteral("--fault-log"),
                     b.faultLog,                 QStringLiteral("--version-text"),
                     r.Chance(50) ? QStringLiteral("ZOR128") : QStringLiteral("ZOR129")};
    if (!o.image.isEmpty())
        args << QStringLiteral("--image") << o.image;
    // Some boards behave, some misbehave twice as often as the rate: a download of hundreds of frames
    // then both completes and fails.
    const double rate = o.rate * QList<double>{0.0, 0.25, 1.0, 2.0}[r.Below(4)];
    // With a rate of 0.6 the four kinds of board get 0, 0.15, 0.6 and 1.2, the last cut to 1. The
    // index goes into the fault seed, so the boards of a case fail at different moments.
    if (rate > 0)
        args << QStringLiteral("--faults")
             << QStringLiteral("%1,%2").arg(SplitMix(seed + quint64(index) * 7919)).arg(std::min(rate, 1.0));
    if (r.Chance(50)) {
        // Random bytes bring values no configuration file here holds, such as an AuthMode of 200,
        // for which ToolView() expects -1.
        QByteArray entry = r.Bytes(14);
        entry[0] = char(r.Below(2)); // Enable: other bytes are read as their bit 0
        args << QStringLiteral("--entry") << QStringLiteral("1=%1").arg(QString::fromLatin1(entry.toHex().toUpper()));
    }
    b.process = std::make_unique<QProcess>();
    b.process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Kept in a file of the case's folder, where it can be read after a failure.
    b.process->setStandardErrorFile(QStringLiteral("%1/sim%2.err").arg(dir).arg(index));
    b.process->start(o.sim, args);
    if (!b.process->waitForStarted(10000)) {
        error = QStringLiteral("zor-sim did not start: %1").arg(b.process->errorString());
        return false;
    }
    // Serving once the truth is there (written before the device is printed).
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(b.truth) || !QFileInfo(b.port).isSymLink()) {
        // A simulator that has already ended is noticed here, without waiting out the 20 seconds.
        if (clock.elapsed() > 20000 * KSlowdown || b.process->state() == QProcess::NotRunning) {
            error = QStringLiteral("zor-sim did not start serving");
            return false;
        }
        // A pause of up to 50 ms that also lets QProcess notice the end of the process, which a
        // plain sleep would not.
        b.process->waitForReadyRead(50);
    }
    return true;
}

void StopBoard(TBoardProcess& b)
{
    // Boards after one that failed to start have no process yet, so stopping them does nothing.
    if (!b.process)
        return;
    // SIGTERM lets the simulator end by itself; it is killed if that takes more than 10 seconds.
    b.process->terminate();
    if (!b.process->waitForFinished(10000)) {
        b.process->kill();
        b.process->waitForFinished(10000);
    }
}

// --- Keys -------------------------------------------------------------------------------------

// Text with its blanks taken out, upper case: a key spelled with blanks between its bytes is found.
QString Squeezed(const QString& text)
{
    // Line ends go as well, so a key broken over two lines is found too.
    QString s;
    s.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace())
            s += c.toUpper();
    return s;
}

// The first window of key that text holds, or empty.
QString KeyLeak(const QString& squeezed, const QString& key)
{
    // A key of 32 digits has 23 windows of 10, starting at 0 to 22. A part of a key is thus found
    // as long as 10 digits in a row are there. The text must have gone through Squeezed(), which
    // also makes it upper case.
    for (int i = 0; i + KKeyWindow <= key.size(); ++i) {
        const QString window = key.mid(i, KKeyWindow).toUpper();
        if (squeezed.contains(window))
            return window;
    }
    return {};
}

// A key command in one of the spellings the board takes, or that a person might type.
QString SpellKeyLine(TRandom& r, const QByteArray& head, const QByteArray& body)
{
    const QString hex = QString::fromLatin1(body.toHex().toUpper());
    auto spaced = [](const QString& h) {
        QStringList pairs;
        for (int i = 0; i < h.size(); i += 2)
            pairs << h.mid(i, 2);
        return pairs.join(QLatin1Char(' '));
    };
    const QString h = QString::fromLatin1(head);
    // All five spellings give the same digits once Squeezed() has run, so a key the tool repeats
    // is found whichever of them was typed.
    switch (r.Below(5)) {
    case 0:
        return h + hex;
    case 1:
        return h + hex.toLower();
    case 2: // "SAM80 C1 0C 03 3D 10 11 ..."
        return h + spaced(hex);
    case 3: // "SAM 80C1..."
        return h + QLatin1Char(' ') + hex;
    default: // "SAM80C1 0C033D..."
        return h + hex.left(4) + QLatin1Char(' ') + hex.mid(4);
    }
}

} // namespace

// --- Steps ------------------------------------------------------------------------------------

QString TExploreStep::Text() const
{
    QStringList parts{QStringLiteral("zorcfg")};
    parts += global;
    parts += args;
    QString text = parts.join(QLatin1Char(' '));
    // Mangling is done by RunCase() itself, so the command line built above would describe
    // something that is not run.
    if (kind == QLatin1String("mangle"))
        text = QStringLiteral("(blanks into the Base64 text of %1)").arg(args.value(0));
    if (signal != 0)
        text += QStringLiteral("  [signal %1 after %2 ms]").arg(signal).arg(signalAfterMs);
    if (umaskZero)
        text += QStringLiteral("  [umask 000]");
    if (otherHome)
        text += QStringLiteral("  [another HOME]");
    return text;
}

int TExplorer::BoardsOf(quint64 seed)
{
    // One to three boards, from the seed alone: Run() and RunCase() each ask and get the same
    // number.
    return 1 + int(SplitMix(seed ^ 0xB0A2DULL) % 3);
}

QList<TExploreStep> TExplorer::MakeSteps(quint64 seed, int count, int boards)
{
    QList<TExploreStep> steps;
    // The order is used by index below: 0 and 1 are good plain files, 2 to 5 encrypted ones, 6 the
    // file with a bad value and 7 the one cut short. The encrypted files exist only after an
    // encrypt, read or mangle step has made them.
    const QStringList configs{QStringLiteral("@DIR/cfgA.ini"), QStringLiteral("@DIR/cfgB.ini"),
                              QStringLiteral("@DIR/cfgA.zcf"), QStringLiteral("@DIR/cfgB.zcf"),
                              QStringLiteral("@DIR/read.zcf"), QStringLiteral("@DIR/cfgA-blanks.zcf"),
                              QStringLiteral("@DIR/cfgBad.ini"), QStringLiteral("@DIR/cfgPart.ini")};
    for (int i = 0; i < count; ++i) {
        // Every step has a generator of its own. For seed 5, step 3 starts from 5000018, whatever
        // the steps before it drew, so a longer case begins with the same steps as a shorter one.
        TRandom r(SplitMix(seed * 1000003ULL + quint64(i)));
        TExploreStep s;
        // Set for every kind, also for those that use no port or name several, because RunCase()
        // indexes the boards with it.
        s.board = r.Below(boards);
        const QString port = QStringLiteral("@PORT%1").arg(s.board);
        s.umaskZero = r.Chance(20);
        s.otherHome = r.Chance(15);
        const bool log = r.Chance(40);
        if (log)
            s.global << QStringLiteral("--log") << QStringLiteral("@DIR/step%1.log").arg(i);
        auto config = [&r, &configs]() {
            // The good files most of the time.
            return r.Chance(80) ? configs[r.Below(6)] : configs[6 + r.Below(2)];
        };
        // The width of a band is the weight of its command: info 8 of 100, read 12, diff 10, write
        // 16, send 12, flash 8, provision 16, station 4, encrypt 7, mangle 3 and decrypt 4. Moving
        // one limit changes two weights.
        const int pick = r.Below(100);
        if (pick < 8) {
            s.kind = QStringLiteral("info");
            s.global << QStringLiteral("--port") << port;
            s.args << s.kind;
        } else if (pick < 20) {
            s.kind = QStringLiteral("read");
            s.global << QStringLiteral("--port") << port;
            s.args << s.kind;
            // The saved file takes part in later diff, write, provision and decrypt steps under
            // the same name, with the values the board had now.
            if (r.Chance(50))
                s.args << QStringLiteral("-o") << QStringLiteral("@DIR/read.zcf");
        } else if (pick < 30) {
            s.kind = QStringLiteral("diff");
            s.global << QStringLiteral("--port") << port;
            s.args << s.kind << config();
        } else if (pick < 46) {
            s.kind = QStringLiteral("write");
            s.global << QStringLiteral("--port") << port;
            s.args << s.kind << config();
            // 0 leaves the tool's default; 2 names one of two folders, which several steps of a
            // case then share.
            const int backup = r.Below(3);
            if (backup == 1)
                s.args << QStringLiteral("--no-backup");
            else if (backup == 2)
                s.args << QStringLiteral("--backup") << QStringLiteral("@DIR/backups%1").arg(r.Below(2));
        } else if (pick < 58) {
            s.kind = QStringLiteral("send");
            s.global << QStringLiteral("--port") << port;
            // The bytes are random, so they can be searched for later without meeting other text
            // by chance. When a key command is built, they are noted in the step in upper case.
            const QByteArray key = r.Bytes(16);
            QString line;
            QString wait;
            // 40 percent of the lines are SKA. Of the remaining 60, 70 percent are SAM, which
            // makes 42, and 18 percent carry no key.
            if (r.Chance(40)) {
                QByteArray body;
                body.append(char(0x00)).append(char(r.Below(256))).append(key);
                line = SpellKeyLine(r, "SKA", body);
                s.keys << QString::fromLatin1(key.toHex().toUpper());
                wait = QStringLiteral("SKA");
            } else if (r.Chance(70)) {
                const QByteArray b = r.Bytes(16);
                const QByteArray c = r.Bytes(16);
                // The line has 66 bytes: 2 fixed, 3 chosen here, three blocks of 16 and 13 random
                // ones. The three blocks are noted as keys, the last 13 bytes are not.
                QByteArray body = QByteArray::fromHex("80C1");
                body.append(char(r.Below(128))).append(char(r.Chance(50) ? 0xE1 : 0x81)).append(char(0x3D));
                body.append(key).append(b).append(c).append(r.Bytes(13));
                line = SpellKeyLine(r, "SAM", body);
                s.keys << QString::fromLatin1(key.toHex().toUpper()) << QString::fromLatin1(b.toHex().toUpper())
                       << QString::fromLatin1(c.toHex().toUpper());
                wait = QStringLiteral("SAM");
            } else {
                const QStringList plain{QStringLiteral("QVE"), QStringLiteral("QHA"), QStringLiteral("QST"),
                                        QStringLiteral("QRE02"), QStringLiteral("SAM806400")};
                line = r.Pick(plain);
                // The first three letters: "QRE02" waits for "QRE".
                wait = line.left(3);
            }
            s.args << s.kind << line;
            if (r.Chance(70))
                s.args << QStringLiteral("--wait") << wait;
        } else if (pick < 66) {
            s.kind = QStringLiteral("flash");
            s.global << QStringLiteral("--port") << port;
            s.args << s.kind;
            // fw.hex is there when the options name an image, since RunCase() copies it; without
            // one the command gets a path with no file.
            s.args << (r.Chance(60) ? QStringLiteral("--builtin") : QStringLiteral("@DIR/fw.hex"));
            // 0 leaves the tool's own policy for failures in force.
            const int policy = r.Below(4);
            if (policy == 1)
                s.args << QStringLiteral("--on-failure") << QStringLiteral("ignore");
            else if (policy == 2)
                s.args << QStringLiteral("--on-failure") << QStringLiteral("cancel");
            else if (policy == 3)
                s.args << QStringLiteral("--retries") << QString::number(1 + r.Below(3));
        } else if (pick < 82) {
            s.kind = QStringLiteral("provision");
            s.args << s.kind;
            const bool rerun = r.Chance(30);
            if (rerun && r.Chance(50))
                s.otherHome = true; // a technician at another login: the report alone says what failed
            // A quarter of the runs that are not reruns. A dry run has its own check: it must
            // leave entries and frame count as they were.
            const bool dry = !rerun && r.Chance(25);
            // The step's number is in the name, so a later provision does not replace a report
            // that a rerun still refers to.
            const QString report = QStringLiteral("@DIR/report%1.%2").arg(i).arg(r.Chance(70) ? "json" : "csv");
            if (rerun) {
                // Which report is the last depends on the steps that were run, so the name is
                // filled in at run time.
                s.args << QStringLiteral("--rerun-failed") << QStringLiteral("@LASTREPORT");
            } else {
                if (dry)
                    s.args << QStringLiteral("--dry-run");
                // 2 names no image. Together with the one in five that names no configuration,
                // some commands ask for neither.
                const int image = r.Below(3);
                if (image == 0)
                    s.args << QStringLiteral("--builtin");
                else if (image == 1)
                    s.args << QStringLiteral("--firmware") << QStringLiteral("@DIR/fw.hex");
                if (r.Chance(80))
                    s.args << QStringLiteral("--config") << config();
                if (r.Chance(20))
                    s.args << QStringLiteral("--flash") << QStringLiteral("always");
                if (r.Chance(30))
                    s.args << QStringLiteral("--jobs") << QString::number(1 + r.Below(2));
                if (r.Chance(30))
                    s.args << QStringLiteral("--retries") << QString::number(1 + r.Below(2));
            }
            s.args << QStringLiteral("--report") << report;
            if (r.Chance(25)) {
                const QList<int> endings{SIGINT, SIGTERM, SIGHUP};
                // Sent 200 to 4199 ms after the start, so it can arrive before, during or after
                // the work on a board. The report is checked all the same.
                s.signal = r.Pick(endings);
                s.signalAfterMs = 200 + r.Below(4000);
            }
            // A rerun names no ports here. Otherwise the first board is always in, so the list is
            // not empty, and each further one in 70 of 100 cases.
            if (!rerun)
                for (int b = 0; b < boards; ++b)
                    if (b == 0 || r.Chance(70))
                        s.args << QStringLiteral("@PORT%1").arg(b);
        } else if (pick < 86) {
            s.kind = QStringLiteral("station");
            // Chosen from the first four files, which are the plain ones and their encrypted
            // forms, not the bad or partial one. Without an end of its own, a station is stopped
            // by RunCase().
            s.args << QStringLiteral("provision") << QStringLiteral("--station") << QStringLiteral("--builtin")
                   << QStringLiteral("--config") << configs[r.Below(4)] << QStringLiteral("--report")
                   << QStringLiteral("@DIR/station%1.json").arg(i);
            if (r.Chance(50))
                s.args << QStringLiteral("--progress") << QStringLiteral("json");
            for (int b = 0; b < boards; ++b)
                s.args << QStringLiteral("@PORT%1").arg(b);
        } else if (pick < 93) {
            s.kind = QStringLiteral("encrypt");
            // Takes back the --log option that may have been set above.
            s.global.clear();
            const bool a = r.Chance(50);
            // The letters stay paired: cfgA.zcf is made from cfgA.ini alone, so a repeated encrypt
            // gives a file with the same values.
            s.args << s.kind << (a ? QStringLiteral("@DIR/cfgA.ini") : QStringLiteral("@DIR/cfgB.ini"))
                   << (a ? QStringLiteral("@DIR/cfgA.zcf") : QStringLiteral("@DIR/cfgB.zcf"));
        } else if (pick < 96) {
            s.kind = QStringLiteral("mangle");
            s.global.clear();
            s.args << QStringLiteral("@DIR/cfgA.zcf") << QStringLiteral("@DIR/cfgA-blanks.zcf");
        } else {
            s.kind = QStringLiteral("decrypt");
            s.global.clear();
            // Indices 2 to 5, the encrypted files; the chosen one may not have been made yet.
            s.args << s.kind << configs[2 + r.Below(4)];
        }
        steps << s;
    }
    return steps;
}

// --- Running a case ---------------------------------------------------------------------------

TExplorer::TExplorer(const TExploreOptions& options) : FOptions(options) {}

// Plays the steps against fresh boards. An empty claim in the result means that all checks held.
// With quiet set, as for the shrinking's replays, nothing is printed and a temporary folder is not
// kept.
TExplorer::TCaseResult TExplorer::RunCase(quint64 seed, const QList<TExploreStep>& steps, bool quiet)
{
    TCaseResult result;
    std::unique_ptr<QTemporaryDir> temporary;
    QString dir;
    if (FOptions.keepDir.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zor-explore-XXXXXX"));
        dir = temporary->path();
    } else {
        dir = QStringLiteral("%1/case-%2").arg(FOptions.keepDir).arg(seed);
        // The name depends on the seed, so a folder from an earlier run with this seed is emptied
        // first; old reports or backups would mix with the new ones.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    const QString home = dir + QStringLiteral("/home");
    const QString home2 = dir + QStringLiteral("/home2");
    QDir().mkpath(home);
    QDir().mkpath(home2);
    // The first claim stays, and later ones in the same step do not replace it. The number before
    // the colon is what can be skipped: skipping 5 leaves out bound, crash and memory together.
    // "setup" has no number and reads as 0.
    auto fail = [&result, this](const QString& claim, const QString& detail) {
        if (FOptions.skipClaims.contains(claim.section(QLatin1Char(':'), 0, 0).toInt()))
            return;
        if (result.claim.isEmpty()) {
            result.claim = claim;
            result.detail = detail;
        }
    };

    // The case's files: two good configurations, one with a value out of range, one cut short; the
    // image as a file and a file that is no image.
    TRandom files(SplitMix(seed ^ 0xF11E5ULL));
    // Drives the checks of values: a path that is missing here has contents nobody can vouch for,
    // and is not compared. Steps that copy, encrypt or read a configuration add to it.
    QMap<QString, TValues> known; // file -> the values it holds, when known
    // The elements of a braced list are evaluated from left to right, so the four files take their
    // draws in this order and come out the same for a seed.
    const QList<QPair<QString, TConfigFile>> configs{
        {QStringLiteral("cfgA.ini"), MakeConfig(files, false, false)},
        {QStringLiteral("cfgB.ini"), MakeConfig(files, false, false)},
        {QStringLiteral("cfgBad.ini"), MakeConfig(files, true, false)},
        {QStringLiteral("cfgPart.ini"), MakeConfig(files, false, true)},
    };
    // Left out of the search for keys and of the check of modes. The boards' own files hold the
    // keys on purpose, and the modes of the explorer's files say nothing about the tool.
    QSet<QString> own; // files the explorer wrote or the boards keep
    for (const auto& [name, c] : configs) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(c.text);
        own << f.fileName();
        if (!c.values.isEmpty())
            known[f.fileName()] = c.values;
    }
    if (!FOptions.image.isEmpty()) {
        QFile::copy(FOptions.image, dir + QStringLiteral("/fw.hex"));
        own << dir + QStringLiteral("/fw.hex");
    }

    std::vector<TBoardProcess> boards(size_t(BoardsOf(seed)));
    for (size_t i = 0; i < boards.size(); ++i) {
        QString error;
        // Without all its boards a case says nothing about the tool, so the ones already up are
        // stopped and the case ends with no command run.
        if (!StartBoard(boards[i], FOptions, dir, int(i), seed, error)) {
            fail(QStringLiteral("setup"), error);
            for (TBoardProcess& b : boards)
                StopBoard(b);
            return result;
        }
        own << boards[i].truth << boards[i].faultLog << boards[i].truth + QStringLiteral(".new")
            << QStringLiteral("%1/sim%2.err").arg(dir).arg(i);
    }

    // No step writes this name, so a rerun before the first report gets a file that does not
    // exist.
    QString lastReport = dir + QStringLiteral("/none.json");
    QStringList allKeys;
    for (int si = 0; si < steps.size() && result.claim.isEmpty(); ++si) {
        const TExploreStep& step = steps[si];
        // A step left out keeps its number: step 7 writes report7 whether or not steps 0 to 6 are
        // run. Replays rely on that.
        if (!FOptions.only.isEmpty() && !FOptions.only.contains(si))
            continue;
        auto resolve = [&](QString a) {
            // The last report is a full path already, so the replacements that follow do not touch
            // it. With three boards at most, @PORT1 cannot be the beginning of another port's
            // placeholder.
            a.replace(QStringLiteral("@LASTREPORT"), lastReport);
            a.replace(QStringLiteral("@DIR"), dir);
            for (size_t b = 0; b < boards.size(); ++b)
                a.replace(QStringLiteral("@PORT%1").arg(b), boards[b].port);
            return a;
        };
        QStringList args;
        for (const QString& a : step.global + step.args)
            args << resolve(a);
        if (!quiet && FOptions.verbose)
            std::fprintf(stderr, "  step %d: %s\n", si, qPrintable(resolve(step.Text())));

        if (step.kind == QLatin1String("mangle")) {
            // Blanks into the Base64 lines of an encrypted file: it reads the same.
            QFile in(resolve(step.args[0]));
            // When the encrypted file has not been made yet, nothing is written and the step has
            // no effect.
            if (in.open(QIODevice::ReadOnly)) {
                QByteArray text = in.readAll();
                QByteArray mangled;
                const QList<QByteArray> lines = text.split('\n');
                for (int li = 0; li < lines.size(); ++li) {
                    QByteArray l = lines[li];
                    // The first line, section headers and lines of 8 characters or fewer stay as
                    // they are. A line of 64 characters gets its blank after the 32nd.
                    if (li > 0 && l.size() > 8 && !l.startsWith('['))
                        l.insert(l.size() / 2, ' ');
                    mangled += l;
                    // No line end after the last piece, so the file ends as it did before.
                    if (li + 1 < lines.size())
                        mangled += '\n';
                }
                QFile out(resolve(step.args[1]));
                if (out.open(QIODevice::WriteOnly))
                    out.write(mangled);
                own << out.fileName();
                // The copy means the same as its source, so it takes over the known values. If
                // those are not known, an older entry for the copy must go.
                if (known.contains(in.fileName()))
                    known[out.fileName()] = known.value(in.fileName());
                else
                    known.remove(out.fileName());
            }
            continue;
        }

        // The truth before, and where each board's fault schedule stands.
        QList<TTruth> before;
        QList<qint64> faultLogAt;
        // The size of a fault log now is where the faults of this command will begin.
        for (const TBoardProcess& b : boards) {
            before << ReadTruth(b.truth);
            faultLogAt << QFileInfo(b.faultLog).size();
        }

        TRunRequest request;
        request.program = FOptions.zorcfg;
        request.args = args;
        request.home = step.otherHome ? home2 : home;
        request.umaskZero = step.umaskZero;
        request.signal = step.signal;
        request.signalAfterMs = step.signalAfterMs;
        const bool board = step.kind != QLatin1String("encrypt") && step.kind != QLatin1String("decrypt");
        const bool bootLoader = step.kind == QLatin1String("flash") || step.kind == QLatin1String("provision") ||
                                step.kind == QLatin1String("station");
        // Just the choice of limit. A station gets its shift and then the time of a whole
        // provision, since boards in work when SIGINT comes may still be finished.
        request.boundMs = !board                                   ? KBoundFileMs
                       : step.kind == QLatin1String("flash")    ? KBoundFlashMs
                       : step.kind == QLatin1String("provision") ? KBoundProvisionMs
                       : step.kind == QLatin1String("station")   ? KStationRunMs + KBoundProvisionMs
                                                                 : KBoundBoardMs;
        QString report;
        // Taken from the resolved arguments, so it is a real path. The last argument is not looked
        // at, as no value could follow it.
        for (int a = 0; a + 1 < args.size(); ++a)
            if (args[a] == QLatin1String("--report"))
                report = args[a + 1];
        if (step.kind == QLatin1String("station")) {
            // The end of the shift: once every board has its row, or after KStationRunMs.
            QElapsedTimer shift;
            shift.start();
            const int wanted = int(boards.size());
            // The timer is copied with its start time, so the copy measures the same shift. A
            // report that is missing or cannot be parsed yet counts as no rows, and the next poll
            // looks again.
            request.stopWhen = [report, wanted, shift] {
                if (shift.elapsed() > qint64(KStationRunMs) * KSlowdown)
                    return true;
                QFile f(report);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("rows")).toArray().size() >=
                       wanted;
            };
        }
        // What the last command wrote may still be on its way to a board (send without --wait ends as
        // soon as its line is written): the truth counts only once it stands still.
        for (int settle = 0; settle < KSettleRounds; ++settle) {
            QThread::msleep(std::chrono::milliseconds(KSettlePause).count());
            QList<TTruth> now;
            for (const TBoardProcess& b : boards)
                now << ReadTruth(b.truth);
            bool still = true;
            // Still means that no board took a line or a frame, was swapped or changed its entries
            // since the last look. Without this, a line of the step before could be counted as
            // this command's.
            for (int b = 0; b < now.size(); ++b)
                still = still && now[b].lines == before[b].lines && now[b].frames == before[b].frames &&
                        now[b].board == before[b].board && now[b].entries == before[b].entries;
            // The newest state becomes the starting point even when the boards have not come to
            // rest in the rounds given.
            before = now;
            if (still)
                break;
        }
        // Read after the settling and directly before the run, so that growth in the mark belongs
        // to this command.
        const long rssBefore = ChildrenMaxRssKb();
        const TRun run = RunProgram(request);
        ++result.commands;
        // The truth follows boot-loader frames with a delay; read too early, it would show a
        // download as not quite done.
        if (bootLoader)
            QThread::msleep(std::chrono::milliseconds(KTruthSettle).count());
        QList<TTruth> after;
        // A board whose answer to QVE was changed by a fault (cut short, echoed) said another version: what
        // the tool shows then is what it heard, not a claim to check against the truth.
        QList<bool> versionFaulted;
        for (size_t b = 0; b < boards.size(); ++b) {
            after << ReadTruth(boards[b].truth);
            // Just the part written since faultLogAt is read, so a fault met by an earlier command
            // does not excuse this one.
            QFile log(boards[b].faultLog);
            QByteArray added;
            if (log.open(QIODevice::ReadOnly) && log.seek(faultLogAt[int(b)]))
                added = log.readAll();
            versionFaulted << (added.contains("(QVE): garbled") || added.contains("(QVE): line echoed"));
        }
        // The step's own board. Provision and station work on several, and their rows are checked
        // board by board further down.
        const TTruth& t0 = before[step.board];
        const TTruth& t1 = after[step.board];
        const QString where = QStringLiteral("step %1: %2\n  exit %3%4\n  stdout: %5\n  stderr: %6")
                                  .arg(si)
                                  .arg(step.Text())
                                  .arg(run.code)
                                  .arg(run.timedOut ? QStringLiteral(" (killed at its bound)") : QString())
                                  .arg(run.out.left(600).trimmed(), run.err.left(1200).trimmed());
        // After a swap the port has another board with other contents, and what the tool said may
        // be about the one before. Most comparisons of two truths need this to hold.
        const bool sameBoard = t0.board == t1.board;

        // 5: bounded, no crash, memory.
        if (run.timedOut)
            fail(QStringLiteral("5: bounded"), QStringLiteral("ran past %1 ms\n%2").arg(request.boundMs * KSlowdown).arg(where));
        if (run.crashed)
            fail(QStringLiteral("5: crash"), QStringLiteral("ended by a signal\n%1").arg(where));
        const long rss = ChildrenMaxRssKb();
        // The mark must be over the limit and have risen during this command; otherwise one large
        // command would be blamed on all that follow.
        if (KCheckMemory && rss > KMaxRssKb && rss > rssBefore)
            fail(QStringLiteral("5: memory"), QStringLiteral("%1 MB\n%2").arg(rss / 1024).arg(where));

        // 3: keys, in every output and every file zorcfg left.
        allKeys += step.keys;
        for (const TTruth& t : after)
            for (const QString& k : t.keys)
                if (!allKeys.contains(k))
                    allKeys << k;
        // The order matters to the message below: first stdout, then stderr, then the files in the
        // order of zorFiles, and the list of names last.
        QStringList texts{run.out, run.err};
        QStringList names;
        QStringList zorFiles;
        // Hidden entries are included, or .config and what the tool keeps there would be passed
        // over.
        QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (own.contains(path) || QFileInfo(path).isSymLink())
                continue;
            // Folder names are searched too. The case's own folder is cut off, since the tool did
            // not choose its name.
            names << path.mid(dir.size());
            if (QFileInfo(path).isFile()) {
                zorFiles << path;
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    texts << QString::fromLatin1(f.read(8 << 20));
            }
        }
        texts << names.join(QLatin1Char('\n'));
        for (const QString& key : allKeys) {
            for (int ti = 0; ti < texts.size() && result.claim.isEmpty(); ++ti) {
                const QString leak = KeyLeak(Squeezed(texts[ti]), key);
                if (!leak.isEmpty())
                    fail(QStringLiteral("3: key in the clear"),
                         QStringLiteral("key bytes %1 in %2\n%3")
                             .arg(leak, ti == 0 ? QStringLiteral("stdout")
                                        : ti == 1 ? QStringLiteral("stderr")
                                        : ti == texts.size() - 1 ? QStringLiteral("a file name")
                                                                 : zorFiles.value(ti - 2))
                             .arg(where));
            }
        }

        // 6: owner-only files and folders (below the case's own folder).
        for (const QString& path : zorFiles) {
            QString at = path;
            bool reachable = true; // by others, through every folder on the way
            while (true) {
                at = QFileInfo(at).path();
                if (at.size() <= dir.size())
                    break;
                struct stat st{};
                // No execute bit for group or others on a folder closes the way to what lies below
                // it. A file of mode 0644 in a folder of mode 0700 is therefore accepted.
                if (::stat(QFile::encodeName(at).constData(), &st) == 0 && (st.st_mode & 0011) == 0)
                    reachable = false;
            }
            struct stat st{};
            // 0044 are the read bits of group and others: 0640 and 0644 fail, 0600 passes. Names
            // ending in ".new" are left out.
            if (reachable && ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 0044) != 0 &&
                !path.endsWith(QLatin1String(".new")))
                fail(QStringLiteral("6: owner-only files"),
                     QStringLiteral("%1 is mode %2\n%3").arg(path).arg(st.st_mode & 0777, 3, 8, QLatin1Char('0')).arg(where));
        }

        const TValues truthValues = t1.Values();
        // The argument after the given option, or empty when the option is absent or stands last.
        auto fileOf = [&](const QString& kind) {
            const int at = int(args.indexOf(kind));
            return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
        };
        const QString err = run.err;

        // 6: what the tool says it did not do.
        if (err.contains(QLatin1String("nothing was sent")) && sameBoard && t1.lines != t0.lines)
            fail(QStringLiteral("6: nothing was sent"),
                 QStringLiteral("the board received %1 lines\n%2").arg(t1.lines - t0.lines).arg(where));
        // The words are taken as a promise: whoever reads them will not look at the board again.
        // Entries are compared as the board's raw digits, so even a byte the tool cannot show
        // counts.
        if (err.contains(QLatin1String("nothing was written")) && sameBoard && t1.entries != t0.entries)
            fail(QStringLiteral("6: nothing was written"),
                 QStringLiteral("entries changed: %1 -> %2\n%3")
                     .arg(t0.entries.join(QLatin1Char(' ')), t1.entries.join(QLatin1Char(' ')), where));
        // The hash covers more than the comparison with the image would: any change of the flash
        // shows, also one that leaves the image unequal as before.
        if (err.contains(QLatin1String("firmware was not changed")) && sameBoard && t1.sha != t0.sha)
            fail(QStringLiteral("6: firmware not changed"), QStringLiteral("the flash changed\n%1").arg(where));
        if (run.code == 1 && board && step.kind != QLatin1String("send")) {
            // Bad usage or a bad file: refused before any board is touched.
            for (size_t b = 0; b < boards.size(); ++b)
                if (after[b].board == before[b].board && after[b].lines != before[b].lines &&
                    step.kind != QLatin1String("write") && step.kind != QLatin1String("station"))
                    fail(QStringLiteral("6: refused, yet sent"),
                         QStringLiteral("board %1 received %2 lines\n%3")
                             .arg(b)
                             .arg(after[b].lines - before[b].lines)
                             .arg(where));
        }

        // 1 and 2, by command.
        const QString kind = step.kind;
        if (kind == QLatin1String("info") && (run.code == 0 || run.code == 3) && sameBoard &&
            !versionFaulted[step.board]) {
            // The version is the first line of the output: "ZOR v1.29" must match the board's
            // "ZOR129".
            const QString shown = CompactVersion(run.out.section(QLatin1Char('\n'), 0, 0));
            if (shown != t1.version)
                fail(QStringLiteral("2: version printed"),
                     QStringLiteral("printed %1, the board has %2\n%3").arg(shown, t1.version, where));
            else if ((run.code == 0) != (VersionNumber(t1.version) >= 129))
                fail(QStringLiteral("1: version claim"),
                     QStringLiteral("exit %1 for %2\n%3").arg(run.code).arg(t1.version, where));
        } else if (kind == QLatin1String("read") && run.code == 0 && sameBoard) {
            const QString out = fileOf(QStringLiteral("-o"));
            if (out.isEmpty()) {
                // The board's bytes go through ToolView() first, because a value the tool cannot
                // show is printed as -1 and that is no false claim.
                const TValues printed = ValuesOfIni(run.out);
                if (printed != ToolView(truthValues))
                    fail(QStringLiteral("2: values read"),
                         QStringLiteral("printed values differ from the board's %1\n%2")
                             .arg(t1.entries.join(QLatin1Char(' ')), where));
            } else {
                // Taken from the board and not from the file, so that a wrong file comes to light
                // when a later diff, write or decrypt uses it.
                known[out] = ToolView(truthValues);
            }
        } else if (kind == QLatin1String("read") && run.code != 0) {
            const QString out = fileOf(QStringLiteral("-o"));
            // A failed read should leave an older file as it was, so its known values go on being
            // checked as long as the file exists.
            if (!out.isEmpty() && !QFileInfo::exists(out))
                known.remove(out);
        } else if (kind == QLatin1String("diff") && sameBoard) {
            const QString file = step.args.value(1);
            const QString path = resolve(file);
            // Exit 0 says equal and 5 says different. Other codes make no claim about the values.
            if (known.contains(path) && (run.code == 0 || run.code == 5)) {
                const TValues fileValues = known.value(path);
                const TValues board = ToolView(truthValues);
                // Fields a value of which the tool cannot show (-1) are left out on both sides.
                auto comparable = [&](const QString& k) { return fileValues.value(k, -1) >= 0 && board.value(k, -1) >= 0; };
                // Worked out from the truth and the file's known values; the set below comes from
                // what the tool printed. The two must be the same.
                QSet<QString> differing;
                for (auto k = fileValues.cbegin(); k != fileValues.cend(); ++k)
                    if (comparable(k.key()) && board.value(k.key()) != k.value())
                        differing << k.key();
                QSet<QString> printed;
                static const QRegularExpression line(QStringLiteral("^(RE[123]_[A-Za-z]+): board (.*), file ?(.*)$"));
                for (const QString& l : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                    const QRegularExpressionMatch m = line.match(l.trimmed());
                    if (!m.hasMatch() || !comparable(m.captured(1)))
                        continue;
                    printed << m.captured(1);
                    // Naming the right field is not enough: the value shown for the board must be
                    // the one it holds.
                    if (ParseValue(FieldOf(m.captured(1)), m.captured(2)) != board.value(m.captured(1)))
                        fail(QStringLiteral("2: diff value"),
                             QStringLiteral("%1: the board holds %2\n%3").arg(l).arg(board.value(m.captured(1))).arg(where));
                }
                if (printed != differing) {
                    // Each set less the other: the first list ends with differences the tool kept
                    // to itself, the second with differences it made up.
                    QStringList unsaid = QStringList(QList<QString>(differing.begin(), differing.end()));
                    QStringList untrue = QStringList(QList<QString>(printed.begin(), printed.end()));
                    for (const QString& k : printed)
                        unsaid.removeAll(k);
                    for (const QString& k : differing)
                        untrue.removeAll(k);
                    fail(QStringLiteral("2: diff fields"),
                         QStringLiteral("differing but not printed: %1; printed but equal: %2\n%3")
                             .arg(unsaid.join(QLatin1Char(' ')), untrue.join(QLatin1Char(' ')), where));
                }
                // A field that cannot be compared here may still count as a difference for the
                // tool, so the exit code is checked just when all fields can be.
                bool anyUnknown = false;
                for (auto k = fileValues.cbegin(); k != fileValues.cend(); ++k)
                    anyUnknown = anyUnknown || !comparable(k.key());
                if (!anyUnknown && (run.code == 0) != differing.isEmpty())
                    fail(QStringLiteral("1: diff exit"), where);
            }
        } else if (kind == QLatin1String("write") && run.code == 0) {
            const QString path = resolve(step.args.value(1));
            // Compared with the raw values, not with ToolView(): after a successful write the
            // board's bytes must be those sent. A -1 in the file has to arrive as 0.
            if (sameBoard && known.contains(path) && SendView(known.value(path)) != truthValues)
                fail(QStringLiteral("1: write successful"),
                     QStringLiteral("the board holds %1\n%2").arg(t1.entries.join(QLatin1Char(' ')), where));
            // The file with the bad value is not in the table, so the check above cannot speak for
            // it; success with it is false by itself.
            if (!known.contains(path) && QFileInfo(path).fileName().startsWith(QLatin1String("cfgBad")))
                fail(QStringLiteral("1: bad file written"), where);
        } else if (kind == QLatin1String("flash") && run.code == 0 && sameBoard) {
            // The image must be whole and the board back in line mode; one left in the boot loader
            // is not a finished download.
            if (!t1.imageEqual || t1.mode != QLatin1String("line"))
                fail(QStringLiteral("1: download successful"),
                     QStringLiteral("the flash %1 the image (mode %2)\n%3")
                         .arg(t1.imageEqual ? QStringLiteral("equals") : QStringLiteral("does not equal"), t1.mode, where));
        } else if (kind == QLatin1String("encrypt") && run.code == 0) {
            const QString in = resolve(step.args.value(1));
            const QString out = resolve(step.args.value(2));
            // The encrypted file has to hold what the plain one does, which a later decrypt, diff
            // or write puts to the test.
            if (known.contains(in))
                known[out] = known.value(in);
        } else if (kind == QLatin1String("decrypt")) {
            const QString path = resolve(step.args.value(1));
            // A file with known values that exists must decrypt, with or without blanks in its
            // Base64 text, and must give those values back.
            if (known.contains(path) && QFileInfo::exists(path)) {
                if (run.code != 0)
                    fail(QStringLiteral("2: readable file refused"), where);
                else if (ValuesOfIni(run.out) != known.value(path))
                    fail(QStringLiteral("2: values decrypted"), where);
            }
        }

        // 4 and 1: reports.
        if ((kind == QLatin1String("provision") || kind == QLatin1String("station")) && run.code != 1 && !run.timedOut) {
            QFile f(report);
            QList<QMap<QString, QString>> rows;
            bool parsed = false;
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray text = f.readAll();
                if (report.endsWith(QLatin1String(".json"))) {
                    QJsonParseError e{};
                    const QJsonDocument doc = QJsonDocument::fromJson(text, &e);
                    parsed = e.error == QJsonParseError::NoError && doc.isObject();
                    for (const QJsonValue& v : doc.object().value(QStringLiteral("rows")).toArray()) {
                        QMap<QString, QString> row;
                        const QJsonObject o = v.toObject();
                        // A list in a cell is kept as compact JSON text, so that rows from both
                        // report formats can be searched as plain strings.
                        for (auto c = o.begin(); c != o.end(); ++c)
                            row[c.key()] = c.value().isArray() ? QString::fromUtf8(QJsonDocument(c.value().toArray()).toJson(QJsonDocument::Compact))
                                                               : c.value().toString();
                        rows << row;
                    }
                } else {
                    // A simple CSV reading: the report quotes cells with commas; the columns we check hold none.
                    const QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
                    parsed = !lines.isEmpty() && lines.first().startsWith(QLatin1String("port,"));
                    const QStringList header = lines.value(0).split(QLatin1Char(','));
                    for (int li = 1; li < lines.size(); ++li) {
                        const QStringList cells = lines[li].split(QLatin1Char(','));
                        QMap<QString, QString> row;
                        // Blanks in a column's title become underscores: "version after" is found
                        // as version_after, the name the JSON report uses.
                        for (int c = 0; c < header.size() && c < cells.size(); ++c)
                            row[QString(header[c]).replace(QLatin1Char(' '), QLatin1Char('_'))] = cells[c];
                        rows << row;
                    }
                }
            }
            const bool rerun = args.contains(QStringLiteral("--rerun-failed"));
            bool touched = false; // a board heard from the run
            // Lines or frames counted by a simulator show that the run got as far as a board, and
            // then a report has to exist.
            for (size_t b = 0; b < boards.size(); ++b)
                touched = touched || after[b].lines != before[b].lines || after[b].frames != before[b].frames;
            // A missing report is held against the run when a board was touched; a report that
            // exists must parse in any case. A rerun that failed is let off, as it may have had no
            // earlier report to work from.
            if (!parsed && !(rerun && run.code != 0) && (touched || QFileInfo::exists(report)))
                fail(QStringLiteral("4: report parses"), QStringLiteral("%1 does not parse\n%2").arg(report, where));
            // A station provisions a board once one answers there: a port that stayed idle (nothing
            // answered, a board left in the boot loader) had no board to end.
            QSet<QString> worked;
            if (kind == QLatin1String("station")) {
                for (const QString& l : run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                    const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
                    // Progress lines come in two forms: a JSON object with port and phase, or
                    // plain text with two blanks between the port and the rest.
                    const QString port = o.isEmpty() ? l.section(QStringLiteral("  "), 0, 0) : o.value(QStringLiteral("port")).toString();
                    const QString phase = o.isEmpty() ? l.section(QStringLiteral("  "), 1).trimmed() : o.value(QStringLiteral("phase")).toString();
                    if (!phase.isEmpty() && !phase.startsWith(QLatin1String("idle")))
                        worked << port;
                }
            }
            // Every port named has its row.
            if (parsed && !rerun) {
                for (size_t b = 0; b < boards.size(); ++b) {
                    // Ports the command did not name need no row, and for a station neither do
                    // those that stayed idle.
                    if (!args.contains(boards[b].port) || (kind == QLatin1String("station") && !worked.contains(boards[b].port)))
                        continue;
                    bool found = false;
                    for (const auto& row : rows)
                        found = found || row.value(QStringLiteral("port")) == boards[b].port;
                    if (!found)
                        fail(QStringLiteral("4: a row per board"),
                             QStringLiteral("no row for %1\n%2").arg(boards[b].port, where));
                }
            }
            if (args.contains(QStringLiteral("--progress")) && args.contains(QStringLiteral("json"))) {
                // With JSON progress, a single line on stderr that is not JSON would break a
                // program reading along. One example is enough, so the search stops there.
                for (const QString& l : run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    if (QJsonDocument::fromJson(l.toUtf8()).isNull()) {
                        fail(QStringLiteral("4: progress is JSON"), QStringLiteral("not JSON: %1\n%2").arg(l.left(200), where));
                        break;
                    }
            }
            const QString config = fileOf(QStringLiteral("--config"));
            const bool dry = args.contains(QStringLiteral("--dry-run"));
            const bool image = args.contains(QStringLiteral("--builtin")) || args.contains(QStringLiteral("--firmware"));
            // The last row of each port speaks for the board there now.
            QMap<QString, QMap<QString, QString>> lastRow;
            // Rows are taken in the report's order and a later one replaces an earlier one for the
            // same port.
            for (const auto& row : rows)
                lastRow[row.value(QStringLiteral("port"))] = row;
            for (size_t b = 0; b < boards.size(); ++b) {
                // A board swapped during the run is not the one the truth before described, so it
                // is not compared.
                if (!lastRow.contains(boards[b].port) || after[b].board != before[b].board)
                    continue;
                const auto& row = lastRow[boards[b].port];
                const TTruth& t = after[b];
                const QString what = QStringLiteral("port %1: %2\n%3")
                                         .arg(b)
                                         .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap([&row] {
                                                                    QVariantMap m;
                                                                    for (auto c = row.begin(); c != row.end(); ++c)
                                                                        m[c.key()] = c.value();
                                                                    return m;
                                                                }())).toJson(QJsonDocument::Compact))
                                                  .left(900))
                                         .arg(where);
                if (dry) {
                    // Frames count as well as entries: a dry run that opened the boot loader would
                    // show there even if nothing had changed.
                    if (t.entries != before[b].entries || t.frames != before[b].frames)
                        fail(QStringLiteral("6: a dry run wrote"), what);
                    static const QRegularExpression line(QStringLiteral("(RE[123]_[A-Za-z]+): board ([^,]*), file"));
                    // The cell has a text such as "RE1_AID: board F51234, file 000000" for a
                    // field; the value ends at the comma.
                    QRegularExpressionMatchIterator m = line.globalMatch(row.value(QStringLiteral("differing_entries")));
                    while (m.hasNext()) {
                        const QRegularExpressionMatch x = m.next();
                        const QString field = FieldOf(x.captured(1));
                        const qint64 shown = ToolView(t.Values()).value(x.captured(1));
                        if (shown >= 0 && ParseValue(field, x.captured(2)) != shown)
                            fail(QStringLiteral("2: dry-run value"), what);
                    }
                    continue;
                }
                // The checks below test a success. A row with another result promises nothing
                // about the board's state.
                if (row.value(QStringLiteral("result")) != QLatin1String("ok"))
                    continue;
                const QString rowConfig = row.value(QStringLiteral("configuration"));
                // A rerun has no --config among its arguments, so the row itself says which file
                // was used. The image is found in the same way below.
                const QString cfg = config.isEmpty() ? rowConfig : config;
                if (!cfg.isEmpty() && known.contains(cfg) && SendView(known.value(cfg)) != t.Values())
                    fail(QStringLiteral("1: row ok, entries"), what);
                const QString flashed = row.value(QStringLiteral("flashed"));
                const bool withImage = image || !row.value(QStringLiteral("image")).isEmpty();
                if (withImage && flashed == QLatin1String("yes") && !t.imageEqual)
                    fail(QStringLiteral("1: row ok, flashed"), what);
                // Asked even when the row does not say that the board was flashed: a board
                // half-written by an earlier step must not pass as ok because it was left alone.
                if (withImage && t.HalfWritten())
                    fail(QStringLiteral("1: row ok on a half-written board"), what);
                if (row.value(QStringLiteral("version_after")) != t.version &&
                    !row.value(QStringLiteral("version_after")).isEmpty() && !versionFaulted[int(b)])
                    fail(QStringLiteral("1: row ok, version"), what);
            }
            // This is what @LASTREPORT stands for from now on. A report without rows would give a
            // rerun nothing to do, so it does not count.
            if (parsed && !rows.isEmpty())
                lastReport = report;
            // 4: every board the report has a row for has its row in the record, once (its port and start).
            if (parsed && !dry && !rows.isEmpty()) {
                TRunRequest listing;
                listing.program = FOptions.zorcfg;
                listing.args = QStringList{QStringLiteral("records"), QStringLiteral("--format"), QStringLiteral("json")};
                // The same HOME as the run just checked; the other one has a record of its own.
                listing.home = request.home;
                listing.boundMs = KBoundFileMs * KSlowdown;
                const TRun listed = RunProgram(listing);
                // Counts rows by port and start in milliseconds. The record grows over the case
                // and the same ports come again, so the port alone would not tell one run from
                // another.
                QMap<QPair<QString, qint64>, int> stored;
                const QJsonArray recorded =
                    QJsonDocument::fromJson(listed.out.toUtf8()).object().value(QStringLiteral("rows")).toArray();
                for (const QJsonValue& v : recorded) {
                    const QJsonObject o = v.toObject();
                    ++stored[{o.value(QStringLiteral("port")).toString(),
                              QDateTime::fromString(o.value(QStringLiteral("started_at")).toString(), Qt::ISODateWithMs)
                                  .toMSecsSinceEpoch()}];
                }
                for (const auto& row : rows) {
                    const QDateTime start = QDateTime::fromString(row.value(QStringLiteral("start")), Qt::ISODateWithMs);
                    const int n = stored.value({row.value(QStringLiteral("port")), start.toMSecsSinceEpoch()});
                    // 0 means that the row is missing and 2 that it was stored twice. A row whose
                    // start is not a valid time cannot be looked up and is passed over.
                    if (start.isValid() && n != 1)
                        fail(QStringLiteral("4: a record row per board"),
                             QStringLiteral("%1 rows in the record for %2 started %3 (records exit %4: %5)\n%6")
                                 .arg(n)
                                 .arg(row.value(QStringLiteral("port")), row.value(QStringLiteral("start")))
                                 .arg(listed.code)
                                 .arg(listed.err.left(300), where));
                }
            }
        }
        // A success of flash on a board left half-written is covered above; "info" saying current on
        // a half-written board is what the board answers, not a claim about the flash.

        if (!result.claim.isEmpty())
            result.failedStep = si;
        if (!quiet && FOptions.verbose)
            std::fprintf(stderr, "    exit %d in %lld ms\n", run.code, run.ms);
    }

    // The simulators are stopped before their logs are counted, so that the last faults are in
    // them.
    for (TBoardProcess& b : boards) {
        StopBoard(b);
        QFile log(b.faultLog);
        if (log.open(QIODevice::ReadOnly))
            result.faults += log.readAll().count("zor-sim: fault:");
    }
    if (!result.claim.isEmpty() && temporary && !quiet) { // the shrinking's attempts leave nothing behind
        temporary->setAutoRemove(false);
        result.detail += QStringLiteral("\n  case folder: %1").arg(dir);
    }
    return result;
}

// True when no case broke a claim. The statistics are added to, not reset; commands run while
// shrinking are counted, the faults met there are not.
bool TExplorer::Run(TExploreStats& stats)
{
    QElapsedTimer clock;
    clock.start();
    bool allHeld = true;
    for (int c = 0;; ++c) {
        // With minutes given, both limits must be passed: 10 cases and 5 minutes run on after the
        // tenth case until the time is over. A case under way is not cut off.
        if (FOptions.minutes > 0 ? (c >= FOptions.cases && clock.elapsed() > qint64(FOptions.minutes * 60000))
                                 : c >= FOptions.cases)
            break;
        // Cases use consecutive seeds, so a failing one can be run alone by starting at its seed.
        const quint64 seed = FOptions.seed + quint64(c);
        const QList<TExploreStep> steps = MakeSteps(seed, FOptions.steps, BoardsOf(seed));
        std::fprintf(stderr, "case seed %llu: %d boards, %d steps\n", static_cast<unsigned long long>(seed),
                     BoardsOf(seed), int(steps.size()));
        TCaseResult r = RunCase(seed, steps, false);
        ++stats.cases;
        stats.commands += r.commands;
        stats.faults += r.faults;
        if (r.claim.isEmpty())
            continue;
        allHeld = false;
        ++stats.falseClaims;
        std::fprintf(stderr, "FALSE CLAIM (%s) with seed %llu\n%s\n", qPrintable(r.claim),
                     static_cast<unsigned long long>(seed), qPrintable(r.detail));

        // Shrink: drop steps one at a time while the same claim still breaks.
        QList<int> kept;
        // What comes after the failing step cannot have played a part, and steps already left out
        // by the options stay out.
        for (int i = 0; i <= r.failedStep; ++i)
            if (FOptions.only.isEmpty() || FOptions.only.contains(i))
                kept << i;
        if (FOptions.shrink) {
            int runs = 0;
            // Starts at the last but one, as the last is the failing step itself. Going backwards
            // keeps the positions still to be tried valid: from 0,1,2,3 it tries 0,1,3 and, if
            // that still fails, 0,3 next.
            for (int drop = int(kept.size()) - 2; drop >= 0 && runs < KMaxShrinkRuns; --drop) {
                QList<int> trial = kept;
                trial.removeAt(drop);
                TExploreOptions o = FOptions;
                // The list of steps stays whole and is just filtered, so numbers, file names and
                // random choices in the replay are those of the first run.
                o.only = trial;
                TExplorer shrinker(o);
                const TCaseResult s = shrinker.RunCase(seed, steps, true);
                ++runs;
                stats.commands += s.commands;
                // Another claim would be another finding, so a trial counts only when the same one
                // breaks. Its result is taken over, so that the detail belongs to the shortest
                // case.
                if (s.claim == r.claim) {
                    kept = trial;
                    r = s;
                }
            }
        }
        QStringList indices;
        QString text;
        for (const int i : kept) {
            indices << QString::number(i);
            text += QStringLiteral("  %1: %2\n").arg(i).arg(steps[i].Text());
        }
        // --steps has to reach the highest number in --only, so the original count is given. The
        // seed fills both places marked %1.
        const QString finding =
            QStringLiteral("seed %1, claim %2: %3 steps\n%4  replay: scripts/explore --seed %1 --steps %5 --only %6\n%7")
                .arg(seed)
                .arg(r.claim)
                .arg(kept.size())
                .arg(text)
                .arg(FOptions.steps)
                .arg(indices.join(QLatin1Char(',')))
                .arg(r.detail);
        stats.findings << finding;
        std::fprintf(stderr, "SHORTEST: %s\n", qPrintable(finding));
    }
    return allHeld;
}
