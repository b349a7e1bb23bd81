#include "main/UReaderLink.h"

#include "main/UCommandText.h"
#include "main/USerialSetup.h"
#include "version/UVersionInfo.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr auto KVersionTimeout = 500ms;
constexpr int KMaxPayload = 999;
constexpr QChar KMaskChar = QLatin1Char('*');
// Key select: "SKA" + selector + version, then the custom key.
constexpr int KKeySelectKeyStart = 7;
// ChangeKeyEntry: "SAM" + "80C1" + key number + ProMas + Lc, then keys A, B and C (16 bytes each).
constexpr int KChangeKeyEntryKeyStart = 13;
constexpr int KChangeKeyEntryKeyChars = 96;
// A line spelled otherwise (blanks or other characters between the digits) may group its digits in any
// way, every byte taking at least one digit: the first digit that can belong to a key is the one after
// the selector of a key select, and the one after CLA, INS, key number, ProMas and Lc of a
// ChangeKeyEntry (0-based, counting hexadecimal digits after the command letters only).
constexpr int KKeySelectFirstKeyDigit = 2;
constexpr int KKeySelectHeadDigits = 4;
constexpr int KChangeKeyEntryFirstKeyDigit = 7;

bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool AllHexDigits(QStringView s)
{
    return std::all_of(s.begin(), s.end(), IsHexDigit);
}

// Positions in s of the hexadecimal digits from from on, whatever stands between them.
std::vector<int> HexDigitPositions(QStringView s, int from)
{
    std::vector<int> at;
    for (int i = from; i < int(s.size()); ++i)
        if (IsHexDigit(s.at(i)))
            at.push_back(i);
    return at;
}

void MaskChars(QString& shown, TLogMask mask)
{
    const int from = std::clamp(mask.start, 0, int(shown.size()));
    const int to = std::clamp(mask.start + std::max(mask.length, 0), from, int(shown.size()));
    for (int i = from; i < to; ++i)
        shown[i] = KMaskChar;
}
} // namespace

TLogMask KeyLogMask(const QString& line)
{
    int b = 0;
    while (b < line.size() && line.at(b).unicode() <= 0x20)
        ++b;
    const QStringView s = QStringView(line).mid(b);
    const int n = int(s.size());
    // From the digit at keyDigit to the end of the line.
    const auto restFrom = [b, n](const std::vector<int>& digits, size_t keyDigit) -> TLogMask {
        if (digits.size() <= keyDigit)
            return {};
        return {b + digits[keyDigit], n - digits[keyDigit]};
    };
    if (s.startsWith(u"SKA", Qt::CaseInsensitive)) {
        if (AllHexDigits(s.mid(3, KKeySelectKeyStart - 3)))
            return n > KKeySelectKeyStart ? TLogMask{b + KKeySelectKeyStart, n - KKeySelectKeyStart} : TLogMask{};
        const std::vector<int> digits = HexDigitPositions(s, 3);
        return digits.size() > size_t(KKeySelectHeadDigits) ? restFrom(digits, KKeySelectFirstKeyDigit) : TLogMask{};
    }
    if (!s.startsWith(u"SAM", Qt::CaseInsensitive))
        return {};
    if (s.mid(3).startsWith(u"80C1", Qt::CaseInsensitive) &&
        AllHexDigits(s.mid(3, KChangeKeyEntryKeyStart + KChangeKeyEntryKeyChars - 3))) {
        if (n <= KChangeKeyEntryKeyStart)
            return {};
        return {b + KChangeKeyEntryKeyStart, std::min(n - KChangeKeyEntryKeyStart, KChangeKeyEntryKeyChars)};
    }
    const std::vector<int> digits = HexDigitPositions(s, 3);
    QString head;
    for (size_t i = 0; i < digits.size() && i < 4; ++i)
        head += s.at(digits[i]);
    if (head.compare(u"80C1", Qt::CaseInsensitive) != 0)
        return {};
    return restFrom(digits, KChangeKeyEntryFirstKeyDigit);
}

QString ShownLine(const QString& line)
{
    QString shown = line;
    MaskChars(shown, KeyLogMask(line));
    return EscapeControls(shown);
}

namespace {
// The bytes that carried line, with the key characters masked as in the text.
QByteArray MaskedRaw(const QByteArray& raw, const QString& line)
{
    const TLogMask mask = KeyLogMask(line);
    if (mask.length <= 0)
        return raw;
    // Only blanks and control bytes stand before the line in raw, and the line begins with neither.
    const qsizetype at = raw.indexOf(line.toLatin1());
    QByteArray masked = raw;
    for (qsizetype i = 0; at >= 0 && i < mask.length && at + mask.start + i < masked.size(); ++i)
        masked[at + mask.start + i] = '*';
    return masked;
}
} // namespace

