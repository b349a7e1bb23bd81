/*
 * Reads typed fields out of a string under a scanf-like format. ScanFormatted takes one directive
 * at a time from NextDirective, cuts the matching field from the input, converts it with a Convert
 * function and hands the result to a Store function that checks the type of the target. The
 * positions in format and input only move forward, and the count of stored fields picks the next
 * target. Convert functions report failure with an empty optional, which ends the scan; Store
 * functions throw EScanError instead. GetTempFolder stands apart from all this.
 */
#include "version/CFunctions.h"

#include "platform/UPlatformFolders.h"

#include <bitset>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

namespace {

using TCharSet = std::bitset<256>;

constexpr bool IsScanSpace(char16_t c)
{
    return c == 8 || c == 10 || c == 13 || c == 32;
}

constexpr bool IsAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

TCharSet CharsOf(const char* chars)
{
    TCharSet set;
    // The cast keeps a char above 127 from turning negative and so into an index outside the 256
    // bits.
    for (const char* p = chars; *p; ++p)
        set.set(static_cast<unsigned char>(*p));
    return set;
}

TCharSet Digits()
{
    return CharsOf("0123456789");
}

// Which input characters a field may consist of.
enum class TAccept
{
    Set,
    NonSpace,
    Any
};

struct TDirective
{
    enum class TKind
    {
        Conversion,
        Space,
        Literal
    } kind = TKind::Literal;
    QString literal; // literal text ("%%" reads the whole non-white-space run)
    bool wholeRun = false;
    char16_t letter = 0; // lower-case conversion letter
    int width = -1;      // -1: unlimited
    // False after "*": the field is still read and converted, but it takes no address and is not
    // counted.
    bool store = true;
    TAccept accept = TAccept::Set;
    TCharSet set;
};

// Parses the text between "[" and "]". Returns nothing for a range that runs backwards or a lone "\" at the end.
std::optional<TCharSet> ParseSet(const QString& text)
{
    TCharSet listed;
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool complement = false;
    if (n > 0 && text.at(0) == u'^') {
        complement = true;
        i = 1;
    }
    // One listed character, "\" taking the next one literally.
    auto element = [&](char16_t& c) -> bool {
        if (text.at(i) == u'\\') {
            if (i + 1 >= n)
                return false;
            c = text.at(i + 1).unicode();
            i += 2;
        } else {
            c = text.at(i).unicode();
            i += 1;
        }
        return true;
    };
    auto add = [&](char16_t from, char16_t to) {
        // Codes from 256 up are left out, as bitset::set throws for them; a range from "z" to code
        // 300 lists 122 to 255.
        for (unsigned c = from; c <= to && c < 256; ++c)
            listed.set(c);
    };
    while (i < n) {
        char16_t first = 0;
        if (!element(first))
            return std::nullopt;
        // A "-" makes a range only with something on both sides: "a-c" lists three characters,
        // while in "-a" or "a-" it stands for itself.
        if (i + 1 < n && text.at(i) == u'-') {
            ++i;
            char16_t last = 0;
            if (!element(last) || last < first)
                return std::nullopt;
            add(first, last);
        } else {
            add(first, first);
        }
    }
    // The complement stays within 256 codes, so "^," accepts the codes 0 to 255 except the comma,
    // and nothing above them.
    return complement ? ~listed : listed;
}

// ScanFormatted stops on End and Error alike, so a bad directive late in a format leaves the
// fields before it stored and counted.
enum class TParse
{
    Ok,
    End,
    Error
};

// Takes the next directive from format at pos.
TParse NextDirective(const QString& format, qsizetype& pos, TDirective& d)
{
    const qsizetype n = format.size();
    if (pos >= n)
        return TParse::End;
    d = TDirective();
    const char16_t ch = format.at(pos).unicode();
    if (IsScanSpace(ch)) {
        d.kind = TDirective::TKind::Space;
        while (pos < n && IsScanSpace(format.at(pos).unicode()))
            ++pos;
        return TParse::Ok;
    }
    if (ch != u'%') {
        // Plain text goes one character per directive. The scan skips white space before each of
        // them, so "ab" in the format also matches "a b".
        d.kind = TDirective::TKind::Literal;
        d.literal = QString(QChar(ch));
        d.accept = TAccept::NonSpace;
        ++pos;
        return TParse::Ok;
    }

    // "%", digits and "*", then a letter or a bracketed set.
    ++pos;
    QString prefix;
    // Digits and "*" may come in any order: "%*5d" and "%5*d" both give width 5 with nothing
    // stored.
    while (pos < n && (IsAsciiDigit(format.at(pos).unicode()) || format.at(pos) == u'*'))
        prefix += format.at(pos++);
    if (pos >= n)
        return TParse::Error;
    bool hasSet = false;
    QString setText;
    char16_t letter = 0;
    if (format.at(pos) == u'[') {
        hasSet = true;
        const qsizetype start = ++pos;
        while (true) {
            if (pos >= n)
                return TParse::Error;
            const char16_t c = format.at(pos).unicode();
            // Steps over the escaped character, so "\]" does not close the set; the backslash
            // itself stays in setText for ParseSet.
            if (c == u'\\') {
                pos += 2;
                continue;
            }
            if (c == u']')
                break;
            ++pos;
        }
        setText = format.mid(start, pos - start);
        ++pos;
        letter = u's';
        // Only "c" or "s", in either case, is taken as the letter of a set. In "%[ab]d" the "d" is
        // left over and becomes literal text in the next directive.
        if (pos < n) {
            const char16_t c = format.at(pos).unicode();
            if (c == u'C' || c == u'S' || c == u'c' || c == u's') {
                letter = c;
                ++pos;
            }
        }
    } else {
        letter = format.at(pos++).unicode();
    }

    if (prefix.contains(u'*')) {
        d.store = false;
        prefix.remove(u'*');
    }
    if (!prefix.isEmpty()) {
        bool ok = false;
        // toInt also refuses a number too large for int, which makes the directive an error. A
        // width of 0 is kept apart from -1 and gives an empty field.
        d.width = prefix.toInt(&ok);
        if (!ok)
            return TParse::Error;
    }
    if (letter >= u'A' && letter <= u'Z')
        letter = letter - u'A' + u'a';

    if (letter == u'%') {
        if (hasSet || !d.store || d.width >= 0)
            return TParse::Error;
        d.kind = TDirective::TKind::Literal;
        d.literal = QStringLiteral("%%");
        d.wholeRun = true;
        d.accept = TAccept::NonSpace;
        return TParse::Ok;
    }

    d.kind = TDirective::TKind::Conversion;
    d.letter = letter;
    switch (letter) {
    case u'c':
        d.accept = TAccept::Any;
        // ScanFormatted relies on this: for "c" it uses the width as it is, without testing for
        // -1.
        if (d.width < 0)
            d.width = 1;
        break;
    case u'd':
    case u'h':
    case u'i':
    case u'm':
        d.set = Digits() | CharsOf("-");
        break;
    case u'u':
        d.set = Digits();
        break;
    case u'x':
        d.set = Digits() | CharsOf("$ABCDEFabcdefXx");
        break;
    case u'p':
        d.set = Digits() | CharsOf("$-Xx");
        break;
    case u'e':
    case u'f':
    case u'g':
        d.set = Digits() | CharsOf("+-.Ee");
        break;
    case u's':
        d.accept = TAccept::NonSpace;
        break;
    default:
        return TParse::Error;
    }
    if (hasSet && letter != u'c') {
        const std::optional<TCharSet> set = ParseSet(setText);
        if (!set)
            return TParse::Error; // "BAD SET : " + setText: ends the scan like a format error
        d.set = *set;
        d.accept = TAccept::Set;
    }
    return TParse::Ok;
}

bool Accepts(const TDirective& d, QChar c)
{
    switch (d.accept) {
    case TAccept::Any:
        return true;
    case TAccept::NonSpace:
        return !IsScanSpace(c.unicode());
    case TAccept::Set:
        // The range test has to come first, as bitset::test throws for 256 and up.
        return c.unicode() < 256 && d.set.test(c.unicode());
    }
    return false;
}

// The standard integer conversion: an optional sign, then decimal digits, or hexadecimal digits after
// "$", "0x", "0X", "x" or "X". The magnitude must fit maxDecimal (decimal) or maxHex (hexadecimal); the
// result wraps to 64 bits as the caller's width requires.
std::optional<std::uint64_t> ConvertInteger(const QString& text, std::uint64_t maxDecimalPositive,
                                            std::uint64_t maxDecimalNegative, std::uint64_t maxHex)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && text.at(i) == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    } else if (i < n && (text.at(i) == u'x' || text.at(i) == u'X')) {
        hex = true;
        ++i;
    }
    if (i >= n)
        return std::nullopt;
    const std::uint64_t base = hex ? 16 : 10;
    const std::uint64_t limit = hex ? maxHex : (negative ? maxDecimalNegative : maxDecimalPositive);
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        std::uint64_t digit = 0;
        if (IsAsciiDigit(c))
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // Checked before multiplying, so value cannot overflow. With limit 2147483647, a value of
        // 214748364 takes a further 7, since (2147483647 - 7) / 10 is 214748364, but not an 8, for
        // which the quotient is 214748363.
        if (value > (limit - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    // Negates in unsigned arithmetic: 5 becomes 2^64 - 5, whose low 32 bits read as a signed
    // number are -5.
    return negative ? (~value + 1) : value;
}

std::optional<std::int32_t> ConvertInt32(const QString& text)
{
    // Hexadecimal may use all 32 bits, so "$FFFFFFFF" gives -1, while decimal is held to
    // -2147483648 through 2147483647.
    const auto v = ConvertInteger(text, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu);
    if (!v)
        return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
}

std::optional<std::int64_t> ConvertInt64(const QString& text)
{
    constexpr std::uint64_t maxPos = std::numeric_limits<std::int64_t>::max();
    const auto v = ConvertInteger(text, maxPos, maxPos + 1, std::numeric_limits<std::uint64_t>::max());
    if (!v)
        return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// Decimal floating-point text: sign, digits with an optional ".", an optional exponent. Read with the "."
// decimal point whatever the user's locale, since "." is the only separator a field can hold.
std::optional<long double> ConvertFloat(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    int digits = 0;
    while (i < n && IsAsciiDigit(text.at(i).unicode()))
        ++i, ++digits;
    if (i < n && text.at(i) == u'.') {
        ++i;
        while (i < n && IsAsciiDigit(text.at(i).unicode()))
            ++i, ++digits;
    }
    // Digits are counted on both sides of the ".", so "5." and ".5" pass and "." alone does not.
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        ++i;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
            ++i;
        int expDigits = 0;
        while (i < n && IsAsciiDigit(text.at(i).unicode()))
            ++i, ++expDigits;
        if (expDigits == 0)
            return std::nullopt;
    }
    // Left-over text is refused here, as the stream below would read 1.5 from "1.5x" without
    // failing.
    if (i != n)
        return std::nullopt;
    std::istringstream in(text.toStdString());
    in.imbue(std::locale::classic());
    long double value = 0;
    in >> value;
    if (in.fail())
        return std::nullopt; // out of range
    return value;
}

// Currency: the value times 10 000 in a 64-bit integer.
std::optional<std::int64_t> ConvertCurrency(const QString& text)
{
    const auto v = ConvertInt64(text);
    constexpr std::int64_t scale = 10000;
    // Compares with the limits divided by 10000, since the product itself could overflow: "12"
    // gives 120000, and 922337203685477 is the largest amount that passes.
    if (!v || *v > std::numeric_limits<std::int64_t>::max() / scale ||
        *v < std::numeric_limits<std::int64_t>::min() / scale)
        return std::nullopt;
    return *v * scale;
}

[[noreturn]] void WrongTarget()
{
    throw EScanError(KScanErrorWrongTarget);
}

template <typename T> void StoreInto(T* p, T value)
{
    // get_if in the callers shows only that the pointer type is right; the pointer itself may
    // still be null.
    if (!p)
        WrongTarget();
    *p = value;
}

void Store32(const TScanTarget& target, std::int32_t value)
{
    if (auto p = std::get_if<std::int32_t*>(&target))
        StoreInto(*p, value);
    else if (auto q = std::get_if<std::uint32_t*>(&target))
        StoreInto(*q, static_cast<std::uint32_t>(value));
    else
        WrongTarget();
}

void Store16(const TScanTarget& target, std::uint16_t value)
{
    if (auto p = std::get_if<std::int16_t*>(&target))
        StoreInto(*p, static_cast<std::int16_t>(value));
    else if (auto q = std::get_if<std::uint16_t*>(&target))
        StoreInto(*q, value);
    else
        WrongTarget();
}

void Store64(const TScanTarget& target, std::int64_t value)
{
    if (auto p = std::get_if<std::int64_t*>(&target))
        StoreInto(*p, value);
    else
        WrongTarget();
}

void StoreFloat(const TScanTarget& target, long double value)
{
    if (auto p = std::get_if<long double*>(&target))
        StoreInto(*p, value);
    else if (auto q = std::get_if<double*>(&target))
        StoreInto(*q, static_cast<double>(value));
    else
        WrongTarget();
}

void StoreText(const TScanTarget& target, const QString& field)
{
    if (auto p = std::get_if<QString*>(&target))
        StoreInto(*p, field);
    else
        WrongTarget();
}

void StoreChars(const TScanTarget& target, const QString& field, int width)
{
    if (auto bytes = std::get_if<TScanBytes>(&target)) {
        if (!bytes->data && bytes->size > 0)
            WrongTarget();
        // The width counts characters when the field is read but bytes here: "%4c" on "abcdef"
        // reads "abcd", which is 8 bytes, and copies at most the first 4, the codes of "a" and
        // "b".
        std::size_t count = static_cast<std::size_t>(width);
        count = std::min(count, static_cast<std::size_t>(field.size()) * sizeof(char16_t));
        count = std::min(count, bytes->size);
        if (count > 0)
            std::memcpy(bytes->data, field.utf16(), count);
    } else {
        StoreText(target, field);
    }
}

} // namespace

