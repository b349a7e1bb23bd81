/*
 * Runs one board connection: Open picks and opens the port, Handshake asks for the version, and
 * VerdictLine turns its result into text. From construction on, the link's parsed replies flow
 * into the router.
 */
#include "main/UBoardSession.h"

#include "main/UCommandText.h"
#include "version/UVersionInfo.h"

TBoardSession::TBoardSession(QObject* parent) : QObject(parent)
{
    // Every completed line goes to the router; whoever shows a value subscribes to its signals.
    connect(&FLink, &TReaderLink::replyReceived, &FRouter, &TReplyRouter::Route);
}

TBoardSession::~TBoardSession()
{
    // Close logs the disconnect and announces it while the link is still whole; the link's own
    // destructor would close the port without either.
    FLink.Close();
}

TBoardSession::TOpenResult TBoardSession::Open(const QString& portText, int baud, QString* error)
{
    FLink.SetupPort(portText, baud);
    // Taken before Open, whose false alone does not tell a missing port from one the system
    // refused. Text that resolves to no port leaves an earlier choice in place, so this can still
    // be true.
    const bool havePort = FLink.HasPort();
    if (!FLink.Open(error))
        return havePort ? TOpenResult::Failed : TOpenResult::NoPort;
    FLink.Log(QStringLiteral("Connect") + portText);
    return TOpenResult::Opened;
}

THandshake TBoardSession::Handshake()
{
    THandshake h;
    h.result = FLink.VersionHandshake(&h.versionText, &h.version, &h.reply);
    return h;
}

void TBoardSession::Close()
{
    FLink.Close();
}

QString TBoardSession::NotSupportedText(const QString& versionText)
{
    return tr("Error: firmware version %1 not supported").arg(GetFriendlyVersionString(versionText));
}

QString TBoardSession::NotSupportedHint()
{
    return tr("Please ensure that MERIDIA mainboard SW2-1 is OFF to enable communication with ZOR board.");
}

QString TBoardSession::UpdateRecommendedText()
{
    return tr("Warning: firmware update recommended");
}

QString TBoardSession::VerdictLine(const THandshake& handshake)
{
    switch (handshake.result) {
    case THandshakeResult::NotZor:
        // Escaping runs over the finished message, board text included, so an ESC in it would show
        // as \x1B.
        return EscapeControls(NotSupportedText(handshake.versionText)) + QStringLiteral(". ") + NotSupportedHint();
    case THandshakeResult::BelowRecommended:
        return UpdateRecommendedText() + QStringLiteral(" (board has %1, recommended %2)")
                                             .arg(EscapeControls(GetFriendlyVersionString(handshake.versionText)),
                                                  Version2String(RecommendedVersion(1)));
    case THandshakeResult::NoReply:
    case THandshakeResult::Ok:
        break;
    }
    return {};
}
