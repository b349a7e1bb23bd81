// The simulated board's seeded fault schedule and the truth it keeps for a referee.

#include "sim/USimBoard.h"
#include "sim/USimFaultPlan.h"
#include "sim/USimTruth.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The lines of a read, fed n times to a board with the plan attached; the schedule and the answers.
QPair<QStringList, QByteArray> Exchange(quint64 seed, double rate, int n)
{
    TSimFaultPlan plan(seed, rate);
    QStringList schedule;
    plan.SetLog([&schedule](const QString& line) { schedule << line; });
    TSimBoard board;
    plan.Attach(board);
    QByteArray answers;
    for (int i = 0; i < n; ++i)
        answers += board.Feed("QVE\r\nQHA\r\nQRE01\r\nQRE02\r\nQRE03\r\n", 0);
    return {schedule, answers};
}

} // namespace

class TestSimTruth : public QObject
{
    Q_OBJECT

private slots:
    void sameSeedSameSchedule()
    {
        const auto a = Exchange(42, 0.3, 40);
        const auto b = Exchange(42, 0.3, 40);
        QVERIFY(a.first.size() > 10);
        QCOMPARE(a.first, b.first);
        QCOMPARE(a.second, b.second);
        QVERIFY(Exchange(43, 0.3, 40).first != a.first);
        QVERIFY(Exchange(42, 0.0, 40).first.isEmpty());
    }

    // A fault drawn hits the exchange it was drawn for, and is used up by it. At rate 1 most answers
    // change (late answers, replaced boards and garbling that fits no QVE leave it as it was).
    void faultsHitTheirExchange()
    {
        TSimFaultPlan plan(7, 1.0);
        TSimBoard board;
        plan.Attach(board);
        int changed = 0;
        for (int i = 0; i < 50; ++i) {
            const QByteArray answer = board.Feed("QVE\r\n", 0);
            changed += answer != "QVEZOR129\r\n";
            plan.TakeReplace();
        }
        QVERIFY2(changed > 20, qPrintable(QString::number(changed)));
        QCOMPARE(plan.Exchanges(), 50);
        QVERIFY(plan.FaultsDrawn() > 25); // hang-ups are not drawn without reopening, SRE faults only for SRE
        QVERIFY(board.LineFaults().isEmpty()); // each fault was used up by its own exchange
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<double>("rate");
        QTest::newRow("seed") << "12" << true << quint64(12) << TSimFaultPlan::KDefaultRate;
        QTest::newRow("seed and rate") << "12,0.5" << true << quint64(12) << 0.5;
        QTest::newRow("rate above 1") << "12,2" << false << quint64(0) << 0.0;
        QTest::newRow("no number") << "x" << false << quint64(0) << 0.0;
        QTest::newRow("three parts") << "1,0.1,3" << false << quint64(0) << 0.0;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        quint64 seed = 0;
        double rate = 0;
        QCOMPARE(TSimFaultPlan::Parse(text, seed, rate), ok);
        if (ok) {
            QTEST(seed, "seed");
            QTEST(rate, "rate");
        }
    }

    // The truth says what the board holds: entries, the keys it took, the flash against an image.
    void truthHoldsWhatTheBoardHolds()
    {
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("i.hex"));
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(":020000040000FA\n:0410D0005A4F5231F0\n:00000001FF\n");
        f.close();

        TSimTruth truth;
        QVERIFY(truth.AddImage(image));
        TSimBoard board;
        board.SetEventSink([&truth](const TSimEvent& e) { truth.OnEvent(e); });
        board.Feed("SRE010101F51234010A00020202001001\r\n", 0);
        board.Feed("SKA0001000102030405060708090A0B0C0D0E0F\r\nnonsense\r\n", 0);
        auto json = [&] { return QJsonDocument::fromJson(truth.Json(board, true)).object(); };
        QJsonObject t = json();
        QCOMPARE(t.value(QStringLiteral("entries")).toArray().first().toString(),
                 QStringLiteral("0101F51234010A00020202001001"));
        QCOMPARE(t.value(QStringLiteral("keys")).toArray(),
                 QJsonArray{QStringLiteral("000102030405060708090A0B0C0D0E0F")});
        QCOMPARE(t.value(QStringLiteral("lines")).toObject().value(QStringLiteral("count")).toInt(), 3);
        QCOMPARE(t.value(QStringLiteral("lines")).toObject().value(QStringLiteral("unknown")).toInt(), 1);
        const auto flash = [&] { return json().value(QStringLiteral("flash")).toObject(); };
        QCOMPARE(flash().value(QStringLiteral("images")).toArray().first().toObject().value(QStringLiteral("equal")),
                 false);

        board.SetFlashBytes(0x10D0, "ZOR1");
        QCOMPARE(flash().value(QStringLiteral("images")).toArray().first().toObject().value(QStringLiteral("equal")),
                 true);
        QCOMPARE(json().value(QStringLiteral("version")).toString(), QStringLiteral("ZOR1"));

        const QString path = dir.filePath(QStringLiteral("truth.json"));
        QVERIFY(truth.Write(path, board, true));
#ifndef Q_OS_WIN // group and other rights are Unix bits; a Windows profile's files are its own already
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
#endif
    }
};

QTEST_GUILESS_MAIN(TestSimTruth)
#include "tst_simtruth.moc"
