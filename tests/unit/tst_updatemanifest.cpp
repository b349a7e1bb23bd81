/*
 * Builds a good manifest, spoils it in one way for each row, and checks that ReadSignedManifest
 * either accepts it or gives the expected reason. Where the content is under test the text is
 * changed before signing, and where the signature is under test the change comes after. One
 * signing key is shared by the tests, and its public half is the key the reader is given. A second
 * test covers how the configured key text is split and used.
 */
#include "version/UUpdateManifest.h"

#include "tests/support/TestPki.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {
const QString KProgram = QStringLiteral("ZORConfig");
} // namespace

// What makes a fetched manifest this program's verified release: the signature under a configured key,
// the format, and the product and installer it names.
class TestUpdateManifest : public QObject
{
    Q_OBJECT

    TestPki::TSigner FSigner;

private slots:
    void readSignedManifest_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // part of why; empty when the manifest is accepted
        QTest::newRow("as signed") << "good" << QString();
        QTest::newRow("product in other case") << "product-case" << QString();
        QTest::newRow("bad signature") << "bad-signature"
                                       << "signature does not verify";
        QTest::newRow("signed by another key") << "other-key"
                                               << "signature does not verify";
        QTest::newRow("edited after signing") << "edited"
                                              << "signature does not verify";
        QTest::newRow("signature cut short") << "short-signature"
                                             << "signature does not verify";
        // From here on the signature is good, so the refusal has to come from what the manifest
        // says.
        QTest::newRow("another product") << "product"
                                         << "manifest is for";
        QTest::newRow("another installer") << "installer"
                                           << "manifest is for";
        QTest::newRow("field given twice") << "twice"
                                           << "no valid manifest";
        QTest::newRow("hash not 64 digits") << "short-hash"
                                            << "no valid manifest";
        QTest::newRow("no version line") << "no-version"
                                         << "no valid manifest";
    }
    void readSignedManifest()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // The raw 32-byte digest, not its hex text; the value read back is compared in the same
        // form.
        const QByteArray sha = QCryptographicHash::hash("installer", QCryptographicHash::Sha256);
        QByteArray manifest = BuildUpdateManifest(QStringLiteral("1.4"), KProgram, InstallerFileName(KProgram), sha);
        // These edits come before signing, so the signature covers them. The added sha256 line is
        // well formed with its 64 digits, which leaves the repetition as the only fault; the
        // inserted 0 makes the hash 65 digits long.
        if (kind == QLatin1String("product-case"))
            manifest.replace("product=ZORConfig", "product=zorconfig");
        else if (kind == QLatin1String("product"))
            manifest.replace("product=ZORConfig", "product=OtherTool");
        else if (kind == QLatin1String("installer"))
            manifest.replace("installer=ZORConfig-install.msi", "installer=Other-install.msi");
        else if (kind == QLatin1String("twice"))
            manifest += "sha256=" + QByteArray(64, '0') + "\r\n";
        else if (kind == QLatin1String("short-hash"))
            manifest.replace("sha256=", "sha256=0");
        else if (kind == QLatin1String("no-version"))
            manifest.replace("1.4\r\n", "version\r\n");
        QByteArray signature = FSigner.Sign(manifest);
        // These act after signing. Flipping the lowest bit of byte 10 keeps the signature's
        // length, while chop takes one byte off; the other key signs the very same bytes, so only
        // the key differs.
        if (kind == QLatin1String("bad-signature"))
            signature[10] = char(signature[10] ^ 0x01);
        else if (kind == QLatin1String("other-key"))
            signature = TestPki::TSigner().Sign(manifest);
        else if (kind == QLatin1String("edited"))
            manifest.replace("1.4", "9.9");
        else if (kind == QLatin1String("short-signature"))
            signature.chop(1);

        QString why;
        const std::optional<TUpdateManifest> read =
            ReadSignedManifest(manifest, signature, {FSigner.PublicKey()}, KProgram, why);
        if (reason.isEmpty()) {
            QVERIFY2(read, qPrintable(why));
            QCOMPARE(read->Version, QStringLiteral("1.4"));
            // 1.4 counts as 1 * 100 + 4.
            QCOMPARE(read->VersionValue, 104);
            QCOMPARE(read->Installer, InstallerFileName(KProgram));
            QCOMPARE(read->Sha256, sha);
        } else {
            QVERIFY(!read);
            QVERIFY2(why.contains(reason), qPrintable(why));
        }
    }

    // Keys are given as Base64 separated by blanks or commas; what is not a 32-byte key is left out.
    void publicKeys()
    {
        TestPki::TSigner other;
        // Between the two keys stand an empty part, a word that is no key, and AAAA, which is good
        // Base64 but decodes to only 3 bytes.
        const QList<QByteArray> keys = ParsePublicKeys(FSigner.PublicKeyBase64() + QStringLiteral(" ,not-a-key,") +
                                                       QStringLiteral("AAAA ") + other.PublicKeyBase64());
        QCOMPARE(keys, (QList<QByteArray>{FSigner.PublicKey(), other.PublicKey()}));
        // The second key is the one that matches, so the search must go past the first; with no
        // keys at all nothing verifies.
        QVERIFY(VerifyInstallerSignature("data", other.Sign("data"), keys));
        QVERIFY(!VerifyInstallerSignature("data", other.Sign("data"), {}));
    }
};

QTEST_GUILESS_MAIN(TestUpdateManifest)
#include "tst_updatemanifest.moc"
