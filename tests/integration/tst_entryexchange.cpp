// The entry exchange against the simulated board: what each step reports when the board does not
// answer, hangs up, or keeps other values than those written, and a write whose values change
// between the check and the sending.

#include "main/UEntryExchange.h"
#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"
#include "sim/USimPtyServer.h"
#include "tests/common/SimFaults.h"

#include <QtTest>

Q_DECLARE_METATYPE(TEntryStepEnd)

namespace {

struct TFixture
{
    TSimPtyServer server;
    TReaderLink link;
    TReplyRouter router;
    QStringList timeouts;

    bool Open()
    {
        QString error;
        if (!server.Open(&error))
            return false;
        QObject::connect(&link, &TReaderLink::lineReceived, &router, &TReplyRouter::RouteReply);
        QObject::connect(&link, &TReaderLink::timedOut,
                         [this](const QString& awaited) { timeouts << TReaderLink::TimeoutMessage(awaited); });
        link.SetupPort(server.SlavePath(), KDefaultBaudRate);
        return link.Open();
    }
    void AddFault(TSimLineFault::EKind kind, const QByteArray& prefix, int byteIndex = 13)
    {
        TSimLineFault fault = LineFault(kind, prefix);
        fault.byteIndex = byteIndex;
        server.Board().AddLineFault(fault);
    }
};

// Entry 3 selects the second data format; every other value is 0.
TReadEntry Values(int entry)
{
    TReadEntry e;
    SelectFirstItems(e);
    if (entry == 3)
        e.DataFmt = 1;
    return e;
}

QList<int> StepEntries(const TEntryRun& run)
{
    QList<int> entries;
    for (const TEntryStep& step : run.steps)
        entries << step.entry;
    return entries;
}

} // namespace

class TestEntryExchange : public QObject
{
    Q_OBJECT

private slots:
    // The run stops at the step without a reply and names its entry and why.
    void stopsAtTheStepWithoutReply_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QList<int>>("entries");
        QTest::addColumn<TEntryStepEnd>("end");
        QTest::addColumn<QByteArray>("lastSent");
        const int none = TSimLineFault::NoAnswer;
        const int hangUp = TSimLineFault::HangUp;
        QTest::newRow("read, no QHA reply")
            << false << none << QByteArray("QHA") << QList<int>{0} << TEntryStepEnd::TimedOut << QByteArray("QHA");
        QTest::newRow("read, no reply for entry 3") << false << none << QByteArray("QRE03") << QList<int>{0, 1, 2, 3}
                                                    << TEntryStepEnd::TimedOut << QByteArray("QRE03");
        QTest::newRow("write, no echo for entry 2") << true << none << QByteArray("SRE02") << QList<int>{1, 2}
                                                    << TEntryStepEnd::TimedOut << QByteArray("SRE02");
        QTest::newRow("write, hang-up at entry 2") << true << hangUp << QByteArray("SRE02") << QList<int>{1, 2}
                                                   << TEntryStepEnd::PortClosed << QByteArray("SRE02");
    }
    void stopsAtTheStepWithoutReply()
    {
        QFETCH(bool, write);
        QFETCH(int, kind);
        QFETCH(QByteArray, prefix);
        QFETCH(QList<int>, entries);
        QFETCH(TEntryStepEnd, end);
        QFETCH(QByteArray, lastSent);
        TFixture f;
        QVERIFY(f.Open());
        f.AddFault(TSimLineFault::EKind(kind), prefix);
        TEntryExchange exchange(f.link);
        const TEntryRun run = write ? exchange.Write([](int n, TValuesFor) { return Values(n); }) : exchange.Read();

        QVERIFY(!run.Answered());
        QCOMPARE(StepEntries(run), entries);
        QCOMPARE(run.steps.last().end, end);
        QVERIFY(run.steps.last().reply.isEmpty());
        for (qsizetype i = 0; i + 1 < run.steps.size(); ++i)
            QCOMPARE(run.steps.at(i).end, TEntryStepEnd::Answered);
        // Only a time-out shows the link's message; nothing goes out after the step that failed.
        QCOMPARE(f.timeouts.size(), end == TEntryStepEnd::TimedOut ? 1 : 0);
        QVERIFY(f.server.Board().CommandsSeen().last().startsWith(lastSent));
    }

    // Each entry's step names the fields the board kept otherwise than written.
    void reportsTheFieldsNotTaken()
    {
        TFixture f;
        QVERIFY(f.Open());
        f.AddFault(TSimLineFault::WrongSre, "SRE03", 13); // the data format
        const TEntryRun run = TEntryExchange(f.link).Write([](int n, TValuesFor) { return Values(n); });

        QVERIFY(run.Answered());
        QCOMPARE(StepEntries(run), (QList<int>{1, 2, 3}));
        QVERIFY(run.steps.at(0).differing.isEmpty());
        QVERIFY(run.steps.at(1).differing.isEmpty());
        QCOMPARE(run.steps.at(2).differing, QVector<TReadEntryField>{REF_DATAFMT});
        QVERIFY(run.steps.at(2).reply.at(14) != 1); // the echo's data format byte
        QCOMPARE(f.server.Board().Entry(1), QByteArray(14, '\0'));
    }

    // A text that is no number stops the write before anything goes out.
    void textThatIsNoNumberSendsNothing()
    {
        TFixture f;
        QVERIFY(f.Open());
        const TEntryRun run = TEntryExchange(f.link).Write([](int n, TValuesFor) {
            TReadEntry e = Values(n);
            if (n == 3)
                e.Length = QStringLiteral("12abc");
            return e;
        });
        QVERIFY(!run.Answered());
        QVERIFY(run.steps.isEmpty());
        QCOMPARE(run.faults.size(), 1);
        QCOMPARE(run.faults.first().entry, 3);
        QVERIFY(run.faults.first().notNumber);
        QVERIFY(f.server.Board().CommandsSeen().isEmpty());
    }

    // Values that pass the check but are out of range when their line is due stop the write there.
    void valuesOutOfRangeWhenDue()
    {
        TFixture f;
        QVERIFY(f.Open());
        const TEntryRun run = TEntryExchange(f.link).Write([](int n, TValuesFor purpose) {
            TReadEntry e = Values(n);
            if (n == 2 && purpose == TValuesFor::Send)
                e.CardKeyNo = QStringLiteral("256");
            return e;
        });

        QVERIFY(run.faults.isEmpty());
        QCOMPARE(StepEntries(run), (QList<int>{1, 2}));
        const TEntryStep& refused = run.steps.last();
        QCOMPARE(refused.end, TEntryStepEnd::OutOfRange);
        QCOMPARE(refused.faults.size(), 1);
        QCOMPARE(refused.faults.first().entry, 2);
        QCOMPARE(refused.faults.first().field, REF_CARDKEYNO);
        QCOMPARE(refused.faults.first().value, qint64(256));
        QVERIFY(!run.Answered());
        QCOMPARE(f.server.Board().CommandsSeen().size(), 1); // SRE01 only
    }
};

QTEST_GUILESS_MAIN(TestEntryExchange)
#include "tst_entryexchange.moc"
