#pragma once

// Provisioning of many boards side by side: one thread per running board, each with its own link and
// waits (TProvisionJob), at most a given number at once. Signals arrive in the thread that made the run.

#include "provision/UProvisionJob.h"

#include <QObject>
#include <QVector>
#include <memory>
#include <vector>

class QThread;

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

    void Start();
    // Stops every running board as soon as it can and starts no other; boards not started yet end
    // failed with "cancelled".
    void Cancel();
    bool IsCancelled() const { return FCancelled; }
    bool IsFinished() const { return FDone == qsizetype(FBoards.size()); }

    // In the order of the ports given; complete once finished() was sent.
    QVector<TBoardOutcome> Outcomes() const;
    // Board's outcome, final once boardFinished(board) was sent.
    const TBoardOutcome& Outcome(int board) const { return FBoards[std::size_t(board)].outcome; }

signals:
    void phaseChanged(int board, TProvisionPhase phase, int percent);
    // The board has ended (also one cancelled before it started); sent before finished().
    void boardFinished(int board);
    void logLine(int board, const QString& text);
    void finished();

private:
    struct TBoard
    {
        std::unique_ptr<TProvisionJob> job;
        QThread* thread = nullptr;
        TBoardOutcome outcome;
        bool started = false;
    };

    void StartNext();
    void BoardDone(int board);

    const TProvisionPlan& FPlan;
    int FMaxJobs;
    bool FLogging = false;
    bool FCancelled = false;
    int FRunning = 0;
    qsizetype FDone = 0;
    std::vector<TBoard> FBoards;
};
