// The text guards of the serial line (UCommandText, and the link's ShownLine): command lines that would
// split at the board, board answers shown as plain text, keys masked in either direction and wiped.
// That a process holding keys leaves no core dump is tst_processguard's.

#include "main/UCommandText.h"
#include "main/UReaderLink.h"

#include <QtTest>

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data only fills
// a table, and the slot without that ending then runs once per row and fetches its columns by
// name, so the addColumn and QFETCH names and types must agree.
class TestCommandText : public QObject
{
    Q_OBJECT

private slots:
    void commandLineError_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("position"); // 0: accepted
        // Positions count from 1, and the first control character is the one reported: "QVE\rSKA"
        // has CR at index 3, so 4 is expected, and "QVE\r\n" also gives 4, for its CR and not its
        // LF.
        QTest::newRow("plain") << QStringLiteral("QVE") << 0;
        QTest::newRow("blanks and lower case") << QStringLiteral("  ska0001 00") << 0;
        QTest::newRow("8-bit text") << QStringLiteral("QVE\u00e9") << 0;
        QTest::newRow("CR") << QStringLiteral("QVE\rSKA") << 4;
        QTest::newRow("LF") << QStringLiteral("\nQVE") << 1;
        QTest::newRow("CR LF at the end") << QStringLiteral("QVE\r\n") << 4;
        // The length 4 is needed because a C string would end at the NUL, leaving just "QV", which
        // holds nothing to refuse.
        QTest::newRow("NUL") << QString::fromLatin1("QV\0E", 4) << 3;
        QTest::newRow("tab") << QStringLiteral("QVE\t1") << 4;
        QTest::newRow("DEL") << QStringLiteral("Q\x7F") << 2;
        // Being above 0x7F is not what gets a character refused: the é of the "8-bit text" row
        // passes, while 0x9B lies in the C1 control range.
        QTest::newRow("C1 CSI") << QStringLiteral("Q") + QChar(0x9B) << 2;
    }
    void commandLineError()
    {
        QFETCH(QString, line);
        QFETCH(int, position);
        const QString error = CommandLineError(line);
        QCOMPARE(error.isEmpty(), position == 0);
        // The closing parenthesis belongs to the pattern: without it, an expected position 4 would
        // also match a message that says 41.
        if (position)
            QVERIFY2(error.contains(QStringLiteral("at position %1)").arg(position)), qPrintable(error));
    }

    void escapeControls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("QVEZOR129") << QStringLiteral("QVEZOR129");
        // Just the control characters are replaced, ESC by \x1B and BEL by \x07. The printable
        // rest of each sequence stays, so the reader still sees what arrived.
        QTest::newRow("escape sequence") << QStringLiteral("\x1B[2J\x1B]0;x\x07")
                                         << QStringLiteral("\\x1B[2J\\x1B]0;x\\x07");
        QTest::newRow("NUL and DEL") << QString::fromLatin1("a\0b\x7F", 4) << QStringLiteral("a\\x00b\\x7F");
        // 0xFF is a printable letter in Latin-1 and is escaped all the same, so the display is
        // stricter than CommandLineError, which lets é through.
        QTest::newRow("8-bit bytes") << QString::fromLatin1("\x9B\xFF") << QStringLiteral("\\x9B\\xFF");
        // A code above 0xFF does not fit two hex digits and takes the braced form. U+202E would
        // otherwise reverse the direction of the text shown after it.
        QTest::newRow("beyond 8 bits") << QStringLiteral("\u202E") << QStringLiteral("\\u{202E}");
    }
    void escapeControls()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(EscapeControls(text), shown);
    }

    // A line received is shown as a line sent: the key masked wherever the key command stands.
    void shownLineMasksKeys_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        // The command and its first four digits stay readable. Each of the 32 key digits becomes
        // one star, so the shown line keeps its length.
        QTest::newRow("key select echo") << QStringLiteral("SKA000100112233445566778899AABBCCDDEEFF")
                                         << QStringLiteral("SKA0001") + QString(32, u'*');
        // The ESC stands where a key can start and gives a single star, not the four characters
        // \x1B: masking wins over escaping there.
        QTest::newRow("echo with an escape in the key") << QStringLiteral("SKA0001\x1B") << QStringLiteral("SKA0001*");
        QTest::newRow("answer without key") << QStringLiteral("SKA00") << QStringLiteral("SKA00");
        QTest::newRow("other line") << QStringLiteral("QVEZOR129\x07") << QStringLiteral("QVEZOR129\\x07");
        // Key lines spelled with blanks or in lower case: masked from the first digit a key can start at.
        const QString keys = QStringLiteral("1011121314151617") + QStringLiteral("18191A1B1C1D1E1F") +
                             QStringLiteral("2021222324252627") + QStringLiteral("28292A2B2C2D2E2F") +
                             QStringLiteral("3031323334353637") + QStringLiteral("38393A3B3C3D3E3F");
        // The trailer is 6 + 20 + 2 = 28 digits. With the 6 digits before the keys and the 96 of
        // the keys, apdu has 130 digits, or 65 bytes.
        const QString trailer = QStringLiteral("F51234") + QString(20, u'0') + QStringLiteral("01");
        // Puts a blank between bytes: "0C033D" becomes "0C 03 3D". An even count of n digits grows
        // to n + n/2 - 1 characters, so the 130 of apdu become 194.
        const auto blanked = [](const QString& hex) {
            QStringList pairs;
            for (int i = 0; i < hex.size(); i += 2)
                pairs << hex.mid(i, 2);
            return pairs.join(u' ');
        };
        const QString apdu = QStringLiteral("0C033D") + keys + trailer;
        // The four characters "0C 0" stay and the other 190 become stars, blanks included.
        QTest::newRow("change key entry, blanks between bytes")
            << QStringLiteral("SAM80 C1 ") + blanked(apdu)
            << QStringLiteral("SAM80 C1 0C 0") + QString(blanked(apdu).size() - 4, u'*');
        QTest::newRow("change key entry, blank after SAM, lower case")
            << QStringLiteral("sam 80c1") + apdu.toLower()
            << QStringLiteral("sam 80c10c0") + QString(apdu.size() - 3, u'*');
        QTest::newRow("change key entry, one blank in the header")
            << QStringLiteral("SAM80C1 ") + apdu << QStringLiteral("SAM80C1 0C0") + QString(apdu.size() - 3, u'*');
        // The mask starts before the keys proper: the 3 characters "33D" and the 143 of the spaced
        // keys give 146 stars.
        QTest::newRow("change key entry, key with blanks")
            << QStringLiteral("SAM80C10C033D") + blanked(keys)
            << QStringLiteral("SAM80C10C0") + QString(3 + blanked(keys).size(), u'*');
        // With blanks, the second byte is masked too, unlike in the unspaced line above: "01 " and
        // the 47 characters of the spaced key give 50 stars.
        QTest::newRow("key select, blanks between bytes")
            << QStringLiteral("SKA 00 01 ") + blanked(keys.left(32))
            << QStringLiteral("SKA 00 ") + QString(3 + blanked(keys.left(32)).size(), u'*');
        // This row and the next hold no key, so masking by command name alone would fail them.
        QTest::newRow("key select without key, blanks") << QStringLiteral("SKA 10 05") << QStringLiteral("SKA 10 05");
        QTest::newRow("get key entry, blanks") << QStringLiteral("SAM 80 64 05 00 00")
                                               << QStringLiteral("SAM 80 64 05 00 00");
    }
    void shownLineMasksKeys()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QCOMPARE(ShownLine(line), shown);
    }

    void shortenForDisplay()
    {
        // The limit is inclusive: three characters with a limit of 3 come back unchanged. The
        // number in the note counts what was cut, here 6 - 3.
        QCOMPARE(ShortenForDisplay(QStringLiteral("abc"), 3), QStringLiteral("abc"));
        QCOMPARE(ShortenForDisplay(QStringLiteral("abcdef"), 3), QStringLiteral("abc... (3 more characters)"));
    }

    void wipeEmpties()
    {
        QString key = QStringLiteral("00112233445566778899AABBCCDDEEFF");
        // QStringLiteral keeps its text in constant data. Detaching gives key a heap copy of its
        // own, memory that may be overwritten.
        key.detach();
        WipeString(key);
        QVERIFY(key.isEmpty());
        QByteArray bytes("secret");
        WipeBytes(bytes);
        QVERIFY(bytes.isEmpty());
    }
};

// Builds a main() with a QCoreApplication, so the test runs without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCommandText)
#include "tst_commandtext.moc"
