#pragma once

#include "base/USettingsKeys.h"
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The encrypted container of configuration files: a banner line that carries the marker, then the
// Base64 text of the plain INI lines encrypted with AES-128-CBC (zero IV, zero-byte padding).

using TCryptKey = std::array<std::uint8_t, 16>;


// True when the line, with a-z upper-cased, contains the marker "ENCRYPT".
bool HasCryptMarker(const QString& line);

// The first line of every container written now (carries the marker and the current year).
QString CryptBannerLine();

// The MD5 digest of the Base64-decoded pass phrase, bytes above 127 taken as "?". When OpenSSL offers
// no MD5 (a FIPS-only set-up), *ok is set to false and the key is all zero bytes: do not use it.
TCryptKey MakeCryptKey(const QString& passphrase, bool* ok = nullptr);

// Replaces the lines by the banner line and the Base64 text (one item, with its own line breaks).
// The key is overwritten with zero bytes.
void EncryptLines(QStringList& lines, TCryptKey& key);

// When the lines are a container (at least two lines, the first with the marker), replaces them by the
// decrypted plain lines and overwrites the key with zero bytes; otherwise leaves both unchanged.
// A decoded length that is not a multiple of 16 is decrypted up to its last whole block.
void DecryptLines(QStringList& lines, TCryptKey& key);
