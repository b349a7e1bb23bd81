#pragma once

// A simulated board served from a thread of its own, so that it reads and answers while the code under
// test sleeps (the boot loader's pauses) or is slow to get the processor, as a real board would. Every
// access to the board goes through Run(), which executes in the simulator's thread and waits for it.

#include "tests/common/USimServer.h"

#include <QObject>
#include <QThread>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TSimThread
{
public:
    TSimThread()
    {
        FContext.moveToThread(&FThread);
        FThread.start();
        Run([this](TSimServer&) {});
    }
    ~TSimThread()
    {
        QMetaObject::invokeMethod(
            &FContext, [this] { FServer.reset(); }, Qt::BlockingQueuedConnection);
        FThread.quit();
        FThread.wait();
    }
    TSimThread(const TSimThread&) = delete;
    TSimThread& operator=(const TSimThread&) = delete;

    bool IsOpen() const { return !FPath.isEmpty(); }
    QString Error() const { return FError; }
    QString SlavePath() const { return FPath; }

    // Runs fn with the server in the simulator's thread and returns when it is done.
    void Run(const std::function<void(TSimServer&)>& fn)
    {
        QMetaObject::invokeMethod(
            &FContext,
            [this, &fn] {
                if (!FServer) {
                    FServer = std::make_unique<TSimServer>();
                    if (FServer->Open(&FError))
                        FPath = FServer->SlavePath();
                }
                fn(*FServer);
            },
            Qt::BlockingQueuedConnection);
    }
    void Board(const std::function<void(TSimBoard&)>& fn)
    {
        Run([&fn](TSimServer& s) { fn(s.Board()); });
    }

    // The board calls the tests need, each made in the simulator's thread.
    void AddFrameFault(const TSimFrameFault& f)
    {
        Board([&](TSimBoard& b) { b.AddFrameFault(f); });
    }
    void SetVersionText(const QString& text)
    {
        Board([&](TSimBoard& b) { b.SetVersionText(text); });
    }
    QString CurrentVersionText()
    {
        QString v;
        Board([&](TSimBoard& b) { v = b.CurrentVersionText(); });
        return v;
    }
    QList<QByteArray> FramesSeen()
    {
        QList<QByteArray> v;
        Board([&](TSimBoard& b) { v = b.FramesSeen(); });
        return v;
    }
    QList<QByteArray> CommandsSeen()
    {
        QList<QByteArray> v;
        Board([&](TSimBoard& b) { v = b.CommandsSeen(); });
        return v;
    }
    QByteArray Entry(int n)
    {
        QByteArray v;
        Board([&](TSimBoard& b) { v = b.Entry(n); });
        return v;
    }
    QByteArray FlashBytes(int address, int count)
    {
        QByteArray v;
        Board([&](TSimBoard& b) { v = b.FlashBytes(address, count); });
        return v;
    }

    // The board as it is now becomes what Replace() puts on the fixture.
    void KeepAsFresh()
    {
        Run([](TSimServer& s) { s.SetFreshBoard(s.Board()); });
    }
    // A person's hands at the fixture: the board taken off, or swapped for a fresh one.
    void Remove()
    {
        Run([](TSimServer& s) { s.RemoveBoard(); });
    }
    void Replace()
    {
        Run([](TSimServer& s) { s.ReplaceBoard(); });
    }

private:
    QThread FThread;
    QObject FContext;
    std::unique_ptr<TSimServer> FServer;
    QString FPath;
    QString FError;
};

// The devices of the boards, in order.
inline QStringList SlavePaths(const std::vector<std::unique_ptr<TSimThread>>& boards)
{
    QStringList paths;
    for (const auto& b : boards)
        paths << b->SlavePath();
    return paths;
}
