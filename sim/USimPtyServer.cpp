/*
 * Runs a simulated board behind a pseudo-terminal, driven by the Qt event loop. Bytes read from
 * the master go to the board, whose answers wait in FPending until due; Pump then moves them to
 * FOutBuf, and OnWritable writes out as much as the terminal takes. FPresence decides whether
 * input reaches the board at all, and a swap copies FFresh over FBoard. Closing drops both queues
 * but keeps the link path, so the next Open can point the link at the new slave. Without Unix,
 * stubs stand in and Open reports failure.
 */
#include "sim/USimPtyServer.h"

#include "sim/USimFaultPlan.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <pty.h>
#else
#include <util.h>
#endif
#endif

namespace {
using namespace std::chrono_literals;

constexpr int KMaxOutBuf = 1 << 20;
constexpr auto KReadRetry = 50ms; // after a read error, before listening again
} // namespace

TSimPtyServer::TSimPtyServer(QObject* parent) : QObject(parent)
{
    FClock.start();
    FSendTimer.setSingleShot(true);
    FSendTimer.setTimerType(Qt::PreciseTimer);
    connect(&FSendTimer, &QTimer::timeout, this, &TSimPtyServer::Pump);
    connect(&FStrayTimer, &QTimer::timeout, this, &TSimPtyServer::OnStrayTimer);
    FRetryRead.setSingleShot(true);
    FRetryRead.setInterval(KReadRetry);
    connect(&FRetryRead, &QTimer::timeout, this, [this] {
        if (FReadNotifier)
            FReadNotifier->setEnabled(true);
    });
}

TSimPtyServer::~TSimPtyServer()
{
    Close();
    // Close has kept FLinkPath, so the link can still be found here. The type check spares an
    // ordinary file that has since taken its place.
    if (!FLinkPath.isEmpty() && QFileInfo(FLinkPath).isSymLink())
        QFile::remove(FLinkPath);
}

#if defined(Q_OS_UNIX)

bool TSimPtyServer::Open(QString* error)
{
    Close();
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        if (error)
            *error = QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Raw from the start: an echoing slave would hand the board its own answers.
    struct termios tio
    {
    };
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    char name[256] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        ::close(slave);
        if (error)
            *error = QStringLiteral("ptsname failed");
        return false;
    }
    // The members are set only once both descriptors and the name are in hand, so the failures
    // above leave the server closed and must close their descriptors themselves.
    FMaster = master;
    FSlave = slave;
    FSlavePath = QString::fromLocal8Bit(name);
    FReadNotifier = new QSocketNotifier(FMaster, QSocketNotifier::Read, this);
    connect(FReadNotifier, &QSocketNotifier::activated, this, &TSimPtyServer::OnReadable);
    FWriteNotifier = new QSocketNotifier(FMaster, QSocketNotifier::Write, this);
    // A terminal with room is always writable, so this notifier would fire without pause.
    // OnWritable enables it only while bytes are left over.
    FWriteNotifier->setEnabled(false);
    connect(FWriteNotifier, &QSocketNotifier::activated, this, &TSimPtyServer::OnWritable);
    UpdateLink();
    return true;
}

void TSimPtyServer::Close()
{
    FSendTimer.stop();
    FRetryRead.stop();
    FPending.clear();
    FOutBuf.clear();
    // The notifiers go quiet before their descriptor is closed, because the system may give the
    // same number to the next file opened.
    for (QSocketNotifier** n : {&FReadNotifier, &FWriteNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater(); // may be inside its own signal
            *n = nullptr;
        }
    }
    if (FMaster >= 0)
        ::close(FMaster);
    if (FSlave >= 0)
        ::close(FSlave);
    FMaster = -1;
    FSlave = -1;
    FSlavePath.clear();
}

int TSimPtyServer::ToolLineSpeed() const
{
    return SimReadLineSpeed(FMaster);
}

void TSimPtyServer::OnReadable()
{
    QByteArray input;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n > 0) {
            input.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN only means that all waiting input has been read, so it ends the loop without the
        // retry pause.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && FReadNotifier) {
            // EIO while no slave is open; we hold one, but do not spin if it happens anyway.
            FReadNotifier->setEnabled(false);
            FRetryRead.start();
        }
        break;
    }
    if (input.isEmpty())
        return;
    if (FPresence != EPresence::Present) {
        // Nobody on the fixture hears it; a swap completes once a whole line went unanswered.
        if (FPresence == EPresence::Swapping && (input.contains('\r') || input.contains('\n')))
            PutFreshBoard();
        return;
    }
    // Taken before the board works on the input, so delays count from its arrival.
    const qint64 now = FClock.elapsed();
    QList<TSimOutput> outputs = FBoard.Input(input, ToolLineSpeed());
    if (FPlan && FPlan->TakeReplace()) {
        // Taken off before it answered; the fresh board heard nothing of this input.
        outputs.clear();
        FPending.clear();
        FSendTimer.stop();
        PutFreshBoard();
    }
    Changed();
    for (const TSimOutput& o : outputs) {
        // An answer is never due before the one queued ahead of it, which keeps FPending sorted
        // for Pump. At now = 1000, delays of 600 and 0 both become due at 1600.
        qint64 due = now + std::max(0, o.delayMs);
        if (!FPending.isEmpty())
            due = std::max(due, FPending.constLast().dueMs);
        FPending.append(TPending{o.bytes, due, o.hangUp});
    }
    Pump();
}

// Only answers still in FPending are dropped; bytes already in FOutBuf go out.
void TSimPtyServer::RemoveBoard()
{
    FPresence = EPresence::Removed;
    FPending.clear(); // what the board had not sent yet leaves with it
    FSendTimer.stop();
    Changed();
}

