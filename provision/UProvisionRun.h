#pragma once

// Provisioning of many boards side by side: one thread per running board, each with its own link and
// waits (TProvisionJob), at most a given number at once. As a station, every port is watched all along:
// a board that answers there is provisioned, and once it has ended and was taken away, the next one
// that answers, until the run is cancelled. Signals arrive in the thread that made the run.

#include "provision/UProvisionJob.h"
#include "provision/UProvisionReport.h"

#include <QMutex>
#include <QObject>
#include <QVector>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QThread;
class TRecorder;

// A station's port between boards.
enum class TStationState
{
    Idle,  // no board answers: waiting for one
    Ended, // its board has ended and still answers: waiting for it to be taken away
    Label, // a board answers: waiting for its label (GiveLabel)
};
QString StationStateName(TStationState state);

class TProvisionRun : public QObject
{
    Q_OBJECT
public:
    // maxJobs <= 0: every board at once. The plan must outlive the run.
    TProvisionRun(const TProvisionPlan& plan, const QStringList& ports, int maxJobs, QObject* parent = nullptr);
    ~TProvisionRun() override; // cancels what still runs and waits for it

    // Sends logLine for every line of every board's communication log (off by default: a download logs
    // every frame).
    void SetLogging(bool on) { FLogging = on; }
    // Before Start(): run as a station (every port at once, whatever maxJobs says).
    void SetStation(bool on) { FStation = on; }
    bool IsStation() const { return FStation; }
    // Before Start(): each port's board's label, in the order of the ports.
    void SetLabels(const QStringList& labels) { FLabels = labels; }
    // Before Start(): a station asks for each new board's label (labelWanted) and provisions it once
    // GiveLabel() has given it.
    void SetScanLabels(bool on) { FScanLabels = on; }
    void GiveLabel(int board, const QString& label);
    // Before Start(): every board that ends gets its row in the record, written from its own thread
    // before rowFinished is sent. The recorder must outlive the run.
    void SetRecorder(TRecorder* recorder, const TReportTrace& trace, const QString& station)
    {
        FRecorder = recorder;
        FTrace = trace;
        FStationName = station;
    }

    void Start();
    // Stops every running board as soon as it can and starts no other; boards not started yet end
    // failed with "cancelled". A station stops watching its ports.
    void Cancel();
    bool IsCancelled() const { return FCancelled; }
    bool IsFinished() const { return FDone == qsizetype(FBoards.size()); }

    // One per port in the order given (a station: each port's last board); complete once finished() was sent.
    QVector<TBoardOutcome> Outcomes() const;
    // Every board's outcome in the order the boards ended.
    const QVector<TBoardOutcome>& Rows() const { return FRows; }
    // The port's last board's outcome, final once boardFinished(board) was sent.
    const TBoardOutcome& Outcome(int board) const { return FBoards[std::size_t(board)].outcome; }

signals:
    void phaseChanged(int board, TProvisionPhase phase, int percent);
    // A station's port between two boards.
    void stationChanged(int board, TStationState state);
    // A board on the port has ended: its outcome is Rows().at(row).
    void rowFinished(int board, int row);
    // The port is done with (also one cancelled before it started); sent after its rows, before finished().
    void boardFinished(int board);
    void logLine(int board, const QString& text);
    // A station's port has a board that waits for its label.
    void labelWanted(int board);
    // The record could not take the board's row (it waits in the spool, or is lost: text says which).
    void recordNote(int board, const QString& text);
    void finished();

private:
    struct TBoard
    {
        QString port;
        QThread* thread = nullptr;
        TBoardOutcome outcome;
        bool started = false;
        // Shared with the board's thread.
        QMutex mutex;
        TProvisionJob* job = nullptr; // the one running now
        std::atomic<bool> cancel{false};
        std::optional<QString> label; // given for the board waiting for it
    };

    void StartNext();
    void BoardDone(int board);
    // In the board's thread: one board on the port, its log in a file of its own when the plan asks.
    TBoardOutcome RunBoard(int board, const QString& label);
    // In the board's thread: until GiveLabel(board); false when cancelled first.
    bool WaitForLabel(int board, QString& label);
    // In the board's thread: the board's row into the record.
    void Record(int board, const TBoardOutcome& outcome);
    // In the board's thread: until a board answers on the port (present) or none does; false when
    // cancelled first.
    bool WaitForBoard(int board, bool present);
    void Post(const std::function<void()>& fn);

    const TProvisionPlan& FPlan;
    int FMaxJobs;
    bool FLogging = false;
    bool FStation = false;
    QStringList FLabels;
    bool FScanLabels = false;
    TRecorder* FRecorder = nullptr;
    TReportTrace FTrace;
    QString FStationName;
    bool FCancelled = false;
    int FRunning = 0;
    qsizetype FDone = 0;
    std::vector<TBoard> FBoards;
    QVector<TBoardOutcome> FRows;
};
