#include "sim/USimSerialServer.h"

#include "sim/USimFaultPlan.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSerialPort>

#include <algorithm>

namespace {

constexpr qint64 KMaxOutBuf = 1 << 20;

struct TPortPair
{
    QString tool;
    QString board;
};

// The pairs of the environment not in use; the least recently used first.
class TPairPool
{
public:
    static TPairPool& Instance()
    {
        static TPairPool pool;
        return pool;
    }

    bool Take(TPortPair* pair, QString* error)
    {
        QMutexLocker lock(&FMutex);
        if (FFree.isEmpty()) {
            *error = FConfigured ? QStringLiteral("every serial port pair of ZOR_TEST_COM_PAIRS is in use")
                                 : QStringLiteral("no serial port pairs: set ZOR_TEST_COM_PAIRS=COM21:COM22,...");
            return false;
        }
        *pair = FFree.takeFirst();
        return true;
    }
    void Give(const TPortPair& pair)
    {
        QMutexLocker lock(&FMutex);
        FFree.append(pair);
    }

private:
    TPairPool()
    {
        const QStringList items = qEnvironmentVariable("ZOR_TEST_COM_PAIRS").split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& item : items) {
            const QStringList names = item.trimmed().split(QLatin1Char(':'));
            if (names.size() == 2 && !names[0].isEmpty() && !names[1].isEmpty())
                FFree.append(TPortPair{names[0], names[1]});
        }
        FConfigured = !FFree.isEmpty();
    }

    QMutex FMutex;
    QList<TPortPair> FFree;
    bool FConfigured = false;
};

// Opens a port of a pair raw at 8N1; the speed only matters to a real wire.
bool OpenRaw(QSerialPort& port, QString* error)
{
    port.setBaudRate(TSimBoard::KDefaultBaud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (port.open(QIODevice::ReadWrite))
        return true;
    *error = QStringLiteral("cannot open %1: %2").arg(port.portName(), port.errorString());
    return false;
}

} // namespace

TSimSerialServer::TSimSerialServer(QObject* parent) : QObject(parent)
{
    FClock.start();
    FSendTimer.setSingleShot(true);
    FSendTimer.setTimerType(Qt::PreciseTimer);
    connect(&FSendTimer, &QTimer::timeout, this, &TSimSerialServer::Pump);
    connect(&FStrayTimer, &QTimer::timeout, this, [this] {
        if (IsOpen() && FPresence == EPresence::Present)
            WriteOut(FBoard.PeriodicStray());
    });
}

TSimSerialServer::~TSimSerialServer()
{
    Close();
}

bool TSimSerialServer::Open(QString* error)
{
    Close();
    QString reason;
    TPortPair pair;
    if (!TPairPool::Instance().Take(&pair, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    FToolPort = pair.tool;
    FBoardPort = pair.board;
    if (!Serve(&reason)) {
        Close();
        if (error)
            *error = reason;
        return false;
    }
    // What a former user of the pair left in flight goes: the tool's side is drained here, the board's
    // side by Serve().
    QSerialPort tool(FToolPort);
    if (OpenRaw(tool, &reason)) {
        tool.clear();
        tool.close();
    }
    FPort->clear();
    return true;
}

bool TSimSerialServer::Serve(QString* error)
{
    auto* port = new QSerialPort(FBoardPort, this);
    if (!OpenRaw(*port, error)) {
        delete port;
        return false;
    }
    port->clear();
    FPort = port;
    connect(FPort, &QSerialPort::readyRead, this, &TSimSerialServer::OnReadable);
    return true;
}

void TSimSerialServer::StopServing()
{
    FSendTimer.stop();
    FPending.clear();
    if (FPort) {
        FPort->disconnect(this);
        FPort->close();
        FPort->deleteLater(); // may be inside its own signal
        FPort = nullptr;
    }
}

void TSimSerialServer::Close()
{
    StopServing();
    if (!FToolPort.isEmpty())
        TPairPool::Instance().Give(TPortPair{FToolPort, FBoardPort});
    FToolPort.clear();
    FBoardPort.clear();
}

void TSimSerialServer::OnReadable()
{
    if (!FPort)
        return;
    const QByteArray input = FPort->readAll();
    if (input.isEmpty())
        return;
    if (FPresence == EPresence::Swapping && (input.contains('\r') || input.contains('\n'))) {
        PutFreshBoard(); // the line nobody answered: the fresh board is in place for the next
        return;
    }
    if (FPresence != EPresence::Present)
        return;
    const qint64 now = FClock.elapsed();
    const QList<TSimOutput> outputs = FBoard.Input(input, ToolLineSpeed());
    if (FPlan && FPlan->TakeReplace()) {
        // Taken off before it answered, with what it had not sent; the fresh one heard nothing of this input.
        RemoveBoard();
        PutFreshBoard();
        return;
    }
    for (const TSimOutput& o : outputs) {
        const qint64 after = FPending.isEmpty() ? 0 : FPending.constLast().dueMs;
        FPending.append(TPending{o.bytes, std::max(now + std::max(0, o.delayMs), after), o.hangUp});
    }
    Pump();
}

void TSimSerialServer::Pump()
{
    const qint64 now = FClock.elapsed();
    while (!FPending.isEmpty() && FPending.constFirst().dueMs <= now) {
        const TPending p = FPending.takeFirst();
        WriteOut(p.bytes);
        if (p.hangUp) {
            StopServing();
            return;
        }
    }
    if (!FPending.isEmpty())
        FSendTimer.start(int(FPending.constFirst().dueMs - now));
}

void TSimSerialServer::WriteOut(const QByteArray& bytes)
{
    if (!FPort || bytes.isEmpty() || FPort->bytesToWrite() + bytes.size() > KMaxOutBuf)
        return;
    FPort->write(bytes);
}

void TSimSerialServer::RemoveBoard()
{
    FPresence = EPresence::Removed;
    FPending.clear(); // what the board had not sent yet leaves with it
    FSendTimer.stop();
}

void TSimSerialServer::ReplaceBoard()
{
    const bool removed = FPresence == EPresence::Removed;
    RemoveBoard();
    if (removed)
        PutFreshBoard();
    else
        FPresence = EPresence::Swapping;
}

void TSimSerialServer::PutFreshBoard()
{
    FBoard = FFresh;
    FPresence = EPresence::Present;
    ++FBoardSerial;
}

void TSimSerialServer::SetFaultPlan(TSimFaultPlan* plan)
{
    FPlan = plan;
    for (TSimBoard* board : {&FBoard, &FFresh}) {
        if (plan)
            plan->Attach(*board);
        else
            board->SetExchangeHook({});
    }
}

void TSimSerialServer::SetPeriodicStray(const QByteArray& line, int periodMs)
{
    FBoard.SetPeriodicStray(line, periodMs);
    if (FBoard.PeriodicStrayMs() > 0)
        FStrayTimer.start(FBoard.PeriodicStrayMs());
    else
        FStrayTimer.stop();
}

void TSimSerialServer::SendRaw(const QByteArray& bytes)
{
    WriteOut(bytes);
}

// Compiled here rather than with the library's other meta-objects, so that linking this server does not
// pull in the pseudo-terminal server's object on systems without pseudo-terminals.
#include "moc_USimSerialServer.cpp"
