#pragma once

// zorcfg: the command-line tool for batch work. Every command goes through the same core code as the
// window (command exchange, read-entry line format, configuration files, boot-loader engine).

#include <QStringList>
#include <QTextStream>
#include <memory>

class TReaderLink;
class TReplyRouter;
class QFile;

enum TExitCode : int {
    EXIT_SUCCESS_CODE = 0,   // success
    EXIT_USAGE = 1,          // bad usage or bad input file
    EXIT_COMM = 2,           // communication failure or time-out
    EXIT_BELOW_RECOMMENDED = 3,
    EXIT_NOT_ZOR = 4,
};

class TZorCfg
{
public:
    TZorCfg(QTextStream& out, QTextStream& err);
    ~TZorCfg();

    int Run(const QStringList& arguments);

private:
    struct TOptions
    {
        QString port;
        int baud = 0;
        QString passphrase;
        bool havePassphrase = false;
        QString logFile;
        QString command;
        QStringList args;
    };

    int Usage(const QString& message);
    bool ParseGlobal(const QStringList& arguments, TOptions& options, QString& error);

    int CmdPorts();
    int CmdInfo();
    int CmdRead();
    int CmdWrite();
    int CmdSend();
    int CmdFlash();
    int CmdEncrypt();
    int CmdDecrypt();
    int CmdHexInfo();

    // Opens the link on the chosen port; reports on stderr and returns false on failure.
    bool OpenLink();
    // The version handshake; returns EXIT_SUCCESS_CODE or the exit code to end with.
    int Handshake();
    QString Passphrase() const;
    void Fail(const QString& message);

    QTextStream& FOut;
    QTextStream& FErr;
    TOptions FOptions;
    std::unique_ptr<TReaderLink> FLink;
    std::unique_ptr<TReplyRouter> FRouter;
    std::unique_ptr<QFile> FLogFile;
};
