/*
 * Turns the bytes of a version file and its signature into a manifest the caller can act on, and
 * builds such bytes in the other direction. ReadSignedManifest ties the steps together: the
 * signature is checked over the raw body, then the body is parsed, then its product and installer
 * are compared with the program's own names. The file names come from one sanitizing rule, which
 * also serves as the test for names read from a manifest. The functions share no mutable state,
 * and failure comes back as an empty optional or false.
 */
#include "version/UUpdateManifest.h"

#include "base/UText.h"
#include "version/CFunctions.h"

#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int KSignatureSize = 64;
constexpr int KPublicKeySize = 32;

// The key has to be exactly KPublicKeySize bytes, which VerifyInstallerSignature checks before
// calling. The smart pointers free the OpenSSL objects on every return path.
bool VerifyWithKey(const QByteArray& data, const QByteArray& signature, const QByteArray& key)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    static_cast<size_t>(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 has no streaming form, so all the data goes through one call. The result is compared
    // with 1 because OpenSSL can also report errors as negative values, which would count as true
    // in a plain test.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size())) == 1;
}

} // namespace

QString SanitizeFileName(const QString& name)
{
    // The cut comes first, so a suffix the caller appended is shortened along with an overlong
    // name. Replacement works per UTF-16 unit and keeps the length: "My App" becomes "My_App", and
    // a character stored as a surrogate pair becomes two underscores.
    QString clean = name.left(255);
    for (QChar& c : clean) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                           u == u'.' || u == u'_' || u == u'-';
        if (!plain)
            c = QLatin1Char('_');
    }
    // Path separators are already underscores here, so "../x" has become ".._x" and now turns into
    // "_._x".
    if (clean.startsWith(QLatin1Char('.')))
        clean[0] = QLatin1Char('_');
    return clean.isEmpty() ? QStringLiteral("_") : clean;
}

QString VersionFileName(const QString& programName)
{
    return SanitizeFileName(programName + QStringLiteral("_vn.txt"));
}

QString InstallerFileName(const QString& programName)
{
    return SanitizeFileName(programName + QStringLiteral("-install.msi"));
}

bool IsSafeFileName(const QString& name)
{
    // A name passes only if sanitizing would change nothing, so separators, a leading dot and
    // names over 255 units all fail.
    return !name.isEmpty() && SanitizeFileName(name) == name;
}

QString TrimVersionText(const QByteArray& body)
{
    return TrimControls(QString::fromLocal8Bit(body));
}

std::optional<qint64> VersionValue(const QString& text)
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    if (ScanFormatted(text, QStringLiteral("%d.%d"), {&major, &minor}) < 2)
        return std::nullopt;
    // 64 bits: a server's 2147483647 must not overflow the comparison.
    return qint64(major) * 100 + minor;
}

