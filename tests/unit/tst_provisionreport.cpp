// The provisioning report: CSV and JSON, cells as the boards' outcomes give them, quoting, text from a board
// that a spreadsheet would run as a formula or a terminal as a control sequence, and reading a report back.

#include "provision/UProvisionReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestProvisionReport : public QObject
{
    Q_OBJECT

private slots:
    void rowsAndCells()
    {
        TBoardOutcome ok;
        ok.port = QStringLiteral("/dev/ttyUSB0");
        ok.start = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone(3600));
        ok.end = ok.start.addSecs(12);
        ok.versionBefore = QStringLiteral("ZOR128");
        ok.versionAfter = QStringLiteral("ZOR129");
        ok.flashed = ok.configWritten = ok.verified = TStepState::Yes;
        ok.backupFile = QStringLiteral("/b/x.zcf");
        ok.ok = true;
        ok.label = QStringLiteral("SN 0001, rev \"B\"");

        TBoardOutcome failed;
        failed.port = QStringLiteral("COM3");
        failed.versionBefore = QStringLiteral("=HYPERLINK(\"x\")"); // as a hostile board might answer
        failed.flashed = TStepState::No;
        failed.message = QStringLiteral("no answer, \"QRE\"\nafter 200 ms");

        const QStringList lines = ProvisionReportCsv({ok, failed}).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0],
                 QStringLiteral("port,start,end,version before,version after,flashed,configuration "
                                "written,verified,backup file,result,message,log file,tool version,host,operator,image,"
                                "image sha256,configuration,configuration sha256,label"));
        QCOMPARE(lines[1], QStringLiteral("/dev/ttyUSB0,2026-03-04T05:06:07.089+01:00,2026-03-04T05:06:19.089+01:00,"
                                          "ZOR128,ZOR129,yes,yes,yes,/b/x.zcf,ok,,,,,,,,,,\"SN 0001, rev \"\"B\"\"\""));
        // The message's line break stays inside its quoted cell; every row ends with CR LF.
        QCOMPARE(lines[2], QStringLiteral("COM3,,,\"'=HYPERLINK(\"\"x\"\")\",,no,skipped,skipped,,failed,"
                                          "\"no answer, \"\"QRE\"\"\nafter 200 ms\",,,,,,,,,"));
        QCOMPARE(lines[3], QString());
    }

    // A board's text is data: terminal escapes and control characters never reach a report raw, and what
    // the report writes reads back as written (a formula-like cell included).
    void boardTextIsEscaped()
    {
        TBoardOutcome o;
        o.port = QStringLiteral("/dev/pts/3");
        o.versionBefore = QStringLiteral("ZOR1\x1b[2J\x07,\"x\"");
        o.message = QStringLiteral("-1 frames\x1b]0;owned\x07");
        TReportTrace trace;
        trace.operatorName = QStringLiteral("J\u00fcrgen \"JJ\", line 2");
        const QString csv = ProvisionReportCsv({o}, trace);
        QVERIFY(!csv.contains(QChar(0x1b)));
        QVERIFY(!csv.contains(QChar(0x07)));
        QList<QStringList> rows;
        QVERIFY(ParseCsv(csv, rows));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].size(), rows[0].size());
        QCOMPARE(rows[1][3], QStringLiteral("ZOR1\\x1B[2J\\x07,\"x\""));
        QCOMPARE(rows[1][10], QStringLiteral("-1 frames\\x1B]0;owned\\x07"));
        QCOMPARE(rows[1][rows[0].indexOf(QStringLiteral("operator"))], trace.operatorName);

        const QByteArray json =
            ProvisionReportJson({o}, trace, QDateTime::currentDateTime(), QDateTime::currentDateTime(), true);
        QVERIFY(!json.contains('\x1b'));
        const QJsonObject row =
            QJsonDocument::fromJson(json).object().value(QStringLiteral("rows")).toArray().at(0).toObject();
        QCOMPARE(row.value(QStringLiteral("version_before")).toString(), rows[1][3]);
        QCOMPARE(row.value(QStringLiteral("operator")).toString(), trace.operatorName);
    }

    // The ports to run again are those whose last board did not end ok; a station's port whose board
    // failed and whose next one ended ok is done.
    void earlierReportsFailedPorts_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("csv") << false;
        QTest::newRow("json") << true;
    }
    void earlierReportsFailedPorts()
    {
        QFETCH(bool, json);
        QVector<TBoardOutcome> rows;
        for (const auto& [port, ok] : QList<QPair<QString, bool>>{
                 {"=A", false}, {"B", true}, {"C", false}, {"C", true}, {"D", true}, {"D", false}}) {
            TBoardOutcome o;
            o.port = port;
            o.ok = ok;
            o.flashed = TStepState::No;
            rows << o;
        }
        // The first board's download stopped part-way; the last one's never began.
        rows.first().flashed = TStepState::Incomplete;
        rows.last().message = QStringLiteral("cannot open D for the download: busy");
        TReportTrace trace;
        trace.image = QLatin1String(KBuiltInImage);
        trace.imageSha256 = QStringLiteral("ab12");
        trace.configuration = QStringLiteral("/site, 2.ini");
        trace.configurationSha256 = QStringLiteral("cd34");
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("r")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            json ? ProvisionReportJson(rows, trace, QDateTime::currentDateTime(), QDateTime::currentDateTime(), false)
                 : ProvisionReportCsv(rows, trace).toUtf8());
        f.close();
        TEarlierReport earlier;
        QString error;
        QVERIFY2(ReadEarlierReport(f.fileName(), earlier, error), qPrintable(error));
        QCOMPARE(earlier.failedPorts, (QStringList{"=A", "D"}));
        QCOMPARE(earlier.incompleteDownloads, QStringList{"=A"});
        QCOMPARE(earlier.rows, 6);
        QCOMPARE(earlier.image, trace.image);
        QCOMPARE(earlier.imageSha256, trace.imageSha256);
        QCOMPARE(earlier.configuration, trace.configuration);
        QCOMPARE(earlier.configurationSha256, trace.configurationSha256);

        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json ? "{\"rows\": [" : "name,value\r\n");
        f.close();
        QVERIFY(!ReadEarlierReport(f.fileName(), earlier, error));
        QVERIFY(!error.isEmpty());
    }

    // An earlier report is bounded: a file beyond the cap is refused unread, and a port too long to be
    // one refuses the report without being repeated.
    void earlierReportIsBounded_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("size"); // > 0: a file of this size that takes no room on disk
        QTest::addColumn<QString>("message");
        const QByteArray longPort(KMaxReportPortChars + 1, 'p');
        QTest::newRow("beyond the cap") << QByteArray() << KMaxReportFileBytes + 1 << "larger than";
        QTest::newRow("long port, JSON") << QByteArray("{\"rows\": [{\"port\": \"" + longPort + "\"}]}") << qint64(0)
                                         << "longer than 4096 characters";
        QTest::newRow("long port, CSV") << QByteArray("port,result\r\n" + longPort + ",failed\r\n") << qint64(0)
                                        << "longer than 4096 characters";
    }
    void earlierReportIsBounded()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, size);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("big")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(size > 0 ? f.resize(size) : f.write(content) == content.size());
        f.close();
        TEarlierReport earlier;
        QString error;
        QVERIFY(!ReadEarlierReport(f.fileName(), earlier, error));
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(error.size() < KMaxReportPortChars);
    }
};

QTEST_GUILESS_MAIN(TestProvisionReport)
#include "tst_provisionreport.moc"
