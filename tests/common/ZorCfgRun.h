#pragma once

// Runs zorcfg as a child process while this thread's event loop keeps serving (a simulated board in the
// same thread, say), with HOME and the configuration folder in a test folder of the caller's.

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
    return QFileInfo(QStringLiteral(ZOR_SIM_EXECUTABLE)).absolutePath() + QStringLiteral("/zorcfg");
}

// inChild runs in the child between fork and exec (resource limits, say).
inline TZorCfgRun RunZorCfg(const QString& home, const QStringList& args, const std::function<void()>& inChild = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    p.setProcessEnvironment(env);
    if (inChild)
        p.setChildProcessModifier(inChild);
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    p.start(ZorCfgPath(), args);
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

// Writes content to name in folder; the path, or empty when it cannot be written.
inline QString WriteTestFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return path;
}
