// zor-sign-update: the maker's side of the software update check. Writes the signed manifest of a
// release (the version file the programs fetch, and its signature) beside the installer, and the
// installer's own signature for releases that still check that one.
//
//   zor-sign-update --key release-private.pem --version 1.4 --installer ZORConfig-install.msi [--out DIR]
//   zor-sign-update --key release-private.pem --public-key
//
// The key is an Ed25519 private key in PEM (openssl genpkey -algorithm ed25519 -out release-private.pem).

#include "config/USafeFile.h"
#include "version/UUpdateManifest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// One stream serves the whole run, made on first use; Qt::endl flushes it after each message.
QTextStream& Err()
{
    static QTextStream err(stderr);
    return err;
}

// Returns 1 so that main can report a failure and set the exit code in one return statement.
int Fail(const QString& message)
{
    Err() << "zor-sign-update: " << message << Qt::endl;
    return 1;
}

TKey LoadKey(const QString& path, QString& error)
{
    // A unique_ptr with a function pointer as its deleter has no default constructor, so even the
    // empty result must name one.
    TKey none(nullptr, &EVP_PKEY_free);
    QByteArray pem;
    if (!ReadRegularFile(path, 64 * 1024, pem, error))
        return none;
    // The memory BIO reads pem in place, without a copy, so pem must outlive it; being declared
    // first, it is destroyed last.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    TKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // PEM can hold other key types, such as RSA, which would load without error; the rest of the
    // tool counts on 32-byte public keys and 64-byte signatures.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        error = QStringLiteral("%1 holds no Ed25519 private key in PEM").arg(path);
        return none;
    }
    return key;
}

QByteArray PublicKey(EVP_PKEY* key)
{
    unsigned char raw[32];
    size_t n = sizeof raw;
    // n goes in as the room in raw and comes back as the length written.
    if (EVP_PKEY_get_raw_public_key(key, raw, &n) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(raw), qsizetype(n));
}

QByteArray Sign(EVP_PKEY* key, const QByteArray& data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t n = sizeof sig;
    // Ed25519 hashes inside the signature scheme, so the digest argument has to stay null and the
    // data goes in whole with one EVP_DigestSign call, not in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(data.constData()),
                       size_t(data.size())) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(sig), qsizetype(n));
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QString error;
    if (ReplaceFileNoFollow(path, bytes, error)) {
        QTextStream(stdout) << "wrote " << QDir::toNativeSeparators(path) << Qt::endl;
        return true;
    }
    // Fail is called for its message alone; main turns the false into exit code 1.
    Fail(error);
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zor-sign-update"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Signs a release for the software update check."));
    parser.addHelpOption();
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("Ed25519 private key (PEM)."),
                                       QStringLiteral("file"));
    // Takes a value, so the parser's own version option, which uses the same name, cannot be added
    // beside it.
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Release version, major.minor."),
                                           QStringLiteral("x.y"));
    const QCommandLineOption installerOption(QStringLiteral("installer"), QStringLiteral("The release's installer."),
                                             QStringLiteral("file"));
    const QCommandLineOption productOption(QStringLiteral("product"),
                                           QStringLiteral("Program name (default ZORConfig)."), QStringLiteral("name"),
                                           QStringLiteral("ZORConfig"));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("Folder for the files to publish (default: the installer's)."),
                                       QStringLiteral("folder"));
    const QCommandLineOption publicOption(QStringLiteral("public-key"),
                                          QStringLiteral("Print the public key as UpdatePublicKey takes it, and end."));
    parser.addOptions({keyOption, versionOption, installerOption, productOption, outOption, publicOption});
    // Ends the program itself on --help or an unknown option.
    parser.process(app);

    if (!parser.isSet(keyOption))
        return Fail(QStringLiteral("--key is needed (see --help)"));
    QString error;
    const TKey key = LoadKey(parser.value(keyOption), error);
    if (!key)
        return Fail(error);
    const QByteArray publicKey = PublicKey(key.get());
    // Stands before the release checks, so --public-key works with just --key.
    if (parser.isSet(publicOption)) {
        QTextStream(stdout) << publicKey.toBase64() << Qt::endl;
        return 0;
    }

    const QString product = parser.value(productOption);
    const QString version = parser.value(versionOption).trimmed();
    const QString installerPath = parser.value(installerOption);
    // trimmed has dropped white space at the ends; a line break inside the text is refused here
    // whatever VersionValue makes of it.
    if (!VersionValue(version) || version.contains(QLatin1Char('\n')) || version.contains(QLatin1Char('\r')))
        return Fail(QStringLiteral("--version needs major.minor, e.g. 1.4"));
    if (installerPath.isEmpty())
        return Fail(QStringLiteral("--installer is needed (see --help)"));
    const QString installerName = QFileInfo(installerPath).fileName();
    // The name goes into the manifest, so it must be exactly what InstallerFileName gives; upper
    // and lower case count.
    if (installerName != InstallerFileName(product))
        return Fail(QStringLiteral("the installer of %1 must be named %2").arg(product, InstallerFileName(product)));
    QByteArray installer;
    // Read once and kept in memory: the hash in the manifest and the installer signature then
    // cover the same bytes, even if the file changes meanwhile.
    if (!ReadRegularFile(installerPath, KMaxInstallerBytes, installer, error))
        return Fail(error);

    const QByteArray manifest = BuildUpdateManifest(version, product, installerName,
                                                    QCryptographicHash::hash(installer, QCryptographicHash::Sha256));
    const QByteArray manifestSignature = Sign(key.get(), manifest);
    const QByteArray installerSignature = Sign(key.get(), installer);
    // Checked as the programs check it before anything is written.
    const QList<QByteArray> keys{publicKey};
    // The key list holds the public half of the signing key, and one function checks both
    // signatures. The manifest must also parse back. A failure here leaves the output folder as it
    // was.
    if (!VerifyInstallerSignature(manifest, manifestSignature, keys) ||
        !VerifyInstallerSignature(installer, installerSignature, keys) || !ParseUpdateManifest(manifest))
        return Fail(QStringLiteral("signing failed"));

    const QDir out(parser.isSet(outOption) ? parser.value(outOption) : QFileInfo(installerPath).absolutePath());
    const QString versionFile = out.filePath(VersionFileName(product));
    // Stops at the first failed write, leaving the files before it in place. A signature is named
    // by the full file name plus ".sig", as in ZORConfig-install.msi.sig.
    if (!Write(versionFile, manifest) || !Write(versionFile + QStringLiteral(".sig"), manifestSignature) ||
        !Write(out.filePath(installerName + QStringLiteral(".sig")), installerSignature))
        return 1;
    // The same text that --public-key prints: 32 bytes make 44 Base64 characters.
    QTextStream(stdout) << "public key (UpdatePublicKey): " << publicKey.toBase64() << Qt::endl;
    return 0;
}
