/*
 * Checks that configuration lines encrypt to a banner line plus wrapped Base64 ciphertext, and
 * decrypt back to the same lines. Helpers derive a key from a passphrase, run EncryptLines or
 * DecryptLines on a copy and return the result, so the tests can compare plain string lists. Two
 * more helpers work out the expected key and container with Qt and OpenSSL instead, so a mistake
 * made alike in both directions would still show. In memory a container has two items, the body
 * holding its own line breaks; AsFileLines turns it into the lines found in a file.
 */
#include "base/UText.h"
#include "config/UCryptFile.h"
#include "config/USettingsFile.h"

#include <QCryptographicHash>
#include <QDate>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>

#include <memory>

namespace {

// The empty last item must survive the round trip too. With a CR LF after each item the text is 12
// + 14 + 16 + 2 = 44 bytes, which four zero bytes fill up to 48.
const QStringList KSampleLines{QStringLiteral("[FormMain]"), QStringLiteral("RE1_Enable=1"),
                               QStringLiteral("RE1_AID=F51230"), QString()};

TCryptKey Md5Key(const QByteArray& bytes)
{
    // MD5 yields 16 bytes, so TCryptKey must have room for that many: std::copy checks no bounds.
    const QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    TCryptKey k{};
    std::copy(d.begin(), d.end(), k.begin());
    return k;
}

QByteArray KeyBytes(const TCryptKey& k)
{
    return QByteArray(reinterpret_cast<const char*>(k.data()), int(k.size()));
}

// The container built independently: OpenSSL AES-128-CBC with a zero IV over the zero-filled text,
// Qt's Base64 cut into lines of 40 characters.
QStringList ReferenceContainer(const QStringList& lines, const TCryptKey& key)
{
    // An empty list would still give one CR LF here, whereas cipherLength expects no ciphertext
    // for it, so this helper suits non-empty lists.
    QByteArray plain = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1();
    // The outer modulo keeps a full last block from gaining another: 44 bytes get (16 - 12) % 16 =
    // 4 zeros, 48 bytes get 16 % 16 = 0.
    plain.append((16 - plain.size() % 16) % 16, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    QByteArray cipher(plain.size(), '\0');
    int n = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv);
    // The text is already whole blocks, so with padding off EVP_EncryptUpdate writes the entire
    // ciphertext and nothing is left for a final call.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    const QByteArray flat = cipher.toBase64();
    QByteArray body;
    // A piece of the full 40 characters gets a break even when it is the last. 64 characters
    // become 40, a break and 24 without one; 320 characters end with a break.
    for (int i = 0; i < flat.size(); i += 40)
        body += flat.mid(i, 40) + (flat.size() - i >= 40 ? "\r\n" : "");
    return {QStringLiteral("; ZORConfig ENCRYPTED configuration file (c) %1").arg(QDate::currentDate().year()),
            QString::fromLatin1(body)};
}

QStringList Encrypted(const QStringList& plain, const QString& passphrase = QLatin1String(KConfigPassphraseDefault))
{
    QStringList lines = plain;
    // The key is derived anew for each call because EncryptLines zeroes the one it is given.
    TCryptKey key = MakeCryptKey(passphrase);
    EncryptLines(lines, key);
    return lines;
}

QStringList Decrypted(const QStringList& container, const QString& passphrase = QLatin1String(KConfigPassphraseDefault))
{
    QStringList lines = container;
    TCryptKey key = MakeCryptKey(passphrase);
    DecryptLines(lines, key);
    return lines;
}

// The container as a file holds it: every item followed by CR LF, read back line by line.
QStringList AsFileLines(const QStringList& items)
{
    // A body that ends with its own CR LF gets a second one here, which reads back as an empty
    // last line.
    return SplitTextLines(items.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

int CipherLength(const QStringList& container)
{
    return int(
        QByteArray::fromBase64(container.mid(1).join(QString()).remove(QRegularExpression("\\s")).toLatin1()).size());
}

} // namespace

class TestCryptFile : public QObject
{
    Q_OBJECT
private slots:
    void passphraseSettingHasDefaultAndCanBeSet()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // Nothing has been written at this path yet, so the default must come back.
        QCOMPARE(ConfigPassphraseSetting(path), QLatin1String(KConfigPassphraseDefault));
        {
            // The inner scope destroys the QSettings object, which writes the file before it is
            // read again below.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("FormMain/ConfigPassphrase"), QStringLiteral("b3RoZXI="));
        }
        QCOMPARE(ConfigPassphraseSetting(path), QStringLiteral("b3RoZXI="));
    }

    void keyDerivation_data()
    {
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QByteArray>("digestInput");
        // The passphrase is Base64 text and the key is the MD5 of its decoded bytes; the second
        // column holds those bytes as they must enter the digest.
        QTest::newRow("default") << QString::fromLatin1(KConfigPassphraseDefault)
                                 << QByteArray::fromBase64(KConfigPassphraseDefault);
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("skipped characters") << " Wk9x\tTmRy\r\nUGVs\r\n"
                                            << QByteArray::fromBase64(KConfigPassphraseDefault);
        // Decoded bytes from 0x80 up enter the digest as a question mark, one for one, so 0xFF and
        // 0x80 lead to the same key.
        QTest::newRow("byte 0xFF") << "/w==" << QByteArray("?");
        QTest::newRow("byte 0x80") << "gA==" << QByteArray("?");
        QTest::newRow("mixed high bytes") << "QYBC" << QByteArray("A?B");
    }
    void keyDerivation()
    {
        QFETCH(QString, passphrase);
        QFETCH(QByteArray, digestInput);
        // Starting from false proves that the call itself reports success, for the empty
        // passphrase as well.
        bool ok = false;
        QCOMPARE(KeyBytes(MakeCryptKey(passphrase, &ok)).toHex(), KeyBytes(Md5Key(digestInput)).toHex());
        QVERIFY(ok);
    }

    void emptyPassphraseIsDigestOfNoBytes()
    {
        // The literal digest pins the result without relying on Md5Key.
        QCOMPARE(KeyBytes(MakeCryptKey(QString())).toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(Decrypted(Encrypted(KSampleLines, QString()), QString()), KSampleLines);
    }

    void containerIsByteForByteTheFormat()
    {
        const TCryptKey key = MakeCryptKey(QLatin1String(KConfigPassphraseDefault));
        const QStringList container = Encrypted(KSampleLines);
        QCOMPARE(container, ReferenceContainer(KSampleLines, key));
        // DecryptLines looks for this word in the first line, so a banner without it would make
        // the file unreadable.
        QVERIFY(container.first().contains(QLatin1String("ENCRYPT")));
        QCOMPARE(Encrypted(KSampleLines), container); // fixed IV: two saves give the same file
    }

    void roundTripGivesTheLinesBack()
    {
        // The zero bytes of the last block end the text; its final CR LF opens no further line.
        QCOMPARE(Decrypted(AsFileLines(Encrypted(KSampleLines))), KSampleLines);
        // An empty line in the middle must not be taken for the end of the text. The container
        // goes straight back without AsFileLines, so a body with embedded breaks must decode as
        // well.
        const QStringList inner{QStringLiteral("a"), QString(), QStringLiteral("b")};
        QCOMPARE(Decrypted(Encrypted(inner)), inner);
    }

    void cipherLength_data()
    {
        QTest::addColumn<int>("plainBytes");
        QTest::addColumn<int>("cipherBytes");
        // No lines give no ciphertext, yet the container still has its two items.
        QTest::newRow("0") << 0 << 0;
        // A text that fills its block gets no extra one, unlike with PKCS#7 padding; one byte past
        // 32 costs a whole block, giving 48.
        QTest::newRow("16") << 16 << 16;
        QTest::newRow("32") << 32 << 32;
        QTest::newRow("33") << 33 << 48;
    }
    void cipherLength()
    {
        QFETCH(int, plainBytes);
        QFETCH(int, cipherBytes);
        // The CR LF after the line counts towards the size: 33 bytes are 31 letters and the break.
        const QStringList plain =
            plainBytes == 0 ? QStringList() : QStringList{QString(plainBytes - 2, QLatin1Char('x'))};
        const QStringList container = Encrypted(plain);
        QCOMPARE(container.size(), 2);
        QCOMPARE(CipherLength(container), cipherBytes);
        QCOMPARE(Decrypted(AsFileLines(container)), plain);
    }

    void fullLastLineEndsWithEmptyLineAndReadsBack()
    {
        // 240 bytes of ciphertext are 320 Base64 characters: eight full lines.
        const QStringList plain{QString(238, QLatin1Char('k'))};
        const QStringList container = Encrypted(plain);
        QVERIFY(container.at(1).endsWith(QLatin1String("\r\n")));
        const QStringList fileLines = AsFileLines(container);
        // One banner, eight full Base64 lines, and the empty line left between the body's own
        // final break and the one AsFileLines adds.
        QCOMPARE(fileLines.size(), 10);
        QCOMPARE(fileLines.last(), QString());
        QCOMPARE(Decrypted(fileLines), plain);
    }

    void rewrappedIndentedBodyReadsBack()
    {
        const QStringList plain{QStringLiteral("[FormMain]"), QString(100, QLatin1Char('v'))};
        const QString flat = AsFileLines(Encrypted(plain)).mid(1).join(QString());
        QStringList rewrapped{QStringLiteral("; encrypted")};
        // Thirteen is no multiple of four, so pieces end inside Base64 groups. The body must be
        // joined before decoding, with indentation and empty lines skipped.
        for (int i = 0; i < flat.size(); i += 13)
            rewrapped << QStringLiteral("    ") + flat.mid(i, 13) << QString();
        QCOMPARE(Decrypted(rewrapped), plain);
    }

    void markerDecides_data()
    {
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<bool>("decrypts");
        // The word counts in either case and anywhere in the first line, but must be unbroken.
        QTest::newRow("lower case") << "; encrypted 1999" << true;
        QTest::newRow("mixed case, other words") << "whatever EnCrYpTiOn here" << true;
        QTest::newRow("no marker") << "[FormMain]" << false;
        QTest::newRow("split marker") << "ENC RYPT" << false;
    }
    void markerDecides()
    {
        QFETCH(QString, firstLine);
        QFETCH(bool, decrypts);
        QStringList lines = AsFileLines(Encrypted(KSampleLines));
        lines.first() = firstLine;
        const QStringList before = lines;
        TCryptKey key = MakeCryptKey(QLatin1String(KConfigPassphraseDefault));
        const TCryptKey original = key;
        DecryptLines(lines, key);
        QCOMPARE(lines, decrypts ? KSampleLines : before);
        QCOMPARE(key == TCryptKey{}, decrypts); // untouched when nothing was decrypted
        if (!decrypts)
            QVERIFY(key == original);
    }

    void markerLineAloneIsLeftAlone()
    {
        QStringList lines{CryptBannerLine()};
        TCryptKey key = MakeCryptKey(QString());
        // With no body there is nothing to decrypt, so both the line and the key stay as they
        // were.
        DecryptLines(lines, key);
        QCOMPARE(lines, QStringList{CryptBannerLine()});
        QVERIFY(key != TCryptKey{});
    }

    void keyIsZeroedAfterUse()
    {
        QStringList lines = KSampleLines;
        TCryptKey key = MakeCryptKey(QLatin1String(KConfigPassphraseDefault));
        // Without this check a key that was zero from the start would pass the tests below.
        QVERIFY(key != TCryptKey{});
        EncryptLines(lines, key);
        QVERIFY(key == TCryptKey{});
        // EncryptLines has wiped the key, so it must be derived again before decrypting.
        key = MakeCryptKey(QLatin1String(KConfigPassphraseDefault));
        DecryptLines(lines, key);
        QVERIFY(key == TCryptKey{});
        QCOMPARE(lines, KSampleLines);
    }

    void wrongPassphraseLoadsNoSection()
    {
        // A wrong key raises no error in this call; it merely yields other text, so the test looks
        // for the missing section header.
        const QStringList lines = Decrypted(Encrypted(KSampleLines), QStringLiteral("b3RoZXI="));
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QLatin1String("[FormMain]")));
    }

