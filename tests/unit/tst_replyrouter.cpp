/*
 * Checks the path of a received line: SplitReply cuts it into an upper-case prefix, the payload
 * text and the payload's byte values, and TReplyRouter::RouteReply turns that into at most one
 * signal. The split tests compare all three parts. The route tests attach a spy to each of four
 * signals and require that the expected one fires once and the others stay silent. Rows with an
 * empty signal name are the refused lines, which must produce nothing.
 */
#include "main/UReplyRouter.h"

#include <QSignalSpy>
#include <QtTest>

// Every received line is split here and handed on by its prefix; a wrong split or a condition off by
// one changes what the windows show.
class TestReplyRouter : public QObject
{
    Q_OBJECT
private slots:
    void split_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QVector<int>>("values");
        // Pairs are converted one by one: "ZO" and "R1" are not hexadecimal and give -1, "29"
        // gives 0x29. The text itself stays available in payload, which is where the version is
        // taken from.
        QTest::newRow("version") << "QVEZOR129" << "QVE" << "ZOR129" << QVector<int>{-1, -1, 0x29};
        QTest::newRow("lower case prefix") << "qha03" << "QHA" << "03" << QVector<int>{3};
        QTest::newRow("not hex") << "QHAG1" << "QHA" << "G1" << QVector<int>{-1};
        QTest::newRow("odd last char ignored") << "QSTff0" << "QST" << "ff0" << QVector<int>{255};
        QTest::newRow("short") << "OK" << "OK" << "" << QVector<int>{};
        // A plain conversion would accept "-1" as a signed number. Here the -1 is the mark for an
        // unreadable pair.
        QTest::newRow("sign is not hex") << "QHA-1" << "QHA" << "-1" << QVector<int>{-1};
    }
    void split()
    {
        QFETCH(QString, line);
        QFETCH(QString, prefix);
        QFETCH(QString, payload);
        QFETCH(QVector<int>, values);
        const TReplyParts r = SplitReply(line);
        QCOMPARE(r.prefix, prefix);
        QCOMPARE(r.payload, payload);
        QCOMPARE(r.values, values);
    }

    void payloadCappedAt999()
    {
        const QString line = QStringLiteral("QRE") + QString(1100, QLatin1Char('1'));
        const TReplyParts r = SplitReply(line);
        QCOMPARE(r.payload.size(), 999);
        // The 999 characters kept make 499 pairs, and the one left over is dropped. The prefix
        // does not count towards the limit.
        QCOMPARE(r.values.size(), 499);
        QCOMPARE(r.values.last(), 0x11);
    }

    void route_data()
    {
        // These are the 14 values that follow the entry number. With the two digits added by a row
        // they make the 15 values of a full entry; left(26) below takes one value away.
        const QString entryFields = QStringLiteral("0101F51234010A00020202001001");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("signal"); // which signal fires, "" for none
        QTest::addColumn<QVariantList>("args");
        QTest::newRow("QVE") << "QVEZOR129" << "version" << QVariantList{QStringLiteral("ZOR129")};
        QTest::newRow("qve lower") << "qveZOR128" << "version" << QVariantList{QStringLiteral("ZOR128")};
        // The status is the second value, so 01 05 reports 5. With a single value there is nothing
        // to report, and the next row expects no signal.
        QTest::newRow("QST two values") << "QST0105" << "status" << QVariantList{5};
        QTest::newRow("QST one value") << "QST05" << "" << QVariantList{};
        QTest::newRow("QHA") << "QHA01" << "flags" << QVariantList{1};
        QTest::newRow("qha lower") << "qha03" << "flags" << QVariantList{3};
        // For QHA and SHA the first value holds the flags, and further readable bytes do not
        // prevent the signal. QST and the entry replies are stricter about their length.
        QTest::newRow("SHA extra values") << "SHA02FF" << "flags" << QVariantList{2};
        QTest::newRow("QHA not hex") << "QHAG1" << "" << QVariantList{};
        QTest::newRow("QHA empty") << "QHA" << "" << QVariantList{};
        QTest::newRow("QRE entry 2") << "QRE02" + entryFields << "entry" << QVariantList{2};
        QTest::newRow("SRE entry 3") << "SRE03" + entryFields << "entry" << QVariantList{3};
        QTest::newRow("QRE 14 values") << "QRE02" + entryFields.left(26) << "" << QVariantList{};
        // Entry numbers run from 1 to 3, so 4 and 0 are tried on either side of the range.
        QTest::newRow("QRE entry 4") << "QRE04" + entryFields << "" << QVariantList{};
        QTest::newRow("QRE entry 0") << "QRE00" + entryFields << "" << QVariantList{};
        // An answer that is not in its documented form gives no value at all, never -1 or a part of it.
        QTest::newRow("QRE non-hex field")
            << "QRE01" + entryFields.left(10) + "G" + entryFields.mid(11) << "" << QVariantList{};
        QTest::newRow("QRE markup") << "QRE<b>01" + entryFields + "</b>"
                                    << "" << QVariantList{};
        QTest::newRow("QRE one digit more") << "QRE01" + entryFields + "0"
                                            << "" << QVariantList{};
        // The router wants exactly 15 values for an entry. ReplyCarriesEntry by itself accepts a
        // sixteenth, so this limit has to be kept here.
        QTest::newRow("SRE one byte more") << "SRE01" + entryFields + "00"
                                           << "" << QVariantList{};
        QTest::newRow("QST not hex") << "QST00G1"
                                     << "" << QVariantList{};
        QTest::newRow("QST three values") << "QST000100"
                                          << "" << QVariantList{};
        QTest::newRow("QHA odd digits") << "QHA010"
                                        << "" << QVariantList{};
        QTest::newRow("QHA markup") << "QHA<b>01</b>"
                                    << "" << QVariantList{};
        QTest::newRow("other prefix") << "OK" << "" << QVariantList{};
        QTest::newRow("SAM reply") << "SAM9000" << "" << QVariantList{};
    }
    void route()
    {
        QFETCH(QString, line);
        QFETCH(QString, signal);
        QFETCH(QVariantList, args);
        TReplyRouter router;
        QSignalSpy version(&router, &TReplyRouter::versionReceived);
        QSignalSpy status(&router, &TReplyRouter::samStatusReceived);
        QSignalSpy flags(&router, &TReplyRouter::hostAuthFlagsReceived);
        QSignalSpy entry(&router, &TReplyRouter::entryReceived);
        // The spies must be connected before this call. The signals arrive during it, so the
        // counts can be read straight afterwards without an event loop.
        router.RouteReply(line);
        QCOMPARE(version.size(), signal == QLatin1String("version") ? 1 : 0);
        QCOMPARE(status.size(), signal == QLatin1String("status") ? 1 : 0);
        QCOMPARE(flags.size(), signal == QLatin1String("flags") ? 1 : 0);
        QCOMPARE(entry.size(), signal == QLatin1String("entry") ? 1 : 0);
        QSignalSpy* fired = signal == QLatin1String("version") ? &version
                            : signal == QLatin1String("status") ? &status
                            : signal == QLatin1String("flags")  ? &flags
                            : signal == QLatin1String("entry")  ? &entry
                                                                : nullptr;
        // Only the first argument is compared, which for an entry is its number. The list of
        // values is left to entryCarriesAllValues.
        if (fired)
            QCOMPARE(fired->first().first(), args.first());
    }

    void entryCarriesAllValues()
    {
        TReplyRouter router;
        QSignalSpy entry(&router, &TReplyRouter::entryReceived);
        router.RouteReply(QStringLiteral("QRE010101F51234010A00020202001001"));
        QCOMPARE(entry.size(), 1);
        const auto values = entry.first().at(1).value<QVector<int>>();
        // The list still begins with the entry number, so the AID bytes F5, 12 and 34 are at
        // positions 3 to 5, the layout the entry functions expect.
        QCOMPARE(values, (QVector<int>{1, 1, 1, 0xF5, 0x12, 0x34, 1, 10, 0, 2, 2, 2, 0, 0x10, 1}));
    }
};

QTEST_GUILESS_MAIN(TestReplyRouter)
#include "tst_replyrouter.moc"
