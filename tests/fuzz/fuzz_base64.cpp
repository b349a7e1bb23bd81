// Base64Decode on any text; the encoder must agree with Qt's and with its own decoder.
#include "config/UBase64.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QByteArray decoded = Base64Decode(input);
    // Only alphabet characters carry bits: the rest may be dropped without changing the result.
    QByteArray kept;
    for (const char c : input) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            kept += c;
    }
    if (Base64Decode(kept) != decoded || decoded.size() > kept.size() * 3 / 4 + 2)
        std::abort();

    QByteArray encoded = Base64Encode(input);
    if (Base64Decode(encoded) != input)
        std::abort();
    if (encoded.replace("\r\n", "") != input.toBase64())
        std::abort();
    return 0;
}