struct TReaderLink::TWait
{
    QString prefix;
    QDeadlineTimer deadline;
    QEventLoop* loop = nullptr;
    bool matched = false;
    bool timedOut = false;
    bool lost = false;
    bool takesLines = true; // false: a settling wait, which only the time or a loss ends
    QString line;
    TReplyParts parts;
    bool portLost = false; // lost, not closed on purpose
    QString lossReason;
};

TReaderLink::TReaderLink(QObject* parent) : QObject(parent), FPort(new QSerialPort(this))
{
    CommTimer.setSingleShot(true);
    CommTimer.setTimerType(Qt::PreciseTimer);
    connect(&CommTimer, &QTimer::timeout, this, &TReaderLink::OnCommTimeout);
    connect(FPort, &QSerialPort::readyRead, this, &TReaderLink::OnReadyRead);
    connect(FPort, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) { OnPortError(int(e)); });
}

TReaderLink::~TReaderLink()
{
    // Waits still running belong to stack frames below us; let them end quietly.
    EndWaits();
    if (FPort->isOpen())
        FPort->close();
}

QString TReaderLink::TimeoutMessage(const QString& rxstr)
{
    return tr("Error: communication timeout \rNo response ") + rxstr;
}

bool TReaderLink::TakeLineByte(QByteArray& buf, char c, QString& line)
{
    if (c != '\r' && c != '\n') {
        buf.append(c);
        return false;
    }
    line = TrimControls(QString::fromLatin1(buf));
    buf.clear();
    return !line.isEmpty();
}

void TReaderLink::SetupPort(const QString& portText, int baud)
{
    const bool wasOpen = FPort->isOpen();
    if (wasOpen)
        FPort->close();
    QString systemName;
    int comNumber = 0;
    if (ResolvePortText(portText, &systemName, &comNumber)) {
        FHasPort = true;
        FSystemName = systemName;
        FPortLabel = comNumber > 0 ? QStringLiteral("COM%1").arg(comNumber) : portText;
        FBaud = baud;
    }
    if (wasOpen && FHasPort) {
        QString error;
        if (!OpenSerialPort(*FPort, FSystemName, FBaud, &error))
            LosePort(error);
    }
}

bool TReaderLink::HasPort() const
{
    return FHasPort;
}

QString TReaderLink::PortLabel() const
{
    return FPortLabel;
}

QString TReaderLink::PortSystemName() const
{
    return FSystemName;
}

int TReaderLink::BaudRate() const
{
    return FBaud;
}

bool TReaderLink::Open(QString* error)
{
    if (FPort->isOpen())
        return true;
    if (!FHasPort) {
        if (error)
            *error = tr("No port chosen");
        return false;
    }
    ClearReceived();
    if (!OpenSerialPort(*FPort, FSystemName, FBaud, error))
        return false;
    emit openChanged(true);
    return true;
}

void TReaderLink::Close()
{
    FStatus = STAT_IDLE;
    if (!FPort->isOpen())
        return;
    FPort->flush();
    FPort->close();
    ClearReceived();
    // No reply can come any more: a wait still running ends now instead of at its deadline.
    EndWaits();
    emit logLine(QStringLiteral("Disconnect ") + FPortLabel);
    emit openChanged(false);
}

void TReaderLink::ClearReceived()
{
    FGaveUp.clear(); // a new line, or none: nothing that comes now answers what was sent before
    FReceiveBuf.clear();
    FDroppingLine = false;
    FReceiveRaw.clear();
    FPending.clear();
    FPendingPos = 0;
}

void TReaderLink::EndWaits(bool portLost, const QString& lossReason)
{
    for (TWait* w : FWaits) {
        w->lost = true;
        w->portLost = portLost;
        w->lossReason = lossReason;
        w->loop->quit();
    }
}

bool TReaderLink::IsOpen() const
{
    return FPort->isOpen();
}

void TReaderLink::Log(const QString& text)
{
    emit logLine(text);
}

bool TReaderLink::SendCommand(const QString& cmd)
{
    FStatus = STAT_TX;
    if (!FPort->isOpen() || cmd.isEmpty() || !CommandLineError(cmd).isEmpty())
        return false;
    // The key rules, whoever wrote the line: a dialog's key line and a raw line typed by the user alike.
    QString shown = cmd;
    MaskChars(shown, KeyLogMask(cmd));
    // The bytes as they go out, key characters masked as in the text.
    emit logLine(QStringLiteral("Tx: ") + EscapeControls(shown), shown.toLatin1() + QByteArrayLiteral("\r\n"));
    // Logging may have run user code that closed the port.
    if (!FPort->isOpen())
        return false;
    QByteArray wire = cmd.toLatin1() + QByteArrayLiteral("\r\n");
    FPort->write(wire);
    WipeBytes(wire); // it may hold key characters
    return true;
}

