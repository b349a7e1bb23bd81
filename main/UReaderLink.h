#pragma once

// The command exchange with the board: one serial port, its line framing, the waits for replies (each
// returns what it came to as a TReply) and one time-out timer. Used by the main window, the SAM dialogs
// and the command-line tool.

#include "main/UGlobals.h"
#include "main/UReplyParts.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

class QSerialPort;

// Characters of a command line that the log copy shows masked (0-based start, length).
struct TLogMask
{
    int start = 0;
    int length = 0;
};

// The key characters of a command line, wherever the line comes from (a dialog, the log window's
// command line, zorcfg send): the custom host key of a key select line ("SKA", selector, version, key)
// and the three keys of a ChangeKeyEntry ("SAM80C1", key number, ProMas, Lc, keys). Lines are read as
// the board reads them: blanks in front ignored, letters in either case. A line with blanks or other
// characters between its digits is masked from the first digit that could belong to a key, however the
// digits are grouped, to its end. Empty when the line has none.
TLogMask KeyLogMask(const QString& line);

// A line sent or received as the log, the screen and log files show it: key characters masked (in
// either direction: a board may echo a key command), then every character outside printable ASCII
// escaped (EscapeControls), so a board's answer never reaches a terminal raw.
QString ShownLine(const QString& line);

// Outcome of the version handshake ("QVE", 500 ms).
enum class THandshakeResult
{
    NoReply,
    NotZor,
    BelowRecommended,
    Ok
};

// How a wait for a reply ended.
enum class TWaitEnd
{
    Received,
    TimedOut,
    PortClosed
};

// What a wait for a reply came to, as a value: the operation that waited decides and words its result
// from it once the wait is over. (An answer that comes after its wait timed out is logged as late by
// the link and reaches no one.)
struct TReply
{
    TWaitEnd end = TWaitEnd::TimedOut;
    QString line;       // Received: the line that answered, as received (trimmed of line-end bytes)
    TReplyParts parts;  // Received: that line split (SplitReply), once for all who read it
    bool portLost = false; // PortClosed: the port failed or went away (portLost was emitted), not closed
    QString lossReason;    // the system's reason when the port was lost

    bool Received() const { return end == TWaitEnd::Received; }
    bool TimedOut() const { return end == TWaitEnd::TimedOut; }
};

class TReaderLink : public QObject
{
    Q_OBJECT
public:
    explicit TReaderLink(QObject* parent = nullptr);
    ~TReaderLink() override;

    // Chooses the port from the port box's text: COMn (n 1..255, any case), a device path or a listed
    // port name. Any other text keeps the last port and baud. An open port is closed and opened again.
    void SetupPort(const QString& portText, int baud);
    bool HasPort() const;      // a port was chosen at least once
    QString PortLabel() const; // "COM3", or the name or path as the user gave it
    QString PortSystemName() const;
    int BaudRate() const;

    // Opens the chosen port (8N1, no flow control, DTR/RTS on where the line supports it).
    // On failure returns false and gives the system's reason in error.
    bool Open(QString* error = nullptr);
    // Closes an open port and logs "Disconnect <label>"; does nothing when closed. Waits still running
    // end at once with false (no time-out message).
    void Close();
    bool IsOpen() const;

    // Sends cmd + CR LF when the port is open and cmd is not empty; the log copy masks the characters of
    // KeyLogMask(cmd) with '*'. The exchange state becomes STAT_TX either way. A line that
    // CommandLineError refuses (a CR or LF inside would make it several commands at the board) is
    // neither sent nor logged; false then. The faces check it first to say why.
    bool SendCommand(const QString& cmd);
    // Waits for a line beginning with prefix (exactly; empty: any line) that arrives after the wait began,
    // at most timeout (<= 0: no limit), and returns how the wait ended with the line that ended it. Sleeps
    // in a local event loop meanwhile, so the window stays responsive; nothing is shown from inside the
    // wait. Ends at once when the port is closed or lost meanwhile. On a time-out emits timedOut(name, or
    // prefix when name is empty) after the wait has ended, for logs and text faces. A line beginning with
    // the prefix of a wait that timed out, which no running wait takes, is that wait's late answer: it is
    // logged as late and goes no further (lineReceived is not emitted for it).
    TReply Await(const QString& prefix, std::chrono::milliseconds timeout, const QString& name = {});
    // Sleeps in a local event loop for at most timeout while the port stays open: a wait that takes no line
    // (lines go on as when no wait runs; a late answer is still told as late), so user commands are held
    // back meanwhile. Ends TimedOut when the port stayed open, PortClosed (portLost told apart) when not.
    TReply SettleForLoss(std::chrono::milliseconds timeout);
    TCommStatus Status() const;
    // True while at least one wait runs (user commands may be held back meanwhile).
    bool IsWaiting() const;

