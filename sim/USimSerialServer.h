#pragma once

// Serves one TSimBoard through a serial port, for systems without pseudo-terminals (Windows). The board
// sits behind a pair of ports wired to each other outside the program (a null-modem pair: what is
// written on one comes out of the other); the tool opens one of them, the server the other.
//
// The pairs are given in the environment as ZOR_TEST_COM_PAIRS=COM21:COM22,COM23:COM24 (the tool's port
// first). Open() takes a free pair from a pool the whole process shares; Close() and the destructor give
// it back. A pair taken again is drained first, so a board never hears a former board's tool.
//
// Used as TSimPtyServer is (Open, SlavePath, Board, RemoveBoard, ReplaceBoard, ...), with what a pair of
// ports cannot show:
// - ToolLineSpeed() is 0 (unknown): the speed the tool sets does not cross the pair. The board is fed
//   with speed 0 and so answers at any speed; a tool at the wrong speed is not caught.
// - HangUp() (and a board's hang-up fault) closes the board's port and stops serving, but the tool's port
//   stays open and sound: the tool sees a board that stopped answering, not a device that failed.
// - No link (SetLink), change hook or reopening: the tests that need them run on pseudo-terminals.

#include "sim/USimBoard.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QSerialPort;
class TSimFaultPlan;

class TSimSerialServer : public QObject
{
    Q_OBJECT

public:
    explicit TSimSerialServer(QObject* parent = nullptr);
    ~TSimSerialServer() override;

    // Takes a free pair and starts serving on its board side. False with a reason when none is free or
    // the port does not open.
    bool Open(QString* error = nullptr);
    // Stops serving and gives the pair back.
    void Close();
    bool IsOpen() const { return FPort != nullptr; }
    // The port the tool opens, e.g. COM21; empty while closed.
    QString SlavePath() const { return FToolPort; }

    TSimBoard& Board() { return FBoard; }
    const TSimBoard& Board() const { return FBoard; }

    // Always 0: the tool's line speed cannot be seen through the pair.
    int ToolLineSpeed() const { return 0; }

    // Stops serving; the tool's port stays open and silent.
    void HangUp() { StopServing(); }

    // A board taken off its fixture (nothing answers) or swapped for the one SetFreshBoard() kept, as
    // TSimPtyServer does.
    void RemoveBoard();
    void ReplaceBoard();
    // False while the board is off its fixture (removed, or during a swap).
    bool BoardPresent() const { return FPresence == EPresence::Present; }
    void SetFreshBoard(const TSimBoard& board) { FFresh = board; }
    // Boards put on the fixture so far after the first.
    int BoardSerial() const { return FBoardSerial; }

    // A seeded fault schedule for the board and every fresh one; a board it replaces drops its answer.
    void SetFaultPlan(TSimFaultPlan* plan);

    // Sends board.PeriodicStrayLine() every period; also sets it on the board.
    void SetPeriodicStray(const QByteArray& line, int periodMs);
    // Writes bytes to the tool at once, outside the protocol.
    void SendRaw(const QByteArray& bytes);
    // Answers and stray lines scheduled and not yet written.
    int PendingOutputs() const { return int(FPending.size()); }

private:
    struct TPending
    {
        QByteArray bytes;
        qint64 dueMs;
        bool hangUp;
    };
    enum class EPresence
    {
        Present,
        Removed,
        Swapping, // gone until the tool's next line has gone unanswered
    };

    bool Serve(QString* error);
    void StopServing();
    void OnReadable();
    void Pump();
    void WriteOut(const QByteArray& bytes);
    void PutFreshBoard();

    TSimBoard FBoard;
    TSimBoard FFresh;
    int FBoardSerial = 0;
    TSimFaultPlan* FPlan = nullptr;
    EPresence FPresence = EPresence::Present;
    QSerialPort* FPort = nullptr;
    QString FToolPort;
    QString FBoardPort;
    QList<TPending> FPending;
    QElapsedTimer FClock;
    QTimer FSendTimer;
    QTimer FStrayTimer;
};
