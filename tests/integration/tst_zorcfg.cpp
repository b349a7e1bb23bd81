// zorcfg end to end: the real executable against the simulated board through a real pty.

#include "sim/USimPtyServer.h"
#include "tests/common/ZorCfgRun.h"

#include <QtTest>

class TestZorCfg : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;
    std::unique_ptr<TSimPtyServer> FSim;

    // Runs zorcfg while this thread's event loop keeps serving the simulated board.
    TZorCfgRun Tool(const QStringList& args, bool withPort = true)
    {
        QStringList all;
        if (withPort)
            all << QStringLiteral("--port") << FSim->SlavePath();
        return RunZorCfg(FHome.path(), all + args);
    }

    QString WriteFile(const QString& name, const QByteArray& content)
    {
        const QString path = FHome.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(content);
        return path;
    }

    static QByteArray Bytes(const char* hex) { return QByteArray::fromHex(hex); }

private slots:
    void init()
    {
        FSim = std::make_unique<TSimPtyServer>();
        QString error;
        QVERIFY2(FSim->Open(&error), qPrintable(error));
    }
    void cleanup() { FSim.reset(); }

    void infoExitCodes_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("stdoutText");
        QTest::newRow("current") << "ZOR129" << true << 0 << "ZOR v1.29\n";
        QTest::newRow("newer") << "ZOR130" << true << 0 << "ZOR v1.30\n";
        QTest::newRow("below recommended") << "ZOR128" << true << 3 << "ZOR v1.28\n";
        QTest::newRow("not a ZOR board") << "XYZ129" << true << 4 << "XYZ v1.29\n";
        QTest::newRow("no reply") << "ZOR129" << false << 2 << "";
    }
    void infoExitCodes()
    {
        QFETCH(QString, version);
        QFETCH(bool, answer);
        QFETCH(int, code);
        QFETCH(QString, stdoutText);
        FSim->Board().SetVersionText(version);
        if (!answer) {
            TSimLineFault fault;
            fault.kind = TSimLineFault::NoAnswer;
            fault.prefix = "QVE";
            FSim->Board().AddLineFault(fault);
        }
        const TZorCfgRun r = Tool({QStringLiteral("info")});
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, stdoutText);
        if (code != 0)
            QVERIFY2(!r.err.trimmed().isEmpty() && !r.err.trimmed().contains(QLatin1Char('\n')), qPrintable(r.err));
    }

    void readPrintsIniAndWritesEncryptedFile()
    {
        FSim->Board().SetEntry(2, Bytes("0101F51234010A00020202001001"));
        TZorCfgRun r = Tool({QStringLiteral("read")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 37);
        QCOMPARE(lines.first(), QStringLiteral("[FormMain]"));
        QVERIFY(lines.contains(QStringLiteral("RE2_AID=F51234")));
        QVERIFY(lines.contains(QStringLiteral("RE2_SAMKeyNo=10")));
        QVERIFY(lines.contains(QStringLiteral("RE2_DataFmt=1")));
        QCOMPARE(FSim->Board().CommandsSeen(),
                 (QList<QByteArray>{"QVE", "QHA", "QRE01", "QRE02", "QRE03"}));

        const QString file = FHome.filePath(QStringLiteral("board.zcf"));
        QCOMPARE(Tool({QStringLiteral("read"), QStringLiteral("-o"), file}).code, 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readLine().toUpper().contains("ENCRYPT"));
        QVERIFY(!f.readAll().contains("RE2_AID"));
        r = Tool({QStringLiteral("decrypt"), file}, false);
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QStringLiteral("RE2_AID=F51234")));
    }

    // A list value the tool has no item for comes out as -1; stderr names it.
    void readNamesValuesItDoesNotKnow()
    {
        FSim->Board().SetEntry(3, Bytes("0101F51234010A00020202001007"));
        const TZorCfgRun r = Tool({QStringLiteral("read")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QStringLiteral("RE3_DataFmt=-1")));
        QVERIFY2(r.err.contains(QStringLiteral("read entry 3, DataFmt: 07 is a value this tool does not know")),
                 qPrintable(r.err));
    }

    void readBelowRecommendedSendsNothing()
    {
        FSim->Board().SetVersionText(QStringLiteral("ZOR128"));
        const TZorCfgRun r = Tool({QStringLiteral("read")});
        QCOMPARE(r.code, 3);
        QCOMPARE(FSim->Board().CommandsSeen(), QList<QByteArray>{"QVE"});
    }

    void writeSendsTheFileToTheBoard()
    {
        const QString file = WriteFile(QStringLiteral("plain.zcf"),
                                       "[FormMain]\r\nRE1_Enable=1\r\nRE1_AuthMode=1\r\nRE1_AID=f51234\r\n"
                                       "RE1_CardKeyNo=1\r\nRE1_SAMKeyNo=10\r\nRE1_KeyDiv=2\r\nRE1_FileMode=2\r\n"
                                       "RE1_FileNo=2\r\nRE1_Length=16\r\nRE1_DataFmt=1\r\n");
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("Write settings successful\n"));
        QVERIFY(FSim->Board().CommandsSeen().contains("SRE010101F51234010A00020202001001"));
        QCOMPARE(FSim->Board().Entry(1), Bytes("0101F51234010A00020202001001"));
        QCOMPARE(FSim->Board().Entry(3), QByteArray(14, '\0'));
    }

    void writeRefusesOutOfRangeBeforeSending()
    {
        const QString file = WriteFile(QStringLiteral("range.ini"), "[FormMain]\nRE2_Offset=256\n");
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("read entry 2")), qPrintable(r.err));
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
    }

    // A text that is no number would go as 0: refused like an out-of-range value, naming the text.
    void writeRefusesTextThatIsNoNumber()
    {
        const QString file = WriteFile(QStringLiteral("text.ini"), "[FormMain]\nRE1_Offset=16\nRE3_AID=XYZ123\n");
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("read entry 3, Application ID (hex) \"XYZ123\" is not a hexadecimal "
                                               "number; nothing was sent")),
                 qPrintable(r.err));
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
    }

    void writeStopsAtTheFirstTimeout()
    {
        TSimLineFault fault;
        fault.kind = TSimLineFault::NoAnswer;
        fault.prefix = "SRE02";
        FSim->Board().AddLineFault(fault);
        const QString file = WriteFile(QStringLiteral("t.ini"), "[FormMain]\nRE1_Enable=1\n");
        const TZorCfgRun r = Tool({QStringLiteral("write"), file});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("SRE02")), qPrintable(r.err));
        const QList<QByteArray> seen = FSim->Board().CommandsSeen();
        QVERIFY(!seen.isEmpty() && seen.last().startsWith("SRE02"));
    }

    void badInputFilesExitOne_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("write missing file") << QStringList{"write", "/nonexistent/x.zcf"};
        QTest::newRow("decrypt missing file") << QStringList{"decrypt", "/nonexistent/x.zcf"};
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
        QTest::newRow("hexinfo missing file") << QStringList{"hexinfo", "/nonexistent/x.hex"};
    }
    void badInputFilesExitOne()
    {
        QFETCH(QStringList, args);
        const TZorCfgRun r = Tool(args, false);
        QCOMPARE(r.code, 1);
        QVERIFY(!r.err.isEmpty());
    }

    void encryptThenDecryptWithPassphrase()
    {
        const QString plain = WriteFile(QStringLiteral("p.ini"), "[FormMain]\r\nRE3_AID=ABCDEF\r\n\r\n[Other]\r\nx=1\r\n");
        const QString enc = FHome.filePath(QStringLiteral("p.zcf"));
        const QStringList pass{QStringLiteral("--passphrase"), QStringLiteral("c2VjcmV0")};
        QCOMPARE(Tool(pass + QStringList{QStringLiteral("encrypt"), plain, enc}, false).code, 0);
        TZorCfgRun r = Tool(pass + QStringList{QStringLiteral("decrypt"), enc}, false);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("[FormMain]\nRE3_AID=ABCDEF\n\n[Other]\nx=1\n"));
        // Under the default pass phrase the same file decrypts to noise, never to the keys.
        r = Tool({QStringLiteral("decrypt"), enc}, false);
        QVERIFY(!r.out.contains(QStringLiteral("RE3_AID")));
    }

    void sendWaitsForItsPrefix()
    {
        TZorCfgRun r = Tool({QStringLiteral("send"), QStringLiteral("QVE"), QStringLiteral("--wait"), QStringLiteral("QVE")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("QVEZOR129\n"));
        r = Tool({QStringLiteral("send"), QStringLiteral("QVE"), QStringLiteral("--wait"), QStringLiteral("XYZ"),
                  QStringLiteral("--timeout"), QStringLiteral("300")});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(QStringLiteral("No response XYZ")));
    }

    void hexinfoDescribesTheBuiltInImage()
    {
        TZorCfgRun r = Tool({QStringLiteral("hexinfo"), QStringLiteral("--builtin")}, false);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("records: 283\ndata records: 280\ntag: ZOR129\nversion: v1.29\nsectors: 1-9\n"
                                       "pages: 140\n"));
        const QString bad = WriteFile(QStringLiteral("bad.hex"), ":10010000214601360121470136007EFE09D21901XX\r\n");
        r = Tool({QStringLiteral("hexinfo"), bad}, false);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err.trimmed(), QStringLiteral("zorcfg: Invalid file format (%1)").arg(bad));
        const QString small = WriteFile(QStringLiteral("small.hex"),
                                        ":0410D0005A4F5231F0\r\n:02100000ABCD76\r\n:00000001FF\r\n");
        r = Tool({QStringLiteral("hexinfo"), small, QStringLiteral("--dump")}, false);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.endsWith(QStringLiteral("000010D0 5A4F5231\n00001000 ABCD\n")), qPrintable(r.out));
    }

    void flashBuiltInImage()
    {
        FSim->Board().SetVersionText(QStringLiteral("ZOR128"));
        const TZorCfgRun r = Tool({QStringLiteral("flash"), QStringLiteral("--builtin")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("Download successfully completed\nZOR v1.29\n"));
        QVERIFY(r.err.contains(QStringLiteral("100%")));
        // The steps in order, the pages once.
        const QStringList steps{"Entering the boot loader\n", "Erasing\n", "Writing 140 pages\n", "1%\n",
                                "Leaving the boot loader\n",  "100%\n"};
        qsizetype at = 0;
        for (const QString& step : steps) {
            at = r.err.indexOf(step, at);
            QVERIFY2(at >= 0, qPrintable(step + QStringLiteral(" missing or out of order in:\n") + r.err));
        }
        QCOMPARE(FSim->Board().FlashBytes(0x10D0, 6), QByteArray("ZOR129"));
    }

    void flashFailurePolicies_data()
    {
        QTest::addColumn<QStringList>("policy");
        QTest::addColumn<int>("code");
        QTest::newRow("default retries then cancels") << QStringList{} << 2;
        QTest::newRow("cancel") << QStringList{"--on-failure", "cancel"} << 2;
        QTest::newRow("ignore") << QStringList{"--on-failure", "ignore"} << 0;
    }
    void flashFailurePolicies()
    {
        QFETCH(QStringList, policy);
        QFETCH(int, code);
        // Every page-data frame from the fifth on goes unanswered.
        TSimFrameFault fault;
        fault.kind = TSimFrameFault::MissingAck;
        fault.code = 0xE4;
        fault.index = 5;
        fault.always = true;
        FSim->Board().AddFrameFault(fault);
        const TZorCfgRun r = Tool(QStringList{QStringLiteral("flash"), QStringLiteral("--builtin")} + policy);
        QCOMPARE(r.code, code);
        if (code != 0)
            QVERIFY2(r.err.contains(QStringLiteral("firmware download failed")) &&
                         r.err.contains(QStringLiteral("the board's firmware is now incomplete and must be downloaded "
                                                       "again before the board is used")),
                     qPrintable(r.err));
    }

    // An image the boot loader could not erase is refused before the board is touched.
    void flashRefusesImageBeyondTheEraseFrame()
    {
        const QString far =
            WriteFile(QStringLiteral("far.hex"), ":0410D0005A4F5231F0\r\n:020000040100F9\r\n:0400000001020304F2\r\n"
                                                 ":00000001FF\r\n");
        const TZorCfgRun r = Tool({QStringLiteral("flash"), far});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("sector 533")), qPrintable(r.err));
        QVERIFY(FSim->Board().CommandsSeen().isEmpty());
        QVERIFY(FSim->Board().FramesSeen().isEmpty());
    }

    void logFileHasTheExchange()
    {
        const QString log = FHome.filePath(QStringLiteral("comm.log"));
        QCOMPARE(Tool({QStringLiteral("--log"), log, QStringLiteral("info")}).code, 0);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} Tx: QVE$"),
                                              QRegularExpression::MultilineOption);
        QVERIFY2(stamp.match(text).hasMatch(), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Rx: QVEZOR129")));
    }
};

QTEST_GUILESS_MAIN(TestZorCfg)
#include "tst_zorcfg.moc"
