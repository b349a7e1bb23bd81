/*
 * Puts reproducible pseudo-random faults on a simulated board, one exchange at a time. Once
 * attached, the plan is called by the board for every whole line or boot-loader frame before
 * faults are matched, and it answers by adding a one-shot fault aimed at that very exchange. The
 * seed fixes the random sequence and the rate decides how often an exchange is hit. A mute stretch
 * carries over to later exchanges through a counter, and a board replacement is merely flagged,
 * for the caller to collect with TakeReplace.
 */
#include "sim/USimFaultPlan.h"

#include <QStringList>

#include <algorithm>

namespace {

// Line-mode faults, in the order of the draw.
enum ELineDraw
{
    DrawNoAnswer,
    DrawLate,
    DrawLowerCase,
    DrawGarble,
    DrawHangUp,
    DrawReplace,
    DrawMute,
    DrawEndless,
    DrawEcho,
    DrawStray,
    DrawWrongSre,
    // The modulus of the draw, so it must stay last: a kind number of 25 gives 25 % 11 = 3,
    // DrawGarble. Adding or moving an entry changes which faults an existing seed produces.
    DrawLineKinds,
};

enum EFrameDraw
{
    DrawMissingAck,
    DrawWrongAck,
    DrawLostAck,
    DrawFrameHangUp,
    DrawFrameReplace,
    DrawFrameMute,
    DrawFrameKinds,
};

constexpr int KLateMs[] = {200, 600, 1500};
// A mute lasts KMuteMin to KMuteMin + KMuteSpan - 1, that is 3 to 12, exchanges beyond the one
// that starts it.
constexpr int KMuteMin = 3;
constexpr int KMuteSpan = 10;
// Indexed by TSimLineFault::EGarble and also the modulus of the garble draw, so it needs one name
// per enumerator, in the same order.
const char* const KGarbleNames[] = {"short", "nonhex", "markup", "another entry's"};

// Unasked lines a board or a noisy line might send: text, a half answer, a terminal escape. None is a
// whole answer: a stray line that is one (QVEZOR128 before the answer to QVE) no tool can tell from it.
const QByteArray KStrayLines[] = {"hello", "ZOR ready", "QRE0", "SRE", "\x1B[2Jcleared", "SAM"};

// The whole line serves as the prefix and the fault fires once, so it is used up by the exchange
// now being handled.
TSimLineFault OnceLineFault(TSimLineFault::EKind kind, const QByteArray& line)
{
    TSimLineFault f;
    f.kind = kind;
    f.prefix = line;
    f.always = false;
    return f;
}

TSimFrameFault OnceFrameFault(TSimFrameFault::EKind kind, const QByteArray& frame, int ordinal)
{
    TSimFrameFault f;
    f.kind = kind;
    // Frame codes lie above 0x7F; without the cast, a signed char would turn E4 into -28 and the
    // fault would match no frame.
    f.code = quint8(frame[0]);
    f.index = ordinal;
    f.always = false;
    return f;
}

} // namespace

TSimFaultPlan::TSimFaultPlan(quint64 seed, double rate) : FSeed(seed), FRate(rate), FRandom(seed) {}

// "7" gives seed 7 with the default rate, "7,0.25" sets both. The outputs are written even when
// the text is refused, so use them only after a true result.
bool TSimFaultPlan::Parse(const QString& text, quint64& seed, double& rate, QString* error)
{
    const QStringList parts = text.split(QLatin1Char(','));
    bool ok = parts.size() <= 2;
    seed = ok ? parts[0].trimmed().toULongLong(&ok) : 0;
    rate = KDefaultRate;
    if (ok && parts.size() == 2) {
        rate = parts[1].trimmed().toDouble(&ok);
        // Written as two positive comparisons, so a rate of "nan" fails as well.
        ok = ok && rate >= 0.0 && rate <= 1.0;
    }
    if (!ok && error)
        *error = QStringLiteral("want SEED[,RATE] (a number, then a rate from 0 to 1), got \"%1\"").arg(text);
    return ok;
}

void TSimFaultPlan::Attach(TSimBoard& board)
{
    // The hook holds a bare pointer to this plan: the plan must stay at its address for as long as
    // the board may call it.
    board.SetExchangeHook([this](TSimBoard& b, const QByteArray& bytes, int ordinal) { OnExchange(b, bytes, ordinal); });
}

