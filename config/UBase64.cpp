#include "config/UBase64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char KAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int KLineLength = 40;
constexpr int KPad = 64;      // value of "=" in the decode table
constexpr int KSkipped = 255; // any character outside the alphabet and "="

constexpr std::array<std::uint8_t, 256> MakeDecodeTable()
{
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = KSkipped;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(KAlphabet[i])] = static_cast<std::uint8_t>(i);
    t['='] = KPad;
    return t;
}

constexpr auto KDecodeTable = MakeDecodeTable();

} // namespace

QByteArray Base64Encode(const QByteArray& bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QByteArray out;
    const qsizetype chars = (n + 2) / 3 * 4;
    out.reserve(chars + chars / KLineLength * 2);
    int lineCount = 0;
    for (qsizetype i = 0; i < n; i += 3) {
        const qsizetype rest = n - i;
        const unsigned b0 = in[i];
        const unsigned b1 = rest > 1 ? in[i + 1] : 0;
        const unsigned b2 = rest > 2 ? in[i + 2] : 0;
        out += KAlphabet[b0 >> 2];
        out += KAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += rest > 1 ? KAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
        out += rest > 2 ? KAlphabet[b2 & 0x3F] : '=';
        lineCount += 4;
        if (lineCount == KLineLength) {
            out += "\r\n";
            lineCount = 0;
        }
    }
    return out;
}

QByteArray Base64Decode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint8_t group[4];
    int have = 0;
    // A group yields the bytes its characters fully determine, stopping at the first "=". The encoder
    // never writes "=" in the first two places; such a group yields nothing.
    auto flush = [&out, &group](int count) {
        if (count < 2 || group[0] == KPad || group[1] == KPad)
            return;
        out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
        if (count < 3 || group[2] == KPad)
            return;
        out += static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
        if (count < 4 || group[3] == KPad)
            return;
        out += static_cast<char>(((group[2] & 0x03) << 6) | group[3]);
    };
    for (const char c : text) {
        const std::uint8_t v = KDecodeTable[static_cast<unsigned char>(c)];
        if (v == KSkipped)
            continue;
        group[have++] = v;
        if (have == 4) {
            flush(4);
            have = 0;
        }
    }
    // A short last group (the encoder never writes one) is read as if unpadded.
    flush(have);
    return out;
}
