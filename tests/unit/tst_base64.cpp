/*
 * Tests Base64Encode and Base64Decode with fixed vectors, with random data compared to Qt's own
 * Base64, and with malformed text. The encoder puts CR LF after each full line of 40 characters,
 * that is after 30 bytes of input, even when nothing follows. The decoder is tolerant: it takes
 * wrapped and unwrapped text, skips foreign characters and continues after padding. The expected
 * values here fix both behaviours, so a stricter decoder or another line width would fail.
 */
#include "config/UBase64.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

QByteArray RandomBytes(int n)
{
    QByteArray a(n, '\0');
    QRandomGenerator::global()->generate(a.begin(), a.end());
    return a;
}

// Takes the text by value because replace edits in place; the caller's array keeps its line
// breaks.
QByteArray Unwrapped(QByteArray text)
{
    return text.replace("\r\n", "");
}

} // namespace

class TestBase64 : public QObject
{
    Q_OBJECT
private slots:
    void rfc4648Vectors_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
    }
    void rfc4648Vectors()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encoded);
        QCOMPARE(Base64Encode(plain), encoded);
        QCOMPARE(Base64Decode(encoded), plain);
    }

    void lineBreaks_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("lineLengths"); // lengths of the lines between CR LF, last one included
        // 30 bytes make 10 groups of 4 characters, a full line, so a break follows and the last
        // line is empty.
        QTest::newRow("30 bytes") << 30 << QList<int>{40, 0};
        QTest::newRow("31 bytes") << 31 << QList<int>{40, 4};
        QTest::newRow("60 bytes") << 60 << QList<int>{40, 40, 0};
        // The short tenth group is padded to 4 characters, so 29 bytes fill the line just as 30
        // do.
        QTest::newRow("29 bytes, last group short") << 29 << QList<int>{40, 0};
        QTest::newRow("27 bytes") << 27 << QList<int>{36};
        // 100 bytes make 34 groups, 136 characters: three lines of 40 and 16 left over.
        QTest::newRow("100 bytes") << 100 << QList<int>{40, 40, 40, 16};
    }
    void lineBreaks()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, lineLengths);
        const QByteArray plain = RandomBytes(length);
        const QByteArray text = Base64Encode(plain);
        QList<int> actual;
        // Splitting at LF leaves the CR at the end of each line, so it is taken off before the
        // length is counted.
        for (const QByteArray& line : text.split('\n'))
            actual << int(line.endsWith('\r') ? line.size() - 1 : line.size());
        QCOMPARE(actual, lineLengths);
        // Equal counts mean that no LF stands without its CR.
        QVERIFY(!text.contains('\n') || text.count("\r\n") == text.count('\n'));
        // 31 bytes leave one byte for the last group, which encodes to two characters and two
        // pads.
        if (length == 31)
            QVERIFY(text.endsWith("=="));
    }

    void randomAgainstQt_data()
    {
        QTest::addColumn<int>("length");
        // The lengths cover the three remainders modulo 3 and both sides of the line limits at 30,
        // 60 and 510 bytes.
        for (int n : {1, 2, 3, 29, 30, 31, 59, 60, 61, 509, 510, 511, 1021, 4096})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void randomAgainstQt()
    {
        QFETCH(int, length);
        for (int round = 0; round < 10; ++round) {
            const QByteArray plain = RandomBytes(length);
            const QByteArray text = Base64Encode(plain);
            // Qt writes one unbroken line, so the encoder's breaks are removed before comparing.
            QCOMPARE(Unwrapped(text), plain.toBase64());
            QCOMPARE(Base64Decode(text), plain);
            QCOMPARE(Base64Decode(plain.toBase64()), plain);
        }
    }

    // The decoder skips everything outside the alphabet, so however the text is wrapped, indented or
    // cut into pieces, the bytes stay the same.
    void decoderIgnoresLayout()
    {
        // 257 is 85 * 3 + 2, so the text ends in a padded group and the noise also falls around
        // the pad.
        const QByteArray plain = RandomBytes(257);
        const QByteArray flat = plain.toBase64();
        // Widths 1, 3 and 7 cut through groups of four. With 64 and 76, i stays even, so those
        // texts are separated by blank lines only.
        for (int width : {1, 3, 7, 64, 76}) {
            QByteArray wrapped;
            for (int i = 0; i < flat.size(); i += width)
                wrapped += "  \t" + flat.mid(i, width) + (i % 2 ? "\n" : "\r\n\r\n");
            QCOMPARE(Base64Decode(wrapped), plain);
        }
        QByteArray noisy;
        // The noise includes "-" and "_", the URL-safe digits; they must be skipped here and not
        // read as values 62 and 63.
        for (const char c : flat)
            noisy += QByteArray(1, c) + "\x01\xff#-_.";
        QCOMPARE(Base64Decode(noisy), plain);
    }

    void decoderEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("plain");
        // Padding closes its group but not the text: "Zg==" gives "f" and "Zm8=" gives "fo".
        QTest::newRow("two padded groups") << QByteArray("Zg==Zm8=") << QByteArray("ffo");
        QTest::newRow("padded group then more") << QByteArray("Zg==\r\nZm9v") << QByteArray("ffoo");
        QTest::newRow("no alphabet at all") << QByteArray(" \r\n\t!*") << QByteArray();
        // Two leftover characters carry 12 bits, enough for one byte, so missing padding is
        // accepted.
        QTest::newRow("short last group") << QByteArray("Zm9vYg") << QByteArray("foob");
        // One leftover character carries only 6 bits, less than a byte, and is dropped.
        QTest::newRow("one stray character") << QByteArray("Zm9vY") << QByteArray("foo");
        // A pad takes a place in its group. "=Zm9" is the first group and yields nothing, then
        // "Zm9v" gives "foo".
        QTest::newRow("pad first") << QByteArray("=Zm9Zm9v") << QByteArray("foo");
        QTest::newRow("pad only") << QByteArray("====") << QByteArray();
        // A pad in third place ends the output of the group, so the letter after it adds no byte.
        QTest::newRow("pad third, letter fourth") << QByteArray("Zg=A") << QByteArray("f");
    }
    void decoderEdgeCases()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, plain);
        QCOMPARE(Base64Decode(text), plain);
    }
};

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
