#pragma once

// The simulated ZOR board: a pure protocol state machine (bytes in, bytes out), no I/O, no timers.
//
// Typical use from a test:
//
//     TSimBoard board;
//     board.SetVersionText("ZOR128");
//     QCOMPARE(board.Feed("QVE\r\n", 9600), QByteArray("QVEZOR128\r\n"));
//     board.Feed("SRE010101F51234010A00020202001001\r\n", 9600);
//     QCOMPARE(board.Entry(1).toHex().toUpper(), QByteArray("0101F51234010A00020202001001"));
//
// TSimPtyServer (USimPtyServer.h) serves one board over a pseudo-terminal; reach its board with
// server.Board() to set faults or to inspect the state while the tool under test talks to it.
//
// What the board speaks
// ---------------------
// Line mode (the running firmware). Lines end at CR or LF; blanks and control characters around a
// line are cut and empty lines are dropped. Command words match in upper case only, as on the real
// board ("qve" is an unknown line and gets no answer); hexadecimal fields may use either case.
// Every reply is one line ended by CR LF, hexadecimal digits in upper case.
//
//   QVE                       -> "QVE" + CurrentVersionText()
//   SRE nn + 28 hex digits    -> stores entry nn (01..03), answers "SRE" nn + the 28 digits now in
//                                force; a line of any other length, a bad number or a non-hex field
//                                stores nothing and answers "SRE" nn alone (or "SRE" when even the
//                                number is unreadable)
//   QRE nn                    -> "QRE" nn + the entry's 28 digits; "QRE" nn alone for a bad number
//   QHA                       -> "QHA" + flags + "00"
//   SHA ff 00                 -> takes flags ff & 0x03, answers "SHA" + flags in force + "00"
//   QST                       -> "QST" + "00" + status. After RSTNXP the status walks one step per
//                                QST query through 02, 03, ... 0A, then settles: 10 when host
//                                authentication (flag bit 0) is enabled, else 01. SetSamStatusOverride
//                                pins it to any code (00 no SAM, F0 error, 03 stuck in start-up...).
//   RSTNXP                    -> no answer; starts the status walk
//   SKA ss vv [32 hex key]    -> "SKA" ss vv when taken (ss 10 or 20; ss 00 needs the 32-digit key);
//                                no answer when refused (an Unknown event), the selection kept
//   SAM + APDU in hex         -> "SAM" + response hex + status word:
//       80 64 kk 00 [00]      GetKeyEntry: 13 bytes (see TSimSamKeyEntry::GetKeyEntryData) + 9000;
//                             6A82 when kk > 127
//       80 C1 kk pm 3D + 61 data bytes
//                             ChangeKeyEntry: applies ProMas pm (TSimSamKeyEntry::Apply), 9000;
//                             6A82 for kk > 127, Lc other than 3D or data other than 61 bytes
//       other INS 6D00, other CLA 6E00, not hex or shorter than 4 bytes 6700
//   SBL + "ZOR1"              -> no answer; the boot loader starts and listens at 9600 baud
// Besides the faults set by hand, SetExchangeHook lets a schedule (TSimFaultPlan) add faults per
// exchange.
//
// SetForeign(true) makes it a device that is no ZOR board: every line comes back as it was sent.
//
// Boot-loader mode. Frames have no length field; they are parsed as the bytes come by their code:
//   E0 t t t t       enter (tag "ZOR1")                -> E1   (no answer for another tag)
//   E2 first last    erase sectors first..last        -> E3
//   E4 oo oo nn nn + nn data bytes: fill the 256-byte page buffer at offset oo oo   -> E5
//                    (bytes that fall past the page end are dropped, a Flash event says so)
//   E6 aa aa aa aa 01 00   program the page buffer at page address a, refill it with FF -> E7
//                    (flash bits only go from 1 to 0, as on real flash; a Flash event reports a
//                    page that was not erased)
//   E8 bb bb bb bb   baud rate                        -> E9 at the old rate, then listens at the new
//   EA               leave                            -> EB, then line mode at LineBaud()
// Multi-byte numbers are high byte first. A frame with bad arguments (sector range, page address,
// size, baud) is answered with KNak. Bytes that start no frame are skipped (a Junk event).
// After EA, QVE reports the tag held at 0x10D0 of the flash when one was written (the text up to
// the first 00 or FF byte, at most 16 bytes, trimmed), else the version text set.
//
// Baud discipline: Feed() takes the line speed the tool's port uses for these bytes. When it
// differs from ListenBaud(), the bytes are garbled on a real wire: they are ignored, any partly
// received line or frame is lost, and a Garbled event is recorded. A speed of 0 skips the check.
//
// Timing: every output carries the delay after which it is due (TSimOutput::delayMs): the
// turnaround latency, a late-answer fault, and with wire time on the time the request and the
// answer take on the wire (10 bits a byte at the listening speed). Wire time is reckoned to the
// microsecond and handed out in whole milliseconds: each answer's is rounded up and the excess is taken
// off the next ones, so over a download the board spends the wire time the bytes take, not a rounding
// more per frame. The runner applies it; Feed() ignores it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <functional>

