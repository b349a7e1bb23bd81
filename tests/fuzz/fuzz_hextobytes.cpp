// HexToBytes on any text, with a limit and an exact-size buffer taken from the first bytes: it must
// never write past the buffer. Bytes turned into hexadecimal text must come back unchanged.
#include "main/UGlobals.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int bufSize = data[0] % 140;
    const int limit = data[1] == 0xFF ? 2147483647 : data[1];
    const bool blanks = (data[2] & 1) != 0;
    data += 3;
    size -= 3;

    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(bufSize)); // exact size: ASan sees any overrun
    int count = -1;
    HexToBytes(text, buf.data(), bufSize, count, limit);
    if (count < 0 || count > bufSize)
        std::abort();

    int pos = 1;
    while (pos <= text.size()) {
        const int before = pos;
        NextToken(text, QLatin1Char(' '), pos);
        if (pos <= before)
            std::abort();
    }

    const int n = static_cast<int>(size);
    const QString hex = BytesToHex(data, n, blanks);
    std::vector<std::uint8_t> back(size);
    HexToBytes(hex, back.data(), n, count, 2147483647);
    if (count != n || (n > 0 && !std::equal(back.begin(), back.end(), data)))
        std::abort();
    return 0;
}
