// The simulated board through a real pseudo-terminal, driven by QSerialPort as the tool drives a board.

#include "sim/USimPtyServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int KReplyTimeoutMs = 10000; // generous: the machine is shared
constexpr auto KQuiet = 300ms;         // how long "nothing came" is watched

std::unique_ptr<QSerialPort> OpenPort(const QString& path, int baud = 9600)
{
    auto port = std::make_unique<QSerialPort>(path);
    port->setBaudRate(baud);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    port->setBaudRate(baud);
    port->clear();
    return port;
}

// Everything the port received until `until` holds or the deadline passes. The board may live on
// this thread's event loop, so the wait runs that loop instead of blocking in the port.
QByteArray ReadUntil(QSerialPort& port, const std::function<bool(const QByteArray&)>& until,
                     int timeoutMs = KReplyTimeoutMs)
{
    QByteArray got = port.readAll();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&port, &QSerialPort::readyRead, &loop, [&] {
        got += port.readAll();
        if (until(got))
            loop.quit();
    });
    if (!until(got)) {
        deadline.start(timeoutMs);
        loop.exec();
    }
    return got;
}

QByteArray Exchange(QSerialPort& port, const QByteArray& line)
{
    port.write(line + "\r\n");
    port.waitForBytesWritten(KReplyTimeoutMs);
    return ReadUntil(port, [](const QByteArray& b) { return b.endsWith("\r\n"); });
}

QByteArray Frame(const QByteArray& hex)
{
    return QByteArray::fromHex(hex);
}

QByteArray SendFrame(QSerialPort& port, const QByteArray& frame, int timeoutMs = KReplyTimeoutMs)
{
    port.write(frame);
    port.waitForBytesWritten(KReplyTimeoutMs);
    return ReadUntil(
        port, [](const QByteArray& b) { return !b.isEmpty(); }, timeoutMs);
}

} // namespace