// One chunk the board sends, due delayMs after the input that caused it.
struct TSimOutput
{
    QByteArray bytes;
    int delayMs = 0;
    bool hangUp = false; // a hang-up fault: the runner closes the line once these bytes are out
};

enum class TSimEventKind
{
    Command, // a line the board understood (bytes: the line)
    Unknown, // a line it did not understand, a refused start line or key select (bytes: the line)
    Reply,   // a line the board sent, CR LF included
    Frame,   // a complete boot-loader frame (bytes: the whole frame)
    Ack,     // the byte sent for a frame (bytes: that byte; empty when a fault left it out)
    Garbled, // input at the wrong line speed, ignored (baud: the tool's speed; note: the board's)
    Junk,    // boot-loader bytes that start no frame
    Stray,   // an unsolicited line sent
    Fault,   // a fault took effect (note says which)
    Mode,    // boot loader entered or left, listening speed changed
    Flash,   // sectors erased, page programmed, page overflow or programming of non-erased flash
};

struct TSimEvent
{
    TSimEventKind kind;
    QByteArray bytes;
    int baud = 0; // the tool's line speed when the input came (0 for board output)
    QString note;
};

// A fault of line mode, matched against each command line by its beginning.
struct TSimLineFault
{
    enum EKind
    {
        NoAnswer,  // the command is taken but not answered
        Late,      // the answer comes delayMs later than it would
        LowerCase, // the three-letter echo of the answer is in lower case ("qve...")
        WrongSre,  // SRE: the board does not take byte `byteIndex` of the entry (see below)
        HangUp,    // the board hangs up instead of answering
        Garble,    // the answer comes in another form than the documented one (see EGarble)
        Echo,      // the line comes back as it was sent instead of the answer (a key command's key too)
        Endless,   // instead of the answer, KEndlessLineBytes without a line end: a line that never ends
    };
    // How Garble changes an answer (its first three letters stay, so it still ends the tool's wait).
    enum EGarble
    {
        Short,      // the last character is lost
        NonHex,     // the middle character of what follows the three letters becomes 'G'
        Markup,     // what follows the three letters is wrapped in "<b>" and "</b>"
        OtherEntry, // QRE/SRE: the entry number names the next entry (03 names 01); others unchanged
    };
    EKind kind = NoAnswer;
    QByteArray prefix;  // the command begins with this; empty matches every command
    int delayMs = 0;    // Late; HangUp: the line goes this much after the usual turnaround
    int byteIndex = 13; // WrongSre: 0..13 of the 14 entry bytes (13 = DataFmt); the board keeps its
                        // previous value there, or previous + 1 when that equals the request, so
                        // the answer always differs from the request
    bool always = true; // false: fires once, then is gone
    EGarble garble = Short; // Garble
};

// A fault of boot-loader mode. Frames matching `code` (0 = any code) are counted from 1 since the
// boot loader was entered; the fault hits frame number `index` (once) or every frame from number
// `index` on (always). A frame hit by a fault is not carried out, except under LostAck.
struct TSimFrameFault
{
    enum EKind
    {
        MissingAck, // no byte at all
        WrongAck,   // `wrongByte` instead of code + 1
        HangUp,     // the board hangs up
        LostAck,    // the frame is carried out but its acknowledgement is lost on the wire: after a
                    // baud-rate frame the board listens at the new speed while the tool heard nothing
    };
    EKind kind = MissingAck;
    int code = 0;
    int index = 1;
    bool always = false;
    quint8 wrongByte = 0x15;
};

// One SAM key entry, in the fields of the 61-byte ChangeKeyEntry data.
struct TSimSamKeyEntry
{
    QByteArray keyA = QByteArray(16, '\0');
    QByteArray keyB = QByteArray(16, '\0');
    QByteArray keyC = QByteArray(16, '\0');
    quint8 versionA = 0, versionB = 0, versionC = 0;
    QByteArray dfAid = QByteArray(3, '\0');
    quint8 dfKeyNo = 0;
    quint8 keyNoCEK = 0;
    quint8 keyVCEK = 0;
    quint8 refNoKUC = 0xFF; // no key usage counter
    quint16 set = 0x0020;   // key type AES 128
    quint8 extSet = 0x01;   // key class PICC key

