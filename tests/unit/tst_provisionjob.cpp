// Provisioning's firmware decision: whether a board gets the image, and the reason the dry run reports.

#include "provision/UProvisionJob.h"

#include <QtTest>

class TestProvisionJob : public QObject
{
    Q_OBJECT

private slots:
    void firmwareDecision_data()
    {
        QTest::addColumn<bool>("haveImage");
        QTest::addColumn<bool>("flashAlways");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("reason");
        QTest::newRow("other version") << true << false << "ZOR128" << false << true
                                       << "the board runs ZOR v1.28, the image is ZOR v1.29";
        QTest::newRow("image's version") << true << false << "ZOR129" << false << false
                                         << "the board runs the image's version ZOR v1.29";
        // The comparison ignores case and control characters, but the reason quotes the board's
        // own text, with the control character written out as \x01 and not in the "ZOR v1.29"
        // form.
        QTest::newRow("same, case and controls aside") << true << false << "zor129\x01" << false << false
                                                       << "the board runs the image's version zor129\\x01";
        // Equal versions do not prove a whole image here: an unfinished download forces another
        // one.
        QTest::newRow("image's version, download unfinished")
            << true << false << "ZOR129" << true << true << "the last download to this port did not complete";
        QTest::newRow("--flash always") << true << true << "ZOR129" << false << true << "--flash always";
        // Both grounds for flashing are set in this row, yet without an image nothing is
        // downloaded and that reason wins.
        QTest::newRow("no image") << false << true << "ZOR128" << true << false << "no image given";
    }
    void firmwareDecision()
    {
        QFETCH(bool, haveImage);
        QFETCH(bool, flashAlways);
        QFETCH(QString, version);
        QFETCH(bool, unfinished);
        QFETCH(bool, download);
        QFETCH(QString, reason);
        TFirmwareFacts facts;
        facts.haveImage = haveImage;
        facts.flashAlways = flashAlways;
        // Set even in the row without an image, so haveImage alone has to decide that case.
        facts.imageVersion = QStringLiteral("ZOR129");
        facts.answered = true;
        facts.versionText = version;
        facts.downloadUnfinished = unfinished;
        const TFirmwareDecision d = DecideFirmware(facts);
        QCOMPARE(d.download, download);
        QCOMPARE(d.reason, reason);
    }

    // Without an image a board below the recommended version cannot be made fit: the plan says so.
    void belowRecommendedWithoutImage()
    {
        // haveImage is not set here, and the expected result relies on its default meaning that
        // there is no image.
        TFirmwareFacts facts;
        facts.answered = true;
        facts.versionText = QStringLiteral("ZOR128");
        facts.belowRecommended = true;
        facts.verdict = QStringLiteral("ZOR v1.28: firmware update recommended");
        const TFirmwareDecision d = DecideFirmware(facts);
        QVERIFY(!d.download);
        // The verdict text is carried over unchanged and replaces the plain "no image given", so
        // the dry run tells that a real run would fail this board and not merely skip the
        // download.
        QCOMPARE(d.reason, facts.verdict + QStringLiteral(": a real run fails the board; provision with --builtin"));
    }
};

QTEST_GUILESS_MAIN(TestProvisionJob)
#include "tst_provisionjob.moc"
