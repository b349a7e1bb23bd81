#pragma once

// What the window explorers share: the seeds and steps a run takes, the boxes a step showed, and a watch
// over the buttons that send.
//
// A run replays or widens through the environment:
//   ZOR_EXPLORE_SEEDS=13 tst_exploresam        that seed alone (a failure prints its seed)
//   ZOR_EXPLORE_SEEDS=100-399 ZOR_EXPLORE_STEPS=30 tst_explorewindow   a long run
// Without them each explorer runs its few fixed seeds.

#include "main/UReaderLink.h"
#include "main/ui/UDialogs.h"
#include "sim/USimFaultPlan.h"
#include "tests/common/USimServer.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QtTest>

#include <functional>
#include <initializer_list>
#include <random>

// The seeds of a run: ZOR_EXPLORE_SEEDS when set ("7", "7,9", "100-199", mixed), else defaults.
inline QVector<quint64> ExploreSeeds(std::initializer_list<quint64> defaults)
{
    const QString text = qEnvironmentVariable("ZOR_EXPLORE_SEEDS").trimmed();
    QVector<quint64> seeds;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(u'-');
        bool okFirst = false;
        bool okLast = false;
        const quint64 first = range.value(0).toULongLong(&okFirst);
        const quint64 last = range.size() == 2 ? range.value(1).toULongLong(&okLast) : first;
        if (!okFirst || (range.size() == 2 && !okLast) || range.size() > 2 || last < first) {
            qWarning("ZOR_EXPLORE_SEEDS: \"%s\" is no seed nor range; the fixed seeds run", qPrintable(part));
            return QVector<quint64>(defaults);
        }
        for (quint64 s = first; s <= last; ++s)
            seeds << s;
    }
    return seeds.isEmpty() ? QVector<quint64>(defaults) : seeds;
}

// Steps a case takes: ZOR_EXPLORE_STEPS when set (1 and up), else fallback.
inline int ExploreSteps(int fallback)
{
    bool ok = false;
    const int steps = qEnvironmentVariableIntValue("ZOR_EXPLORE_STEPS", &ok);
    return ok && steps > 0 ? steps : fallback;
}

// One row per seed.
inline void AddSeedRows(std::initializer_list<quint64> defaults)
{
    QTest::addColumn<quint64>("seed");
    for (const quint64 seed : ExploreSeeds(defaults))
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

// A number below n from the case's generator (the same on every standard library).
inline int Below(std::mt19937_64& random, int n)
{
    return int(random() % quint64(n));
}

// Clicks the button named name in window as a user can: once it is shown and enabled, waiting up to 4 s
// for that (a dialog gives its buttons back when the answers it awaits have come). prepare, when given,
// runs just before the click, as a user fills the fields once the dialog has settled. False when it did
// not come to the click.
inline bool ClickShown(const QWidget& window, const char* name, const std::function<void()>& prepare = {})
{
    auto* button = window.findChild<QAbstractButton*>(QLatin1String(name));
    if (!button)
        qFatal("no button named %s", name);
    const auto usable = [button] { return button->isEnabled() && button->isVisibleTo(button->window()); };
    if (!usable() && (!button->isVisibleTo(button->window()) || !QTest::qWaitFor(usable, 4000)))
        return false;
    if (prepare) {
        prepare();
        if (!usable())
            return false;
    }
    button->click();
    return true;
}

// The boxes a step showed, as UDialogs logs them ("type|buttons|text").
struct TShownBoxes
{
    QStringList boxes;

    static TShownBoxes Take() { return TShownBoxes{UDialogs::TakeShownLog()}; }
    // A box whose text is text exactly.
    bool Has(const QString& text) const
    {
        return std::any_of(boxes.begin(), boxes.end(), [&](const QString& b) { return b.section(u'|', 2) == text; });
    }
    // A box whose text contains part.
    bool HasPart(const QString& part) const
    {
        return std::any_of(boxes.begin(), boxes.end(), [&](const QString& b) { return b.section(u'|', 2).contains(part); });
    }
    // The text of the first box whose text contains part; empty when none does.
    QString Find(const QString& part) const
    {
        for (const QString& b : boxes)
            if (b.section(u'|', 2).contains(part))
                return b.section(u'|', 2);
        return QString();
    }
    // No box at all, or information only.
    bool Quiet() const
    {
        return std::all_of(boxes.begin(), boxes.end(), [](const QString& b) { return b.startsWith(QLatin1String("information|")); });
    }
    QString Text() const { return boxes.join(QStringLiteral("\n  ")); }
};

// Looks at the buttons that send whenever asked to (on every line the link sends or receives, when a wait
// begins or ends, and every few milliseconds): a button enabled and shown while an answer is awaited is a
// breach, noted with what the link was doing.
class TSendWatch
{
public:
    explicit TSendWatch(std::function<bool()> awaiting) : FAwaiting(std::move(awaiting))
    {
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Look(QStringLiteral("timer")); });
        FTimer.start(2);
    }

    // The receiver of the connections that call Look: they end with the watch.
    QObject* Context() { return &FTimer; }

    void Add(QAbstractButton* button) { FButtons << QPointer<QAbstractButton>(button); }

    void Look(const QString& when)
    {
        if (!FAwaiting())
            return;
        for (const QPointer<QAbstractButton>& b : FButtons) {
            if (b && b->isEnabled() && b->isVisibleTo(b->window()) && b->window()->isVisible() && FBreaches.size() < 8)
                FBreaches << QStringLiteral("%1 enabled while an answer was awaited (at %2)").arg(b->objectName(), when);
        }
    }
    QStringList TakeBreaches() { return std::exchange(FBreaches, {}); }

