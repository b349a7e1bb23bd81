/*
 * Provisions several ports side by side, each in a thread of its own and no more than FMaxJobs at
 * once. A thread runs a TProvisionJob, records the outcome and queues it to the run's thread,
 * which alone keeps the rows and emits the signals; when a thread ends, BoardDone() starts the
 * next port. With FStation set, a thread serves board after board on its port until it is
 * cancelled, waiting for each to come and go. Each board's mutex guards what the threads share:
 * the label handed in and the pointer to the running job, which Cancel() and the destructor use.
 */
#include "provision/UProvisionRun.h"

#include "config/USafeFile.h"
#include "base/UText.h"
#include "main/UCommandText.h"
#include "main/UReaderLink.h"
#include "provision/URecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// A station asks its ports whether a board answers this often, and waits this long for the answer.
constexpr auto KProbeInterval = 300ms;
constexpr auto KProbeTimeout = 500ms;
// The step of the waiting loops below, which look at the cancel flag between two sleeps.
constexpr auto KCancelCheck = 20ms;

// The port as a file name: /dev/ttyUSB0 gives dev_ttyUSB0.
QString PortFileName(const QString& port)
{
    QString name = port;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), QStringLiteral("_"));
    // Leading dots go too, so the name is neither hidden nor a way up the folders: "../x" becomes
    // ".._x" and then "x".
    while (name.startsWith(QLatin1Char('_')) || name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("port") : name;
}

} // namespace

QString StationStateName(TStationState state)
{
    switch (state) {
    case TStationState::Idle:
        return QStringLiteral("idle");
    case TStationState::Label:
        return QStringLiteral("label");
    case TStationState::Ended:
        break;
    }
    return QStringLiteral("ended");
}

// A limit of zero or less means all ports at once. Each board begins with the outcome of one never
// started, so Outcomes() has an entry for every port at any time.
TProvisionRun::TProvisionRun(const TProvisionPlan& plan, const QStringList& ports, int maxJobs, QObject* parent)
    : QObject(parent), FPlan(plan), FMaxJobs(maxJobs <= 0 ? int(ports.size()) : maxJobs),
      FBoards(std::size_t(ports.size()))
{
    for (qsizetype i = 0; i < ports.size(); ++i) {
        TBoard& b = FBoards[std::size_t(i)];
        b.port = ports.at(i);
        b.outcome = TProvisionJob::NotStarted(FPlan, ports.at(i));
    }
}

