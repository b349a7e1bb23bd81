// Provisioning engine: boards side by side, each on its own simulated board through a real pty.

#include "config/UConfigBackup.h"
#include "firmware/UHexRecord.h"
#include "provision/UProvisionRun.h"
#include "tests/integration/PtyPeer.h"
#include "tests/common/SimFaults.h"
#include "tests/common/USimThread.h"
#include "tests/common/ZorCfgRun.h"

#include <QtTest>

namespace {

// The built-in image, and entries unlike the simulated board's (all zero) in every entry.
TProvisionPlan Plan(const QString& backupFolder)
{
    TProvisionPlan plan;
    // haveImage is true only when the load returns Ok, so a failed load gives a plan without an
    // image, not an error here. threeBoardsSideBySide therefore checks the flag before it starts
    // any board. The version comes from the image's own tag, so the tests compare boards with what
    // the image says.
    plan.haveImage = LoadFirmwareImage(true, QStringLiteral("FIRMWARE_ZOR100"), plan.image, {}) == TLoadResult::Ok;
    plan.imageVersion = ImageTag(plan.image);
    plan.haveConfig = true;
    // Each pass answers the keys of entry n alone and gives nullopt for every other key, so the
    // entries build up over the passes. Entry 2 gets AID F51232 and length 16. The AID pattern has
    // room for one digit: a two-digit n would give seven hex digits.
    for (int n = 1; n <= KReadEntryCount; ++n) {
        ApplyConfig(plan.entries, [n](const QString& key) -> std::optional<QString> {
            if (key == ConfigKey(n, REF_ENABLE))
                return QStringLiteral("1");
            if (key == ConfigKey(n, REF_AID))
                return QStringLiteral("F5123%1").arg(n);
            if (key == ConfigKey(n, REF_LENGTH))
                return QString::number(8 * n);
            return std::nullopt;
        });
    }
    plan.baud = 9600;
    plan.backupFolder = backupFolder;
    plan.passphrase = QStringLiteral("dGVzdA==");
    return plan;
}

// Runs the plan on the boards' ports until every board is done.
QVector<TBoardOutcome> RunAll(const TProvisionPlan& plan, const QStringList& ports, int jobs,
                              QList<std::tuple<int, TProvisionPhase, int>>* phases = nullptr)
{
    // The run refers to the caller's plan, which must stay alive until this function returns. In
    // the tests below, jobs 0 lets three boards overlap and jobs 1 takes them one after the other.
    TProvisionRun run(plan, ports, jobs);
    if (phases)
        QObject::connect(&run, &TProvisionRun::phaseChanged, [phases](int b, TProvisionPhase p, int percent) {
            phases->append({b, p, percent});
        });
    // The spy exists before Start, so a finish signalled during Start is counted too. wait() only
    // notices a new signal, hence the isEmpty() test first: without it an early finish would cost
    // the full 300 seconds. A timeout returns an empty vector, which the callers' size checks
    // catch before they index it.
    QSignalSpy finished(&run, &TProvisionRun::finished);
    run.Start();
    if (finished.isEmpty() && !finished.wait(300000))
        return {};
    return run.Outcomes();
}

// Boards that run older firmware than the built-in image; ports gets their devices.
template <std::size_t N> bool OldFirmware(TSimThread (&boards)[N], QStringList& ports)
{
    // ZOR128 differs from the image's ZOR129, which is what makes the engine flash these boards.
    // At the first board that is not open the function returns false with ports only partly
    // filled, so callers must stop there.
    for (TSimThread& b : boards) {
        if (!b.IsOpen())
            return false;
        b.SetVersionText(QStringLiteral("ZOR128"));
        ports << b.SlavePath();
    }
    return true;
}

} // namespace

