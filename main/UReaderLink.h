#pragma once

// The command exchange with the board: one serial port, one exchange state, one last line and one
// time-out timer. Used by the main window, the SAM dialogs and the command-line tool.

#include "main/UGlobals.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QSerialPort;

// Characters of a command line that the log copy shows masked (0-based start, length).
struct TLogMask
{
    int start = 0;
    int length = 0;
};

// Outcome of the version handshake ("QVE", 500 ms).
enum class THandshakeResult { NoReply, NotZor, BelowRecommended, Ok };

class TReaderLink : public QObject
{
    Q_OBJECT
public:
    explicit TReaderLink(QObject* parent = nullptr);
    ~TReaderLink() override;

    // Chooses the port from the port box's text: COMn (n 1..255, any case), a device path or a listed
    // port name. Any other text keeps the last port and baud. An open port is closed and opened again.
    void SetupPort(const QString& portText, int baud);
    bool HasPort() const;        // a port was chosen at least once
    QString PortLabel() const;   // "COM3", or the name or path as the user gave it
    QString PortSystemName() const;
    int BaudRate() const;

    // Opens the chosen port (8N1, no flow control, DTR/RTS on where the line supports it).
    // On failure returns false and gives the system's reason in error.
    bool Open(QString* error = nullptr);
    void Close();
    bool IsOpen() const;

    void SendCommand(const QString& cmd, TLogMask mask = {});
    bool WaitForReceive(const QString& rxstr, int timoMs);
    QString GetReceiveString() const;
    TCommStatus Status() const;

    // "QVE" and its 500 ms wait; versionText receives the reply after "QVE", zorvn the version number.
    THandshakeResult VersionHandshake(QString* versionText = nullptr, int* zorvn = nullptr);

    // Shows the time-out message "Error: communication timeout \rNo response <prefix>"; set by whoever
    // owns the user interface (message box, stderr). The wait ends only after it returns.
    std::function<void(const QString& message)> onTimeoutMessage;

    static QString TimeoutMessage(const QString& rxstr);

signals:
    // Every line for the communication log, without time stamp: "Tx: ...", "Rx: ...", "Connect...",
    // "Disconnect ...". Key characters are already masked.
    void logLine(const QString& text);
    // Every non-empty completed line, after it was logged and before the exchange marks it received.
    void lineReceived(const QString& line);
    // The port vanished or failed while open; the link has been closed.
    void portLost(const QString& reason);
    // Open state changed (for windows that refresh their controls).
    void openChanged(bool open);
};
