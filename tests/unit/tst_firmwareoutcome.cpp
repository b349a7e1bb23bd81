/*
 * Checks how the facts of a finished firmware download become a verdict, and how that verdict is
 * worded for three audiences. Each table row pairs a set of facts with the expected end, whether
 * the board is left incomplete, and the exact texts. The test body decides the outcome once and
 * hands that same outcome to the window, command-line and provisioning functions. Two facts shape
 * most wording: whether the firmware was touched, which separates an unchanged board from an
 * incomplete one, and whether an error text came with the result.
 */
#include "firmware/UFirmwareOutcome.h"

#include <QtTest>

namespace {

const QString KPort = QStringLiteral("/dev/ttyUSB0");
const QString KImage = QStringLiteral("fw.hex");
// Window text for a download that ended before the erase; it follows a first sentence and a
// carriage return.
const QString KNotChanged = QStringLiteral("The boot loader did not answer before erasing; the board's firmware was "
                                           "not changed.");
const QString KIncomplete = QStringLiteral("The board's firmware is now incomplete: download it again before the "
                                           "board is used.");
const QString KCliNotChanged = QStringLiteral("firmware download failed: the boot loader did not answer before "
                                              "erasing; the board's firmware was not changed (--log FILE shows every "
                                              "frame)");
// The argument fills the gap after "download": "failed" for a plain failure, "failed and was
// cancelled" when the user stopped it after the erase.
QString CliIncomplete(const QString& how)
{
    return QStringLiteral("firmware download %1; the board's firmware is now incomplete and must be downloaded "
                          "again before the board is used: check the cable and power, then run the same command "
                          "again (--log FILE shows every frame)")
        .arg(how);
}
const QString KSpeedLost = QStringLiteral("Download failed: the boot loader stopped answering after the line speed "
                                          "was changed (no answer at 115200 or 9600 baud).");

// One case: the facts go in, and the remaining fields are what must come out. An empty cli list or
// provision text means that there is no error to report; cli holds one entry per message, in
// order.
struct TRow
{
    TDownloadFacts facts;
    TFirmwareEnd end;
    bool boardIncomplete;
    bool windowSuccess;
    QString window;
    QStringList cli;
    QString provision;
};

} // namespace

// QTest columns and QFETCH carry TRow inside a QVariant, which needs this declaration, placed
// outside the namespace and after the full type.
Q_DECLARE_METATYPE(TRow)

