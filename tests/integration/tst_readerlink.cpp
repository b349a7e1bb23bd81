/*
 * Runs TReaderLink against a peer on the other end of a pseudo-terminal and checks what it
 * returns, logs and signals. A test opens a TFixture, scripts the peer's answers through its line
 * handler, sends a command and awaits a reply by prefix. Lines travel through the Qt event loop,
 * which the waits and the QTRY checks keep running, so timers set beforehand can act in the middle
 * of a wait. The fixture gathers log lines, received lines and timeout texts in order of arrival,
 * and the tests compare those lists whole where order or absence matters. Most tests must call
 * Open on the fixture first, because its constructor only connects the signals.
 */
#include "PtyPeer.h"
#include "main/UReaderLink.h"
#include "version/UVersionInfo.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

// The command exchange over a real pseudo-terminal: framing, waits, the handshake and a vanishing port.
class TestReaderLink : public QObject
{
    Q_OBJECT

    struct TFixture
    {
        // Declared before the link, so it is built first and destroyed after it: the link never
        // outlives the other end of its pty.
        TPtyPeer peer;
        TReaderLink link;
        QStringList log;
        QStringList timeouts;
        QStringList lines;
        TFixture()
        {
            // Connected without a context object, so each lambda runs directly inside the emit and
            // the lists keep the exact order of the signals. They capture this, so the fixture has
            // to stay where it was built.
            QObject::connect(&link, &TReaderLink::logLine, [this](const QString& s) { log << s; });
            QObject::connect(&link, &TReaderLink::lineReceived, [this](const QString& s) { lines << s; });
            // The signal carries just the awaited prefix; the list stores the full message built
            // from it, so tests compare the text a user would read.
            QObject::connect(&link, &TReaderLink::timedOut,
                             [this](const QString& awaited) { timeouts << TReaderLink::TimeoutMessage(awaited); });
        }
        bool Open()
        {
            // The port is set even when the pty could not be made; the Valid check in the return
            // then makes Open fail, and the tests stop at their QVERIFY.
            link.SetupPort(peer.Path(), 9600);
            return peer.Valid() && link.Open();
        }
        // Answers each command line the peer receives with reply (CR LF added unless it ends in one).
        void Answer(const QByteArray& command, const QByteArray& reply)
        {
            // There is one handler, so a second Answer replaces the first. It matches by prefix:
            // set for QHA, it would answer QHA01 too. Command and reply are captured by value, so
            // temporaries may be passed.
            peer.onLine = [this, command, reply](const QByteArray& line) {
                if (line.startsWith(command))
                    peer.Send(reply);
            };
        }
    };

private slots:
    // QtTest runs this once before the first test, so the recommended versions are loaded by the
    // time the handshake rows tell 0x129 from 0x128.
    void initTestCase() { LoadRecommendedVersions(); }

