// ScanFormatted on any format and input, with addresses of every kind: it must stay inside its buffers and
// never report more fields than it had addresses for.
#include "version/CFunctions.h"

#include <array>
#include <cstdint>
#include <cstdlib>

// Input: [address count] [address kinds] format 0x00 input, texts in UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t count = data[0] % 9;
    const std::uint8_t kinds = data[1];
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const qsizetype split = rest.indexOf('\0');
    const QString format = QString::fromUtf8(split < 0 ? rest : rest.left(split));
    const QString input = split < 0 ? QString() : QString::fromUtf8(rest.mid(split + 1));

    std::array<std::int16_t, 8> i16{};
    std::array<std::uint16_t, 8> u16{};
    std::array<std::int32_t, 8> i32{};
    std::array<std::uint32_t, 8> u32{};
    std::array<std::int64_t, 8> i64{};
    std::array<double, 8> dbl{};
    std::array<long double, 8> ld{};
    std::array<QString, 8> str;
    std::array<std::array<char, 3>, 8> bytes{}; // odd size: a copy must stop inside it
    std::vector<TScanTarget> args;
    for (std::size_t k = 0; k < count; ++k) {
        switch ((kinds + k * 3) % 9) {
        case 0:
            args.emplace_back(&i16[k]);
            break;
        case 1:
            args.emplace_back(&u16[k]);
            break;
        case 2:
            args.emplace_back(&i32[k]);
            break;
        case 3:
            args.emplace_back(&u32[k]);
            break;
        case 4:
            args.emplace_back(&i64[k]);
            break;
        case 5:
            args.emplace_back(&dbl[k]);
            break;
        case 6:
            args.emplace_back(&ld[k]);
            break;
        case 7:
            args.emplace_back(&str[k]);
            break;
        default:
            args.emplace_back(TScanBytes{bytes[k].data(), bytes[k].size()});
            break;
        }
    }

    try {
        const int stored = ScanFormatted(input, format, args);
        if (stored < 0 || static_cast<std::size_t>(stored) > args.size())
            std::abort();
    } catch (const EScanError&) {
        // too few or unsuitable addresses: reported, nothing more
    }
    return 0;
}
