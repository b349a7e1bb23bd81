#pragma once

// Serves one TSimBoard over a pseudo-terminal.
//
// Use in a test, on the same event loop as the code under test:
//
//     TSimPtyServer server;
//     QVERIFY2(server.Open(&error), qPrintable(error));
//     server.Board().SetVersionText("ZOR128");                  // configure before or while serving
//     QSerialPort port(server.SlavePath());                      // the tool's side, e.g. /dev/pts/7
//     ...
//     QTRY_COMPARE(server.Board().CommandsSeen().size(), 1);     // inspect what the board saw
//
// How it works:
// - openpty() makes the pair; the slave starts in raw mode at 9600 baud. The server keeps a slave
//   descriptor open for its whole life, so the tool may close and reopen the device (around a
//   firmware download, say) without the master ever seeing a hang-up, and the tool's line settings
//   stay in place between its opens.
// - Bytes the tool writes are read from the master by a QSocketNotifier. Before they are fed to
//   the board, the line speed the tool set on the slave is read on the master (Linux hands termios
//   requests on a master to its slave; TCGETS2 gives the speed as a number, custom rates too), so
//   the board can refuse input at the wrong speed as a real wire would.
//   The speed is sampled when the bytes are read, not when they were written: a tool that writes
//   and then changes the speed before the event loop runs is judged at the new speed. Flush the
//   port (QSerialPort::flush / waitForBytesWritten) before changing its speed.
// - Answers go out after their delay (TSimOutput::delayMs), in order, by a QTimer.
// - Output the tool does not read stays in the pty (a few KB); the server buffers the rest up to
//   1 MB and drops beyond that. The tool should clear its input after opening.
// - HangUp() closes the master: the tool's reads and writes then fail (EIO / POLLHUP). With
//   SetReopenAfterHangUp(true) a fresh pty is opened at once (with a new slave path; the --link
//   symlink follows it).
// - RemoveBoard() takes the board off its fixture: the device stays, nothing answers. ReplaceBoard()
//   swaps it for a fresh one (the state SetFreshBoard() kept, else a default board): a removed board's
//   place gets the fresh one at once; a present board goes away until the tool's next line, which
//   goes unanswered, so the tool can see the swap without racing a person's hands.

#include "sim/USimBoard.h"

#include <QElapsedTimer>
#include <functional>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;
class TSimFaultPlan;

class TSimPtyServer : public QObject
{
    Q_OBJECT

public:
    explicit TSimPtyServer(QObject* parent = nullptr);
    ~TSimPtyServer() override; // closes the pty and removes the link it made

    // Opens a new pseudo-terminal and starts serving. False with a reason when it cannot.
    bool Open(QString* error = nullptr);
    // Stops serving and closes both sides (no HungUp signal, no reopening).
    void Close();
    bool IsOpen() const { return FMaster >= 0; }
    // The device the tool opens, e.g. /dev/pts/7; empty while closed.
    QString SlavePath() const { return FSlavePath; }

    // Makes path a symbolic link to the slave (kept up to date when the pty is reopened, removed
    // by the destructor). An existing symbolic link there is replaced; any other file is refused.
    bool SetLink(const QString& path, QString* error = nullptr);
    QString LinkPath() const { return FLinkPath; }

    TSimBoard& Board() { return FBoard; }
    const TSimBoard& Board() const { return FBoard; }

    // The line speed the tool set on the slave, read on the master; 0 when unknown.
    int ToolLineSpeed() const;

    // Closes the master now, as a board that is unplugged. Emits HungUp, then reopens when asked.
    void HangUp();
    void SetReopenAfterHangUp(bool reopen) { FReopen = reopen; }

    // A board taken off and put on its fixture (see above).
    void RemoveBoard();
    void ReplaceBoard();
    bool BoardPresent() const { return FPresence == EPresence::Present; }
    // What ReplaceBoard() puts in place: a copy of board as it is now.
    void SetFreshBoard(const TSimBoard& board) { FFresh = board; }
    // Boards put on the fixture so far after the first (1 after one swap).
    int BoardSerial() const { return FBoardSerial; }

    // A seeded fault schedule for the board (and every fresh one); the server carries out the faults
    // the board cannot: a board replaced drops its answer and a fresh one takes its place at once.
    void SetFaultPlan(TSimFaultPlan* plan);
    // Called whenever the board may have changed: after each input it took (before its answers go out),
    // after a swap, a removal and a hang-up.
    void SetChangeHook(std::function<void()> hook) { FChangeHook = std::move(hook); }

    // Sends board.PeriodicStrayLine() every period while in line mode; also sets it on the board.
    void SetPeriodicStray(const QByteArray& line, int periodMs);
    // Writes bytes to the tool at once, outside the protocol.
    void SendRaw(const QByteArray& bytes);
    // Answers waiting for their time.
    int PendingOutputs() const { return int(FPending.size()); }

signals:
    void HungUp();
    void Reopened(const QString& slavePath);

private:
    struct TPending
    {
        QByteArray bytes;
        qint64 dueMs;
        bool hangUp;
    };

    void OnReadable();
    void OnWritable();
    void Pump();
    void WriteOut(const QByteArray& bytes);
    void UpdateLink();
    void OnStrayTimer();
    void PutFreshBoard();
    void Changed();

    enum class EPresence
    {
        Present,
        Removed,
        Swapping, // gone until the tool's next line has gone unanswered
    };

    TSimBoard FBoard;
    TSimBoard FFresh;
    int FBoardSerial = 0;
    TSimFaultPlan* FPlan = nullptr;
    std::function<void()> FChangeHook;
    EPresence FPresence = EPresence::Present;
    int FMaster = -1;
    int FSlave = -1;
    QString FSlavePath;
    QString FLinkPath;
    bool FReopen = false;
    QSocketNotifier* FReadNotifier = nullptr;
    QSocketNotifier* FWriteNotifier = nullptr;
    QByteArray FOutBuf;
    QList<TPending> FPending;
    QElapsedTimer FClock;
    QTimer FSendTimer;
    QTimer FStrayTimer;
    QTimer FRetryRead;
};

// The line speed of a terminal as a number (TCGETS2 on Linux), 0 when it cannot be read.
int SimReadLineSpeed(int fd);
