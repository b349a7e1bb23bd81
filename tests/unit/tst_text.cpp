/*
 * Checks the text helpers that print bytes as hex, cut a string into tokens and read hex back into
 * a caller's buffer. The two hex conversions are table-driven: Qt Test runs the _data slot first,
 * then the slot of the same name once per row, and QFETCH picks up the columns by name and type.
 * The token tests instead carry one position through successive calls, as each call starts where
 * the last one stopped.
 */
#include "base/UText.h"

#include <QtTest>

#include <vector>

class TestText : public QObject
{
    Q_OBJECT
private slots:
    void bytesToHex_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("blanks");
        QTest::addColumn<QString>("expected");
        const QByteArray three = QByteArray::fromHex("0AFF00");
        QTest::newRow("blanks") << three << 3 << true << "0A FF 00";
        QTest::newRow("no blanks") << three << 3 << false << "0AFF00";
        // n counts bytes, not characters: 2 of the 3 bytes give "0A FF", with no blank after the
        // last.
        QTest::newRow("prefix only") << three << 2 << true << "0A FF";
        QTest::newRow("n zero, blanks") << three << 0 << true << "";
        QTest::newRow("n zero") << three << 0 << false << "";
        // A negative n gives an empty text, just as zero does.
        QTest::newRow("n negative") << three << -1 << true << "";
    }
    void bytesToHex()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, n);
        QFETCH(bool, blanks);
        QFETCH(QString, expected);
        QCOMPARE(BytesToHex(reinterpret_cast<const std::uint8_t*>(bytes.constData()), n, blanks), expected);
    }

    void nextTokenWalksTheText()
    {
        const QString s = QStringLiteral("  AB CD");
        // Positions count from 1. "AB" fills 3 and 4 and its separator is 5, so the next call
        // starts at 6.
        int pos = 1;
        QCOMPARE(NextToken(s, QLatin1Char(' '), pos), QStringLiteral("AB"));
        QCOMPARE(pos, 6);
        QCOMPARE(NextToken(s, QLatin1Char(' '), pos), QStringLiteral("CD"));
        // A token ended by the end of the text still steps over a separator that is not there:
        // length 7 gives 9.
        QCOMPARE(pos, 9);
        QCOMPARE(NextToken(s, QLatin1Char(' '), pos), QString());
        QCOMPARE(pos, 9);
    }

    void nextTokenSkipsRunsAndStopsOnTrailingSeparators()
    {
        const QString s = QStringLiteral("a;;b;;");
        int pos = 1;
        QCOMPARE(NextToken(s, QLatin1Char(';'), pos), QStringLiteral("a"));
        QCOMPARE(pos, 3);
        QCOMPARE(NextToken(s, QLatin1Char(';'), pos), QStringLiteral("b"));
        QCOMPARE(pos, 6);
        QCOMPARE(NextToken(s, QLatin1Char(';'), pos), QString());
        // With only separators left, the position stops at length + 1, here 7, not length + 2 as
        // after a last token.
        QCOMPARE(pos, 7);
    }

    void hexToBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("bufSize");
        QTest::addColumn<QByteArray>("expected");
        const int noLimit = 2147483647;
        QTest::newRow("odd group padded") << "1 ABC" << noLimit << 16 << QByteArray::fromHex("010ABC");
        // The limit applies to positions in the text, not to bytes: "ABC" reaches position 5, past
        // 4, so the whole group is dropped.
        QTest::newRow("limit by scan position") << "1 ABC" << 4 << 16 << QByteArray::fromHex("01");
        // One bad digit zeroes its whole pair, and the pairs after it are still read.
        QTest::newRow("bad pair is zero") << "12 G5 34" << noLimit << 16 << QByteArray::fromHex("120034");
        QTest::newRow("lower case") << "ab cd" << noLimit << 16 << QByteArray::fromHex("abcd");
        // Only a blank splits groups, so the tab pairs with the 1 and that pair reads as 00.
        QTest::newRow("tab belongs to group") << "0A\t1" << noLimit << 16 << QByteArray::fromHex("0A00");
        QTest::newRow("blanks around") << "   01  02   " << noLimit << 16 << QByteArray::fromHex("0102");
        QTest::newRow("empty") << "" << noLimit << 16 << QByteArray();
        QTest::newRow("only blanks") << "    " << noLimit << 16 << QByteArray();
        QTest::newRow("126 digits, limit 128") << QString(126, QLatin1Char('A')) << 128 << 128 << QByteArray();
        QTest::newRow("124 digits, limit 128")
            << QString(124, QLatin1Char('A')) << 128 << 128 << QByteArray(62, char(0xAA));
        QTest::newRow("digest text") << "00112233445566778899AABBCCDDEEFF" << noLimit << 16
                                     << QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
        QTest::newRow("more than the buffer") << "01 02 03 04" << noLimit << 2 << QByteArray::fromHex("0102");
        QTest::newRow("long group, small buffer")
            << QString(40, QLatin1Char('7')) << noLimit << 16 << QByteArray(16, char(0x77));
    }
    void hexToBytes()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(int, bufSize);
        QFETCH(QByteArray, expected);
        // Guard bytes after the buffer must survive.
        const std::uint8_t guard = 0xEE;
        // The eight spare bytes keep a short overrun inside the vector, where the loop below can
        // find it.
        std::vector<std::uint8_t> mem(static_cast<size_t>(bufSize) + 8, guard);
        int count = -1;
        HexToBytes(text, mem.data(), bufSize, count, limit);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(mem.data()), count), expected);
        for (size_t i = static_cast<size_t>(bufSize); i < mem.size(); ++i)
            QCOMPARE(mem[i], guard);
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