// How a download ended and what the firmware window, zorcfg flash and provisioning say of it: one table,
// so the three cannot drift apart.
class TestFirmwareOutcome : public QObject
{
    Q_OBJECT

private slots:
    void outcomeAndWording_data()
    {
        QTest::addColumn<TRow>("row");
        // Sets the facts that most rows vary and leaves the rest at their defaults; rows that need
        // an error text, a cancel, a lost port or skipped frames set those fields afterwards.
        const auto facts = [](TDownloadResult result, bool touched, int frameErrors = 0) {
            TDownloadFacts f;
            f.result = result;
            f.firmwareTouched = touched;
            f.frameErrors = frameErrors;
            return f;
        };
        const QString done = QStringLiteral("Download successfully completed");

        QTest::newRow("done") << TRow{facts(TDownloadResult::Completed, true), TFirmwareEnd::Done, false, true, done,
                                      {}, {}};

        TDownloadFacts skipped = facts(TDownloadResult::Completed, true, 2);
        // Skipped frames turn a completed download into an incomplete board. The window still
        // shows plain success, while the command line and provisioning report the two frames as an
        // error.
        skipped.skippedFrames = 2;
        QTest::newRow("frames skipped")
            << TRow{skipped, TFirmwareEnd::FramesSkipped, true, true, done,
                    {QStringLiteral("firmware download incomplete: 2 frames were not acknowledged and were skipped "
                                    "(--on-failure ignore); the board's firmware is now incomplete and must be "
                                    "downloaded again before the board is used (--log FILE shows every frame)")},
                    QStringLiteral("firmware download incomplete: 2 frames were not acknowledged and were skipped "
                                   "(--on-failure ignore)")};

        TDownloadFacts portError = facts(TDownloadResult::PortError, false);
        // The port's error text appears in all three wordings, each with its own lead-in. The
        // firmware was untouched, so nothing is said about the board's state.
        portError.error = QStringLiteral("Permission denied");
        QTest::newRow("port not opened")
            << TRow{portError,
                    TFirmwareEnd::PortNotOpened,
                    false,
                    false,
                    QStringLiteral("Cannot open the port /dev/ttyUSB0: Permission denied"),
                    {QStringLiteral("cannot open /dev/ttyUSB0: Permission denied")},
                    QStringLiteral("cannot open /dev/ttyUSB0 for the download: Permission denied")};

        TDownloadFacts refused = facts(TDownloadResult::Refused, false);
        // The window shows the reason bare, the command line puts the image name before it, and
        // provisioning says that the download failed.
        refused.error = QStringLiteral("the image reaches past sector 255");
        QTest::newRow("image refused")
            << TRow{refused,
                    TFirmwareEnd::ImageRefused,
                    false,
                    false,
                    refused.error,
                    {QStringLiteral("fw.hex: the image reaches past sector 255")},
                    QStringLiteral("firmware download failed: the image reaches past sector 255")};

        // The count of nine frame errors reaches the provisioning text alone; the window and
        // command line say instead that the board was not changed.
        QTest::newRow("no boot loader")
            << TRow{facts(TDownloadResult::Failed, false, 9),
                    TFirmwareEnd::Failed,
                    false,
                    false,
                    QStringLiteral("Download failed.\r") + KNotChanged,
                    {KCliNotChanged},
                    QStringLiteral("firmware download failed (9 frame errors)")};

        // Same result as the row above but with the firmware touched, which by itself switches the
        // advice to downloading again.
        QTest::newRow("failed after the erase")
            << TRow{facts(TDownloadResult::Failed, true, 3),
                    TFirmwareEnd::Failed,
                    true,
                    false,
                    QStringLiteral("Download failed.\r") + KIncomplete,
                    {CliIncomplete(QStringLiteral("failed"))},
                    QStringLiteral("firmware download failed (3 frame errors)")};

        // Cancelling changes the wording of the window and command line, while provisioning still
        // reports a plain failure with its frame count.
        TDownloadFacts cancelled = facts(TDownloadResult::Failed, true);
        cancelled.cancelled = true;
        QTest::newRow("cancelled during the pages")
            << TRow{cancelled,
                    TFirmwareEnd::Failed,
                    true,
                    false,
                    QStringLiteral("Download cancelled.\r") + KIncomplete,
                    {CliIncomplete(QStringLiteral("failed and was cancelled"))},
                    QStringLiteral("firmware download failed (0 frame errors)")};

        // A cancel outweighs a Completed result: the end is Failed and the board counts as
        // incomplete, with the same texts as a cancel in the middle of the pages.
        TDownloadFacts lateCancel = facts(TDownloadResult::Completed, true);
        lateCancel.cancelled = true;
        QTest::newRow("cancel asked as the pages ended")
            << TRow{lateCancel,
                    TFirmwareEnd::Failed,
                    true,
                    false,
                    QStringLiteral("Download cancelled.\r") + KIncomplete,
                    {CliIncomplete(QStringLiteral("failed and was cancelled"))},
                    QStringLiteral("firmware download failed (0 frame errors)")};

        // Before the erase the command line uses the same text as for a silent boot loader, so the
        // cancel shows in the window alone.
        TDownloadFacts cancelledEarly = facts(TDownloadResult::Failed, false);
        cancelledEarly.cancelled = true;
        QTest::newRow("cancelled before the erase")
            << TRow{cancelledEarly,
                    TFirmwareEnd::Failed,
                    false,
                    false,
                    QStringLiteral("Download cancelled.\r") + KNotChanged,
                    {KCliNotChanged},
                    QStringLiteral("firmware download failed (0 frame errors)")};

        // A lost port adds a message of its own ahead of the usual command-line one, and in
        // provisioning it replaces the frame error count. The window text stays that of a plain
        // failure.
        TDownloadFacts lost = facts(TDownloadResult::Failed, true, 1);
        lost.portLost = true;
        QTest::newRow("board lost")
            << TRow{lost,
                    TFirmwareEnd::Failed,
                    true,
                    false,
                    QStringLiteral("Download failed.\r") + KIncomplete,
                    {QStringLiteral("connection to /dev/ttyUSB0 lost during the download: check the cable and the "
                                    "board's power"),
                     CliIncomplete(QStringLiteral("failed"))},
                    QStringLiteral("firmware download failed: connection lost: check the cable and the board's "
                                   "power")};

        // The boot loader's own text says what to do; it wins over a lost port's.
        TDownloadFacts speed = facts(TDownloadResult::Failed, true, 4);
        // With an error text on a failed download the window shows just that text, without the
        // usual sentence about the board, although the board is still incomplete. The command line
        // gives both.
        speed.error = KSpeedLost;
        speed.portLost = true;
        QTest::newRow("boot loader lost at a change of speed")
            << TRow{speed,
                    TFirmwareEnd::Failed,
                    true,
                    false,
                    KSpeedLost,
                    {KSpeedLost, CliIncomplete(QStringLiteral("failed"))},
                    QStringLiteral("firmware download failed: ") + KSpeedLost};
    }
    void outcomeAndWording()
    {
        QFETCH(TRow, row);
        // The three wordings below take this one outcome rather than the raw facts, so they cannot
        // judge the same download differently.
        const TFirmwareOutcome outcome = DecideFirmwareOutcome(row.facts);
        QCOMPARE(int(outcome.end), int(row.end));
        QCOMPARE(outcome.BoardIncomplete(), row.boardIncomplete);
        const TFirmwareMessage message = FirmwareWindowMessage(outcome, KPort);
        QCOMPARE(message.success, row.windowSuccess);
        QCOMPARE(message.text, row.window);
        QCOMPARE(FirmwareCliErrors(outcome, KPort, KImage), row.cli);
        QCOMPARE(FirmwareProvisionError(outcome, KPort), row.provision);
    }
};

QTEST_GUILESS_MAIN(TestFirmwareOutcome)
#include "tst_firmwareoutcome.moc"
