/*
 * Builds X.509 certificates and keys in memory, so tests can run TLS and signature checks without
 * stored key material. A TCa creates its own P-256 key and self-signed certificate, then uses both
 * to sign the server certificates it issues, which come back as PEM text for Qt. A TSigner is
 * independent of that: it holds one Ed25519 key and hands out raw signatures and the public key to
 * verify them. OpenSSL objects sit in unique_ptr owners with the matching free function, and the
 * steps guarded by Check throw std::runtime_error.
 */
#pragma once

// Certificates and signing keys made at test time with OpenSSL: a CA, server certificates it signs, and
// Ed25519 key pairs for installer signatures. Nothing here is ever written into the repository.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace TestPki {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCert = std::unique_ptr<X509, decltype(&X509_free)>;

inline void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

inline TKey NewEcKey()
{
    TKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Check(key != nullptr, "EC key");
    return key;
}

// The value uses OpenSSL's configuration syntax. Some values read the certificates: "hash" digests
// the public key already set in cert, and "keyid:always" copies the key identifier out of issuer.
// So Fill must run first, and the CA needs its subject key identifier before it issues anything.
inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    // X509_add_ext stores its own copy at the end of the list (-1), so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate with its key, both as PEM, ready for Qt.
struct TIdentity
{
    QByteArray certPem;
    QByteArray keyPem;
    QSslCertificate Certificate() const { return QSslCertificate(certPem, QSsl::Pem); }
    // The QSsl::Ec algorithm has to match the key type NewEcKey makes; QSslKey comes out null if
    // they differ.
    QSslKey Key() const { return QSslKey(keyPem, QSsl::Ec, QSsl::Pem); }
};

inline QByteArray ToPem(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns the memory behind data, so the bytes are copied into the QByteArray before bio
    // goes out of scope.
    return QByteArray(data, int(n));
}

inline QByteArray ToPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // With no cipher and no password callback the key is written unencrypted, so it loads without
    // a passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(n));
}

// A certificate authority that can sign server certificates.
class TCa
{
public:
    explicit TCa(const char* commonName) : FKey(NewEcKey()), FCert(X509_new(), &X509_free)
    {
        X509* c = FCert.get();
        Fill(c, commonName, FKey.get(), 1);
        // Issuer equals subject, which makes this certificate self-signed.
        X509_set_issuer_name(c, X509_get_subject_name(c));
        AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(c, c, NID_subject_key_identifier, "hash");
        // The signature covers the whole certificate body, so signing comes last; an extension
        // added afterwards would invalidate it.
        Check(X509_sign(c, FKey.get(), EVP_sha256()) > 0, "sign CA");
    }

    QByteArray CertPem() const { return ToPem(FCert.get()); }

    // A server certificate for the given subjectAltName ("IP:127.0.0.1", "DNS:host").
    TIdentity Issue(const char* commonName, const char* subjectAltName, long serial)
    {
        TKey key = NewEcKey();
        TCert cert(X509_new(), &X509_free);
        X509* c = cert.get();
        Fill(c, commonName, key.get(), serial);
        X509_set_issuer_name(c, X509_get_subject_name(FCert.get()));
        AddExtension(c, FCert.get(), NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(c, FCert.get(), NID_key_usage, "critical,digitalSignature");
        AddExtension(c, FCert.get(), NID_ext_key_usage, "serverAuth");
        AddExtension(c, FCert.get(), NID_subject_alt_name, subjectAltName);
        AddExtension(c, FCert.get(), NID_authority_key_identifier, "keyid:always");
        Check(X509_sign(c, FKey.get(), EVP_sha256()) > 0, "sign server");
        return {ToPem(c), ToPem(key.get())};
    }

private:
    static void Fill(X509* c, const char* commonName, EVP_PKEY* key, long serial)
    {
        // Versions count from zero, so 2 means X.509 v3, which extensions require.
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
        // Validity starts an hour ago, which tolerates small clock differences, and ends two days
        // from now.
        X509_gmtime_adj(X509_getm_notBefore(c), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c), 2 * 24 * 3600);
        X509_set_pubkey(c, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    }

    TKey FKey;
    TCert FCert;
};

// An Ed25519 signing key, as the release signing step uses.
class TSigner
{
public:
    TSigner() : FKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free)
    {
        Check(FKey != nullptr, "Ed25519 key");
    }

    QByteArray PublicKey() const
    {
        unsigned char raw[32];
        // n goes in as the buffer size and comes back as the length written; an Ed25519 public key
        // is exactly 32 bytes.
        size_t n = sizeof(raw);
        Check(EVP_PKEY_get_raw_public_key(FKey.get(), raw, &n) == 1 && n == 32, "raw public key");
        return QByteArray(reinterpret_cast<const char*>(raw), 32);
    }
    QString PublicKeyBase64() const { return QString::fromLatin1(PublicKey().toBase64()); }
    // The private key as the maker keeps it (PEM), for the signing tool.
    QByteArray PrivateKeyPem() const { return ToPem(FKey.get()); }

    QByteArray Sign(const QByteArray& data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t n = sizeof(sig);
        // Ed25519 hashes internally, so no digest is named and the data goes through the one-shot
        // EVP_DigestSign. The signature is 64 bytes.
        Check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, FKey.get()) == 1 &&
                  EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(data.constData()),
                                 size_t(data.size())) == 1,
              "sign");
        return QByteArray(reinterpret_cast<const char*>(sig), int(n));
    }

private:
    TKey FKey;
};

} // namespace TestPki
