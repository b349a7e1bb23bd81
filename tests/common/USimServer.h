#pragma once

// The server of the tests' simulated boards: a pseudo-terminal where the system has them, else a serial
// port of a pair wired outside the program (see sim/USimSerialServer.h: Windows under scripts/test-windows).

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "firmware/UDownloadMark.h"
#include "platform/UPlatformPorts.h"
#include "sim/USimSerialServer.h"

#include <QStandardPaths>

class TSimServer : public TSimSerialServer
{
public:
    using TSimSerialServer::TSimSerialServer;
    // The pairs serve one test after another under the same names: a board put on one is a new board, and
    // the mark of a download that an earlier test left unfinished on the port goes (in the tests' own
    // settings only).
    bool Open(QString* error = nullptr)
    {
        if (!TSimSerialServer::Open(error))
            return false;
        if (QStandardPaths::isTestModeEnabled())
            ClearIncompleteDownload(SlavePath());
        return true;
    }
};
#else
#include "sim/USimPtyServer.h"
using TSimServer = TSimPtyServer;
#endif

// The name the program opens for a board's port: on Windows COM10 and up in the device namespace.
inline QString SimPortSystemName(const QString& slavePath)
{
#if defined(Q_OS_WIN)
    bool ok = false;
    const int n = slavePath.startsWith(QLatin1String("COM")) ? slavePath.mid(3).toInt(&ok) : 0;
    if (ok)
        return ComPortSystemName(n);
#endif
    return slavePath;
}

// The rest of a test that needs the board's side to unplug the tool's port (a pseudo-terminal's hang-up)
// or to see the line speed the tool set runs where the server is a pseudo-terminal only. (QSKIP comes
// with the test's own QtTest; the benchmarks use the server too, without QtTest.)
#if defined(Q_OS_WIN)
#define SIM_REQUIRE_HANGUP() QSKIP("the board's side of a serial port pair cannot unplug the tool's port")
#define SIM_REQUIRE_LINE_SPEED() QSKIP("the tool's line speed does not cross a serial port pair")
#else
#define SIM_REQUIRE_HANGUP() static_cast<void>(0)
#define SIM_REQUIRE_LINE_SPEED() static_cast<void>(0)
#endif
