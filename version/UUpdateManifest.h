#pragma once

// The release's manifest: the names of the files on the update server, the version file's format and
// the check of its signature. Pure functions: no network, no files.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The largest release files: what a server sends beyond these is refused as it comes, and the signing
// tool signs nothing larger.
inline constexpr qint64 KMaxVersionFileBytes = 4096;
inline constexpr qint64 KMaxSignatureFileBytes = 1024;
inline constexpr qint64 KMaxInstallerBytes = qint64(256) << 20;

// name with every character outside [A-Za-z0-9._-] replaced by "_", a leading "." too, at most 255 long.
QString SanitizeFileName(const QString& name);
// The files on the update server and their local copies are named by one rule: the program name followed
// by a suffix, sanitized as a whole.
// The version file's name: programName + "_vn.txt".
QString VersionFileName(const QString& programName);
// The installer's file name: programName + "-install.msi".
QString InstallerFileName(const QString& programName);
// True for a plain file name that SanitizeFileName leaves as it is.
bool IsSafeFileName(const QString& name);

// The version file's body as 8-bit text, without leading and trailing characters of codes 0 to 32.
QString TrimVersionText(const QByteArray& body);
// major * 100 + minor from a text that begins with "major.minor"; nothing when it does not.
std::optional<qint64> VersionValue(const QString& text);

// The version file is the release's manifest, signed by the maker (the signature, 64 raw bytes of
// Ed25519, in the file of the same name plus ".sig"). Its first line is the version, as older releases
// read it; then "product=", "installer=" and "sha256=" lines (other lines are ignored):
//   1.4
//   product=ZORConfig
//   installer=ZORConfig-install.msi
//   sha256=<64 hexadecimal digits of the installer's SHA-256>
struct TUpdateManifest
{
    QString Version; // as the first line gives it, e.g. "1.4"
    qint64 VersionValue = 0;
    QString Product;
    QString Installer;
    QByteArray Sha256; // 32 bytes
};
// The manifest in body; nothing when a field is missing, given twice or malformed.
std::optional<TUpdateManifest> ParseUpdateManifest(const QByteArray& body);
// The text of a manifest, as the maker's signing tool writes it.
QByteArray BuildUpdateManifest(const QString& version, const QString& product, const QString& installer,
                               const QByteArray& sha256);

// Base64 raw Ed25519 public keys separated by blanks or commas; entries that are not 32 bytes are skipped.
QList<QByteArray> ParsePublicKeys(const QString& text);
// True when signature (64 bytes) is a valid Ed25519 signature of data under any of the keys.
bool VerifyInstallerSignature(const QByteArray& data, const QByteArray& signature, const QList<QByteArray>& keys);

// The manifest of programName's release in body, when signature verifies it under one of keys, it parses
// and it names this program and its installer. Otherwise nothing, and why says what failed (for a
// developer's log, never shown as is).
std::optional<TUpdateManifest> ReadSignedManifest(const QByteArray& body, const QByteArray& signature,
                                                  const QList<QByteArray>& keys, const QString& programName,
                                                  QString& why);
