#pragma once

// What the provisioning benchmarks share: boards as a line has them (older firmware, wire time emulated
// in line mode at 115200 baud, 1 ms turnaround), the configuration file they get, and zorcfg started
// with a settings folder of the benchmark's own.

#include "tests/common/USimThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <memory>
#include <vector>

inline constexpr int kLineBaud = 115200;
inline constexpr int kTurnaroundMs = 1;

inline const char* const kSite = "[FormMain]\nRE1_Enable=1\nRE1_AuthMode=1\nRE1_AID=f51234\nRE1_CardKeyNo=1\n"
                                 "RE1_SAMKeyNo=10\nRE1_KeyDiv=2\nRE1_FileMode=2\nRE1_FileNo=2\nRE1_Length=16\n"
                                 "RE2_Enable=1\nRE2_AID=f51235\nRE3_Enable=1\nRE3_AID=f51236\n";

// Writes the configuration file into folder; its path, or empty when it cannot be written.
inline QString WriteSite(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("site.ini"));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(kSite) >= 0 ? path : QString();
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
            b.SetLineBaud(kLineBaud);
            b.SetWireTime(true);
            b.SetLatencyMs(kTurnaroundMs);
        });
        boards.back()->KeepAsFresh();
        ports << boards.back()->SlavePath();
    }
    return true;
}

// zorcfg provision at the boards' speed with the built-in image and the configuration, started.
inline void StartProvision(QProcess& p, const QString& home, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zorcfg"),
            QStringList{"--baud", QString::number(kLineBaud), "provision", "--builtin"} + args);
}
