#pragma once

// The server of the tests' simulated boards: a pseudo-terminal where the system has them, else a serial
// port of a pair wired outside the program (see sim/USimSerialServer.h: Windows under scripts/test-windows).

#include <QTest>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "sim/USimSerialServer.h"
using TSimServer = TSimSerialServer;
#else
#include "sim/USimPtyServer.h"
using TSimServer = TSimPtyServer;
#endif

// The rest of a test that needs the board's side to unplug the tool's port (a pseudo-terminal's hang-up)
// or to see the line speed the tool set runs where the server is a pseudo-terminal only.
#if defined(Q_OS_WIN)
#define SIM_REQUIRE_HANGUP() QSKIP("the board's side of a serial port pair cannot unplug the tool's port")
#define SIM_REQUIRE_LINE_SPEED() QSKIP("the tool's line speed does not cross a serial port pair")
#else
#define SIM_REQUIRE_HANGUP() static_cast<void>(0)
#define SIM_REQUIRE_LINE_SPEED() static_cast<void>(0)
#endif
