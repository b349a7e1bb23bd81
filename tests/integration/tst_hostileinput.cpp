// A hostile board, hostile files and hostile command lines against the link and zorcfg: keys never reach
// a log or the screen, a board's bytes never reach a terminal raw, nothing grows without bound or blocks
// for ever, and no write goes through a planted link.

#include "main/UCommandText.h"
#include "main/UReaderLink.h"
#include "tests/common/TestFiles.h"
#include "tests/common/ZorCfgRun.h"
#include "tests/integration/PtyPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
const QByteArray KKey32 = "00112233445566778899AABBCCDDEEFF";
const QByteArray KKey96 = KKey32 + "0123456789ABCDEF0123456789ABCDEF" + "FEDCBA9876543210FEDCBA9876543210";
// The key digits as a stretch that no masked text can hold.
bool HoldsKey(const QString& text)
{
    return text.contains(QLatin1String(KKey32.mid(4, 16))) || text.contains(QLatin1String(KKey96.mid(40, 16)));
}
} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

    struct TLogged
    {
        QString text;
        QByteArray bytes;
    };

    static bool WaitFor(const std::function<bool()>& condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return condition();
    }

    TZorCfgRun Tool(const QStringList& args) { return RunZorCfg(FDir.path(), args); }

    QString Fifo(const char* name)
    {
        const QString path = FDir.filePath(QLatin1String(name));
        QFile::remove(path);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    }