    // "QVE" and its 500 ms wait; versionText receives the reply after "QVE", zorvn the version number,
    // reply how the wait ended. The faces connect through TBoardSession, which runs it and words its verdict.
    THandshakeResult VersionHandshake(QString* versionText = nullptr, int* zorvn = nullptr, TReply* reply = nullptr);

    // Adds a line of the link's own to the log ("Connect..." is written by whoever connects).
    void Log(const QString& text);

    // "Error: communication timeout \rNo response <prefix>": how a time-out of a wait for prefix is told.
    static QString TimeoutMessage(const QString& rxstr);
    // Line completion, one received byte at a time: a CR or LF ends the bytes gathered in buf, which
    // are trimmed (TrimControls) into line and cleared. True when that completed a non-empty line.
    // (The link itself cuts a line at KMaxReceivedLineBytes and drops the rest up to the line end.)
    static bool TakeLineByte(QByteArray& buf, char c, QString& line);

signals:
    // Every line for the communication log, without time stamp: "Tx: ...", "Rx: ...", "Connect...",
    // "Disconnect ...". Key characters are already masked. bytes: for "Tx:" and "Rx:", the bytes that
    // crossed the wire with the line, its line end included (received: also the bytes of empty lines
    // before it), masked alike; empty for the other lines.
    void logLine(const QString& text, const QByteArray& bytes = QByteArray());
    // Every non-empty completed line, after it was logged and before the exchange marks it received.
    void lineReceived(const QString& line);
    // The same line split once (SplitReply), right after lineReceived: what the reply router routes.
    void replyReceived(const TReplyParts& reply);
    // The port vanished or failed while open; the link has been closed.
    void portLost(const QString& reason);
    // Open state changed (for windows that refresh their controls).
    void openChanged(bool open);
    // A wait began (true) or the last running wait ended (false).
    void waitingChanged(bool waiting);
    // A wait for name timed out; emitted after that wait ended, before Await returns.
    void timedOut(const QString& name);

private:
    struct TWait;

    void OnReadyRead();
    void OnPortError(int error);
    void OnCommTimeout();
    void CompleteLine(const QString& line, const QByteArray& raw);
    void ProcessPending();
    void LosePort(const QString& reason);
    void EndWaits(bool portLost = false, const QString& lossReason = {});
    // Drops what was received and not yet taken as a line: the port opens, closes or is lost.
    void ClearReceived();
    void ArmCommTimer();

    QSerialPort* FPort = nullptr;
    bool FHasPort = false;
    QString FPortLabel;
    QString FSystemName;
    int FBaud = KDefaultBaudRate;

    TCommStatus FStatus = STAT_IDLE;
    // Held for the log beyond the next line at most: line ends that carried no line.
    static constexpr qsizetype KMaxHeldRawBytes = 4096;

    QByteArray FReceiveBuf;    // bytes since the last line end
    bool FDroppingLine = false; // a line was cut at its cap: its bytes up to the next line end go
    QByteArray FReceiveRaw;    // bytes received since the last completed line, line ends included
    QByteArray FPending;       // bytes read from the port, not yet framed
    qsizetype FPendingPos = 0; // next byte of FPending to frame
    int FProcessDepth = 0;
    QTimer CommTimer;           // deadline of the innermost wait
    std::vector<TWait*> FWaits; // running waits, innermost last
    // Prefixes of waits that timed out and whose answer has not come yet, oldest first (a few at most).
    std::vector<QString> FGaveUp;
    static constexpr std::size_t KMaxGaveUp = 8;
};