    // The 13 bytes of the GetKeyEntry response: versions A, B, C; DF AID (3); DF key number;
    // KeyNoCEK; KeyVCEK; RefNoKUC; SET low, SET high; ExtSET.
    QByteArray GetKeyEntryData() const;
    // Takes the parts of the 61 data bytes that ProMas selects: 0x80/0x40/0x20 key A/B/C with its
    // version, 0x10 DF AID and DF key number, 0x08 KeyNoCEK and KeyVCEK, 0x04 RefNoKUC, 0x02 SET and
    // ExtSET. With bit 0x01 the versions come from bytes 57..59; without it a taken key's version
    // becomes 0.
    void Apply(quint8 proMas, const QByteArray& data61);
};

class TSimBoard
{
public:
    enum class EMode
    {
        Line,
        BootLoader,
    };

    static constexpr int KDefaultBaud = 9600;
    static constexpr int KBootLoaderBaud = 9600;
    static constexpr int KEntryCount = 3;
    static constexpr int KEntryBytes = 14; // the twelve fields: 1+1+3+1*9 bytes
    static constexpr int KSamKeyEntries = 128;
    static constexpr int KFlashSize = 0x40000; // 256 KB: sectors 0..23 of 4 KB, 24..28 of 32 KB
    static constexpr int KPageSize = 256;
    static constexpr int KTagAddress = 0x10D0;
    static constexpr quint8 KNak = 0x15;
    static constexpr int KMaxLine = 512;      // longer lines are dropped (an Unknown event)
    static constexpr int KMaxEvents = 100000; // older events are dropped beyond this
    static constexpr int KEndlessLineBytes = 256 * 1024;

    TSimBoard();

    // --- Input and output ---------------------------------------------------------------------
    // Bytes from the tool, sent at lineBaud (0: do not check the speed). Returns what the board
    // sends in answer, in order, each chunk with its delay.
    QList<TSimOutput> Input(const QByteArray& bytes, int lineBaud);
    // The same, the answers joined and their delays ignored.
    QByteArray Feed(const QByteArray& bytes, int lineBaud);
    // The periodic unsolicited line (SetPeriodicStray), when in line mode; empty otherwise.
    QByteArray PeriodicStray();

    // --- Configuration ------------------------------------------------------------------------
    void SetVersionText(const QString& text) { FVersionText = text; } // default "ZOR129"
    QString VersionText() const { return FVersionText; }
    // What QVE answers: the flash tag when one was written, else VersionText().
    QString CurrentVersionText() const;
    // The line speed of the running firmware (default 9600). Also sets the listening speed when in
    // line mode.
    void SetLineBaud(int baud);
    int LineBaud() const { return FLineBaud; }
    void SetWireTime(bool on) { FWireTime = on; }
    bool WireTime() const { return FWireTime; }
    void SetLatencyMs(int ms) { FLatencyMs = ms; }
    int LatencyMs() const { return FLatencyMs; }
    // A device that is no ZOR board: it sends every line back as it came (so QVE gets "QVE") and
    // understands nothing, boot loader included. Faults still apply to its answers.
    void SetForeign(bool on) { FForeign = on; }
    bool Foreign() const { return FForeign; }

    // --- Faults -------------------------------------------------------------------------------
    void AddLineFault(const TSimLineFault& fault) { FLineFaults.append(fault); }
    void AddFrameFault(const TSimFrameFault& fault) { FFrameFaults.append(fault); }
    // A line sent once, just before the next answer (CR LF is added).
    void QueueStrayLine(const QByteArray& line) { FStrayOnce.append(line); }
    // A line for the runner to send every periodMs in line mode (0 or an empty line: none).
    void SetPeriodicStray(const QByteArray& line, int periodMs);
    QByteArray PeriodicStrayLine() const { return FStrayLine; }
    int PeriodicStrayMs() const { return FStrayPeriodMs; }
    void ClearFaults();
    const QList<TSimLineFault>& LineFaults() const { return FLineFaults; }
    const QList<TSimFrameFault>& FrameFaults() const { return FFrameFaults; }

    // --- State --------------------------------------------------------------------------------
    EMode Mode() const { return FMode; }
    int ListenBaud() const { return FListenBaud; }

    // Read entry n (1..3): its 14 bytes in line order. Empty for another n.
    QByteArray Entry(int n) const;
    void SetEntry(int n, const QByteArray& bytes14);

    int HostAuthFlags() const { return FHostAuthFlags; }
    void SetHostAuthFlags(int flags) { FHostAuthFlags = flags & 0x03; }

