// The board-command base of zorcfg (TBoardCommand): what a command refuses is refused before the port
// opens, the board is met once, and the port is closed when the command ends, however it ends.

#include "cli/UCommand.h"

#include "PtyPeer.h"

#include <QtTest>

namespace {

class TProbeCommand : public TBoardCommand
{
public:
    TProbeCommand(TMeet meet, int prepared)
        : TBoardCommand({"probe", "a command for the test", {}, {}}), FMeet(meet), FPrepared(prepared)
    {
    }

    bool FOnBoard = false;
    bool FLinkOpenOnBoard = false;

protected:
    TMeet Meet() const override { return FMeet; }
    int Prepare(TCliContext& cli, const TArgumentParser&) override
    {
        if (FPrepared != EXIT_SUCCESS_CODE)
            cli.Fail(QStringLiteral("refused before the port"));
        return FPrepared;
    }
    int OnBoard(TCliContext& cli, const TArgumentParser&, const THandshake&) override
    {
        FOnBoard = true;
        FLinkOpenOnBoard = cli.LinkOpen();
        cli.Link().SendCommand(QStringLiteral("QST"));
        return EXIT_DIFFERENT; // a code of the command's own, passed on as it is
    }

private:
    TMeet FMeet;
    int FPrepared;
};

} // namespace

class TestBoardCommand : public QObject
{
    Q_OBJECT

    QString FOut;
    QString FErr;
    QTextStream FOutStream{&FOut};
    QTextStream FErrStream{&FErr};

private slots:
    void init()
    {
        FOut.clear();
        FErr.clear();
    }

    // A refusal in Prepare ends the command before any port is looked for.
    void refusedBeforeThePort()
    {
        TCliContext cli(FOutStream, FErrStream);
        cli.Options().port = QStringLiteral("/dev/no-such-port");
        TProbeCommand command(TProbeCommand::TMeet::PortOnly, EXIT_USAGE);
        TArgumentParser args(command.Options());
        QVERIFY(args.Parse({}));
        QCOMPARE(command.Run(cli, args), int(EXIT_USAGE));
        QVERIFY(!command.FOnBoard);
        FErrStream.flush();
        QCOMPARE(FErr, QStringLiteral("zorcfg: refused before the port\n"));
    }

    // The port is open for the command's work and closed when Run returns: after the work, and after a
    // handshake that got no answer (the work never starts then).
    void portClosedWhenTheCommandEnds()
    {
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        TCliContext cli(FOutStream, FErrStream);
        cli.Options().port = peer.Path();
        cli.Options().baud = 9600;

        TProbeCommand raw(TProbeCommand::TMeet::PortOnly, EXIT_SUCCESS_CODE);
        TArgumentParser args(raw.Options());
        QVERIFY(args.Parse({}));
        QCOMPARE(raw.Run(cli, args), int(EXIT_DIFFERENT));
        QVERIFY(raw.FLinkOpenOnBoard);
        QVERIFY(!cli.LinkOpen());
        QTRY_COMPARE(peer.Lines(), QList<QByteArray>{"QST"}); // the command's line, and no handshake before it

        TProbeCommand connected(TProbeCommand::TMeet::Connect, EXIT_SUCCESS_CODE);
        QCOMPARE(connected.Run(cli, args), int(EXIT_COMM)); // the peer never answers the handshake
        QVERIFY(!connected.FOnBoard);
        QVERIFY(!cli.LinkOpen());
    }
};

QTEST_GUILESS_MAIN(TestBoardCommand)
#include "tst_boardcommand.moc"
