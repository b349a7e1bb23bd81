#pragma once

// What the provisioning benchmarks share: boards as a line has them (older firmware, wire time emulated
// in line mode at 115200 baud, 1 ms turnaround), the configuration file they get, and zorcfg started
// with a settings folder of the benchmark's own.

#include "tests/common/USimThread.h"
#include "tests/common/ZorCfgRun.h"

#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <memory>
#include <vector>

inline constexpr int KLineBaud = 115200;
inline constexpr int KTurnaroundMs = 1;

// Writes the configuration file into folder: every read-entry key, all three entries enabled, each with
// its own AID. Its path, or empty when it cannot be written.
inline QString WriteSite(const QString& folder)
{
    QList<QPair<QByteArray, QByteArray>> values;
    for (int n = 1; n <= 3; ++n) {
        const QByteArray entry = "RE" + QByteArray::number(n) + '_';
        values << qMakePair(entry + "Enable", QByteArray("1"))
               << qMakePair(entry + "AID", "f5123" + QByteArray::number(n))
               << qMakePair(entry + "Length", QByteArray("16"));
    }
    return WriteTestFile(folder, QStringLiteral("site.ini"), SiteIni(values));
}

// n fresh boards, each replaced by one as fresh; ports gets their devices. False when one cannot open.
inline bool LineBoards(int n, std::vector<std::unique_ptr<TSimThread>>& boards, QStringList& ports)
{
    for (int i = 0; i < n; ++i) {
        boards.push_back(std::make_unique<TSimThread>());
        if (!boards.back()->IsOpen()) {
            std::fprintf(stderr, "simulated board: %s\n", qPrintable(boards.back()->Error()));
            return false;
        }
        boards.back()->Board([](TSimBoard& b) {
            b.SetVersionText(QStringLiteral("ZOR128"));
            b.SetLineBaud(KLineBaud);
            b.SetWireTime(true);
            b.SetLatencyMs(KTurnaroundMs);
        });
        boards.back()->KeepAsFresh();
        ports << boards.back()->SlavePath();
    }
    return true;
}

// zorcfg provision at the boards' speed with the built-in image and the configuration, started.
inline void StartProvision(QProcess& p, const QString& home, const QStringList& args)
{
    StartZorCfg(p, home, QStringList{"--baud", QString::number(KLineBaud), "provision", "--builtin"} + args);
}

// One zorcfg provision run on n fresh boards, awaited; the elapsed milliseconds, or a negative number
// when it failed (told on stderr with what).
inline double TimedProvision(int n, const QString& home, const QStringList& args, const QString& what)
{
    std::vector<std::unique_ptr<TSimThread>> boards;
    QStringList ports;
    if (!LineBoards(n, boards, ports))
        return -1;
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    StartProvision(p, home, args + ports);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s: zorcfg failed (exit %d)\n%s", qPrintable(what), p.exitCode(),
                     p.readAllStandardError().constData());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}
