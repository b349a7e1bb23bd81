/*
 * Start() does the one-time work: it picks the account, writes the password files, runs initdb and
 * chooses a port, then lets Resume() start the server. Halt() and Resume() can then be repeated on
 * the same data and port. The user and group found in Start() steer WriteOwnFile() and
 * RunAsServer(), so they are set before either is called. A failed Start() or Resume() leaves its
 * reason in Problem(), with the program's own output where there is one.
 */
#pragma once

// A PostgreSQL server of the test's own: a new cluster in a temporary folder, listening on 127.0.0.1 only
// on a free port, with a user "zor" whose password is in a file readable by this process alone. The
// server refuses to run as root: run as root (as in CI), its programs run as "nobody", which owns the
// folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

class TPgServer
{
public:
    TPgServer()
    {
        // Folders come sorted by name and the last match stays: with 15 and 16 installed, FBin
        // ends as 16's. A version without both programs is passed over.
        for (const QString& version : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
            if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                FBin = bin;
        }
    }
    // The body runs before the members go, so the server is stopped while FDir still holds its
    // folder.
    ~TPgServer() { Stop(); }

    // Why there is no server: empty once Start() has worked.
    const QString& Problem() const { return FProblem; }

    // A new cluster, started. False, with Problem() set, when the programs are missing or fail.
    bool Start()
    {
        if (FBin.isEmpty())
            return Fail(QStringLiteral("PostgreSQL's programs (initdb, pg_ctl) are not installed: scripts/deps "
                                       "installs the postgresql package"));
        if (!FDir.isValid())
            return Fail(QStringLiteral("no temporary folder"));
#ifdef Q_OS_UNIX
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            if (!pw)
                return Fail(QStringLiteral("running as root, and there is no user nobody to run the server"));
            // Setting these switches RunAsServer() to setpriv and makes WriteOwnFile() hand over
            // the server's files.
            FUid = pw->pw_uid;
            FGid = pw->pw_gid;
            if (::chown(QFile::encodeName(FDir.path()).constData(), FUid, FGid) != 0)
                return Fail(QStringLiteral("cannot give the temporary folder to nobody"));
            // Every folder above must let nobody through.
            ::chmod(QFile::encodeName(FDir.path()).constData(), 0700);
        }
#endif
        FPassword = QStringLiteral("zor-%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
        const QString serverPw = FDir.filePath(QStringLiteral("server-pw"));
        // Two files with one password, because two users read them: initdb as the server's user,
        // the client as this one.
        if (!WriteOwnFile(serverPw, FPassword.toUtf8(), true))
            return Fail(QStringLiteral("cannot write the server's password file"));
        if (!WriteOwnFile(PasswordFile(), FPassword.toUtf8() + '\n', false))
            return Fail(QStringLiteral("cannot write the client's password file"));
        QString out;
        // Connections over TCP must give the password (scram-sha-256); those over the Unix socket
        // need none.
        if (!RunAsServer(QStringLiteral("initdb"),
                         {QStringLiteral("-D"), DataDir(), QStringLiteral("-U"), QStringLiteral("zor"),
                          QStringLiteral("--pwfile=") + serverPw, QStringLiteral("--auth-local=trust"),
                          QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                          QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")},
                         out))
            return Fail(QStringLiteral("initdb failed: ") + out);
        // The cluster holds the password now, so initdb's copy can go.
        QFile::remove(serverPw);
        // A port nobody listens on now.
        QTcpServer probe;
        // Port 0 lets the system choose. The probe must be closed before the server can take the
        // port.
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return Fail(QStringLiteral("no free port"));
        FPort = probe.serverPort();
        probe.close();
        return Resume();
    }

    // The server stopped at once (as a crash or a pulled cable would leave it), or started again.
    bool Halt()
    {
        QString out;
        // Immediate mode skips the shutdown checkpoint, so the next Resume() goes through crash
        // recovery. FRunning stays true: Stop() then asks once more and ignores the answer.
        return RunAsServer(QStringLiteral("pg_ctl"),
                           {QStringLiteral("-D"), DataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
                            QStringLiteral("-w"), QStringLiteral("stop")},
                           out);
    }
    bool Resume()
    {
        QString out;
        // The socket goes into the temporary folder, which the server's user can write to.
        // fsync=off gives up durability, which data thrown away with the folder does not need.
        const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                                    .arg(FPort)
                                    .arg(FDir.path());
        // pg_ctl waits up to 120 seconds for the server to accept connections, less than
        // RunAsServer()'s 180, so its own message comes first.
        if (!RunAsServer(QStringLiteral("pg_ctl"),
                         {QStringLiteral("-D"), DataDir(), QStringLiteral("-l"), FDir.filePath(QStringLiteral("log")),
                          QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("120"), QStringLiteral("-o"),
                          options, QStringLiteral("start")},
                         out))
            return Fail(QStringLiteral("the server did not start: ") + out +
                        QString::fromUtf8(ReadLog()));
        FRunning = true;
        return true;
    }
    void Stop()
    {
        if (FRunning)
            Halt();
        FRunning = false;
    }

    // The URL carries no password: the client takes it from PasswordFile().
    QString Url() const { return QStringLiteral("postgresql://zor@127.0.0.1:%1/postgres").arg(FPort); }
    QString PasswordFile() const { return FDir.filePath(QStringLiteral("client-pw")); }
    const QString& Password() const { return FPassword; }
    int Port() const { return FPort; }

private:
    bool Fail(const QString& why)
    {
        FProblem = why;
        return false;
    }
    QString DataDir() const { return FDir.filePath(QStringLiteral("data")); }
    QByteArray ReadLog() const
    {
        QFile f(FDir.filePath(QStringLiteral("log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(2000) : QByteArray();
    }
    // A file readable by its owner alone: the server's user's (forServer) or this process's.
    bool WriteOwnFile(const QString& path, const QByteArray& bytes, bool forServer)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
#ifdef Q_OS_UNIX
        if (forServer && FUid != uid_t(-1) && ::chown(QFile::encodeName(path).constData(), FUid, FGid) != 0)
            return false;
#else
        (void)forServer;
#endif
        return true;
    }
    bool RunAsServer(const QString& program, const QStringList& args, QString& out)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The server's user may have no access to the folder the test was started in.
        p.setWorkingDirectory(FDir.path());
        QStringList all = args;
        QString exe = FBin + QLatin1Char('/') + program;
#ifdef Q_OS_UNIX
        // With FUid set, "initdb -D x" becomes "setpriv --reuid=N --regid=N --clear-groups --
        // initdb -D x". The list takes the old exe, so it is built before exe changes.
        if (FUid != uid_t(-1)) {
            all = QStringList{QStringLiteral("--reuid=%1").arg(FUid), QStringLiteral("--regid=%1").arg(FGid),
                              QStringLiteral("--clear-groups"), QStringLiteral("--"), exe} +
                  args;
            exe = QStringLiteral("setpriv");
        }
#endif
        p.start(exe, all);
        // A program that could not be started lands here too, with the cause in errorString().
        if (!p.waitForFinished(180000)) {
            out = QStringLiteral("%1 did not end: %2").arg(program, p.errorString());
            p.kill();
            p.waitForFinished();
            return false;
        }
        out = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString FBin;
    QTemporaryDir FDir;
    QString FPassword;
    QString FProblem;
    int FPort = 0;
    bool FRunning = false;
#ifdef Q_OS_UNIX
    // -1 stands for no change of user: the programs run as this process does.
    uid_t FUid = uid_t(-1);
    gid_t FGid = gid_t(-1);
#endif
};
