// Fault survival against the simulated board: a board that hangs up in the middle of a command, noise
// and stray lines while the exchange waits, acknowledgements missing in the download phases that the
// engine's own tests leave out, and configuration files that cannot be written or were cut short.
// Every case must end with a clear message, the link in a known state, no hang, and no file lost or
// half-written. (The window-level cases, where the message box matters, are in tst_faultsgui.)

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/UReadEntry.h"
#include "config/USettingsFile.h"
#include "firmware/UBootLoader.h"
#include "firmware/UHexRecord.h"
#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"
#include "sim/USimPtyServer.h"
#include "tests/common/SimFaults.h"
#include "tests/common/TestFiles.h"
#include "tests/common/USimThread.h"
#include "tests/common/ZorCfgRun.h"
#include "version/UVersionInfo.h"

#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

constexpr int KGenerousMs = 30000; // a deadline no healthy run comes near, even on a loaded machine

QByteArray Bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Random bytes from a fixed seed, so a failure can be replayed; no "QRE" in them by accident.
QByteArray Noise(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray b(size, '\0');
    for (char& c : b)
        c = char(random.bounded(256));
    b.replace("QRE", "qre");
    return b;
}

// The line the board answers QREnn with.
QString EntryLine(int n, const QByteArray& bytes14)
{
    return QStringLiteral("QRE%1").arg(n, 2, 10, QLatin1Char('0')) + QString::fromLatin1(bytes14.toHex().toUpper());
}

// A whole configuration file (all 36 keys) with entry 1 enabled, encrypted with the default pass phrase.
bool WriteWholeConfig(const QString& path)
{
    TReadEntries entries;
    entries[0].Enable = true;
    entries[0].AID = QStringLiteral("F51234");
    TConfigValues values;
    for (const auto& [key, value] : ConfigPairs(entries))
        values.append({key, value});
    QString error;
    return SaveConfigValues(path, QLatin1String(KConfigPassphraseDefault), values, error);
}

TSimFrameFault Missing(int code)
{
    return FrameFault(TSimFrameFault::MissingAck, code, 1);
}