// Drives TProvisionRun inside the test process, without the zorcfg executable. The tests share one
// temporary folder for settings and download marks, and each names its own backup subfolder in it.
class TestProvisionRun : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase()
    {
        // Downloads keep marks in the settings folder: the test's own.
        QVERIFY(FDir.isValid());
        ShareHomeWithZorCfg(FDir.path());
    }

    void threeBoardsSideBySide()
    {
        const TProvisionPlan plan = Plan(FDir.filePath(QStringLiteral("backups")));
        QVERIFY(plan.haveImage);
        TSimThread boards[3];
        QStringList ports;
        QVERIFY(OldFirmware(boards, ports));
        QList<std::tuple<int, TProvisionPhase, int>> phases;
        const QVector<TBoardOutcome> outcomes = RunAll(plan, ports, 0, &phases);
        QCOMPARE(outcomes.size(), 3);
        QStringList images;
        for (int i = 0; i < 3; ++i) {
            const TBoardOutcome& o = outcomes.at(i);
            QVERIFY2(o.ok, qPrintable(o.message));
            QCOMPARE(o.port, ports.at(i));
            QCOMPARE(o.versionBefore, QStringLiteral("ZOR128"));
            QCOMPARE(o.versionAfter, plan.imageVersion);
            QCOMPARE(o.flashed, TStepState::Yes);
            QCOMPARE(o.configWritten, TStepState::Yes);
            QCOMPARE(o.verified, TStepState::Yes);
            QVERIFY(o.start <= o.end);
            QVERIFY2(QFile::exists(o.backupFile), qPrintable(o.backupFile));
            // The board holds the image and the file's entries.
            QCOMPARE(boards[i].FlashBytes(0x10D0, 6), QByteArray("ZOR129"));
            QCOMPARE(boards[i].CurrentVersionText(), plan.imageVersion);
            QByteArray entry;
            boards[i].Board([&entry](TSimBoard& b) { entry = b.Entry(2); });
            // The 14 bytes follow from Plan with n = 2: enable 01, AID F5 12 32, and length 16 at
            // the end as 10 00, low byte first. The rest stays zero.
            QCOMPARE(entry.toHex().toUpper(), QByteArray("0100F51232000000000000001000"));
        }
        // Side by side: every board was downloading before the first one finished its download.
        QSet<int> downloading;
        // The phases are in the order they were signalled. The scan stops at the first
        // VersionAfter; boards run one by one would have put only board 0 in the set by then,
        // giving 1 instead of 3. A set counts a board once however often it reports progress.
        for (const auto& [board, phase, percent] : phases) {
            if (phase == TProvisionPhase::Download)
                downloading.insert(board);
            if (phase == TProvisionPhase::VersionAfter)
                break;
        }
        QCOMPARE(downloading.size(), 3);
    }

    void boardsThatMustNotBeWritten_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("mute");
        QTest::newRow("another kind of board") << "XYZ129" << true << "not supported" << false;
        QTest::newRow("old firmware, no image") << "ZOR128" << false << "update recommended" << false;
        QTest::newRow("no answer to the version query") << "ZOR128" << true << "No response QVE" << true;
    }
    void boardsThatMustNotBeWritten()
    {
        QFETCH(QString, version);
        QFETCH(bool, withImage);
        QFETCH(QString, message);
        QFETCH(bool, mute);
        TProvisionPlan plan = Plan(FDir.filePath(QStringLiteral("backups4")));
        // Only the flag is cleared; the image data stays in the plan. The engine must go by
        // haveImage.
        plan.haveImage = withImage;
        TSimThread board;
        board.SetVersionText(version);
        if (mute)
            board.Board([](TSimBoard& b) { b.AddLineFault(LineFault(TSimLineFault::NoAnswer, "QVE")); });
        const QVector<TBoardOutcome> outcomes = RunAll(plan, {board.SlavePath()}, 0);
        QCOMPARE(outcomes.size(), 1);
        QVERIFY(!outcomes[0].ok);
        QVERIFY2(outcomes[0].message.contains(message), qPrintable(outcomes[0].message));
        QCOMPARE(outcomes[0].versionBefore, mute ? QString() : version);
        // Skipped means the plan had no image to flash, No means a flash was due but not reached.
        QCOMPARE(outcomes[0].flashed, withImage ? TStepState::No : TStepState::Skipped);
        // Exactly one QVE, also for the mute board: a repeated query, a read or a write would each
        // fail this comparison.
        QCOMPARE(board.CommandsSeen(), QList<QByteArray>{"QVE"});
        QVERIFY(board.FramesSeen().isEmpty());
    }

    // A station's board that sends one endless line and never answers is a board that failed: it gets
    // its row, gets no write and no boot-loader frame, and its port is not taken for empty.
    void stationGivesAnEndlessLineItsRow()
    {
        TPtyPeer peer;
        QVERIFY(peer.Valid());
        // Sends 512 bytes without a line end every 5 ms, so the port never falls silent and no
        // line is ever complete. The timer fires only while an event loop runs, which the spies'
        // wait() provides. Declared after peer, it is destroyed before the peer its lambda uses.
        QTimer flood;
        QObject::connect(&flood, &QTimer::timeout, [&peer] { peer.Send(QByteArray(512, 'A')); });
        flood.start(5);
        const TProvisionPlan plan = Plan(FDir.filePath(QStringLiteral("backups5"))); // the run keeps a reference
        TProvisionRun run(plan, {peer.Path()}, 0);
        run.SetStation(true);
        QSignalSpy rows(&run, &TProvisionRun::rowFinished);
        QSignalSpy finished(&run, &TProvisionRun::finished);
        run.Start();
        QVERIFY(rows.wait(60000));
        // value(0) yields a default outcome if there is no row, where at(0) would assert.
        const TBoardOutcome row = run.Rows().value(0);
        QVERIFY(!row.ok);
        QVERIFY2(row.message.contains(QLatin1String("No response QVE")), qPrintable(row.message));
        QCOMPARE(row.flashed, TStepState::No);
        QCOMPARE(row.configWritten, TStepState::No);
        // Without this check the loop below would pass on an empty list.
        QVERIFY(!peer.Lines().isEmpty());
        for (const QByteArray& sent : peer.Lines())
            QCOMPARE(sent, QByteArray("QVE"));
        // The row arrives while the station is still running, so the test ends the run itself. The
        // row count afterwards shows that cancelling adds no second row for the port.
        run.Cancel();
        QVERIFY(!finished.isEmpty() || finished.wait(60000));
        QCOMPARE(rows.size(), 1);
    }

    void boardWithTheImageIsNotFlashedAndJobsCapConcurrency()
    {
        TProvisionPlan plan = Plan(FDir.filePath(QStringLiteral("backups3")));
        TSimThread boards[2];
        QStringList ports;
        for (TSimThread& b : boards)
            ports << b.SlavePath();
        // Both boards already run the image's version.
        QList<std::tuple<int, TProvisionPhase, int>> phases;
        // With jobs 1 the phases of the two boards must not interleave, which the index comparison
        // below relies on.
        const QVector<TBoardOutcome> outcomes = RunAll(plan, ports, 1, &phases);
        QCOMPARE(outcomes.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(outcomes[i].ok, qPrintable(outcomes[i].message));
            QCOMPARE(outcomes[i].flashed, TStepState::Skipped);
            QCOMPARE(outcomes[i].verified, TStepState::Yes);
            QVERIFY(boards[i].FramesSeen().isEmpty());
        }
        // One at a time: the second board began only after the first was done.
        qsizetype firstDone = -1, secondBegun = -1;
        // The "< 0" tests keep the first match of each kind.
        for (qsizetype k = 0; k < phases.size(); ++k) {
            const auto& [board, phase, percent] = phases.at(k);
            if (board == 0 && phase == TProvisionPhase::Done && firstDone < 0)
                firstDone = k;
            if (board == 1 && phase == TProvisionPhase::Version && secondBegun < 0)
                secondBegun = k;
        }
        // Needed besides the next check: with firstDone still -1, any start of the second board
        // would pass it. If the second board never began, -1 is not greater than firstDone and the
        // next check fails.
        QVERIFY(firstDone >= 0);
        QVERIFY(secondBegun > firstDone);
    }
};

// Gives a QCoreApplication, so signals, timers and spies work without a display.
QTEST_GUILESS_MAIN(TestProvisionRun)
#include "tst_provisionrun.moc"
