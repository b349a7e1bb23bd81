// The update check's reading of the version file: trimming and the "major.minor" value on any body.
#include "version/UUpdateManifest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = TrimVersionText(body);
    if (!text.isEmpty() && (text.front().unicode() <= 32 || text.back().unicode() <= 32))
        std::abort();
    if (TrimVersionText(text.toLocal8Bit()) != text)
        std::abort();

    // Both numbers are 32-bit: the value must be computed without overflow and stay within their range.
    const std::optional<qint64> value = VersionValue(text);
    constexpr qint64 bound = (qint64(INT32_MAX) + 1) * 101;
    if (value && (*value > bound || *value < -bound))
        std::abort();
    return 0;
}