// Reading the request clears it, so one drawn replacement is reported once; several drawn before
// the call count as one.
bool TSimFaultPlan::TakeReplace()
{
    const bool replace = FReplace;
    FReplace = false;
    return replace;
}

QString TSimFaultPlan::Describe(const QByteArray& lineOrFrame, int frameOrdinal) const
{
    if (frameOrdinal == 0) {
        // Key commands are named by their head only: the schedule is a log like any other.
        // Boot-loader bytes that reach a board in line mode (one swapped mid-download) are shown as hex.
        const QByteArray line = lineOrFrame.left(40);
        if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
            return QStringLiteral("bytes %1").arg(QString::fromLatin1(line.left(16).toHex().toUpper()));
        // Seven characters cover SKA with its selector and version, or SAM with CLA and INS; the
        // key digits come after them.
        const bool key = lineOrFrame.startsWith("SKA") || lineOrFrame.startsWith("SAM");
        return QString::fromLatin1(key ? lineOrFrame.left(7) + "..." : line);
    }
    // Upper-casing comes before the ordinal is filled in and covers the word too: E4 with ordinal
    // 3 reads "FRAME E4 #3".
    return QStringLiteral("frame %1 #%2").arg(quint8(lineOrFrame[0]), 2, 16, QLatin1Char('0')).toUpper().arg(frameOrdinal);
}

void TSimFaultPlan::Note(const QByteArray& lineOrFrame, int frameOrdinal, const QString& what)
{
    ++FFaults;
    // The last two texts go in with one arg call, so a percent sign and digit inside a logged line
    // is not taken for a placeholder.
    if (FLog)
        FLog(QStringLiteral("exchange %1 (%2): %3").arg(FExchanges).arg(Describe(lineOrFrame, frameOrdinal), what));
}