// The threads use this object's boards and plan, so each must have ended before the members go.
// The wait is outside the lock because RunBoard() takes the same mutex to clear its job; waiting
// with it held would block both.
TProvisionRun::~TProvisionRun()
{
    for (TBoard& b : FBoards) {
        if (b.thread) {
            {
                QMutexLocker lock(&b.mutex);
                b.cancel = true;
                if (b.job)
                    b.job->Cancel();
            }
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
    // A station's thread does not end between boards, so with a lower limit the remaining ports
    // would never get their turn.
    if (FStation)
        FMaxJobs = int(FBoards.size());
    for (int i = 0; i < int(FBoards.size()); ++i) {
        if (FStation)
            emit stationChanged(i, TStationState::Idle);
        else
            emit phaseChanged(i, TProvisionPhase::Waiting, -1);
    }
    StartNext();
}

// Queued calls from one thread run in the order they were posted, so a station's changes and rows
// arrive in sequence.
void TProvisionRun::Post(const std::function<void()>& fn)
{
    QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection);
}

void TProvisionRun::GiveLabel(int board, const QString& label)
{
    TBoard& b = FBoards[std::size_t(board)];
    QMutexLocker lock(&b.mutex);
    b.label = label;
}

// Polls until GiveLabel() has left a label; false means cancelled.
bool TProvisionRun::WaitForLabel(int board, QString& label)
{
    TBoard& b = FBoards[std::size_t(board)];
    while (!b.cancel) {
        {
            QMutexLocker lock(&b.mutex);
            if (b.label) {
                label = *b.label;
                // A label is used up by one board; left here, it would also go to the next.
                b.label.reset();
                return true;
            }
        }
        QThread::msleep(KCancelCheck.count());
    }
    return false;
}

// Runs in the board's thread, or in the caller's for a board that Cancel() ends before its start.
// The note is therefore queued to the run's thread.
void TProvisionRun::Record(int board, const TBoardOutcome& outcome)
{
    if (!FRecorder)
        return;
    QString error;
    QString spoolError;
    if (FRecorder->Write(MakeRecordRow(outcome, FTrace, FStationName), error, &spoolError))
        return;
    // An empty spool error means the row is kept and will be sent later; otherwise it is in
    // neither place, and the note gives both reasons.
    const QString note =
        spoolError.isEmpty()
            ? QStringLiteral("the record cannot take the row of %1 now (%2): it waits in the spool and is sent "
                             "when the record can be reached")
                  .arg(outcome.port, error)
            : QStringLiteral("the row of %1 could not be recorded (%2) nor kept in the spool (%3)")
                  .arg(outcome.port, error, spoolError);
    QPointer<TProvisionRun> self(this);
    QMetaObject::invokeMethod(
        self, [self, board, note] { emit self->recordNote(board, note); }, Qt::QueuedConnection);
}

TBoardOutcome TProvisionRun::RunBoard(int board, const QString& label)
{
    TBoard& b = FBoards[std::size_t(board)];
    TProvisionJob job(FPlan, b.port);
    {
        // The flag is checked and the job published under one lock, the one Cancel() holds to set
        // the flag and look for the job. So either the flag is seen here or the job is found
        // there, and no cancel falls in between.
        QMutexLocker lock(&b.mutex);
        if (b.cancel) {
            TBoardOutcome outcome = TProvisionJob::NotStarted(FPlan, b.port);
            outcome.start = outcome.end = QDateTime::currentDateTime();
            outcome.message = QStringLiteral("cancelled");
            outcome.label = label;
            return outcome;
        }
        b.job = &job;
    }
    // The job reports from this thread; the reports are queued to the run's.
    QPointer<TProvisionRun> self(this);
    job.onPhase = [self, board](TProvisionPhase phase, int percent) {
        QMetaObject::invokeMethod(
            self, [self, board, phase, percent] { emit self->phaseChanged(board, phase, percent); },
            Qt::QueuedConnection);
    };
    QFile log;
    QString logPath;
    QString logError;
    if (!FPlan.logFolder.isEmpty()) {
        // Two ports may share a file name ("/dev/x" and "dev/x"): never one board's log over another's.
        static QMutex naming;
        // One lock for all boards, held until the file is open: a second thread that arrives at
        // the same name then finds the file there and goes on to -2, -3 and so on.
        QMutexLocker lock(&naming);
        const QString stem = QDir(FPlan.logFolder)
                                 .absoluteFilePath(PortFileName(b.port) + QLatin1Char('-') +
                                                   QDateTime::currentDateTime().toString(
                                                       QStringLiteral("yyyyMMdd-HHmmss-zzz")));
        logPath = stem + QStringLiteral(".log");
        // exists() follows links and says no for one whose target is missing, so links are asked
        // for separately.
        for (int n = 2; QFileInfo::exists(logPath) || IsLinkAt(logPath); ++n)
            logPath = stem + QStringLiteral("-%1.log").arg(n);
        log.setFileName(logPath);
        if (!OpenNoFollow(log, false, logError, true))
            logError = QStringLiteral("cannot write its log %1: %2").arg(logPath, logError);
        else
            log.setTextModeEnabled(true);
    }
    // Written before the job runs, so the label heads the board's log.
    if (!label.isEmpty()) {
        const QString line = QStringLiteral("Label ") + EscapeControls(label);
        if (log.isOpen())
            log.write((FormatLogLine(line) + QLatin1Char('\n')).toUtf8());
        if (FLogging)
            QMetaObject::invokeMethod(
                self, [self, board, line] { emit self->logLine(board, line); }, Qt::QueuedConnection);
    }
    if (log.isOpen() || FLogging) {
        // log is captured by reference, which holds because the job calls this only within Run(),
        // in this thread. The flush puts each line in the file while the exchange is still going
        // on.
        job.onLog = [self, board, &log, logging = FLogging](const QString& text) {
            if (log.isOpen()) {
                log.write((FormatLogLine(text) + QLatin1Char('\n')).toUtf8());
                log.flush();
            }
            if (logging)
                QMetaObject::invokeMethod(
                    self, [self, board, text] { emit self->logLine(board, text); }, Qt::QueuedConnection);
        };
    }
    TBoardOutcome outcome;
    if (logError.isEmpty()) {
        outcome = job.Run();
    } else {
        // A board without its log would leave the report without its exchange: it is not touched.
        outcome = TProvisionJob::NotStarted(FPlan, b.port);
        outcome.start = outcome.end = QDateTime::currentDateTime();
        outcome.message = logError;
        QMetaObject::invokeMethod(
            self, [self, board] { emit self->phaseChanged(board, TProvisionPhase::Failed, -1); }, Qt::QueuedConnection);
    }
    outcome.label = label;
    if (log.isOpen()) {
        outcome.logFile = logPath;
        log.close();
    }
    // The job is a local of this function, so its pointer must be gone before it is. Taking the
    // lock also waits for a Cancel() that is just using it.
    QMutexLocker lock(&b.mutex);
    b.job = nullptr;
    return outcome;
}

// Probes the port until a board is there, or until it is gone, as present asks; false means
// cancelled. A silent port takes up to 500 ms for the answer and 300 ms of pause in each round.
bool TProvisionRun::WaitForBoard(int board, bool present)
{
    TBoard& b = FBoards[std::size_t(board)];
    TReaderLink link;
    for (;;) {
        if (b.cancel)
            return false;
        // A board that answers the version query is there; no answer, or no device, is no board. The name
        // is looked up each time: an adapter that was unplugged comes back with the next board.
        link.SetupPort(b.port, FPlan.baud);
        bool there = false;
        if (link.HasPort() && link.Open()) {
            // A board that sends lines but does not answer the version query (one sending an endless
            // line, say) is there too: it gets its row, with why it failed, and is then waited for to go.
            bool heard = false;
            const QMetaObject::Connection c =
                connect(&link, &TReaderLink::lineReceived, &link, [&heard] { heard = true; });
            link.SendCommand(QStringLiteral("QVE"));
            there = link.Await(present ? QStringLiteral("QVE") : QString(), KProbeTimeout).Received() || heard;
            // heard lives only in this block while the link goes on to the next round, so the
            // connection must not outlast it.
            disconnect(c);
            // The port is released before the return, since the job opens it with a link of its
            // own.
            link.Close();
        }
        if (there == present)
            return !b.cancel;
        for (auto waited = 0ms; waited < KProbeInterval && !b.cancel; waited += KCancelCheck)
            QThread::msleep(KCancelCheck.count());
    }
}

// Fills the free places in the order of the ports. Called by Start() and by each BoardDone(); the
// started flag keeps a port from being taken twice.
void TProvisionRun::StartNext()
{
    for (int i = 0; i < int(FBoards.size()) && FRunning < FMaxJobs && !FCancelled; ++i) {
        TBoard& b = FBoards[std::size_t(i)];
        if (b.started)
            continue;
        b.started = true;
        ++FRunning;
        b.thread = QThread::create([this, i] {
            for (;;) {
                if (FStation && !WaitForBoard(i, true))
                    break;
                QString label = FLabels.value(i);
                if (FStation && FScanLabels) {
                    Post([this, i] {
                        emit stationChanged(i, TStationState::Label);
                        emit labelWanted(i);
                    });
                    // Cancelled while waiting for its label: the thread ends without a row, as
                    // this board was not touched.
                    if (!WaitForLabel(i, label))
                        break;
                }
                const TBoardOutcome outcome = RunBoard(i, label);
                Record(i, outcome);
                // Outcomes and rows are changed only in the run's thread, so they need no lock.
                // This call is queued before the thread's finished signal, so the row is there
                // when BoardDone() runs.
                Post([this, i, outcome] {
                    FBoards[std::size_t(i)].outcome = outcome;
                    FRows.append(outcome);
                    emit rowFinished(i, int(FRows.size() - 1));
                });
                if (!FStation || FBoards[std::size_t(i)].cancel)
                    break;
                Post([this, i] { emit stationChanged(i, TStationState::Ended); });
                // Without this wait the board still connected would be found again and provisioned
                // a second time.
                if (!WaitForBoard(i, false))
                    break;
                Post([this, i] { emit stationChanged(i, TStationState::Idle); });
            }
            // Reached from every way out of the loop, and still in the thread that did the
            // recording.
            if (FRecorder)
                TRecorder::ThreadEnds();
        });
        // Connected before the start, so that even a very short thread's end is noticed.
        connect(b.thread, &QThread::finished, this, [this, i] { BoardDone(i); });
        b.thread->start();
    }
}

void TProvisionRun::BoardDone(int board)
{
    TBoard& b = FBoards[std::size_t(board)];
    // The finished signal comes shortly before the thread has really ended, and a QThread must not
    // be deleted while running.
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

// Boards with a thread are told to stop and report through it. The others get their failed row
// here at once, with the time of the cancel as start and end.
void TProvisionRun::Cancel()
{
    if (FCancelled)
        return;
    // Set before the loop, so that StartNext() starts nothing more, whatever the signals below
    // lead to.
    FCancelled = true;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < int(FBoards.size()); ++i) {
        TBoard& b = FBoards[std::size_t(i)];
        if (b.started) {
            QMutexLocker lock(&b.mutex);
            b.cancel = true;
            if (b.job)
                b.job->Cancel();
            continue;
        }
        b.started = true;
        b.outcome.start = b.outcome.end = now;
        b.outcome.message = QStringLiteral("cancelled before it started");
        b.outcome.label = FLabels.value(i);
        Record(i, b.outcome);
        FRows.append(b.outcome);
        ++FDone;
        emit phaseChanged(i, TProvisionPhase::Failed, -1);
        emit rowFinished(i, int(FRows.size() - 1));
        emit boardFinished(i);
    }
    // With no thread left running, no BoardDone() would come to announce the end.
    if (IsFinished())
        emit finished();
}

// One outcome per port, in the order of the ports; for a station that is the last board of each,
// while FRows holds them all.
QVector<TBoardOutcome> TProvisionRun::Outcomes() const
{
    QVector<TBoardOutcome> all;
    for (const TBoard& b : FBoards)
        all.append(b.outcome);
    return all;
}

// The meta-object code lives with the run, so a program that never runs a provisioning (the window) does
// not link it, nor what it needs (the record and its database module).
#include "moc_UProvisionRun.cpp"