TReply TReaderLink::Await(const QString& prefix, std::chrono::milliseconds timeout, const QString& name)
{
    QEventLoop loop;
    TWait w;
    w.prefix = prefix;
    w.loop = &loop;
    w.deadline =
        timeout.count() > 0 ? QDeadlineTimer(timeout, Qt::PreciseTimer) : QDeadlineTimer(QDeadlineTimer::Forever);

    // The exchange state belongs to the newest wait: only lines arriving from now on count.
    FStatus = STAT_IDLE;
    FWaits.push_back(&w);
    if (FWaits.size() == 1)
        emit waitingChanged(true);
    ArmCommTimer();

    while (!w.matched && !w.lost && !w.timedOut)
        loop.exec();

    FWaits.erase(std::find(FWaits.begin(), FWaits.end(), &w));
    ArmCommTimer(); // the enclosing wait, if any, takes the timer back with what is left of its time
    if (FWaits.empty())
        emit waitingChanged(false);

    TReply reply;
    if (w.matched) {
        FStatus = STAT_IDLE;
        reply.end = TWaitEnd::Received;
        reply.line = w.line;
        reply.parts = w.parts;
        return reply;
    }
    if (w.lost) {
        reply.end = TWaitEnd::PortClosed;
        reply.portLost = w.portLost;
        reply.lossReason = w.lossReason;
        return reply;
    }
    FStatus = STAT_TIMO;
    if (!prefix.isEmpty()) {
        if (FGaveUp.size() >= KMaxGaveUp)
            FGaveUp.erase(FGaveUp.begin());
        FGaveUp.push_back(prefix);
    }
    emit timedOut(name.isEmpty() ? prefix : name);
    return reply;
}

TReply TReaderLink::SettleForLoss(std::chrono::milliseconds timeout)
{
    TReply reply;
    if (!FPort->isOpen()) {
        reply.end = TWaitEnd::PortClosed;
        return reply;
    }
    QEventLoop loop;
    TWait w;
    w.takesLines = false;
    w.loop = &loop;
    w.deadline = QDeadlineTimer(timeout, Qt::PreciseTimer);
    FWaits.push_back(&w);
    if (FWaits.size() == 1)
        emit waitingChanged(true);
    ArmCommTimer();
    while (!w.lost && !w.timedOut)
        loop.exec();
    FWaits.erase(std::find(FWaits.begin(), FWaits.end(), &w));
    ArmCommTimer();
    if (FWaits.empty())
        emit waitingChanged(false);
    if (w.lost) {
        reply.end = TWaitEnd::PortClosed;
        reply.portLost = w.portLost;
        reply.lossReason = w.lossReason;
    }
    return reply;
}

void TReaderLink::ArmCommTimer()
{
    CommTimer.stop();
    if (FWaits.empty())
        return;
    const TWait* top = FWaits.back();
    if (top->deadline.isForever())
        return;
    CommTimer.start(std::max<qint64>(0, top->deadline.remainingTime()));
}

void TReaderLink::OnCommTimeout()
{
    FStatus = STAT_TIMO;
    if (FWaits.empty())
        return;
    TWait* top = FWaits.back();
    if (!top->matched) {
        top->timedOut = true;
        top->loop->quit();
    }
}

TCommStatus TReaderLink::Status() const
{
    return FStatus;
}

bool TReaderLink::IsWaiting() const
{
    return !FWaits.empty();
}

void TReaderLink::OnReadyRead()
{
    FPending.append(FPort->readAll());
    ProcessPending();
}

