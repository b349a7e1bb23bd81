#pragma once

// Runs zorcfg as a child process while this thread's event loop keeps serving (a simulated board in the
// same thread, say), with HOME and the configuration folder in a test folder of the caller's.

#include "tests/common/TestFiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <functional>

struct TZorCfgRun
{
    int code = -1; // -1: did not end normally
    QString out;
    QString err;
};

inline QString ZorCfgPath()
{
    return QStringLiteral(ZORCFG_EXECUTABLE);
}

// zorcfg started with HOME and the configuration folder in home, not awaited.
inline void StartZorCfg(QProcess& p, const QString& home, const QStringList& args,
                        const std::function<void()>& inChild = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    p.setProcessEnvironment(env);
#if defined(Q_OS_UNIX)
    if (inChild)
        p.setChildProcessModifier(inChild);
#else
    Q_ASSERT_X(!inChild, "StartZorCfg", "a child process modifier needs a Unix system");
#endif
    p.start(ZorCfgPath(), args);
}

// This process finds the settings and the backups where zorcfg started with home does.
inline void ShareHomeWithZorCfg(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
}

// inChild runs in the child between fork and exec (resource limits, say).
inline TZorCfgRun RunZorCfg(const QString& home, const QStringList& args, const std::function<void()>& inChild = {})
{
    QProcess p;
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    StartZorCfg(p, home, args, inChild);
    loop.exec();
    TZorCfgRun r;
    r.code = p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// A plain configuration file holding every read-entry key (as write, diff and provision want it): the
// entries as a fresh board has them, with the given keys' values in their place. CR LF line ends.
inline QByteArray SiteIni(const QList<QPair<QByteArray, QByteArray>>& values = {})
{
    static const char* const fields[] = {"Enable",  "AuthMode", "AID",    "CardKeyNo", "SAMKeyNo", "SAMKeyVn",
                                         "KeyDiv",  "FileMode", "FileNo", "Offset",    "Length",   "DataFmt"};
    QByteArray ini = "[FormMain]\r\n";
    for (int n = 1; n <= 3; ++n) {
        for (const char* field : fields) {
            const QByteArray key = "RE" + QByteArray::number(n) + '_' + field;
            QByteArray value = qstrcmp(field, "AID") == 0 ? "000000" : "0";
            for (const auto& [k, v] : values)
                if (k == key)
                    value = v;
            ini += key + '=' + value + "\r\n";
        }
    }
    return ini;
}

// SiteIni with entry 1 as the board holds it after "SRE010101F51234010A00020202001001".
inline QByteArray Entry1SiteIni()
{
    return SiteIni({{"RE1_Enable", "1"},
                    {"RE1_AuthMode", "1"},
                    {"RE1_AID", "f51234"},
                    {"RE1_CardKeyNo", "1"},
                    {"RE1_SAMKeyNo", "10"},
                    {"RE1_KeyDiv", "2"},
                    {"RE1_FileMode", "2"},
                    {"RE1_FileNo", "2"},
                    {"RE1_Length", "16"},
                    {"RE1_DataFmt", "1"}});
}
