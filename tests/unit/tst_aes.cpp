/*
 * Tests the AES-128 block functions and their CBC wrappers against published vectors and against
 * OpenSSL. The CBC functions keep their running block in the global CBCChain, so a result depends
 * on the calls made before it. QtTest runs init before each test function and each data row, which
 * starts them from a zero chain; a test that makes several CBC calls resets the chain itself, or
 * leaves it stale on purpose. Buffers are encrypted in place, so the tests keep the plaintext in a
 * separate QByteArray.
 */
#include "config/UAES.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace {

// The non-const data() detaches a shared QByteArray. After "buf = plain" both share storage, and
// this call gives buf its own copy before the cipher writes into it.
std::uint8_t* Bytes(QByteArray& a)
{
    return reinterpret_cast<std::uint8_t*>(a.data());
}

const std::uint8_t* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// Returns a copy of the chain as it stands now, so later CBC calls do not change the result.
QByteArray Chain()
{
    return QByteArray(reinterpret_cast<const char*>(CBCChain), KAesBlockSize);
}

// The global generator is seeded from the system, so each run tests different bytes.
QByteArray RandomBytes(int n)
{
    QByteArray a(n, '\0');
    QRandomGenerator::global()->generate(a.begin(), a.end());
    return a;
}

// Second opinion: OpenSSL's AES-128-CBC, zero IV, no padding, over whole blocks.
QByteArray OpenSslCbc(const QByteArray& key, const QByteArray& data, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    // EVP_CipherUpdate may write up to one block more than its input, hence the 16 spare bytes;
    // truncate then cuts to the length really produced.
    QByteArray out(data.size() + 16, '\0');
    int n = 0, m = 0;
    // With padding on, encryption would append a block and the sizes would no longer match. With
    // it off, the final call fails for a length that is not a multiple of 16, and the caller gets
    // an empty array.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, Bytes(key), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), Bytes(out), &n, Bytes(data), int(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), Bytes(out) + n, &m) != 1)
        return QByteArray();
    out.truncate(n + m);
    return out;
}

} // namespace

class TestAES : public QObject
{
    Q_OBJECT
private slots:
    void init() { AESResetChain(); }

    void knownAnswer_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        QTest::newRow("FIPS-197 C.1") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
                                      << QByteArray::fromHex("00112233445566778899aabbccddeeff")
                                      << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
        QTest::newRow("FIPS-197 B") << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
                                    << QByteArray::fromHex("3243f6a8885a308d313198a2e0370734")
                                    << QByteArray::fromHex("3925841d02dc09fbdc118597196a0b32");
    }
    void knownAnswer()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        QByteArray out(16, '\0');
        AESEncryptBlock(Bytes(out), Bytes(plain), Bytes(key));
        QCOMPARE(out.toHex(), cipher.toHex());
        AESDecryptBlock(Bytes(out), Bytes(cipher), Bytes(key));
        QCOMPARE(out.toHex(), plain.toHex());

        // In place: output and input are the same buffer.
        QByteArray buf = plain;
        // A cipher that wrote output before it had read the whole input block would fail here
        // though it passes with separate buffers.
        AESEncryptBlock(Bytes(buf), Bytes(buf), Bytes(key));
        QCOMPARE(buf.toHex(), cipher.toHex());
        AESDecryptBlock(Bytes(buf), Bytes(buf), Bytes(key));
        QCOMPARE(buf.toHex(), plain.toHex());
    }

    void cbcAgainstOpenSsl_data()
    {
        QTest::addColumn<int>("length");
        // Whole blocks only, from 1 to 256 of them, because OpenSslCbc does not pad.
        for (int n : {16, 32, 48, 160, 1008, 4096})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void cbcAgainstOpenSsl()
    {
        QFETCH(int, length);
        for (int round = 0; round < 20; ++round) {
            const QByteArray key = RandomBytes(16);
            const QByteArray plain = RandomBytes(length);
            const QByteArray expected = OpenSslCbc(key, plain, true);
            // Catches a failed OpenSSL call, which returns an empty array, before its result is
            // used as the reference.
            QCOMPARE(expected.size(), length);

            QByteArray buf = plain;
            AESResetChain();
            AESEncryptCBC(Bytes(key), Bytes(buf), length);
            QCOMPARE(buf.toHex(), expected.toHex());
            // CBC carries the last ciphertext block forward, so a following call would continue
            // the same stream.
            QCOMPARE(Chain(), buf.right(16));

            // The chain now holds that last block, while decryption must start from the zero IV
            // used to encrypt.
            AESResetChain();
            AESDecryptCBC(Bytes(key), Bytes(buf), length);
            QCOMPARE(buf.toHex(), plain.toHex());
            // buf is plaintext again by now, so the last ciphertext block is taken from expected.
            QCOMPARE(Chain(), expected.right(16));
            QCOMPARE(OpenSslCbc(key, expected, false), plain);
        }
    }

    void lengthIsRoundedUpToWholeBlocks()
    {
        const QByteArray key = RandomBytes(16);
        // 17 bytes of data round up to 32, and the cipher works on the full 32 bytes, so the
        // buffer must have room for them. The 15 zero bytes give OpenSSL the same two blocks.
        QByteArray buf = RandomBytes(17) + QByteArray(15, '\0');
        const QByteArray expected = OpenSslCbc(key, buf, true);
        AESEncryptCBC(Bytes(key), Bytes(buf), 17);
        QCOMPARE(buf.toHex(), expected.toHex());
    }

    void zeroLengthLeavesChain()
    {
        const QByteArray key = RandomBytes(16);
        // A non-zero pattern, so that a call which cleared the chain would be noticed as well as
        // one that advanced it.
        std::memset(CBCChain, 0x5A, sizeof CBCChain);
        QByteArray buf = RandomBytes(16);
        const QByteArray before = buf;
        AESEncryptCBC(Bytes(key), Bytes(buf), 0);
        AESDecryptCBC(Bytes(key), Bytes(buf), 0);
        QCOMPARE(buf, before);
        QCOMPARE(Chain(), QByteArray(16, 0x5A));
    }

    void staleChainSpoilsOnlyTheFirstBlock()
    {
        const QByteArray key = RandomBytes(16);
        const QByteArray plain = RandomBytes(64);
        QByteArray buf = plain;
        AESEncryptCBC(Bytes(key), Bytes(buf), 64);
        AESDecryptCBC(Bytes(key), Bytes(buf), 64); // chain still holds the last ciphertext block
        // Decryption XORs the first block with the chain, here the fourth ciphertext block instead
        // of zeros. Later blocks XOR with the ciphertext before them in the buffer, so they come
        // out right.
        QVERIFY(buf.left(16) != plain.left(16));
        QCOMPARE(buf.mid(16), plain.mid(16));
    }

    void singleBlockWithZeroChainIsTheBlockCipher()
    {
        const QByteArray key = RandomBytes(16);
        const QByteArray plain = RandomBytes(16);
        QByteArray viaCbc = plain, viaBlock(16, '\0');
        // The chain is zero after init, and XOR with zeros changes nothing, so CBC reduces to one
        // plain block encryption.
        AESEncryptCBC(Bytes(key), Bytes(viaCbc), 16);
        AESEncryptBlock(Bytes(viaBlock), Bytes(plain), Bytes(key));
        QCOMPARE(viaCbc, viaBlock);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestAES)
#include "tst_aes.moc"