void TReaderLink::ProcessPending()
{
    // Re-entrant: a handler of a completed line may run a nested event loop (a wait, a message box) in
    // which more bytes arrive; the inner call goes on consuming the same buffer, in order, so a wait
    // started from such a handler still sees its reply.
    ++FProcessDepth;
    QString line;
    while (FPendingPos < FPending.size()) {
        const char c = FPending.at(FPendingPos++);
        if (FDroppingLine) {
            // The rest of a line cut at its cap goes, up to its line end.
            FDroppingLine = c != '\r' && c != '\n';
            continue;
        }
        FReceiveRaw.append(c);
        if (TakeLineByte(FReceiveBuf, c, line)) {
            // The LF of a CR LF that came with it belongs to the line it ends (alone it would end an
            // empty line, which is dropped).
            if (c == '\r' && FPendingPos < FPending.size() && FPending.at(FPendingPos) == '\n')
                FReceiveRaw.append(FPending.at(FPendingPos++));
            CompleteLine(line, std::exchange(FReceiveRaw, QByteArray()));
        } else if (FReceiveBuf.size() >= KMaxReceivedLineBytes) {
            // No answer is this long: a board that never ends its line must not fill memory. What came
            // so far is a line of its own; the rest is dropped.
            FDroppingLine = true;
            line = TrimControls(QString::fromLatin1(std::exchange(FReceiveBuf, QByteArray())));
            const QByteArray raw = std::exchange(FReceiveRaw, QByteArray());
            if (!line.isEmpty())
                CompleteLine(line, raw);
            emit logLine(tr("line too long (more than %1 bytes): the rest of it up to the next line end is dropped")
                             .arg(KMaxReceivedLineBytes));
        } else if (FReceiveBuf.isEmpty() && FReceiveRaw.size() > KMaxHeldRawBytes) {
            // Line ends that carried nothing wait for the next line; a flood of them keeps its newest.
            FReceiveRaw.remove(0, FReceiveRaw.size() - KMaxHeldRawBytes);
        }
    }
    if (--FProcessDepth == 0) {
        FPending.clear();
        FPendingPos = 0;
    }
}

void TReaderLink::CompleteLine(const QString& line, const QByteArray& raw)
{
    emit logLine(QStringLiteral("Rx: ") + ShownLine(line), MaskedRaw(raw, line));
    const auto takes = [&line](const TWait* w) {
        return !w->matched && !w->timedOut && !w->lost && w->takesLines &&
               (w->prefix.isEmpty() || line.startsWith(w->prefix, Qt::CaseSensitive));
    };
    // The answer of a wait that gave up on it. Whoever waited has moved on: with no wait to take it, it is
    // told as late and goes no further. A running wait of the same prefix takes it (the board answers in
    // order, so it is that wait's answer only by its prefix); either way that answer has now come, and
    // the next such line is an ordinary one again.
    const auto late = std::find_if(FGaveUp.begin(), FGaveUp.end(),
                                   [&line](const QString& p) { return line.startsWith(p, Qt::CaseSensitive); });
    if (late != FGaveUp.end()) {
        const QString prefix = *late;
        FGaveUp.erase(late);
        if (std::none_of(FWaits.begin(), FWaits.end(), takes)) {
            emit logLine(tr("Late answer to %1, ignored").arg(prefix));
            return;
        }
    }
    const TReplyParts parts = SplitReply(line);
    emit lineReceived(line);
    emit replyReceived(parts);
    FStatus = STAT_RX;
    // Every running wait sees every line, so a reply that comes while an inner wait runs still ends the
    // outer one; the wait compares its prefix exactly, case included.
    for (TWait* w : FWaits) {
        if (w->matched || w->timedOut || w->lost || !w->takesLines)
            continue;
        if (w->prefix.isEmpty() || line.startsWith(w->prefix, Qt::CaseSensitive)) {
            w->matched = true;
            w->line = line;
            w->parts = parts;
            w->loop->quit();
        }
    }
}

void TReaderLink::OnPortError(int error)
{
    const auto e = QSerialPort::SerialPortError(error);
    if (e == QSerialPort::NoError || !FPort->isOpen())
        return;
    // A device that went away (adapter unplugged, the other end of a pty closed) reports a resource
    // error; a failing read means the same for us and would otherwise fire again and again.
    if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError)
        LosePort(FPort->errorString());
}

void TReaderLink::LosePort(const QString& reason)
{
    const bool wasOpen = FPort->isOpen();
    FStatus = STAT_IDLE;
    if (wasOpen)
        FPort->close();
    FPort->clearError();
    ClearReceived();
    EndWaits(true, reason);
    if (wasOpen) {
        emit logLine(QStringLiteral("Disconnect ") + FPortLabel);
        emit openChanged(false);
    }
    emit portLost(reason);
}

THandshakeResult TReaderLink::VersionHandshake(QString* versionText, int* zorvn, TReply* reply)
{
    if (zorvn)
        *zorvn = 0;
    SendCommand(QStringLiteral("QVE"));
    const TReply answer = Await(QStringLiteral("QVE"), KVersionTimeout);
    if (reply)
        *reply = answer;
    if (!answer.Received())
        return THandshakeResult::NoReply;
    const QString v = answer.line.mid(3, KMaxPayload);
    if (versionText)
        *versionText = answer.line.mid(3);
    if (!v.startsWith(QLatin1String("ZOR"))) // exactly, case included
        return THandshakeResult::NotZor;
    int vn = 0;
    if (!TryHexToInt(v.mid(3, 3), vn))
        vn = 0;
    if (zorvn)
        *zorvn = vn;
    return vn < RecommendedVersion(1) ? THandshakeResult::BelowRecommended : THandshakeResult::Ok;
}
