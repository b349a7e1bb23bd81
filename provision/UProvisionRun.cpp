#include "provision/UProvisionRun.h"

#include <QPointer>
#include <QThread>

TProvisionRun::TProvisionRun(const TProvisionPlan& plan, const QStringList& ports, int maxJobs, QObject* parent)
    : QObject(parent), FPlan(plan), FMaxJobs(maxJobs <= 0 ? int(ports.size()) : maxJobs),
      FBoards(std::size_t(ports.size()))
{
    for (qsizetype i = 0; i < ports.size(); ++i) {
        TBoard& b = FBoards[std::size_t(i)];
        b.job = std::make_unique<TProvisionJob>(FPlan, ports.at(i));
        b.outcome = TProvisionJob::NotStarted(FPlan, ports.at(i));
    }
}

TProvisionRun::~TProvisionRun()
{
    for (TBoard& b : FBoards) {
        if (b.thread) {
            b.job->Cancel();
            b.thread->wait();
            delete b.thread;
        }
    }
}

void TProvisionRun::Start()
{
    if (FBoards.empty()) {
        emit finished();
        return;
    }
    for (int i = 0; i < int(FBoards.size()); ++i)
        emit phaseChanged(i, TProvisionPhase::Waiting, -1);
    StartNext();
}

void TProvisionRun::StartNext()
{
    for (int i = 0; i < int(FBoards.size()) && FRunning < FMaxJobs && !FCancelled; ++i) {
        TBoard& b = FBoards[std::size_t(i)];
        if (b.started)
            continue;
        b.started = true;
        ++FRunning;
        TProvisionJob* job = b.job.get();
        // The job reports from its own thread; the reports are queued to this one.
        QPointer<TProvisionRun> self(this);
        job->onPhase = [self, i](TProvisionPhase phase, int percent) {
            QMetaObject::invokeMethod(
                self, [self, i, phase, percent] { emit self->phaseChanged(i, phase, percent); }, Qt::QueuedConnection);
        };
        if (FLogging) {
            job->onLog = [self, i](const QString& text) {
                QMetaObject::invokeMethod(
                    self, [self, i, text] { emit self->logLine(i, text); }, Qt::QueuedConnection);
            };
        }
        b.thread = QThread::create([&b] { b.outcome = b.job->Run(); });
        connect(b.thread, &QThread::finished, this, [this, i] { BoardDone(i); });
        b.thread->start();
    }
}

void TProvisionRun::BoardDone(int board)
{
    TBoard& b = FBoards[std::size_t(board)];
    b.thread->wait();
    delete b.thread;
    b.thread = nullptr;
    --FRunning;
    ++FDone;
    emit boardFinished(board);
    StartNext();
    if (IsFinished())
        emit finished();
}

void TProvisionRun::Cancel()
{
    if (FCancelled)
        return;
    FCancelled = true;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < int(FBoards.size()); ++i) {
        TBoard& b = FBoards[std::size_t(i)];
        if (b.started) {
            b.job->Cancel();
            continue;
        }
        b.started = true;
        b.outcome.start = b.outcome.end = now;
        b.outcome.message = QStringLiteral("cancelled before it started");
        ++FDone;
        emit phaseChanged(i, TProvisionPhase::Failed, -1);
        emit boardFinished(i);
    }
    if (IsFinished())
        emit finished();
}

QVector<TBoardOutcome> TProvisionRun::Outcomes() const
{
    QVector<TBoardOutcome> all;
    for (const TBoard& b : FBoards)
        all.append(b.outcome);
    return all;
}