    void setupPortTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("systemName");
        QTest::addColumn<int>("baud");
        // Start state of every row: COM3 at 19200; the row's text is then applied at 57600.
        QTest::newRow("COM5") << "COM5" << "COM5" << "/dev/ttyS4" << 57600;
        // COMn means /dev/ttyS(n-1), in either case: com7 is labelled COM7 and opens /dev/ttyS6.
        QTest::newRow("lower case") << "com7" << "COM7" << "/dev/ttyS6" << 57600;
        QTest::newRow("COM255") << "COM255" << "COM255" << "/dev/ttyS254" << 57600;
        // One past the highest number accepted, 255. A refused text leaves the whole earlier setup
        // alone, the baud rate included: 19200 stays although 57600 came with the call.
        QTest::newRow("COM256 kept") << "COM256" << "COM3" << "/dev/ttyS2" << 19200;
        QTest::newRow("COM0 kept") << "COM0" << "COM3" << "/dev/ttyS2" << 19200;
        QTest::newRow("COM alone kept") << "COM" << "COM3" << "/dev/ttyS2" << 19200;
        QTest::newRow("COMx kept") << "COMx" << "COM3" << "/dev/ttyS2" << 19200;
        QTest::newRow("host:port kept") << "hostname:port" << "COM3" << "/dev/ttyS2" << 19200;
        QTest::newRow("empty kept") << "" << "COM3" << "/dev/ttyS2" << 19200;
        // The path exists but is no device, so existence alone is not enough to be taken as a
        // port.
        QTest::newRow("regular file kept") << "/etc/hostname" << "COM3" << "/dev/ttyS2" << 19200;
        QTest::newRow("missing device kept") << "/dev/ttyNOSUCH" << "COM3" << "/dev/ttyS2" << 19200;
        // The pty's path is known only at run time; the test puts it in place of the marker. A
        // path is its own label, unlike a COM name.
        QTest::newRow("pty path") << "<pty>" << "<pty>" << "<pty>" << 57600;
    }
    void setupPortTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QFETCH(QString, systemName);
        QFETCH(int, baud);
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        // Changes the fetched locals in place through their addresses; rows without the marker
        // stay as they are.
        for (QString* s : {&text, &label, &systemName})
            s->replace(QStringLiteral("<pty>"), peer.Path());
        TReaderLink link;
        QVERIFY(!link.HasPort());
        link.SetupPort(QStringLiteral("COM3"), 19200);
        link.SetupPort(text, 57600);
        QVERIFY(link.HasPort());
        QCOMPARE(link.PortLabel(), label);
        QCOMPARE(link.PortSystemName(), systemName);
        QCOMPARE(link.BaudRate(), baud);
    }

    void noPortEverChosenFailsToOpen()
    {
        TReaderLink link;
        // The text is refused as in the rows above, but here no earlier port exists to fall back
        // on, so Open must fail and say why.
        link.SetupPort(QStringLiteral("hostname:port"), 9600);
        QVERIFY(!link.HasPort());
        QString error;
        QVERIFY(!link.Open(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!link.IsOpen());
    }

    void listedPortName()
    {
        const QStringList ports = ListSerialPortsForTest();
        if (ports.isEmpty())
            QSKIP("no serial port listed on this machine");
        TReaderLink link;
        link.SetupPort(ports.first(), 9600);
        QVERIFY(link.HasPort());
        QCOMPARE(link.PortLabel(), ports.first());
    }

    void handshake_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        // The three characters after ZOR read as hexadecimal, so 129 becomes 0x129 (297 in
        // decimal) and versions compare in the order they are written.
        QTest::addColumn<int>("zorvn");
        QTest::addColumn<QString>("versionText");
        QTest::newRow("supported") << QByteArray("QVEZOR129\r\n") << int(THandshakeResult::Ok) << 0x129 << "ZOR129";
        QTest::newRow("newer, CR only") << QByteArray("QVEZOR130\r") << int(THandshakeResult::Ok) << 0x130 << "ZOR130";
        QTest::newRow("older") << QByteArray("QVEZOR128\r\n") << int(THandshakeResult::BelowRecommended) << 0x128
                               << "ZOR128";
        // Only three digits count towards the number, giving 0x129, while the text keeps all four.
        QTest::newRow("fourth digit unused")
            << QByteArray("QVEZOR1299\n") << int(THandshakeResult::Ok) << 0x129 << "ZOR1299";
        // Unreadable digits give 0, which is below any recommended version; the board still counts
        // as a ZOR one because its prefix matches.
        QTest::newRow("not hex") << QByteArray("QVEZORxyz\r\n") << int(THandshakeResult::BelowRecommended) << 0
                                 << "ZORxyz";
        QTest::newRow("other board") << QByteArray("QVEXYZ129\r\n") << int(THandshakeResult::NotZor) << 0 << "XYZ129";
        QTest::newRow("lower case zor") << QByteArray("QVEzor129\r\n") << int(THandshakeResult::NotZor) << 0
                                        << "zor129";
    }
    void handshake()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(int, zorvn);
        QFETCH(QString, versionText);
        TFixture f;
        QVERIFY(f.Open());
        f.Answer("QVE", reply);
        QString text;
        // Starts at a value no row expects, so the rows with 0 prove that the handshake wrote it.
        int vn = -1;
        QCOMPARE(int(f.link.VersionHandshake(&text, &vn)), result);
        QCOMPARE(vn, zorvn);
        QCOMPARE(text, versionText);
        QVERIFY(f.timeouts.isEmpty());
        // Exactly one query went out: no retry and no further command, whatever the result.
        QCOMPARE(f.peer.Lines(), QList<QByteArray>{"QVE"});
        QCOMPARE(f.log.first(), QStringLiteral("Tx: QVE"));
        QVERIFY(f.log.contains(QStringLiteral("Rx: ") + QString::fromLatin1(reply.trimmed())));
        // A board that is too old or of another kind does not close the port; that is left to the
        // caller.
        QVERIFY(f.link.IsOpen());
    }

    void handshakeWithoutReplyTimesOut_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("silent") << QByteArray();
        // Routed as a version reply, but the wait compares its prefix exactly.
        QTest::newRow("lower-case echo") << QByteArray("qveZOR129\r\n");
    }
    void handshakeWithoutReplyTimesOut()
    {
        QFETCH(QByteArray, reply);
        TFixture f;
        QVERIFY(f.Open());
        if (!reply.isEmpty())
            f.Answer("QVE", reply);
        QCOMPARE(f.link.VersionHandshake(), THandshakeResult::NoReply);
        QCOMPARE(f.timeouts, QStringList{QStringLiteral("Error: communication timeout \rNo response QVE")});
        QCOMPARE(f.link.Status(), STAT_TIMO);
        QVERIFY(f.link.IsOpen());
        // The line no wait accepted is still handed on as an ordinary one.
        if (!reply.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(f.lines, QStringList{QStringLiteral("qveZOR129")}, 5000);
    }

    void framingCutsAndDropsEmptyLines()
    {
        TFixture f;
        QVERIFY(f.Open());
        // The first line loses the blanks at both ends, the empty line vanishes, and the control
        // characters around OK are cut. A lone LF ends a line as CR LF does. The escape for 1
        // stops at O, which is no hexadecimal digit.
        f.peer.Send("  QHA01 \t\r\n\r\n\x01OK\x02\n");
        QTRY_COMPARE_WITH_TIMEOUT(f.lines.size(), 2, 5000);
        QCOMPARE(f.lines, (QStringList{QStringLiteral("QHA01"), QStringLiteral("OK")}));
        QCOMPARE(f.log, (QStringList{QStringLiteral("Rx: QHA01"), QStringLiteral("Rx: OK")}));
        // With no wait running the status stays at received; a wait that gets its reply leaves it
        // idle.
        QCOMPARE(f.link.Status(), STAT_RX);
    }

    void waitSkipsOtherPrefixes()
    {
        TFixture f;
        QVERIFY(f.Open());
        // Both lines go out in one send, so the wait has to pick its own from a batch.
        f.Answer("QRE01", "QHA03\r\nQRE010101F51234010A00020202001001\r\n");
        f.link.SendCommand(QStringLiteral("QRE01"));
        const TReply reply = f.link.Await(QStringLiteral("QRE"), 5000ms);
        QVERIFY(reply.Received());
        QCOMPARE(reply.line, QStringLiteral("QRE010101F51234010A00020202001001"));
        QCOMPARE(f.lines.first(), QStringLiteral("QHA03")); // still handed on
        QCOMPARE(f.link.Status(), STAT_IDLE);
    }

    void onlyLinesAfterTheWaitBeganCount()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.peer.Send("QST0105\r\n");
        // Makes sure the line has been read before the wait starts; otherwise it could arrive
        // during the wait and satisfy it.
        QTRY_COMPARE_WITH_TIMEOUT(f.lines.size(), 1, 5000);
        const TReply reply = f.link.Await(QStringLiteral("QST"), 200ms);
        QVERIFY(reply.TimedOut());
        QCOMPARE(reply.line, QString());
        QCOMPARE(f.timeouts.size(), 1);
    }

    // The answer of a wait that gave up comes later: it is logged as late and handed to no one, and the
    // next line of its kind is an ordinary line again.
    void lateAnswerIsLoggedAndDropped()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.link.SendCommand(QStringLiteral("QHA"));
        QVERIFY(f.link.Await(QStringLiteral("QHA"), 50ms).TimedOut());
        // No handler is set, so the first wait runs dry and this is the first thing the peer says.
        // QHA01 settles the missed answer, so QHA02, of the same prefix, is delivered.
        f.peer.Send("QHA01\r\nQST0105\r\nQHA02\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(f.lines, (QStringList{"QST0105", "QHA02"}), 5000);
        const qsizetype late = f.log.indexOf(QStringLiteral("Rx: QHA01"));
        // Without this check a missing line would give -1, and the next comparison would look at
        // entry 0.
        QVERIFY(late >= 0);
        QCOMPARE(f.log.value(late + 1), QStringLiteral("Late answer to QHA, ignored"));
        QCOMPARE(f.log.filter(QStringLiteral("Late")).size(), 1);
    }

    // The late answer comes while a new wait of its prefix runs: that wait takes it, and the next line of
    // the kind is an ordinary line again (handed on), not told as late.
    void lateAnswerTakenByTheNextWaitOfItsPrefix()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.link.SendCommand(QStringLiteral("QHA"));
        QVERIFY(f.link.Await(QStringLiteral("QHA"), 50ms).TimedOut());
        // Set only after the first wait has timed out, so that the first QHA goes unanswered.
        f.Answer("QHA", "QHA01\r\nQHA02\r\n");
        f.link.SendCommand(QStringLiteral("QHA"));
        QCOMPARE(f.link.Await(QStringLiteral("QHA"), 5000ms).line, QStringLiteral("QHA01"));
        // A line taken by a wait also reaches lineReceived, so both appear here; only a late one
        // is withheld.
        QTRY_COMPARE_WITH_TIMEOUT(f.lines, (QStringList{"QHA01", "QHA02"}), 5000);
        QVERIFY(f.log.filter(QStringLiteral("Late")).isEmpty());
    }

    void emptyPrefixTakesAnyLine()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.Answer("XYZ", "whatever\r");
        f.link.SendCommand(QStringLiteral("XYZ"));
        const TReply reply = f.link.Await(QString(), 5000ms);
        QVERIFY(reply.Received());
        QCOMPARE(reply.line, QStringLiteral("whatever"));
    }

    void maskedLogCopy()
    {
        TFixture f;
        QVERIFY(f.Open());
        // The link finds the key characters itself: whoever builds a key line, the log copy is masked
        // and the wire carries the line as it is; a line without a key is logged as sent.
        f.link.SendCommand(QStringLiteral("SKA010011223344"));
        f.link.SendCommand(QStringLiteral("SAM12"));
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.Lines().size(), 2, 5000);
        QCOMPARE(f.peer.Lines(), (QList<QByteArray>{"SKA010011223344", "SAM12"}));
        // The first seven characters stay readable and the eight after them, 11223344, become
        // stars.
        QCOMPARE(f.log, (QStringList{QStringLiteral("Tx: SKA0100********"), QStringLiteral("Tx: SAM12")}));
    }

    void sendWithPortClosedSendsNothing()
    {
        TFixture f;
        f.link.SendCommand(QStringLiteral("QVE"));
        // The status turns to sending even with the port closed, but no Tx line is logged.
        QCOMPARE(f.link.Status(), STAT_TX);
        QVERIFY(f.log.isEmpty());
    }

    // A second wait started inside a first (the user clicks another command meanwhile): both end.
    void nestedWaitOuterReplyDuringInner()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.Answer("QHA", "SRE01\r\n"); // the outer's reply comes while the inner waits
        bool inner = true;
        // Fires once the outer wait runs the event loop, so the inner wait sits on top of it on
        // the stack.
        QTimer::singleShot(0, [&] {
            f.link.SendCommand(QStringLiteral("QHA"));
            inner = f.link.Await(QStringLiteral("QHA"), 300ms).Received();
        });
        f.link.SendCommand(QStringLiteral("SRE01"));
        // The reply is kept for the outer wait while the inner one runs; it can return only after
        // the inner has given up at 300 ms.
        const TReply outer = f.link.Await(QStringLiteral("SRE01"), 60000ms);
        QVERIFY(outer.Received());
        QVERIFY(!inner);
        QCOMPARE(outer.line, QStringLiteral("SRE01"));
        QCOMPARE(f.timeouts, QStringList{TReaderLink::TimeoutMessage(QStringLiteral("QHA"))});
        QVERIFY(!f.link.IsWaiting());
    }

    void nestedWaitOuterDeadlinePassesDuringInner()
    {
        TFixture f;
        QVERIFY(f.Open());
        bool inner = true;
        QTimer::singleShot(0, [&] { inner = f.link.Await(QStringLiteral("QHA"), 400ms).Received(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(f.link.Await(QStringLiteral("SRE01"), 100ms).TimedOut());
        QVERIFY(!inner);
        // The outer deadline passes at 100 ms, but its call cannot return before the inner one
        // ends at 400 ms. The inner timeout is therefore reported first.
        QVERIFY(clock.elapsed() >= 400);
        QCOMPARE(f.timeouts, (QStringList{TReaderLink::TimeoutMessage(QStringLiteral("QHA")),
                                          TReaderLink::TimeoutMessage(QStringLiteral("SRE01"))}));
    }

    void nestedWaitInnerSucceedsOuterLater()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.peer.onLine = [&](const QByteArray& line) {
            // The comma keeps both actions under the one if. The outer's reply follows 50 ms
            // later, when the inner wait already has its own line.
            if (line == "QHA") // answer the inner, then the outer
                f.peer.Send("QHA01\r\n"), QTimer::singleShot(50, [&] { f.peer.Send("SRE01\r\n"); });
        };
        bool inner = false;
        QTimer::singleShot(0, [&] {
            f.link.SendCommand(QStringLiteral("QHA"));
            inner = f.link.Await(QStringLiteral("QHA"), 60000ms).Received();
        });
        QVERIFY(f.link.Await(QStringLiteral("SRE01"), 60000ms).Received());
        QVERIFY(inner);
        QVERIFY(f.timeouts.isEmpty());
    }

    void vanishingPortClosesTheLink()
    {
        TFixture f;
        QVERIFY(f.Open());
        QSignalSpy lost(&f.link, &TReaderLink::portLost);
        // Created after Open, so it counts the closing alone and not the opening.
        QSignalSpy open(&f.link, &TReaderLink::openChanged);
        QTimer::singleShot(50, [&] { f.peer.HangUp(); });
        const TReply reply = f.link.Await(QStringLiteral("QVE"), 60000ms); // ends at once, not at the deadline
        QCOMPARE(reply.end, TWaitEnd::PortClosed);
        QVERIFY(reply.portLost);
        QCOMPARE(lost.size(), 1);
        QVERIFY(!f.link.IsOpen());
        QCOMPARE(open.size(), 1);
        QCOMPARE(f.log.last(), QStringLiteral("Disconnect ") + f.link.PortLabel());
        QVERIFY(f.timeouts.isEmpty());
        f.link.Close(); // a second close does nothing
        QCOMPARE(f.log.count(QStringLiteral("Disconnect ") + f.link.PortLabel()), 1);
    }

    void closingEndsARunningWait()
    {
        TFixture f;
        QVERIFY(f.Open());
        QTimer::singleShot(20, [&] { f.link.Close(); });
        QElapsedTimer clock;
        clock.start();
        // The ten-minute deadline is far beyond the five-minute bound checked below, so a slow
        // machine cannot blur which of the two ended the wait.
        const TReply reply = f.link.Await(QStringLiteral("QVE"), 600000ms);
        QCOMPARE(reply.end, TWaitEnd::PortClosed);
        QVERIFY(!reply.portLost); // closed on purpose
        QVERIFY(clock.elapsed() < 300000); // ended by the close, not by its deadline
        QVERIFY(f.timeouts.isEmpty());
        QVERIFY(!f.link.IsWaiting());
    }

    void disconnectLogsTheLabel()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.link.Close();
        // The whole log is compared, so opening the port must not log anything through this
        // signal.
        QCOMPARE(f.log, QStringList{QStringLiteral("Disconnect ") + f.peer.Path()});
        QVERIFY(!f.link.IsOpen());
    }

private:
    // Under plain private, not private slots, so QtTest does not run it as a test. It is defined
    // below the class, after the header it needs.
    static QStringList ListSerialPortsForTest();
};

#include "main/USerialSetup.h"
QStringList TestReaderLink::ListSerialPortsForTest()
{
    return ListSerialPorts();
}

// Supplies a main with a core application and no GUI, enough for the event loop the waits depend
// on, so no display is needed.
QTEST_GUILESS_MAIN(TestReaderLink)
#include "tst_readerlink.moc"
