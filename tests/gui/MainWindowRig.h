#pragma once

// The main window as the tests build it: on a board session of its own, without the software update
// (which would go to the network), and the boxes its board commands end with.

#include "Controls.h"

#include "main/UBoardSession.h"
#include "main/ui/UComm.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"

// The window's peers with the software update left out.
inline TFormMainPeers PeersWithoutUpdate()
{
    TFormMainPeers peers;
    peers.runSoftwareUpdate = [](bool) {};
    return peers;
}

// An error box with text, acknowledged.
inline void ExpectError(const QString& text)
{
    UDialogs::ExpectMessage(text, UDialogs::TMsgType::Error, UDialogs::TMsgButtons::OK, UDialogs::TMsgResult::OK);
}

// The question a connection to a board at port ends with, answered with answer.
inline void ExpectReadQuestion(const QString& port, UDialogs::TMsgResult answer)
{
    UDialogs::ExpectMessage(QStringLiteral("Connected to ") + port + QStringLiteral("\rRead settings from ZOR ?"),
                            UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, answer);
}

// The box a write the board confirmed ends with.
inline void ExpectWriteSuccessful()
{
    UDialogs::ExpectMessage(QStringLiteral("Write settings successful"), UDialogs::TMsgType::Information,
                            UDialogs::TMsgButtons::OK, UDialogs::TMsgResult::OK);
}

// The window with its link's lines in a communication window, as the program wires them.
struct TWindowWithLog
{
    TBoardSession session;
    TFormMain form{session, PeersWithoutUpdate()};
    TFormComm comm;

    TWindowWithLog() { QObject::connect(&session.Link(), &TReaderLink::logLine, &comm, &TFormComm::AppendLog); }
};
