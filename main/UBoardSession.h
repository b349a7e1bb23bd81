#pragma once

// A session with one board, as every face connects: the port chosen and opened, "Connect" and the port
// in the log, the version handshake and its verdict, and the close. It owns the command exchange (the
// link) and the reply router that the faces and dialogs use meanwhile.

#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"

#include <QObject>
#include <QString>

// What the version handshake found.
struct THandshake
{
    THandshakeResult result = THandshakeResult::NoReply;
    QString versionText; // the board's answer after "QVE"; empty without one
    int version = 0;     // its version number; 0 when it has none
    TReply reply;        // how the wait for "QVE" ended
    bool Answered() const { return result != THandshakeResult::NoReply; }
};

class TBoardSession : public QObject
{
    Q_OBJECT
public:
    enum class TOpenResult
    {
        Opened,
        NoPort, // the text names no port, and none was chosen before
        Failed, // the system's reason in error
    };

    explicit TBoardSession(QObject* parent = nullptr);
    ~TBoardSession() override;

    TReaderLink& Link() { return FLink; }
    TReplyRouter& Router() { return FRouter; }

    // Chooses the port from portText as TReaderLink::SetupPort does, opens it at baud and logs
    // "Connect" + portText.
    TOpenResult Open(const QString& portText, int baud, QString* error = nullptr);
    // The version handshake on the open port.
    THandshake Handshake();
    // Closes the port; "Disconnect" goes to the log when it was open.
    void Close();

    // The verdicts as the user reads them. NotZor: "Error: firmware version ZOR v1.10 not supported" (the
    // friendly form of versionText) and the hint that goes with it; BelowRecommended: "Warning: firmware
    // update recommended".
    static QString NotSupportedText(const QString& versionText);
    static QString NotSupportedHint();
    static QString UpdateRecommendedText();
    // The verdict on one line of plain text, the board's text escaped, for a terminal or a report: NotZor's
    // text and hint; BelowRecommended's warning with the board's and the recommended version. Empty for
    // the other results.
    static QString VerdictLine(const THandshake& handshake);

private:
    TReaderLink FLink;
    TReplyRouter FRouter;
};
