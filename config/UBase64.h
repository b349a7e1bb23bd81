#pragma once

#include <QByteArray>

// Base64 (RFC 4648 section 4) for the configuration-file container and the pass-phrase setting.

// Encodes all bytes; the text is broken into lines of 40 characters, each full line followed by CR LF
// (so a text whose length is a multiple of 40 ends with CR LF). Empty input gives empty text.
QByteArray Base64Encode(const QByteArray& bytes);

// Decodes the text, skipping every character that is neither in the alphabet nor "=". The bytes are
// returned exactly as decoded.
QByteArray Base64Decode(const QByteArray& text);