    void partialTrailingBlockIsDropped()
    {
        QStringList container = Encrypted(KSampleLines);
        container << QStringLiteral("QUJD"); // three more decoded bytes
        // The 48 ciphertext bytes encode to 64 characters without "=", so the added text simply
        // continues the stream to 51 bytes. The three past the last whole block are dropped;
        // below, three bytes alone leave no lines.
        QCOMPARE(Decrypted(container), KSampleLines);
        QCOMPARE(Decrypted({CryptBannerLine(), QStringLiteral("QUJD")}), QStringList());
    }

    void charactersOutsideTheCodePageBecomeQuestionMarks()
    {
        // The accented letter fits in Latin-1 and survives, while the euro sign does not and is
        // lost for good.
        const QStringList plain{QStringLiteral("caf\u00e9 \u20ac")};
        QCOMPARE(Decrypted(Encrypted(plain)), QStringList{QStringLiteral("caf\u00e9 ?")});
    }

    void splitTextLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("CR LF mix") << "a\r\nb\rc\nd" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("trailing break") << "a\r\n" << QStringList{"a"};
        // LF, CR LF and a lone CR are three breaks, and the last opens no further line, hence
        // three empty lines.
        QTest::newRow("empty lines") << "\n\r\n\r" << QStringList{"", "", ""};
        QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
    }
    void splitTextLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(SplitTextLines(text), lines);
    }
};

QTEST_GUILESS_MAIN(TestCryptFile)
#include "tst_cryptfile.moc"
