// Inputs with which the fuzz targets (tests/fuzz) found faults, kept as regression cases. Some faults
// only show under the sanitizers (scripts/test-sanitize runs this suite with ASan and UBSan).

#include "config/UReadEntry.h"
#include "main/UReplyRouter.h"

#include <QtTest>

class TestFuzzFindings : public QObject
{
    Q_OBJECT

private slots:
    // fuzz_entryfill: a write reply whose AID holds two characters that are not hexadecimal (value -1)
    // was compared by shifting the -1, undefined behaviour. The AID simply differs from what was sent.
    void replyWithNonHexAidByte_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("found: first AID byte") << QStringLiteral("010100\x1e"
                                                                 "1F51234010A0\x1e") +
                                                      QString(7, QChar(0)) + QStringLiteral("001001");
        QTest::newRow("second AID byte") << QStringLiteral("010100F5zz34010A00020202001001");
        QTest::newRow("third AID byte") << QStringLiteral("010100F512-4010A00020202001001");
    }
    void replyWithNonHexAidByte()
    {
        QFETCH(QString, payload);
        const QVector<int> values = SplitReply(QStringLiteral("SRE") + payload).values;
        QVERIFY(values.size() >= 15);
        QVERIFY(values.mid(3, 3).contains(-1));
        TReadEntryValues sent{};
        sent[REF_AID] = 0xF51234;
        const QVector<TReadEntryField> differing = DifferingFields(sent, values);
        QVERIFY(differing.contains(REF_AID));
    }
};

QTEST_GUILESS_MAIN(TestFuzzFindings)
#include "tst_fuzzfindings.moc"
