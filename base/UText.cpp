/*
 * Trims, splits and converts text by scanning its characters, keeping no state between calls.
 * HexToBytes drives NextToken, which moves the scan position on, and turns each pair of digits
 * into a byte through HexDigit. BytesToHex goes the other way and leaves its last blank to
 * TrimControls.
 */
#include "base/UText.h"

#include <QDateTime>

namespace {

template <typename TText, typename TCode> TText TrimEnds(const TText& s, TCode code)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && code(s.at(begin)) <= 32)
        ++begin;
    while (end > begin && code(s.at(end - 1)) <= 32)
        --end;
    return s.mid(begin, end - begin);
}

} // namespace

QString TrimControls(const QString& s)
{
    return TrimEnds(s, [](QChar c) { return c.unicode(); });
}

QByteArray TrimControls(const QByteArray& s)
{
    // Without the cast, a byte from 0x80 up would be negative where char is signed, and would be
    // trimmed like a control character.
    return TrimEnds(s, [](char c) { return static_cast<unsigned char>(c); });
}

int HexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

QString BytesToHex(const std::uint8_t* buf, int n, bool blanks)
{
    static const char digits[] = "0123456789ABCDEF";
    QString result;
    if (n <= 0 || buf == nullptr)
        return result;
    result.reserve(n * (blanks ? 3 : 2));
    for (int i = 0; i < n; ++i) {
        result += QLatin1Char(digits[buf[i] >> 4]);
        result += QLatin1Char(digits[buf[i] & 0x0F]);
        if (blanks)
            result += QLatin1Char(' ');
    }
    return TrimControls(result); // the blank after the last pair
}

QString NextToken(const QString& s, QChar sep, int& pos)
{
    const int len = s.size();
    if (pos < 1)
        pos = 1;
    // Runs of separators are skipped, so they yield no empty tokens; an empty result means the
    // text is used up.
    while (pos <= len && s.at(pos - 1) == sep)
        ++pos;
    if (pos > len)
        return QString();
    int i = pos;
    while (i <= len && s.at(i - 1) != sep)
        ++i;
    const QString token = s.mid(pos - 1, i - pos);
    pos = i + 1;
    return token;
}

void HexToBytes(const QString& s, std::uint8_t* buf, int bufSize, int& count, int limit)
{
    count = 0;
    int p = 1;
    while (p <= s.size()) {
        QString g = NextToken(s, QLatin1Char(' '), p);
        // A group of odd length gets a leading zero: "F" is read as 0F, "123" as 01 23.
        if (g.size() % 2 != 0)
            g.prepend(QLatin1Char('0'));
        // p already stands past this group's separator: for "01 02" it is 4, then 7, so a limit of
        // 7 stores only 01.
        for (int k = 0; k + 1 < g.size(); k += 2) {
            // The limit is tested against the scan position, not the byte count: callers rely on that.
            if (p >= limit)
                continue;
            const int hi = HexDigit(g.at(k));
            const int lo = HexDigit(g.at(k + 1));
            // A pair with a bad digit still yields a zero byte, so the bytes after it keep their
            // positions.
            const int value = (hi < 0 || lo < 0) ? 0 : (hi << 4) | lo;
            // Bytes beyond the caller's buffer are dropped, never written.
            if (count < bufSize && buf != nullptr)
                buf[count++] = static_cast<std::uint8_t>(value);
        }
    }
}

QString FormatLogLine(const QString& text)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz")) + QLatin1Char(' ') + text;
}

QStringList SplitTextLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines << text.mid(start, i - start);
        // CR LF counts as one break; without this step it would add an empty line.
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}
