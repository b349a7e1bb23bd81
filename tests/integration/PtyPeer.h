#pragma once

// A scripted far end of a pseudo-terminal for exchange tests that need exact bytes and timing.

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <functional>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class TPtyPeer
{
public:
    TPtyPeer()
    {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&FMaster, &slave, name, nullptr, nullptr) != 0)
            return;
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        FSlave = slave; // held open so the master never reads EIO while the link is closed
        ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
        FPath = QString::fromLocal8Bit(name);
        FNotifier = new QSocketNotifier(FMaster, QSocketNotifier::Read);
        QObject::connect(FNotifier, &QSocketNotifier::activated, [this] { Drain(); });
    }
    ~TPtyPeer() { HangUp(); }

    bool Valid() const { return FMaster >= 0; }
    QString Path() const { return FPath; }

    void Send(const QByteArray& bytes)
    {
        if (FMaster >= 0)
            (void)!::write(FMaster, bytes.constData(), size_t(bytes.size()));
    }

    // Writes all of bytes, however many, letting this thread's event loop run (and the link read)
    // whenever the pty is full.
    void SendAll(const QByteArray& bytes)
    {
        for (qsizetype done = 0; FMaster >= 0 && done < bytes.size();) {
            const ssize_t n = ::write(FMaster, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // Called for every complete line the link sends.
    std::function<void(const QByteArray& line)> onLine;

    // Complete lines the link sent (CR LF removed).
    QList<QByteArray> Lines() const { return FLines; }

    // Closes the master side: the link sees the device go away.
    void HangUp()
    {
        delete FNotifier;
        FNotifier = nullptr;
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
        if (FSlave >= 0)
            ::close(FSlave);
        FSlave = -1;
    }

private:
    void Drain()
    {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(FMaster, buf, sizeof buf);
            if (n <= 0)
                break;
            FBuf.append(buf, n);
        }
        int end;
        while ((end = FBuf.indexOf("\r\n")) >= 0) {
            const QByteArray line = FBuf.left(end);
            FLines << line;
            FBuf.remove(0, end + 2);
            if (onLine)
                onLine(line);
        }
    }

    int FMaster = -1;
    int FSlave = -1;
    QString FPath;
    QSocketNotifier* FNotifier = nullptr;
    QByteArray FBuf;
    QList<QByteArray> FLines;
};