class TestSimPtyServer : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        FServer = std::make_unique<TSimPtyServer>();
        QString error;
        QVERIFY2(FServer->Open(&error), qPrintable(error));
    }
    void cleanup() { FServer.reset(); }

    void versionQuery()
    {
        FServer->Board().SetVersionText(QStringLiteral("ZOR128"));
        auto port = OpenPort(FServer->SlavePath());
        QVERIFY(port);
        QCOMPARE(Exchange(*port, "QVE"), QByteArray("QVEZOR128\r\n"));
    }

    void masterSeesToolSpeed()
    {
        auto port = OpenPort(FServer->SlavePath(), 115200);
        QVERIFY(port);
        QCOMPARE(FServer->ToolLineSpeed(), 115200);
        port->setBaudRate(19200);
        QCOMPARE(FServer->ToolLineSpeed(), 19200);
    }

    void entryWrittenAndReadBack()
    {
        auto port = OpenPort(FServer->SlavePath());
        QVERIFY(port);
        const QByteArray fields = "0101F51234010A00020202001001";
        QCOMPARE(Exchange(*port, "SRE02" + fields), "SRE02" + fields + "\r\n");
        QCOMPARE(Exchange(*port, "QRE02"), "QRE02" + fields + "\r\n");
        QCOMPARE(FServer->Board().Entry(2), QByteArray::fromHex(fields));
    }

    void bootLoaderFrameNeedsTheRightSpeed()
    {
        auto port = OpenPort(FServer->SlavePath());
        QVERIFY(port);
        port->write("SBLZOR1\r\n");
        QVERIFY(port->waitForBytesWritten(KReplyTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(FServer->Board().Mode() == TSimBoard::EMode::BootLoader, KReplyTimeoutMs);

        port->setBaudRate(115200);
        QVERIFY(SendFrame(*port, Frame("E05A4F5231"), int(KQuiet.count())).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!FServer->Board().EventsOf(TSimEventKind::Garbled).isEmpty(), KReplyTimeoutMs);
        QCOMPARE(FServer->Board().EventsOf(TSimEventKind::Garbled).constLast().baud, 115200);

        port->setBaudRate(9600);
        QCOMPARE(SendFrame(*port, Frame("E05A4F5231")), Frame("E1"));
    }

    // The tool follows the boot loader to a higher speed, writes a page and leaves; the firmware
    // then answers at its line speed with the version of the tag written.
    void downloadAtRaisedSpeed()
    {
        auto port = OpenPort(FServer->SlavePath());
        QVERIFY(port);
        port->write("SBLZOR1\r\n");
        QVERIFY(port->waitForBytesWritten(KReplyTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(FServer->Board().Mode() == TSimBoard::EMode::BootLoader, KReplyTimeoutMs);
        QCOMPARE(SendFrame(*port, Frame("E05A4F5231")), Frame("E1"));
        QCOMPARE(SendFrame(*port, Frame("E20101")), Frame("E3"));
        QCOMPARE(SendFrame(*port, Frame("E80001C200")), Frame("E9"));
        port->setBaudRate(115200);
        const QByteArray tag = "ZOR12A";
        QCOMPARE(SendFrame(*port, Frame("E400D00006") + tag), Frame("E5"));
        QCOMPARE(SendFrame(*port, Frame("E600001000") + Frame("0100")), Frame("E7"));
        QCOMPARE(SendFrame(*port, Frame("EA")), Frame("EB"));
        QCOMPARE(FServer->Board().FlashBytes(0x10D0, 6), tag);

        port->setBaudRate(9600);
        QCOMPARE(Exchange(*port, "QVE"), "QVE" + tag + "\r\n");
    }

    // The tool closes and reopens the device (as around a firmware download): the board keeps
    // serving and its state survives.
    void reopenKeepsServing()
    {
        {
            auto port = OpenPort(FServer->SlavePath());
            QVERIFY(port);
            QCOMPARE(Exchange(*port, "SHA0100"), QByteArray("SHA0100\r\n"));
        }
        auto port = OpenPort(FServer->SlavePath());
        QVERIFY(port);
        QCOMPARE(Exchange(*port, "QHA"), QByteArray("QHA0100\r\n"));
    }

    void hangUpFailsThePort()
    {
        auto port = OpenPort(FServer->SlavePath());
        QVERIFY(port);
        QSignalSpy errors(port.get(), &QSerialPort::errorOccurred);
        QSignalSpy hungUp(FServer.get(), &TSimPtyServer::HungUp);
        FServer->Board().AddLineFault({TSimLineFault::HangUp, "QVE", 0, 13, false});
        port->write("QVE\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(hungUp.size(), 1, KReplyTimeoutMs);
        QVERIFY(!FServer->IsOpen());
        QTRY_VERIFY_WITH_TIMEOUT(port->error() == QSerialPort::ResourceError, KReplyTimeoutMs);
    }

    void hangUpAndReopen()
    {
        const QString oldPath = FServer->SlavePath();
        FServer->SetReopenAfterHangUp(true);
        QSignalSpy reopened(FServer.get(), &TSimPtyServer::Reopened);
        FServer->HangUp();
        QCOMPARE(reopened.size(), 1);
        QVERIFY(FServer->IsOpen());
        auto port = OpenPort(FServer->SlavePath());
        QVERIFY(port);
        QCOMPARE(Exchange(*port, "QVE"), QByteArray("QVEZOR129\r\n"));
        Q_UNUSED(oldPath);
    }

    void answerWaitsForLatencyAndWireTime()
    {
        FServer->Board().SetLatencyMs(200);
        FServer->Board().SetWireTime(true);
        FServer->Board().SetLineBaud(1200); // 16 bytes on the wire: 134 ms
        auto port = OpenPort(FServer->SlavePath(), 1200);
        QVERIFY(port);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(Exchange(*port, "QVE"), QByteArray("QVEZOR129\r\n"));
        QVERIFY2(clock.elapsed() >= 200 + 134, qPrintable(QString::number(clock.elapsed())));
    }

    void linkFollowsTheDevice()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath(QStringLiteral("zor"));
        QVERIFY(FServer->SetLink(link));
        QCOMPARE(QFileInfo(link).symLinkTarget(), FServer->SlavePath());
        FServer->SetReopenAfterHangUp(true);
        FServer->HangUp();
        QCOMPARE(QFileInfo(link).symLinkTarget(), FServer->SlavePath());

        // A plain file is never replaced.
        const QString plain = dir.filePath(QStringLiteral("plain"));
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QString error;
        QVERIFY(!FServer->SetLink(plain, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo(plain).isSymLink());
    }

    void zorSimAnswersVersionQuery()
    {
        QProcess sim;
        sim.start(QStringLiteral(ZOR_SIM_EXECUTABLE), {QStringLiteral("--version-text"), QStringLiteral("ZOR12B")});
        QVERIFY2(sim.waitForStarted(KReplyTimeoutMs), qPrintable(sim.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), KReplyTimeoutMs);
        const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
        QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
        {
            auto port = OpenPort(path);
            QVERIFY(port);
            QCOMPARE(Exchange(*port, "QVE"), QByteArray("QVEZOR12B\r\n"));
        }
        sim.terminate(); // SIGTERM: a clean end
        QVERIFY(sim.waitForFinished(KReplyTimeoutMs));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }

    // zor-sim's presets and faults reach the board it serves: a read entry given with --entry, and a
    // baud-rate frame whose acknowledgement is lost (--ack-fault E8:lost) leaving the board at 115200.
    void zorSimPresetEntryAndLostAck()
    {
        const QByteArray fields = "0101F51234010A00020202001001";
        QProcess sim;
        sim.start(QStringLiteral(ZOR_SIM_EXECUTABLE),
                  {QStringLiteral("--entry"), QStringLiteral("2=") + QString::fromLatin1(fields).toLower(),
                   QStringLiteral("--ack-fault"), QStringLiteral("E8:lost")});
        QVERIFY2(sim.waitForStarted(KReplyTimeoutMs), qPrintable(sim.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), KReplyTimeoutMs);
        const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
        {
            auto port = OpenPort(path);
            QVERIFY(port);
            QCOMPARE(Exchange(*port, "QRE02"), "QRE02" + fields + "\r\n");
            QCOMPARE(Exchange(*port, "QRE01"), "QRE01" + QByteArray(28, '0') + "\r\n");
            port->write("SBLZOR1\r\n");
            QCOMPARE(SendFrame(*port, Frame("E05A4F5231")), Frame("E1"));
            QCOMPARE(SendFrame(*port, Frame("E80001C200"), int(KQuiet.count())), QByteArray());
            port->setBaudRate(115200);
            QCOMPARE(SendFrame(*port, Frame("EA")), Frame("EB"));
        }
        sim.terminate();
        QVERIFY(sim.waitForFinished(KReplyTimeoutMs));
        QCOMPARE(sim.exitCode(), 0);
    }

    // SIGUSR1 takes the board off its fixture (nothing answers); SIGUSR2 puts a fresh one there as the
    // options made it, at once for an empty fixture, after one unanswered line for a board still there.
    void zorSimBoardRemovedAndReplaced()
    {
        QProcess sim;
        sim.start(QStringLiteral(ZOR_SIM_EXECUTABLE), {QStringLiteral("--version-text"), QStringLiteral("ZOR128")});
        QVERIFY2(sim.waitForStarted(KReplyTimeoutMs), qPrintable(sim.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), KReplyTimeoutMs);
        const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
        auto port = OpenPort(path);
        QVERIFY(port);
        QByteArray err;
        const auto signalled = [&](int signal, const QByteArray& said) {
            ::kill(pid_t(sim.processId()), signal);
            QTRY_VERIFY_WITH_TIMEOUT((err += sim.readAllStandardError(), err.contains(said)), KReplyTimeoutMs);
            err.clear();
        };
        const QByteArray written = "SRE010101F51234010A00020202001001";
        QCOMPARE(Exchange(*port, written), written + "\r\n");
        const auto silent = [&port] {
            port->write("QVE\r\n");
            return ReadUntil(
                *port, [](const QByteArray& b) { return !b.isEmpty(); }, int(KQuiet.count()));
        };

        signalled(SIGUSR1, "board removed\n");
        QCOMPARE(silent(), QByteArray());
        signalled(SIGUSR2, "board replaced\n");
        QCOMPARE(Exchange(*port, "QVE"), QByteArray("QVEZOR128\r\n"));
        QCOMPARE(Exchange(*port, "QRE01"), "QRE01" + QByteArray(28, '0') + "\r\n");

        QCOMPARE(Exchange(*port, written), written + "\r\n");
        signalled(SIGUSR2, "board replaced at the next line\n");
        QCOMPARE(silent(), QByteArray());
        QCOMPARE(Exchange(*port, "QRE01"), "QRE01" + QByteArray(28, '0') + "\r\n");

        sim.terminate();
        QVERIFY(sim.waitForFinished(KReplyTimeoutMs));
        QCOMPARE(sim.exitCode(), 0);
    }

    // --garble and --foreign reach the board it serves; a shape it does not know stops it, saying why.
    void zorSimGarbleAndForeign_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer"); // empty: zor-sim refuses the options
        QTest::newRow("garble entry") << QStringList{"--garble", "QRE01:entry:once"} << QByteArray("QRE01")
                                      << QByteArray("QRE02" + QByteArray(28, '0') + "\r\n");
        QTest::newRow("garble markup") << QStringList{"--garble", "QST:markup"} << QByteArray("QST")
                                       << QByteArray("QST<b>0001</b>\r\n");
        QTest::newRow("foreign") << QStringList{"--foreign"} << QByteArray("QVE") << QByteArray("QVE\r\n");
        QTest::newRow("unknown shape") << QStringList{"--garble", "QST:upside"} << QByteArray() << QByteArray();
    }
    void zorSimGarbleAndForeign()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        QProcess sim;
        sim.start(QStringLiteral(ZOR_SIM_EXECUTABLE), args);
        if (answer.isEmpty()) {
            QVERIFY(sim.waitForFinished(KReplyTimeoutMs));
            QCOMPARE(sim.exitCode(), 2);
            QVERIFY(QString::fromLocal8Bit(sim.readAllStandardError()).contains(QLatin1String("--garble")));
            return;
        }
        QVERIFY2(sim.waitForStarted(KReplyTimeoutMs), qPrintable(sim.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), KReplyTimeoutMs);
        const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
        {
            auto port = OpenPort(path);
            QVERIFY(port);
            QCOMPARE(Exchange(*port, command), answer);
        }
        sim.terminate();
        QVERIFY(sim.waitForFinished(KReplyTimeoutMs));
        QCOMPARE(sim.exitCode(), 0);
    }

    // A bad preset stops zor-sim before it serves, saying why.
    void zorSimRefusesBadEntry()
    {
        QProcess sim;
        sim.start(QStringLiteral(ZOR_SIM_EXECUTABLE), {QStringLiteral("--entry"), QStringLiteral("4=00")});
        QVERIFY(sim.waitForFinished(KReplyTimeoutMs));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(sim.readAllStandardOutput().isEmpty());
        const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("--entry")) && err.contains(QLatin1String("\"4\"")), qPrintable(err));
    }

    // The --entry example that --help prints is whole, and zor-sim takes it.
    void zorSimHelpExampleIsAccepted()
    {
        QProcess help;
        help.start(QStringLiteral(ZOR_SIM_EXECUTABLE), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(KReplyTimeoutMs));
        const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
        const QRegularExpressionMatch example =
            QRegularExpression(QStringLiteral("--entry ([0-9]=[0-9A-Fa-f]+)")).match(text);
        QVERIFY2(example.hasMatch(), qPrintable(text));
        QProcess sim;
        sim.start(QStringLiteral(ZOR_SIM_EXECUTABLE), {QStringLiteral("--entry"), example.captured(1)});
        QVERIFY2(sim.waitForStarted(KReplyTimeoutMs), qPrintable(sim.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(sim.canReadLine() || sim.state() == QProcess::NotRunning,
                                  qPrintable(example.captured(1)), KReplyTimeoutMs);
        QVERIFY2(sim.readLine().startsWith("/dev/"), qPrintable(QString::fromLocal8Bit(sim.readAllStandardError())));
        sim.terminate();
        QVERIFY(sim.waitForFinished(KReplyTimeoutMs));
    }

private:
    std::unique_ptr<TSimPtyServer> FServer;
};

QTEST_GUILESS_MAIN(TestSimPtyServer)
#include "tst_simptyserver.moc"