void TSimFaultPlan::OnExchange(TSimBoard& board, const QByteArray& lineOrFrame, int frameOrdinal)
{
    ++FExchanges;
    // Always three draws, so one exchange's fault never shifts the next one's.
    const quint64 hit = FRandom();
    const quint64 kind = FRandom();
    const quint64 param = FRandom();
    const bool frame = frameOrdinal > 0;

    // A running mute goes ahead of the rate test and counts lines and frames alike. With 3 left,
    // the next three exchanges stay silent and are logged with 2, 1 and 0 more.
    if (FMuteLeft > 0) {
        --FMuteLeft;
        if (frame)
            board.AddFrameFault(OnceFrameFault(TSimFrameFault::MissingAck, lineOrFrame, frameOrdinal));
        else
            board.AddLineFault(OnceLineFault(TSimLineFault::NoAnswer, lineOrFrame));
        Note(lineOrFrame, frameOrdinal, QStringLiteral("mute (%1 more)").arg(FMuteLeft));
        return;
    }
    // The upper 53 bits fit a double exactly and the largest result stays below 1, so rate 1 hits
    // every exchange and rate 0 none.
    const double u = double(hit >> 11) * (1.0 / 9007199254740992.0); // [0, 1)
    if (u >= FRate)
        return;

    if (frame) {
        switch (EFrameDraw(kind % DrawFrameKinds)) {
        case DrawMissingAck:
            board.AddFrameFault(OnceFrameFault(TSimFrameFault::MissingAck, lineOrFrame, frameOrdinal));
            return Note(lineOrFrame, frameOrdinal, QStringLiteral("acknowledgement missing"));
        case DrawWrongAck:
            board.AddFrameFault(OnceFrameFault(TSimFrameFault::WrongAck, lineOrFrame, frameOrdinal));
            return Note(lineOrFrame, frameOrdinal, QStringLiteral("wrong acknowledgement"));
        case DrawLostAck:
            board.AddFrameFault(OnceFrameFault(TSimFrameFault::LostAck, lineOrFrame, frameOrdinal));
            return Note(lineOrFrame, frameOrdinal, QStringLiteral("acknowledgement lost"));
        case DrawFrameHangUp:
            // A hang-up that is not allowed leaves the exchange without a fault instead of drawing
            // again, which keeps the rest of the schedule the same.
            if (!FHangUpAllowed)
                return;
            board.AddFrameFault(OnceFrameFault(TSimFrameFault::HangUp, lineOrFrame, frameOrdinal));
            return Note(lineOrFrame, frameOrdinal, QStringLiteral("hang-up"));
        case DrawFrameReplace:
            FReplace = true;
            return Note(lineOrFrame, frameOrdinal, QStringLiteral("board removed and replaced"));
        case DrawFrameMute:
            // With param 27 this is 3 + 7 = 10 further exchanges; the present frame is silenced
            // separately below, making 11 in all.
            FMuteLeft = KMuteMin + int(param % KMuteSpan);
            board.AddFrameFault(OnceFrameFault(TSimFrameFault::MissingAck, lineOrFrame, frameOrdinal));
            return Note(lineOrFrame, frameOrdinal, QStringLiteral("mute (%1 more)").arg(FMuteLeft));
        case DrawFrameKinds:
            return;
        }
        return;
    }

    switch (ELineDraw(kind % DrawLineKinds)) {
    case DrawNoAnswer:
        board.AddLineFault(OnceLineFault(TSimLineFault::NoAnswer, lineOrFrame));
        return Note(lineOrFrame, 0, QStringLiteral("no answer"));
    case DrawLate: {
        TSimLineFault f = OnceLineFault(TSimLineFault::Late, lineOrFrame);
        // For example, param 4 picks index 4 % 3 = 1, a delay of 600 ms.
        f.delayMs = KLateMs[param % std::size(KLateMs)];
        board.AddLineFault(f);
        return Note(lineOrFrame, 0, QStringLiteral("late %1 ms").arg(f.delayMs));
    }
    case DrawLowerCase:
        board.AddLineFault(OnceLineFault(TSimLineFault::LowerCase, lineOrFrame));
        return Note(lineOrFrame, 0, QStringLiteral("lower-case echo"));
    case DrawGarble: {
        TSimLineFault f = OnceLineFault(TSimLineFault::Garble, lineOrFrame);
        f.garble = TSimLineFault::EGarble(param % std::size(KGarbleNames));
        board.AddLineFault(f);
        return Note(lineOrFrame, 0, QStringLiteral("garbled (%1)").arg(QLatin1String(KGarbleNames[f.garble])));
    }
    case DrawHangUp:
        if (!FHangUpAllowed)
            return;
        board.AddLineFault(OnceLineFault(TSimLineFault::HangUp, lineOrFrame));
        return Note(lineOrFrame, 0, QStringLiteral("hang-up"));
    case DrawReplace:
        FReplace = true;
        return Note(lineOrFrame, 0, QStringLiteral("board removed and replaced"));
    case DrawMute:
        FMuteLeft = KMuteMin + int(param % KMuteSpan);
        board.AddLineFault(OnceLineFault(TSimLineFault::NoAnswer, lineOrFrame));
        return Note(lineOrFrame, 0, QStringLiteral("mute (%1 more)").arg(FMuteLeft));
    case DrawEndless:
        board.AddLineFault(OnceLineFault(TSimLineFault::Endless, lineOrFrame));
        return Note(lineOrFrame, 0, QStringLiteral("endless line"));
    case DrawEcho:
        board.AddLineFault(OnceLineFault(TSimLineFault::Echo, lineOrFrame));
        return Note(lineOrFrame, 0, QStringLiteral("line echoed"));
    case DrawStray: {
        const QByteArray& stray = KStrayLines[param % std::size(KStrayLines)];
        // The stray line is queued for the board's next answer and not tied to this line, so after
        // a command without an answer, such as RSTNXP, it waits for a later one.
        board.QueueStrayLine(stray);
        return Note(lineOrFrame, 0, QStringLiteral("stray line %1").arg(QString::fromLatin1(stray)));
    }
    case DrawWrongSre: {
        // Other commands have no entry byte to refuse, so the draw passes without a fault or a log
        // entry.
        if (!lineOrFrame.startsWith("SRE"))
            return;
        TSimLineFault f = OnceLineFault(TSimLineFault::WrongSre, lineOrFrame);
        f.byteIndex = int(param % TSimBoard::KEntryBytes);
        board.AddLineFault(f);
        return Note(lineOrFrame, 0, QStringLiteral("SRE byte %1 not taken").arg(f.byteIndex));
    }
    case DrawLineKinds:
        return;
    }
}
