// The main window explored under seeded faults: random Write config and Read config against a simulated
// board whose every exchange may draw a fault from a seed (late, garbled, unanswered, echoed, a stray
// line, an endless line, a board swapped). Whatever boxes come are answered as a careful user would (the
// safe answer), and the window's claims are checked against what the board holds:
// - "Write settings successful" only when the board holds exactly what the fields send;
// - a read that ends without an error or warning shows the board's entries in the fields;
// - Write config, Read config and Compare are never enabled while an answer is awaited.
// A failure names its seed and the steps so far; the same seed replays the same faults.

#include "EntryRig.h"
#include "OwnSettings.h"

#include "sim/USimFaultPlan.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <random>

namespace {

constexpr int KSteps = 14;
constexpr double KRate = 0.12;

// The values of entry n as the board holds them, in the order a reply carries them (EntryFromReply).
QVector<int> ReplyValues(const TSimBoard& board, int n)
{
    QVector<int> values{n};
    for (const char b : board.Entry(n))
        values << quint8(b);
    return values;
}

TReadEntry RandomEntry(std::mt19937_64& random)
{
    auto below = [&random](int n) { return int(random() % quint64(n)); };
    auto number = [&below] { return QString::number(below(256)); };
    return MakeEntry(below(2) == 1, below(2), QString::number(below(0x1000000), 16).toUpper().rightJustified(6, u'0'),
                     number(), number(), number(), below(4), below(3), number(), number(), number(), below(4));
}

} // namespace

class TestExploreWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase() { QVERIFY(UseOwnSettingsFolder(FDir)); }

    void explore_data()
    {
        QTest::addColumn<quint64>("seed");
        for (const quint64 seed : {11ULL, 12ULL, 13ULL, 14ULL})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void explore()
    {
        QFETCH(quint64, seed);
        TEntryRig rig;
        QVERIFY(rig.Connect());
        UDialogs::TakeFailures();
        UDialogs::TakeShownLog();
        TSimFaultPlan plan(seed, KRate);
        QStringList schedule;
        plan.SetLog([&schedule](const QString& line) { schedule << line; });
        rig.server.SetFreshBoard(rig.Board());
        rig.server.SetFaultPlan(&plan);

        // Sending buttons are looked at every millisecond while the window works.
        QStringList live;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            if (!rig.session.Link().IsWaiting())
                return;
            for (const char* name : {"btnWrite", "btnRead", "btnCompare"})
                if (FindControl<QPushButton>(*rig.form, QLatin1String(name))->isEnabled() && live.size() < 5)
                    live << QLatin1String(name);
        });
        watch.start(1);

        std::mt19937_64 random(seed);
        QStringList steps;
        int writesChecked = 0;
        int readsChecked = 0;
        for (int step = 0; step < KSteps; ++step) {
            const int boardBefore = rig.server.BoardSerial();
            const bool write = random() % 2 == 0;
            auto context = [&] {
                return QStringLiteral("seed %1, steps: %2\nfaults: %3\nboxes: %4")
                    .arg(seed)
                    .arg(steps.join(QStringLiteral(", ")), schedule.join(QStringLiteral("; ")),
                         UDialogs::TakeShownLog().join(QStringLiteral("; ")));
            };
            if (write) {
                TReadEntry sent[3];
                for (int n = 1; n <= 3; ++n) {
                    sent[n - 1] = RandomEntry(random);
                    rig.SetEntry(n, sent[n - 1]);
                }
                steps << QStringLiteral("write");
                ClickButton(*rig.form, "btnWrite");
                const QStringList boxes = UDialogs::TakeShownLog();
                const bool claimed = std::any_of(boxes.begin(), boxes.end(), [](const QString& b) {
                    return b.endsWith(QLatin1String("|Write settings successful"));
                });
                if (claimed && rig.server.BoardSerial() == boardBefore) {
                    ++writesChecked;
                    for (int n = 1; n <= 3; ++n)
                        QVERIFY2(FormatWriteLine(n, EntryValues(sent[n - 1])) ==
                                     QStringLiteral("SRE0%1").arg(n) +
                                         QString::fromLatin1(rig.Board().Entry(n).toHex().toUpper()),
                                 qPrintable(QStringLiteral("entry %1 not on the board after the success box\n").arg(n) +
                                            boxes.join(u'\n') + u'\n' + context()));
                }
            } else {
                steps << QStringLiteral("read");
                ClickButton(*rig.form, "btnRead");
                const QStringList boxes = UDialogs::TakeShownLog();
                // Boxes are "type|buttons|text": a read that ended without an error or warning claims the fields.
                const bool quiet = std::none_of(boxes.begin(), boxes.end(), [](const QString& b) {
                    return !b.startsWith(QLatin1String("information|"));
                });
                if (quiet && rig.server.BoardSerial() == boardBefore) {
                    ++readsChecked;
                    for (int n = 1; n <= 3; ++n)
                        QVERIFY2(rig.Entry(n) == EntryFromReply(ReplyValues(rig.Board(), n)),
                                 qPrintable(QStringLiteral("entry %1 shows %2, the board holds %3\n")
                                                .arg(n)
                                                .arg(DescribeEntry(rig.Entry(n)),
                                                     DescribeEntry(EntryFromReply(ReplyValues(rig.Board(), n)))) +
                                            boxes.join(u'\n') + u'\n' + context()));
                }
            }
            UDialogs::TakeFailures(); // boxes nobody expected were answered safely: that is the point
            QVERIFY2(live.isEmpty(), qPrintable(live.join(u' ') + QStringLiteral(" enabled while an answer was awaited\n") +
                                                context()));
        }
        QVERIFY(plan.Exchanges() > KSteps);
        qInfo("seed %llu: %d writes and %d reads checked against the board, %d faults", static_cast<unsigned long long>(seed),
              writesChecked, readsChecked, plan.FaultsDrawn());
    }
};

QTEST_MAIN(TestExploreWindow)
#include "tst_explorewindow.moc"