int ScanFormatted(const QString& input, const QString& format, const std::vector<TScanTarget>& args)
{
    int count = 0;
    qsizetype fpos = 0;
    qsizetype ipos = 0;
    const qsizetype n = input.size();
    TDirective d;
    while (true) {
        if (NextDirective(format, fpos, d) != TParse::Ok)
            return count;

        // Read the field.
        bool atEnd = false;
        QString field;
        // Only "c" takes leading white space as data. The other directives skip it first, so a set
        // that lists the space cannot match one at the front of its field.
        if (d.kind == TDirective::TKind::Conversion && d.letter == u'c') {
            if (ipos >= n)
                atEnd = true;
            else {
                const qsizetype take = std::min<qsizetype>(d.width, n - ipos);
                field = input.mid(ipos, take);
                ipos += take;
            }
        } else {
            while (ipos < n && IsScanSpace(input.at(ipos).unicode()))
                ++ipos;
            atEnd = ipos >= n;
            if (d.kind == TDirective::TKind::Space)
                continue;
            qsizetype maxLen = d.width < 0 ? n : d.width;
            if (d.kind == TDirective::TKind::Literal && !d.wholeRun)
                maxLen = d.literal.size();
            const qsizetype start = ipos;
            // Takes as much as fits, with no step back if the conversion then fails: "%d-%d" on
            // "3-4" reads "3-4" as one field, since "-" is allowed in it, and returns 0, while
            // "%d:%d" on "3:4" returns 2.
            while (ipos < n && ipos - start < maxLen && Accepts(d, input.at(ipos)))
                ++ipos;
            field = input.mid(start, ipos - start);
        }

        if (d.kind == TDirective::TKind::Literal) {
            if (atEnd || field != d.literal)
                return count;
            continue;
        }
        // With the input used up, the conversion is passed over: its target keeps its value and
        // the count stays.
        if (atEnd)
            continue;

        // Convert; a field that does not convert ends the scan before anything is stored.
        std::optional<std::int32_t> v32;
        std::optional<std::int64_t> v64;
        std::optional<long double> vf;
        switch (d.letter) {
        case u'd':
        case u'h':
        case u'p':
            v32 = ConvertInt32(field);
            break;
        case u'x': {
            // Always hexadecimal: one "0x", "0X" or "$" in front is dropped, the rest must be hex digits.
            QString digits = field;
            if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                digits.remove(0, 2);
            else if (digits.startsWith(u'$'))
                digits.remove(0, 1);
            // The added "$" makes ConvertInteger read hexadecimal: "0x1F" becomes "$1F", which is
            // 31, and "10" becomes "$10", which is 16.
            v32 = ConvertInt32(QStringLiteral("$") + digits);
            break;
        }
        case u'i':
        case u'u':
            // "u" shares the 64-bit conversion because ConvertInt32 refuses decimals above
            // 2147483647.
            v64 = ConvertInt64(field);
            break;
        case u'm':
            v64 = ConvertCurrency(field);
            break;
        case u'e':
        case u'f':
        case u'g':
            vf = ConvertFloat(field);
            break;
        default:
            break;
        }
        // A text field may be empty, as when the next character is not in the set, and is still
        // stored and counted; an empty number fails to convert and ends the scan.
        const bool numeric = d.letter != u'c' && d.letter != u's';
        if (numeric && !v32 && !v64 && !vf)
            return count;

        // Comes after the conversion, so "%*d" on "abc" ends the scan just as "%d" does.
        if (!d.store)
            continue;
        if (count >= static_cast<int>(args.size()))
            throw EScanError(KScanErrorTooFewPointers);
        const TScanTarget& target = args[static_cast<std::size_t>(count)];
        switch (d.letter) {
        case u'd':
        case u'p':
        case u'x':
            Store32(target, *v32);
            break;
        case u'h':
            // Keeps the low 16 bits: 70000 gives 4464, and -1 gives 65535 in an unsigned target.
            Store16(target, static_cast<std::uint16_t>(static_cast<std::uint32_t>(*v32) & 0xFFFFu));
            break;
        case u'u':
            Store32(target, static_cast<std::int32_t>(static_cast<std::uint32_t>(*v64)));
            break;
        case u'i':
        case u'm':
            Store64(target, *v64);
            break;
        case u'e':
        case u'f':
        case u'g':
            StoreFloat(target, *vf);
            break;
        case u'c':
            StoreChars(target, field, d.width);
            break;
        default:
            StoreText(target, field);
            break;
        }
        ++count;
    }
}

QString GetTempFolder()
{
    // Adds nothing to the result, so the path separator at the end has to come from
    // SystemTempFolder.
    return SystemTempFolder();
}
