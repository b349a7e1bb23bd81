/*
 * Converts configuration lines to the encrypted container and back, working in place on the
 * caller's list. MakeCryptKey turns a pass phrase into a key, which one EncryptLines or one actual
 * decryption uses up by wiping it, so another run needs a fresh key. Both directions restart the
 * AES code's shared chaining state first, since a leftover state would garble the first block.
 */
#include "config/UCryptFile.h"

#include "config/UAES.h"
#include "config/UBase64.h"
#include "base/UText.h"

#include <QDate>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

const QString KCrLf = QStringLiteral("\r\n");

// OPENSSL_cleanse is used because a plain memset of memory that is not read again may be optimised
// away.
void WipeKey(TCryptKey& key)
{
    OPENSSL_cleanse(key.data(), key.size());
}

} // namespace

bool HasCryptMarker(const QString& line)
{
    // Only a-z are folded, so no locale rule can change what counts as the marker.
    QString upper = line;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return upper.contains(QLatin1String("ENCRYPT"));
}

// HasCryptMarker must find its marker in this text, or DecryptLines would take the container for
// plain lines.
QString CryptBannerLine()
{
    return QStringLiteral("; ZORConfig ENCRYPTED configuration file (c) %1")
        .arg(QDate::currentDate().year(), 4, 10, QLatin1Char('0'));
}

TCryptKey MakeCryptKey(const QString& passphrase, bool* ok)
{
    QByteArray bytes = Base64Decode(passphrase.toLatin1());
    for (char& b : bytes) {
        if (static_cast<unsigned char>(b) > 127)
            b = '?';
    }
    TCryptKey key{};
    unsigned int size = 0;
    const bool done =
        EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), key.data(), &size, EVP_md5(), nullptr) == 1 &&
        size == key.size();
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    if (!done)
        WipeKey(key);
    if (ok)
        *ok = done;
    return key;
}

void EncryptLines(QStringList& lines, TCryptKey& key)
{
    QString text;
    for (const QString& line : lines)
        text += line + KCrLf;
    QByteArray buffer = text.toLatin1(); // characters outside the code page become "?"
    const qsizetype n = buffer.size();
    // The outer remainder adds nothing to a text that already fills its blocks: 20 bytes get 12
    // zeros, 32 get none.
    buffer.append((KAesBlockSize - n % KAesBlockSize) % KAesBlockSize, '\0');

    AESResetChain();
    AESEncryptCBC(key.data(), reinterpret_cast<std::uint8_t*>(buffer.data()), static_cast<int>(n));
    WipeKey(key);

    const QString body = QString::fromLatin1(Base64Encode(buffer));
    lines.clear();
    lines << CryptBannerLine() << body;
}

void DecryptLines(QStringList& lines, TCryptKey& key)
{
    if (lines.size() < 2 || !HasCryptMarker(lines.first()))
        return;
    QString text;
    // Starts at 1 because the banner is not part of the Base64 text, which may span several lines.
    for (qsizetype i = 1; i < lines.size(); ++i)
        text += lines.at(i) + KCrLf;
    QByteArray data = Base64Decode(TrimControls(text.toLatin1()));

    // Only whole blocks are decrypted; a trailing partial block cannot come from our writer.
    const qsizetype whole = data.size() - data.size() % KAesBlockSize;
    data.truncate(whole);
    AESResetChain();
    AESDecryptCBC(key.data(), reinterpret_cast<std::uint8_t*>(data.data()), static_cast<int>(whole));
    WipeKey(key);

    // The first zero byte marks the start of the padding: 20 bytes of text come back as 32 and are
    // cut to 20.
    const qsizetype zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    lines = SplitTextLines(QString::fromLatin1(data));
}