private slots:
    void initTestCase() { QVERIFY(FDir.isValid()); }

    // A CR or LF would split the line at the board, each part a command of its own, while the log masks
    // only what stands after a key command's start; other control characters are no part of a command.
    void refusedCommandLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("CR before a key select") << QString::fromLatin1("QVE\rSKA0001" + KKey32);
        QTest::newRow("LF before a key select") << QString::fromLatin1("QVE\nSKA0001" + KKey32);
        QTest::newRow("LF before a change key") << QString::fromLatin1("QHA\nSAM80C1010F3D" + KKey96);
        QTest::newRow("NUL") << QString::fromLatin1("QVE\0", 4);
        QTest::newRow("tab") << QStringLiteral("QVE\t");
        QTest::newRow("escape") << QStringLiteral("QVE\x1B[2J");
        QTest::newRow("DEL") << QStringLiteral("QVE\x7F");
        QTest::newRow("C1 control") << QStringLiteral("QVE") + QChar(0x9B);
    }
    void refusedCommandLines()
    {
        QFETCH(QString, line);
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        TReaderLink link;
        QList<TLogged> log;
        connect(&link, &TReaderLink::logLine, this, [&](const QString& text, const QByteArray& bytes) {
            log.append({text, bytes});
        });
        link.SetupPort(peer.Path(), 9600);
        QVERIFY(link.Open());
        QVERIFY(!CommandLineError(line).isEmpty());
        QVERIFY(!link.SendCommand(line));
        QVERIFY(log.isEmpty()); // nothing logged
        // A good line after it is the first and only thing the board gets.
        QVERIFY(link.SendCommand(QStringLiteral("QST")));
        QVERIFY(WaitFor([&] { return !peer.Lines().isEmpty(); }));
        QCOMPARE(peer.Lines(), QList<QByteArray>{"QST"});
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().text, QStringLiteral("Tx: QST"));
    }

    // A board that echoes a key command shows the key masked in "Rx:" as in "Tx:", bytes included.
    void echoedKeyMaskedInRx()
    {
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        peer.onLine = [&](const QByteArray& line) { peer.Send(line + "\r\n"); };
        TReaderLink link;
        QList<TLogged> log;
        connect(&link, &TReaderLink::logLine, this, [&](const QString& text, const QByteArray& bytes) {
            log.append({text, bytes});
        });
        link.SetupPort(peer.Path(), 9600);
        QVERIFY(link.Open());
        for (const QByteArray& cmd : {"SKA0001" + KKey32, "SAM80C1010F3D" + KKey96}) {
            log.clear();
            link.SendCommand(QString::fromLatin1(cmd));
            const TReply reply = link.Await(QString::fromLatin1(cmd.left(3)), std::chrono::seconds(2));
            QVERIFY(reply.Received());
            QCOMPARE(log.size(), 2);
            QVERIFY2(log.at(1).text.startsWith(QLatin1String("Rx: ") + QLatin1String(cmd.left(7))),
                     qPrintable(log.at(1).text));
            for (const TLogged& l : log) {
                QVERIFY2(!HoldsKey(l.text), qPrintable(l.text));
                QVERIFY2(!HoldsKey(QString::fromLatin1(l.bytes)), l.bytes.constData());
                QVERIFY(l.text.endsWith(QLatin1String("********")));
            }
            QVERIFY(!HoldsKey(ShownLine(reply.line)));
        }
    }

    // An endless line and a 1 MB line are cut at the cap: the rest up to the line end is dropped, the log
    // says so, and the next line is read as usual.
    void longLinesAreCut_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::newRow("line without end") << false;
        QTest::newRow("1 MB line") << true;
    }
    void longLinesAreCut()
    {
        QFETCH(bool, ended);
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        TReaderLink link;
        QStringList log;
        QStringList lines;
        connect(&link, &TReaderLink::logLine, this, [&](const QString& text) { log << text; });
        connect(&link, &TReaderLink::lineReceived, this, [&](const QString& line) { lines << line; });
        link.SetupPort(peer.Path(), 9600);
        QVERIFY(link.Open());
        const QByteArray flood = "QVE" + QByteArray(1 << 20, 'A');
        peer.SendAll(flood + (ended ? QByteArray("\r\n") : QByteArray()));
        QVERIFY(WaitFor([&] { return log.size() >= 2; }));
        QCOMPARE(log.at(0).size(), 4 + int(KMaxReceivedLineBytes));
        QVERIFY(log.at(0).startsWith(QLatin1String("Rx: QVEAAA")));
        QVERIFY2(log.at(1).startsWith(QLatin1String("line too long")), qPrintable(log.at(1)));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().size(), int(KMaxReceivedLineBytes));

        peer.SendAll(QByteArray(ended ? "" : "\r\n") + "QVEZOR129\r\n");
        QVERIFY(WaitFor([&] { return log.size() >= 3; }));
        QCOMPARE(log.mid(2), QStringList{QStringLiteral("Rx: QVEZOR129")});
    }

    // zorcfg send refuses such a line before the port opens: nothing is sent or logged.
    void zorcfgRefusesControlCharacters_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("CR before a key select") << QString::fromLatin1("QVE\rSKA0001" + KKey32);
        QTest::newRow("LF before a change key") << QString::fromLatin1("QVE\nSAM80C1010F3D" + KKey96);
        QTest::newRow("escape") << QStringLiteral("QVE\x1B");
    }
    void zorcfgRefusesControlCharacters()
    {
        QFETCH(QString, line);
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        const QString log = FDir.filePath(QStringLiteral("refused.log"));
        QFile::remove(log);
        const TZorCfgRun r =
            Tool({QStringLiteral("--port"), peer.Path(), QStringLiteral("--log"), log, QStringLiteral("send"), line});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QLatin1String("control character")), qPrintable(r.err));
        QVERIFY(!HoldsKey(r.err));
        QCoreApplication::processEvents();
        QVERIFY(peer.Lines().isEmpty());
        const QByteArray logged = ReadBytes(log);
        QVERIFY2(!logged.contains("Tx:") && !HoldsKey(QString::fromLatin1(logged)), logged.constData());
    }

    // What a board answers reaches stdout and the log file as plain text: keys masked, escapes shown.
    void zorcfgShowsBoardTextSafely_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("terminal escapes") << QByteArray("QVE\x1B]0;owned\x07\x1B[2JZOR129\x9B")
                                          << QStringLiteral("QVE\\x1B]0;owned\\x07\\x1B[2JZOR129\\x9B");
        QTest::newRow("echoed key") << "SKA0001" + KKey32 << QStringLiteral("SKA0001") + QString(32, u'*');
    }
    void zorcfgShowsBoardTextSafely()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        peer.onLine = [&](const QByteArray&) { peer.Send(answer + "\r\n"); };
        const QString log = FDir.filePath(QStringLiteral("answer.log"));
        QFile::remove(log);
        const QString prefix = QString::fromLatin1(answer.left(3));
        const TZorCfgRun r = Tool({QStringLiteral("--port"), peer.Path(), QStringLiteral("--log"), log,
                                   QStringLiteral("send"), prefix, QStringLiteral("--wait"), prefix});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, shown + QLatin1Char('\n'));
        const QString logged = QString::fromUtf8(ReadBytes(log));
        QVERIFY2(logged.contains(QStringLiteral("Rx: ") + shown), qPrintable(logged));
        QVERIFY(!logged.contains(QChar(0x1B)) && !HoldsKey(logged));
    }

    // Every command that reads a file refuses a device or a FIFO at once: no memory filled, no wait.
    void fileReadersRefuseDevicesAndFifos_data()
    {
        QTest::addColumn<QStringList>("args"); // FILE stands for the path
        QTest::addColumn<bool>("fifo");
        const QList<QStringList> commands{
            {QStringLiteral("decrypt"), QStringLiteral("FILE")},
            {QStringLiteral("encrypt"), QStringLiteral("FILE"), QStringLiteral("out.zcf")},
            {QStringLiteral("hexinfo"), QStringLiteral("FILE")},
            {QStringLiteral("diff"), QStringLiteral("FILE")},
            {QStringLiteral("flash"), QStringLiteral("FILE")},
            {QStringLiteral("write"), QStringLiteral("FILE")},
            {QStringLiteral("provision"), QStringLiteral("--config"), QStringLiteral("FILE"), QStringLiteral("PORT")},
            {QStringLiteral("provision"), QStringLiteral("--firmware"), QStringLiteral("FILE"), QStringLiteral("PORT")},
        };
        for (const QStringList& c : commands) {
            const QString name = c.join(u' ');
            QTest::newRow(qPrintable(name + QStringLiteral(" /dev/zero"))) << c << false;
            QTest::newRow(qPrintable(name + QStringLiteral(" FIFO"))) << c << true;
        }
    }
    void fileReadersRefuseDevicesAndFifos()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, fifo);
        TPtyPeer peer; // a port that never answers: the file is refused before it is opened
        QVERIFY(peer.Valid());
        const QString path = fifo ? Fifo("input.fifo") : QStringLiteral("/dev/zero");
        QVERIFY(!path.isEmpty());
        args.replaceInStrings(QStringLiteral("FILE"), path);
        args.replaceInStrings(QStringLiteral("PORT"), peer.Path());
        args.replaceInStrings(QStringLiteral("out.zcf"), FDir.filePath(QStringLiteral("out.zcf")));
        const TZorCfgRun r = Tool(QStringList{QStringLiteral("--port"), peer.Path()} + args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QLatin1String("not a regular file")), qPrintable(r.err));
        QVERIFY(peer.Lines().isEmpty());
        QVERIFY(!QFileInfo::exists(FDir.filePath(QStringLiteral("out.zcf"))));
    }

    // A link planted where zorcfg writes a configuration file is refused; its target stays as it was.
    void plantedLinkAtOutput_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("dangling link") << true;
    }
    void plantedLinkAtOutput()
    {
        QFETCH(bool, dangling);
        const QString in = WriteTestFile(FDir.path(), QStringLiteral("plain.ini"), "[FormMain]\r\nRE1_Enable=1\r\n");
        const QString victim = FDir.filePath(QStringLiteral("victim.txt"));
        QFile::remove(victim);
        if (!dangling)
            QVERIFY(!WriteTestFile(FDir.path(), QStringLiteral("victim.txt"), "keep me").isEmpty());
        const QString out = FDir.filePath(QStringLiteral("planted.zcf"));
        QFile::remove(out);
        QVERIFY(QFile::link(victim, out));
        const TZorCfgRun r = Tool({QStringLiteral("encrypt"), in, out});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QLatin1String("It is a link")), qPrintable(r.err));
        QCOMPARE(ReadBytes(victim), dangling ? QByteArray("<missing>") : QByteArray("keep me"));
        QVERIFY(QFileInfo(out).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_hostileinput.moc"