// A small image: two pages of two records each, with the compatibility tag.
QStringList SmallImage()
{
    QStringList image;
    LoadFirmwareImage(true, QStringLiteral("FIRMWARE_ZOR100"), image, {});
    return image.mid(0, 6) + QStringList{image.last()};
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;

    // The exchange against a board served in this thread.
    struct TLink
    {
        TSimPtyServer server;
        TReaderLink link;
        TReplyRouter router;
        TReply last; // what the last wait came to
        QStringList timeouts;
        QStringList lines;
        QMap<int, QVector<int>> entries; // the last values routed for each entry
        int lost = 0;

        TLink()
        {
            QObject::connect(&link, &TReaderLink::lineReceived, &router, &TReplyRouter::RouteReply);
            QObject::connect(&link, &TReaderLink::lineReceived, [this](const QString& l) { lines << l; });
            QObject::connect(&router, &TReplyRouter::entryReceived,
                             [this](int n, const QVector<int>& values) { entries[n] = values; });
            QObject::connect(&link, &TReaderLink::portLost, [this] { ++lost; });
            QObject::connect(&link, &TReaderLink::timedOut,
                             [this](const QString& awaited) { timeouts << TReaderLink::TimeoutMessage(awaited); });
        }
        bool Open()
        {
            if (!server.Open())
                return false;
            link.SetupPort(server.SlavePath(), TSimBoard::KDefaultBaud);
            return link.Open();
        }
        bool Exchange(const QString& cmd, const QString& prefix, int timeoutMs = KGenerousMs)
        {
            link.SendCommand(cmd);
            last = link.Await(prefix, std::chrono::milliseconds(timeoutMs));
            return last.Received();
        }
    };

    QList<QString> FolderEntries() const { return QDir(FHome.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(FHome.isValid());
        LoadRecommendedVersions();
    }

    // --- A board that hangs up ----------------------------------------------------------------------------

    // zorcfg ends at once with a message that says what happened, the exit code of a communication
    // failure, and the output file of "read -o" as it was.
    void zorcfgHangUp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("hangUpOn");
        const QStringList readTo{QStringLiteral("read"), QStringLiteral("-o"), QStringLiteral("<out>")};
        QTest::newRow("info, handshake") << QStringList{QStringLiteral("info")} << QByteArray("QVE");
        QTest::newRow("read, handshake") << readTo << QByteArray("QVE");
        QTest::newRow("read, host authentication") << readTo << QByteArray("QHA");
        QTest::newRow("read, entry 2") << readTo << QByteArray("QRE02");
        QTest::newRow("write, entry 2") << QStringList{QStringLiteral("write"), QStringLiteral("<in>")}
                                        << QByteArray("SRE02");
    }
    void zorcfgHangUp()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, hangUpOn);
        TSimPtyServer server;
        QVERIFY(server.Open());
        const TSimLineFault fault = LineFault(TSimLineFault::HangUp, hangUpOn);
        server.Board().AddLineFault(fault);

        const QString out = FHome.filePath(QStringLiteral("kept.zcf"));
        const QString in = FHome.filePath(QStringLiteral("whole.zcf"));
        QVERIFY(WriteWholeConfig(out));
        QVERIFY(WriteWholeConfig(in));
        const QByteArray before = ReadBytes(out);
        const QStringList files = FolderEntries();
        args.replaceInStrings(QStringLiteral("<out>"), out).replaceInStrings(QStringLiteral("<in>"), in);

        const QString port = server.SlavePath();
        QElapsedTimer clock;
        clock.start();
        const TZorCfgRun r = RunZorCfg(FHome.path(), QStringList{QStringLiteral("--port"), port} + args);
        QVERIFY(clock.elapsed() < KGenerousMs);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("connection to %1 lost").arg(port)), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QLatin1String("timeout")), qPrintable(r.err)); // it is no time-out
        QVERIFY(server.Board().CommandsSeen().last().startsWith(hangUpOn));
        QCOMPARE(ReadBytes(out), before);
        QCOMPARE(FolderEntries(), files);
    }

    // --- Noise and stray lines while the exchange waits ---------------------------------------------------

    // Bytes that are no reply, ended by a line break, come before the reply: the wait still gets the
    // reply, and the entry it carries is routed intact.
    void noiseBeforeTheReply_data()
    {
        QTest::addColumn<QByteArray>("noise");
        QTest::newRow("random bytes") << Noise(4096, 1) + "\r\n";
        QTest::newRow("NUL and 8-bit bytes") << QByteArray("\0\0\xff\xfe\x80\x1b[2J\r\n", 12);
        QTest::newRow("stray lines of other prefixes")
            << QByteArray("QST0001\r\nQHA03\r\nSRE01\r\n qre01 \nQVEZOR999\r");
        QTest::newRow("line breaks only") << QByteArray("\r\n\n\r\r\r\n");
    }
    void noiseBeforeTheReply()
    {
        QFETCH(QByteArray, noise);
        TLink t;
        QVERIFY(t.Open());
        const QByteArray entry = Bytes("0101F51234010A00020202001001");
        t.server.Board().SetEntry(1, entry);
        TSimLineFault late = LineFault(TSimLineFault::Late, "QRE01");
        late.delayMs = 200; // the noise is on its way first
        t.server.Board().AddLineFault(late);

        t.link.SendCommand(QStringLiteral("QRE01"));
        t.server.SendRaw(noise);
        t.last = t.link.Await(QStringLiteral("QRE"), std::chrono::milliseconds(KGenerousMs));
        QVERIFY(t.last.Received());
        QCOMPARE(t.last.line, EntryLine(1, entry));
        QVERIFY(t.timeouts.isEmpty());
        QCOMPARE(t.entries.value(1), SplitReply(EntryLine(1, entry)).values);
        QVERIFY(t.link.IsOpen());
        QCOMPARE(t.link.Status(), STAT_IDLE);
    }

    // Noise without a line break becomes the front of the next line, so that reply is lost: the wait
    // ends with the time-out message, and the exchange after it works again.
    void noiseWithoutLineBreakCostsOneReply()
    {
        TLink t;
        QVERIFY(t.Open());
        t.server.SendRaw(QByteArray("\x81\x82junk"));
        QVERIFY(!t.Exchange(QStringLiteral("QRE01"), QStringLiteral("QRE"), 300));
        QCOMPARE(t.timeouts, QStringList{TReaderLink::TimeoutMessage(QStringLiteral("QRE"))});
        QVERIFY(t.lines.last().endsWith(EntryLine(1, QByteArray(14, '\0'))));
        QVERIFY(t.Exchange(QStringLiteral("QRE01"), QStringLiteral("QRE")));
        QCOMPARE(t.last.line, EntryLine(1, QByteArray(14, '\0')));
    }

    // A flood of bytes while the board says nothing: the wait still ends by its deadline, and once the
    // flood is over the next exchange works.
    void floodDuringAWait()
    {
        TLink t;
        QVERIFY(t.Open());
        const TSimLineFault silent = LineFault(TSimLineFault::NoAnswer, "QRE01");
        t.server.Board().AddLineFault(silent);
        t.link.SendCommand(QStringLiteral("QRE01"));
        t.server.SendRaw(Noise(256 * 1024, 2) + "\r\nEND OF NOISE\r\n");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(t.link.Await(QStringLiteral("QRE"), 500ms).TimedOut());
        QVERIFY(clock.elapsed() < KGenerousMs);
        QCOMPARE(t.timeouts.size(), 1);
        QVERIFY(t.link.IsOpen());
        QTRY_VERIFY_WITH_TIMEOUT(t.lines.contains(QStringLiteral("END OF NOISE")), KGenerousMs);
        QCOMPARE(t.link.VersionHandshake(), THandshakeResult::Ok);
    }

    // Unasked lines all along a read of the entries (as "Read config" and zorcfg read do it): every wait
    // gets its own reply and every entry its own values.
    void strayLinesAllAlongARead()
    {
        TLink t;
        QVERIFY(t.Open());
        const QByteArray e[3] = {Bytes("0101F51234010A00020202001001"), Bytes("0000ABCDEF020B01010103002003"),
                                 Bytes("0100123456030C03020001102000")};
        for (int n = 1; n <= 3; ++n)
            t.server.Board().SetEntry(n, e[n - 1]);
        t.server.Board().SetLatencyMs(20); // time for unasked lines during every wait
        t.server.SetPeriodicStray("QST0001", 5);
        QTRY_VERIFY_WITH_TIMEOUT(t.lines.contains(QStringLiteral("QST0001")), KGenerousMs);
        // (A stray line that begins like the awaited reply is taken for it: prefixes are all the
        // protocol has. Those are left out here.)
        for (const char* line : {"QHA03", "SRE02",
                                 "SRE04"
                                 "0101F51234010A00020202001001",
                                 "QST0105", "OK"})
            t.server.Board().QueueStrayLine(line);

        QCOMPARE(t.link.VersionHandshake(), THandshakeResult::Ok);
        QVERIFY(t.Exchange(QStringLiteral("QHA"), QStringLiteral("QHA")));
        for (int n = 1; n <= 3; ++n) {
            QVERIFY(t.Exchange(FormatReadLine(n), QStringLiteral("QRE")));
            QCOMPARE(t.last.line, EntryLine(n, e[n - 1]));
            QCOMPARE(t.entries.value(n), SplitReply(EntryLine(n, e[n - 1])).values);
        }
        QVERIFY(t.timeouts.isEmpty());
        QVERIFY(t.lines.contains(QStringLiteral("QST0105")));
        QVERIFY(!t.entries.contains(4));
    }

    // --- Download phases whose missing acknowledgement the engine tests leave out ---------------------------

    // The baud-rate change is not acknowledged: no question, the pages go at 9600, the board takes them.
    void missingBaudAckWritesAt9600()
    {
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        sim.AddFrameFault(Missing(BootLoader::KCmdSetBaud));
        TBootLoader loader;
        loader.SetMainPort(sim.SlavePath(), 9600);
        QStringList log;
        connect(&loader, &TBootLoader::logLine, this, [&log](const QString& l) { log << l; });
        int questions = 0;
        loader.onCommunicationFailure = [&questions] {
            ++questions;
            return TFailureAnswer::Cancel;
        };
        const QStringList image = SmallImage();
        QCOMPARE(loader.Download(image), TDownloadResult::Completed);
        QCOMPARE(questions, 0);
        QVERIFY(!log.join(QLatin1Char('\n')).contains(QLatin1String("baud =")));
        QVERIFY(!loader.Port().isOpen());
        std::int64_t base = 0;
        THexRecord rec;
        std::uint8_t data[KHexMaxData];
        for (const QString& line : image)
            if (ParseHexRecord(line, base, rec, data) && rec.recordType == HEX_DATA)
                QCOMPARE(sim.FlashBytes(int(rec.address), rec.count),
                         QByteArray(reinterpret_cast<const char*>(data), rec.count));
        QCOMPARE(sim.CurrentVersionText(), QStringLiteral("ZOR129"));
    }

    // The leave frame is not acknowledged (its result is not used, so the download counts as done), and
    // the board stays in its boot loader: the next connection gets no answer and says so, and the link
    // stays open for the user to disconnect.
    void missingLeaveAck()
    {
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        sim.AddFrameFault(Missing(BootLoader::KCmdLeave));
        TBootLoader loader;
        loader.SetMainPort(sim.SlavePath(), 9600);
        QCOMPARE(loader.Download(SmallImage()), TDownloadResult::Completed);

        TReaderLink link;
        QStringList timeouts;
        QObject::connect(&link, &TReaderLink::timedOut,
                         [&timeouts](const QString& awaited) { timeouts << TReaderLink::TimeoutMessage(awaited); });
        link.SetupPort(sim.SlavePath(), 9600);
        QVERIFY(link.Open());
        QCOMPARE(link.VersionHandshake(), THandshakeResult::NoReply);
        QCOMPARE(timeouts, QStringList{TReaderLink::TimeoutMessage(QStringLiteral("QVE"))});
        QVERIFY(link.IsOpen());
        QVERIFY(!link.IsWaiting());
        link.Close();
        QVERIFY(!link.IsOpen());
    }

    // Noise on the line while the pages are written, ahead of two acknowledgements: the frames it spoils
    // are retried (silently, then by the user's Retry) and the flash ends up holding the image.
    void noiseDuringPages()
    {
        TSimThread sim;
        QVERIFY2(sim.IsOpen(), qPrintable(sim.Error()));
        sim.Run([](TSimPtyServer& s) {
            s.Board().SetEventSink([&s, frames = 0](const TSimEvent& e) mutable {
                if (e.kind == TSimEventKind::Frame && quint8(e.bytes.at(0)) == BootLoader::KCmdPageData &&
                    (++frames == 3 || frames == 9))
                    s.SendRaw(QByteArray(1, char(0x5A)) + Noise(64, quint32(frames)));
            });
        });
        TBootLoader loader;
        loader.SetMainPort(sim.SlavePath(), 9600);
        int questions = 0;
        loader.onCommunicationFailure = [&questions] {
            ++questions;
            return TFailureAnswer::Retry;
        };
        QStringList image;
        LoadFirmwareImage(true, QStringLiteral("FIRMWARE_ZOR100"), image, {});
        image = image.mid(0, 40) + QStringList{image.last()};
        QCOMPARE(loader.Download(image), TDownloadResult::Completed);
        QCOMPARE(questions, 1); // the first spoilt frame is retried silently, the second asks
        std::int64_t base = 0;
        THexRecord rec;
        std::uint8_t data[KHexMaxData];
        for (const QString& line : image)
            if (ParseHexRecord(line, base, rec, data) && rec.recordType == HEX_DATA)
                QCOMPARE(sim.FlashBytes(int(rec.address), rec.count),
                         QByteArray(reinterpret_cast<const char*>(data), rec.count));
    }

    // --- Configuration files ------------------------------------------------------------------------------

    // The output file cannot be written whole (the file-size limit binds root too): zorcfg says which
    // file and why, and the previous file stays as it was, with no temporary file left behind.
    void zorcfgReadIntoAFileThatCannotBeWritten()
    {
        TSimPtyServer server;
        QVERIFY(server.Open());
        const QString out = FHome.filePath(QStringLiteral("limited.zcf"));
        QVERIFY(WriteWholeConfig(out));
        const QByteArray before = ReadBytes(out);
        QVERIFY(before.size() > 512);
        const QStringList files = FolderEntries();
        const TZorCfgRun r = RunZorCfg(
            FHome.path(),
            {QStringLiteral("--port"), server.SlavePath(), QStringLiteral("read"), QStringLiteral("-o"), out}, [] {
                std::signal(SIGXFSZ, SIG_IGN);
                // Room for the serial port's lock file, not for the configuration.
                rlimit small{256, 256};
                setrlimit(RLIMIT_FSIZE, &small);
            });
        QVERIFY2(r.code == 1, qPrintable(r.err));
        QVERIFY2(r.err.contains(QDir::toNativeSeparators(out)), qPrintable(r.err));
        QCOMPARE(ReadBytes(out), before);
        QCOMPARE(FolderEntries(), files);
    }

    // An encrypted configuration file cut short: zorcfg write refuses it before anything reaches the
    // board, instead of writing empty entries in place of the lost ones.
    void zorcfgWriteOfATruncatedFile_data()
    {
        QTest::addColumn<int>("keep"); // bytes kept; negative: bytes cut from the end
        QTest::newRow("banner line only") << 50;
        QTest::newRow("first lines") << 150;
        QTest::newRow("half") << -400;
        QTest::newRow("last line cut") << -20;
    }
    void zorcfgWriteOfATruncatedFile()
    {
        QFETCH(int, keep);
        TSimPtyServer server;
        QVERIFY(server.Open());
        const QString whole = FHome.filePath(QStringLiteral("source.zcf"));
        QVERIFY(WriteWholeConfig(whole));
        const QByteArray bytes = ReadBytes(whole);
        QVERIFY(bytes.size() > 500);
        const QString cut = FHome.filePath(QStringLiteral("cut.zcf"));
        {
            QFile f(cut);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes.left(keep >= 0 ? keep : bytes.size() + keep));
        }
        const TZorCfgRun r =
            RunZorCfg(FHome.path(), {QStringLiteral("--port"), server.SlavePath(), QStringLiteral("write"), cut});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(cut), qPrintable(r.err));
        QVERIFY(server.Board().CommandsSeen().isEmpty());

        // The whole file is written as ever.
        const TZorCfgRun ok =
            RunZorCfg(FHome.path(), {QStringLiteral("--port"), server.SlavePath(), QStringLiteral("write"), whole});
        QCOMPARE(ok.code, 0);
        QCOMPARE(server.Board().Entry(1), Bytes("0100F51234000000000000000000"));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