std::optional<TUpdateManifest> ParseUpdateManifest(const QByteArray& body)
{
    TUpdateManifest m;
    // The version line is read like a plain version file (the system's 8-bit encoding); the fields after
    // it are ours and UTF-8, so a product name outside ASCII reads the same on every system.
    const QByteArray trimmed = TrimControls(body);
    // The split is made on bytes, before any decoding, because the two parts use different
    // encodings.
    qsizetype firstEnd = 0;
    while (firstEnd < trimmed.size() && trimmed.at(firstEnd) != '\r' && trimmed.at(firstEnd) != '\n')
        ++firstEnd;
    // The pair "\r\n" has to come first in the pattern, or it would count as two line ends. The
    // text split here starts with the line end after the version, so the first item is empty and
    // is skipped for want of "=".
    static const QRegularExpression lineEnds(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = QString::fromUtf8(trimmed.mid(firstEnd)).split(lineEnds);
    m.Version = TrimVersionText(trimmed.left(firstEnd)).trimmed();
    const std::optional<qint64> value = VersionValue(m.Version);
    if (!value)
        return std::nullopt;
    m.VersionValue = *value;
    QString sha;
    // The three arrays run in parallel: names[f], seen[f] and fields[f] belong together, so a new
    // field needs an entry in each and a higher loop bound.
    QString* const fields[] = {&m.Product, &m.Installer, &sha};
    const char* const names[] = {"product", "installer", "sha256"};
    bool seen[3] = {};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the first "=" separates, so a value may contain more of them. Names are matched
        // with regard to case: "Product=" is ignored like an unknown line.
        const qsizetype eq = lines.at(i).indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = lines.at(i).left(eq).trimmed();
        for (int f = 0; f < 3; ++f) {
            if (name != QLatin1String(names[f]))
                continue;
            if (seen[f])
                return std::nullopt; // which of two would count is not for us to guess
            seen[f] = true;
            *fields[f] = lines.at(i).mid(eq + 1).trimmed();
        }
    }
    // The digits are checked before decoding because QByteArray::fromHex skips invalid characters
    // instead of failing. With 64 digits assured, Sha256 holds exactly 32 bytes. A missing field
    // is still empty here and is refused by the same tests.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (m.Product.isEmpty() || !IsSafeFileName(m.Installer) || !hex.match(sha).hasMatch())
        return std::nullopt;
    m.Sha256 = QByteArray::fromHex(sha.toLatin1());
    return m;
}

QByteArray BuildUpdateManifest(const QString& version, const QString& product, const QString& installer,
                               const QByteArray& sha256)
{
    // Encoded as ParseUpdateManifest decodes it, so any version text reads back as it was written.
    return version.toLocal8Bit() + "\r\nproduct=" + product.toUtf8() + "\r\ninstaller=" + installer.toUtf8() +
           "\r\nsha256=" + sha256.toHex() + "\r\n";
}

// Malformed entries are dropped without a report, so the list may be shorter than the text
// suggests, or empty, in which case no signature can verify.
QList<QByteArray> ParsePublicKeys(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QList<QByteArray> keys;
    for (const QString& item : text.split(separators, Qt::SkipEmptyParts)) {
        // Strict decoding rejects an entry with a stray character; the default mode would skip the
        // character and decode the rest.
        const auto decoded = QByteArray::fromBase64Encoding(item.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == KPublicKeySize)
            keys.append(decoded.decoded);
    }
    return keys;
}

// One matching key is enough, so a list with two keys accepts data signed by either. An empty list
// gives false.
bool VerifyInstallerSignature(const QByteArray& data, const QByteArray& signature, const QList<QByteArray>& keys)
{
    if (signature.size() != KSignatureSize)
        return false;
    for (const QByteArray& key : keys) {
        // The size is tested again because keys need not come from ParsePublicKeys; a wrong one is
        // passed over and the next is tried.
        if (key.size() == KPublicKeySize && VerifyWithKey(data, signature, key))
            return true;
    }
    return false;
}

std::optional<TUpdateManifest> ReadSignedManifest(const QByteArray& body, const QByteArray& signature,
                                                  const QList<QByteArray>& keys, const QString& programName,
                                                  QString& why)
{
    // Nothing the server says is trusted before its signature is checked against a configured key.
    if (!VerifyInstallerSignature(body, signature, keys)) {
        // why is written only on failure; after success it keeps whatever the caller had in it.
        why = QStringLiteral("the version file's signature does not verify");
        return std::nullopt;
    }
    std::optional<TUpdateManifest> manifest = ParseUpdateManifest(body);
    if (!manifest) {
        why = QStringLiteral("the version file is no valid manifest");
        return std::nullopt;
    }
    // A manifest signed for another product, or naming another installer, is not this program's release.
    if (manifest->Product.compare(programName, Qt::CaseInsensitive) != 0 ||
        manifest->Installer != InstallerFileName(programName)) {
        // The product is compared without regard to case, but the installer has to equal the
        // sanitized name exactly.
        why = QStringLiteral("the manifest is for %1 (%2)").arg(manifest->Product, manifest->Installer);
        return std::nullopt;
    }
    return manifest;
}