    // The status the next QST reports without advancing the walk.
    int SamStatus() const;
    // Pins the status to code (-1: back to the normal behaviour).
    void SetSamStatusOverride(int code) { FSamStatusOverride = code; }
    bool SamStarting() const { return FSamWalk != 0; }

    int KeySelector() const { return FKeySelector; } // -1 until a key was selected
    int KeyVersion() const { return FKeyVersion; }
    QByteArray CustomKey() const { return FCustomKey; } // 16 bytes, for selector 00

    TSimSamKeyEntry SamKeyEntry(int n) const { return FSamKeys.at(size_t(n)); }
    void SetSamKeyEntry(int n, const TSimSamKeyEntry& entry) { FSamKeys.at(size_t(n)) = entry; }

    const QByteArray& Flash() const { return FFlash; }
    QByteArray FlashBytes(int address, int count) const { return FFlash.mid(address, count); }
    // Writes bytes straight into the flash (a test's shortcut past the boot loader).
    void SetFlashBytes(int address, const QByteArray& bytes);
    const QByteArray& PageBuffer() const { return FPage; }
    static int SectorOf(int address);
    static int SectorStart(int sector);
    static int SectorSize(int sector);

    // --- Events -------------------------------------------------------------------------------
    const QList<TSimEvent>& Events() const { return FEvents; }
    void ClearEvents() { FEvents.clear(); }
    QList<TSimEvent> EventsOf(TSimEventKind kind) const;
    QList<QByteArray> CommandsSeen() const; // the Command events' lines
    QList<QByteArray> FramesSeen() const;   // the Frame events' bytes
    // Called with every event as it is recorded (for a verbose runner).
    void SetEventSink(std::function<void(const TSimEvent&)> sink) { FSink = std::move(sink); }
    // Called with every whole line (frameOrdinal 0) and every boot-loader frame (frameOrdinal: its
    // number among the frames of its code since the boot loader was entered) before the board's faults
    // are matched against it: the hook may add faults that hit this very exchange (a seeded schedule).
    using TExchangeHook = std::function<void(TSimBoard&, const QByteArray& lineOrFrame, int frameOrdinal)>;
    void SetExchangeHook(TExchangeHook hook) { FExchangeHook = std::move(hook); }

private:
    void Record(TSimEventKind kind, const QByteArray& bytes, const QString& note = QString(), int baud = 0);
    void HandleLine(const QByteArray& line, QList<TSimOutput>& out);
    QByteArray Answer(const QByteArray& line, const TSimLineFault* wrongSre, bool& known);
    QByteArray AnswerSre(const QByteArray& line, const TSimLineFault* wrongSre);
    QByteArray AnswerSam(const QByteArray& line);
    void HandleFrame(const QByteArray& frame, QList<TSimOutput>& out);
    int FrameLength(const QByteArray& buffer) const; // 0 when more bytes are needed
    quint8 CarryOut(const QByteArray& frame);        // returns the answer byte (0: none)
    int WireDelay(int requestBytes, int answerBytes);
    int NextSamStatus();

    QString FVersionText = QStringLiteral("ZOR129");
    int FLineBaud = KDefaultBaud;
    int FListenBaud = KDefaultBaud;
    bool FWireTime = false;
    qint64 FWireCreditUs = 0; // wire time given beyond the exact one so far, under a millisecond
    bool FForeign = false;
    int FLatencyMs = 0;
    EMode FMode = EMode::Line;

    QByteArray FLineBuf;
    bool FLineOverflow = false;
    bool FSkipLf = false;
    QByteArray FFrameBuf;
    QByteArray FJunk;
    QList<int> FFrameCounts; // frames per code since the boot loader was entered, index code - 0xE0

    std::array<QByteArray, KEntryCount> FEntries;
    int FHostAuthFlags = 0;
    int FSamWalk = 0; // next status of the start-up walk, 0 when settled
    int FSamStatusOverride = -1;
    int FKeySelector = -1;
    int FKeyVersion = 0;
    QByteArray FCustomKey;
    std::array<TSimSamKeyEntry, KSamKeyEntries> FSamKeys;
    QByteArray FFlash;
    QByteArray FPage;

    QList<TSimLineFault> FLineFaults;
    QList<TSimFrameFault> FFrameFaults;
    QList<QByteArray> FStrayOnce;
    QByteArray FStrayLine;
    int FStrayPeriodMs = 0;

    QList<TSimEvent> FEvents;
    std::function<void(const TSimEvent&)> FSink;
    TExchangeHook FExchangeHook;
};
