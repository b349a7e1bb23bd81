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

inline constexpr int KLineBaud = 115200;
inline constexpr int KTurnaroundMs = 1;

// A configuration file with every read-entry key: all three entries enabled, each with its own AID.
inline QByteArray SiteIni()
{
    static const char* const fields[] = {"Enable",  "AuthMode", "AID",    "CardKeyNo", "SAMKeyNo", "SAMKeyVn",
                                         "KeyDiv",  "FileMode", "FileNo", "Offset",    "Length",   "DataFmt"};
    QByteArray ini = "[FormMain]\r\n";
    for (int n = 1; n <= 3; ++n) {
        for (const char* field : fields) {
            QByteArray value = "0";
            if (qstrcmp(field, "Enable") == 0)
                value = "1";
            else if (qstrcmp(field, "AID") == 0)
                value = "f5123" + QByteArray::number(n);
            else if (qstrcmp(field, "Length") == 0)
                value = "16";
            ini += "RE" + QByteArray::number(n) + '_' + field + '=' + value + "\r\n";
        }
    }
    return ini;
}

// Writes the configuration file into folder; its path, or empty when it cannot be written.
inline QString WriteSite(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("site.ini"));
    QFile f(path);
    const QByteArray ini = SiteIni();
    return f.open(QIODevice::WriteOnly) && f.write(ini) == ini.size() ? path : QString();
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zorcfg"),
            QStringList{"--baud", QString::number(KLineBaud), "provision", "--builtin"} + args);
}