private:
    std::function<bool()> FAwaiting;
    QVector<QPointer<QAbstractButton>> FButtons;
    QStringList FBreaches;
    QTimer FTimer;
};

// Watches looked at on every line link sends or receives and whenever a wait begins or ends; onLine, when
// given, sees each line first.
inline void WatchLink(TReaderLink& link, std::initializer_list<TSendWatch*> watches,
                      std::function<void(const QString&)> onLine = {})
{
    const QVector<TSendWatch*> all(watches);
    QObject::connect(&link, &TReaderLink::logLine, all.first()->Context(), [all, onLine](const QString& line) {
        if (onLine)
            onLine(line);
        for (TSendWatch* w : all)
            w->Look(line.left(12));
    });
    QObject::connect(&link, &TReaderLink::waitingChanged, all.first()->Context(), [all](bool on) {
        for (TSendWatch* w : all)
            w->Look(on ? QStringLiteral("wait begun") : QStringLiteral("wait ended"));
    });
}

// A seeded fault schedule and what the boards took, kept beyond the server that carries them out.
struct TExploreFaults
{
    TSimFaultPlan plan;
    QStringList schedule;       // the faults drawn, one line each
    QList<QByteArray> received; // every line and frame any board on the fixture took, in order
    QList<QByteArray> frames;   // the frames alone (bytes a board in line mode took make a line)

    TExploreFaults(quint64 seed, double rate) : plan(seed, rate) {}

    // The server's board, and every fresh one put in its place, draws its faults from the plan and
    // reports what it takes. Call in the server's thread.
    void Attach(TSimServer& server)
    {
        plan.SetLog([this](const QString& line) { schedule << line; });
        server.Board().SetEventSink([this](const TSimEvent& e) {
            if (e.kind == TSimEventKind::Command || e.kind == TSimEventKind::Unknown || e.kind == TSimEventKind::Frame)
                received << e.bytes;
            if (e.kind == TSimEventKind::Frame)
                frames << e.bytes;
        });
        server.SetFreshBoard(server.Board());
        server.SetFaultPlan(&plan);
    }
    // A line or frame beginning with prefix reached a board after the first since ones.
    bool Reached(qsizetype since, const QByteArray& prefix) const
    {
        for (qsizetype i = since; i < received.size(); ++i)
            if (received.at(i).startsWith(prefix))
                return true;
        return false;
    }
};

// What a failure prints: the seed, the steps so far, the faults drawn and the boxes of the last step.
inline QString ExploreContext(quint64 seed, int stepsPerCase, const QStringList& steps, const QStringList& schedule,
                              const TShownBoxes& boxes)
{
    return QStringLiteral("\nseed %1 (replay: ZOR_EXPLORE_SEEDS=%1 ZOR_EXPLORE_STEPS=%2), steps: %3\nfaults: %4\n"
                          "boxes:\n  %5")
        .arg(seed)
        .arg(stepsPerCase)
        .arg(steps.join(QStringLiteral(", ")), schedule.join(QStringLiteral("; ")), boxes.Text());
}