void TSimPtyServer::ReplaceBoard()
{
    if (FPresence == EPresence::Removed) {
        PutFreshBoard();
        return;
    }
    RemoveBoard();
    // Set after RemoveBoard, which would otherwise overwrite it with Removed.
    FPresence = EPresence::Swapping;
}

void TSimPtyServer::PutFreshBoard()
{
    FBoard = FFresh;
    FPresence = EPresence::Present;
    ++FBoardSerial;
    Changed();
}

// The hook goes on FFresh as well, since a swap copies that board over FBoard. The plan is not
// owned here and must stay alive while it is set.
void TSimPtyServer::SetFaultPlan(TSimFaultPlan* plan)
{
    FPlan = plan;
    if (plan) {
        plan->Attach(FBoard);
        plan->Attach(FFresh);
    } else {
        FBoard.SetExchangeHook({});
        FFresh.SetExchangeHook({});
    }
}

void TSimPtyServer::Changed()
{
    if (FChangeHook)
        FChangeHook();
}

void TSimPtyServer::Pump()
{
    const qint64 now = FClock.elapsed();
    while (!FPending.isEmpty() && FPending.constFirst().dueMs <= now) {
        // Taken as a copy because HangUp clears FPending.
        const TPending p = FPending.takeFirst();
        WriteOut(p.bytes);
        if (p.hangUp) {
            // HangUp may already have opened a new terminal, so nothing from the old queue may be
            // touched after it.
            HangUp();
            return;
        }
    }
    // The timer is single-shot and set for the front answer only: due at 1600 with now = 1000, it
    // waits 600 ms.
    if (!FPending.isEmpty())
        FSendTimer.start(int(FPending.constFirst().dueMs - now));
}

void TSimPtyServer::WriteOut(const QByteArray& bytes)
{
    if (FMaster < 0 || bytes.isEmpty())
        return;
    // A chunk that does not fit is dropped whole, not cut.
    if (FOutBuf.size() + bytes.size() > KMaxOutBuf)
        return; // nobody reads: a real board's bytes would be lost too
    FOutBuf.append(bytes);
    OnWritable();
}

// Called directly by WriteOut and again by the notifier. A partial write removes just the bytes
// taken; a full terminal keeps the rest for later, while any other error discards them.
void TSimPtyServer::OnWritable()
{
    while (!FOutBuf.isEmpty() && FMaster >= 0) {
        const ssize_t n = ::write(FMaster, FOutBuf.constData(), size_t(FOutBuf.size()));
        if (n > 0) {
            FOutBuf.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            FOutBuf.clear();
        break;
    }
    if (FWriteNotifier)
        FWriteNotifier->setEnabled(!FOutBuf.isEmpty());
}

bool TSimPtyServer::SetLink(const QString& path, QString* error)
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link counts as absent and can be replaced.
    if (info.exists() && !info.isSymLink()) {
        if (error)
            *error = QStringLiteral("%1 exists and is not a symbolic link; not replaced").arg(path);
        return false;
    }
    FLinkPath = path;
    UpdateLink();
    // UpdateLink returns no result, so success is judged by whether a link is there. While the
    // server is closed UpdateLink makes none.
    if (!QFileInfo(path).isSymLink()) {
        if (error)
            *error = QStringLiteral("cannot make the link %1").arg(path);
        return false;
    }
    return true;
}

void TSimPtyServer::UpdateLink()
{
    if (FLinkPath.isEmpty() || FSlavePath.isEmpty())
        return;
    // symlink() fails if the path is taken, so the old link has to go first.
    if (QFileInfo(FLinkPath).isSymLink())
        QFile::remove(FLinkPath);
    const QByteArray target = QFile::encodeName(FSlavePath);
    const QByteArray link = QFile::encodeName(FLinkPath);
    (void)::symlink(target.constData(), link.constData());
}

#else // no pseudo-terminals

bool TSimPtyServer::Open(QString* error)
{
    if (error)
        *error = QStringLiteral("the simulated board needs pseudo-terminals (a Unix system)");
    return false;
}

void TSimPtyServer::Close() {}
int TSimPtyServer::ToolLineSpeed() const
{
    return 0;
}
void TSimPtyServer::OnReadable() {}
void TSimPtyServer::OnWritable() {}
void TSimPtyServer::Pump() {}
void TSimPtyServer::WriteOut(const QByteArray&) {}
void TSimPtyServer::UpdateLink() {}
bool TSimPtyServer::SetLink(const QString&, QString* error)
{
    // Open always fails here and supplies the reason.
    return Open(error);
}

#endif

// Slots on HungUp run with the server already closed. Reopened follows only if Open succeeds, by
// which time the link names the new slave; otherwise the server stays closed.
void TSimPtyServer::HangUp()
{
    if (!IsOpen())
        return;
    Close();
    Changed();
    emit HungUp();
    if (FReopen && Open())
        emit Reopened(FSlavePath);
}

void TSimPtyServer::SetPeriodicStray(const QByteArray& line, int periodMs)
{
    FBoard.SetPeriodicStray(line, periodMs);
    // The period is read back from the board, so the timer follows the value the board holds.
    if (FBoard.PeriodicStrayMs() > 0)
        FStrayTimer.start(FBoard.PeriodicStrayMs());
    else
        FStrayTimer.stop();
}

// Writes past FPending, so a stray line can overtake an answer still waiting for its time.
void TSimPtyServer::OnStrayTimer()
{
    if (IsOpen() && FPresence == EPresence::Present)
        WriteOut(FBoard.PeriodicStray());
}

void TSimPtyServer::SendRaw(const QByteArray& bytes)
{
    WriteOut(bytes);
}
