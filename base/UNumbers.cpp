/*
 * Turns text into 32-bit integers in one pass over the characters, with HexDigit judging the
 * hexadecimal ones. Both parsers write value only on success, so a failed call leaves the caller's
 * variable as it was. StrToIntDef relies on TryStrToInt's verdict to choose between the number and
 * the default.
 */
#include "base/UNumbers.h"

#include "base/UText.h"

#include <cstdint>

bool TryHexToInt(const QString& text, int& value)
{
    if (text.isEmpty() || text.size() > 8)
        return false;
    std::uint32_t v = 0;
    for (QChar c : text) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        v = (v << 4) | std::uint32_t(d);
    }
    value = int(v);
    return true;
}

bool TryStrToInt(const QString& text, int& value)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
               (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digit after it, such as "-" or "0x", is refused.
    if (i >= n)
        return false;
    std::uint64_t v = 0;
    for (; i < n; ++i) {
        const int d = hex ? HexDigit(text.at(i)) : (text.at(i).isDigit() && text.at(i).unicode() < 128
                                                        ? text.at(i).unicode() - '0'
                                                        : -1);
        if (d < 0)
            return false;
        v = v * (hex ? 16 : 10) + std::uint64_t(d);
        // Tested after each digit, so the 64-bit v cannot overflow on long text. 2147483648 passes
        // here because "-2147483648" is valid; without the minus it is refused after the loop.
        if (hex ? v > 0xFFFFFFFFull : v > 0x80000000ull)
            return false;
    }
    if (!hex && !negative && v > 0x7FFFFFFFull)
        return false;
    // "$FFFFFFFF" becomes -1, and "-$FFFFFFFF" becomes 1.
    std::int64_t s = hex ? std::int64_t(std::int32_t(std::uint32_t(v))) : std::int64_t(v);
    value = int(negative ? -s : s);
    return true;
}

int StrToIntDef(const QString& text, int def)
{
    int v = 0;
    return TryStrToInt(text, v) ? v : def;
}
