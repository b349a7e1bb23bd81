// The provisioning report's CSV: header, cells as the boards' outcomes give them, quoting, and text from a
// board that a spreadsheet would run as a formula.

#include "provision/UProvisionFiles.h"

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

        TBoardOutcome failed;
        failed.port = QStringLiteral("COM3");
        failed.versionBefore = QStringLiteral("=HYPERLINK(\"x\")"); // as a hostile board might answer
        failed.flashed = TStepState::No;
        failed.message = QStringLiteral("no answer, \"QRE\"\nafter 200 ms");

        const QStringList lines = ProvisionReportCsv({ok, failed}).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("port,start,end,version before,version after,flashed,configuration "
                                          "written,verified,backup file,result,message"));
        QCOMPARE(lines[1], QStringLiteral("/dev/ttyUSB0,2026-03-04T05:06:07.089+01:00,2026-03-04T05:06:19.089+01:00,"
                                          "ZOR128,ZOR129,yes,yes,yes,/b/x.zcf,ok,"));
        // The message's line break stays inside its quoted cell; every row ends with CR LF.
        QCOMPARE(lines[2], QStringLiteral("COM3,,,\"'=HYPERLINK(\"\"x\"\")\",,no,skipped,skipped,,failed,"
                                          "\"no answer, \"\"QRE\"\"\nafter 200 ms\""));
        QCOMPARE(lines[3], QString());
    }
};

QTEST_GUILESS_MAIN(TestProvisionReport)
#include "tst_provisionreport.moc"
