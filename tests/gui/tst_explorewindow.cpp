// The main window explored under seeded faults: random Write config, Read config and Compare with board
// against a simulated board whose every exchange may draw a fault from a seed (late, garbled, unanswered,
// echoed, a stray line, an endless line, a board swapped). Whatever boxes come are answered as a careful
// user would (the safe answer), and the window's claims are checked against what the board holds:
// - "Write settings successful" only when the board holds exactly what the fields send; "written and
//   confirmed" only for an entry the board holds; "nothing was written" and "not written" only when no
//   such line reached the board; after "did not take every value" the named entries show the board's;
// - a read that ends without an error or warning shows the board's entries in the fields;
// - Compare's verdict counts the fields where the board and the window really differ;
// - Write config, Read config and Compare are never enabled while an answer is awaited.
// A failure names its seed and the steps so far; the same seed replays the same faults (ExploreRig.h).

#include "EntryRig.h"
#include "ExploreRig.h"
#include "OwnSettings.h"

#include "config/UConfigBackup.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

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

TReadEntries BoardEntries(const TSimBoard& board)
{
    TReadEntries entries;
    for (int n = 1; n <= KReadEntryCount; ++n)
        entries[std::size_t(n - 1)] = EntryFromReply(ReplyValues(board, n));
    return entries;
}

// The board holds entry n as the line that sends e would write it.
bool BoardHolds(const TSimBoard& board, int n, const TReadEntry& e)
{
    return FormatWriteLine(n, EntryValues(e)) ==
           QStringLiteral("SRE0%1").arg(n) + QString::fromLatin1(board.Entry(n).toHex().toUpper());
}

// An entry as a user might type it; now and then with a value the line cannot carry (refused before
// anything is sent).
TReadEntry RandomEntry(std::mt19937_64& random)
{
    auto number = [&random] { return QString::number(Below(random, 256)); };
    TReadEntry e = MakeEntry(Below(random, 2) == 1, Below(random, 2),
                             QString::number(Below(random, 0x1000000), 16).toUpper().rightJustified(6, u'0'), number(),
                             number(), number(), Below(random, 4), Below(random, 3), number(), number(), number(),
                             Below(random, 4));
    if (Below(random, 10) == 0)
        e.Offset = Below(random, 2) == 0 ? QStringLiteral("256") : QStringLiteral("12abc");
    return e;
}

} // namespace

class TestExploreWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase() { QVERIFY(UseOwnSettingsFolder(FDir)); }

    void explore_data() { AddSeedRows({11, 12, 13, 14}); }
    void explore()
    {
        QFETCH(quint64, seed);
        const int stepCount = ExploreSteps(KSteps);
        TExploreFaults faults(seed, KRate);
        const TSimFaultPlan& plan = faults.plan;
        TEntryRig rig;
        rig.form->show();
        TriggerAction(*rig.form, "mnuViewDesfire"); // the entries and their buttons, as a user opens them
        QVERIFY(rig.Connect());
        UDialogs::TakeFailures();
        UDialogs::TakeShownLog();
        faults.Attach(rig.server);

        TSendWatch watch([&rig] { return rig.session.Link().IsWaiting(); });
        for (const char* name : {"btnWrite", "btnRead", "btnCompare"})
            watch.Add(FindControl<QPushButton>(*rig.form, QLatin1String(name)));
        WatchLink(rig.session.Link(), {&watch});

        std::mt19937_64 random(seed);
        QStringList steps;
        int checked = 0;
        for (int step = 0; step < stepCount; ++step) {
            const int boardBefore = rig.server.BoardSerial();
            const qsizetype receivedBefore = faults.received.size();
            // A line beginning with prefix reached a board during this step.
            auto reached = [&](const QByteArray& prefix) { return faults.Reached(receivedBefore, prefix); };
            TShownBoxes boxes;
            auto context = [&] { return ExploreContext(seed, stepCount, steps, faults.schedule, boxes); };

            switch (Below(random, 3)) {
            case 0: {
                TReadEntry sent[3];
                for (int n = 1; n <= 3; ++n) {
                    sent[n - 1] = RandomEntry(random);
                    rig.SetEntry(n, sent[n - 1]);
                }
                steps << QStringLiteral("write");
                ClickShown(*rig.form, "btnWrite");
                boxes = TShownBoxes::Take();
                const bool same = rig.server.BoardSerial() == boardBefore;
                if (boxes.Has(QStringLiteral("Write settings successful")) && same) {
                    ++checked;
                    for (int n = 1; n <= 3; ++n)
                        QVERIFY2(BoardHolds(rig.Board(), n, sent[n - 1]),
                                 qPrintable(QStringLiteral("entry %1 not on the board after the success box").arg(n) +
                                            context()));
                }
                if (boxes.HasPart(QStringLiteral("nothing was written to the board")))
                    QVERIFY2(!reached("SRE"), qPrintable(QStringLiteral("\"nothing was written\", but an SRE line "
                                                                        "reached the board") +
                                                         context()));
                for (int n = 1; n <= 3; ++n) {
                    if (boxes.HasPart(QStringLiteral("Read entry %1: not written.").arg(n)))
                        QVERIFY2(!reached(QStringLiteral("SRE0%1").arg(n).toLatin1()),
                                 qPrintable(QStringLiteral("entry %1 \"not written\", but its line reached the board")
                                                .arg(n) +
                                            context()));
                    if (same && boxes.HasPart(QStringLiteral("Read entry %1: written and confirmed.").arg(n)))
                        QVERIFY2(BoardHolds(rig.Board(), n, sent[n - 1]),
                                 qPrintable(QStringLiteral("entry %1 \"written and confirmed\", the board holds other "
                                                           "values")
                                                .arg(n) +
                                            context()));
                    // "The fields now show the values the board holds" for the entries the warning names.
                    if (same && boxes.Find(QStringLiteral("did not take every value written"))
                                    .contains(QStringLiteral("\rRead entry %1: ").arg(n)))
                        QVERIFY2(rig.Entry(n) == EntryFromReply(ReplyValues(rig.Board(), n)),
                                 qPrintable(QStringLiteral("entry %1 shows %2 after the warning, the board holds %3")
                                                .arg(n)
                                                .arg(DescribeEntry(rig.Entry(n)),
                                                     DescribeEntry(EntryFromReply(ReplyValues(rig.Board(), n)))) +
                                            context()));
                }
                break;
            }
            case 1: {
                steps << QStringLiteral("read");
                ClickShown(*rig.form, "btnRead");
                boxes = TShownBoxes::Take();
                if (boxes.Quiet() && rig.server.BoardSerial() == boardBefore) {
                    ++checked;
                    for (int n = 1; n <= 3; ++n)
                        QVERIFY2(rig.Entry(n) == EntryFromReply(ReplyValues(rig.Board(), n)),
                                 qPrintable(QStringLiteral("entry %1 shows %2, the board holds %3")
                                                .arg(n)
                                                .arg(DescribeEntry(rig.Entry(n)),
                                                     DescribeEntry(EntryFromReply(ReplyValues(rig.Board(), n)))) +
                                            context()));
                }
                break;
            }
            default: {
                steps << QStringLiteral("compare");
                // The verdict of this comparison, not one left from the last.
                if (auto* verdict = rig.form->findChild<QLabel*>(QStringLiteral("LabelVerdict")))
                    verdict->clear();
                ClickShown(*rig.form, "btnCompare");
                boxes = TShownBoxes::Take();
                auto* verdict = rig.form->findChild<QLabel*>(QStringLiteral("LabelVerdict"));
                const QString said = verdict ? verdict->text() : QString();
                if (rig.server.BoardSerial() != boardBefore || said.contains(u'\n')) // unreadable answers named
                    break;
                TReadEntries window;
                for (int n = 1; n <= 3; ++n)
                    window[std::size_t(n - 1)] = rig.Entry(n);
                const qsizetype differing = CompareWithBoard(BoardEntries(rig.Board()), window, {}).size();
                if (said == QLatin1String("The board holds exactly what the window shows.")) {
                    ++checked;
                    QVERIFY2(differing == 0, qPrintable(QStringLiteral("\"holds exactly\", but %1 fields differ")
                                                            .arg(differing) +
                                                        context()));
                } else if (said.endsWith(QLatin1String(" differs between the board and the window.")) ||
                           said.endsWith(QLatin1String(" differ between the board and the window."))) {
                    ++checked;
                    QVERIFY2(said.section(u' ', 0, 0).toLongLong() == differing,
                             qPrintable(QStringLiteral("\"%1\", but %2 fields differ").arg(said).arg(differing) +
                                        context()));
                }
                break;
            }
            }
            UDialogs::TakeFailures(); // boxes nobody expected were answered safely: that is the point
            const QStringList breaches = watch.TakeBreaches();
            QVERIFY2(breaches.isEmpty(), qPrintable(breaches.join(u'\n') + context()));
        }
        QVERIFY(plan.Exchanges() > stepCount);
        qInfo("seed %llu: %d claims checked against the board, %d faults", static_cast<unsigned long long>(seed),
              checked, plan.FaultsDrawn());
    }
};

QTEST_MAIN(TestExploreWindow)
#include "tst_explorewindow.moc"
