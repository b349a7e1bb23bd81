/*
 * Parses INI text and edits it in two ways. TIniDocument turns the lines into sections and entries
 * and builds new text from them, so comments and blank lines of the source are gone. TIniText
 * keeps the lines themselves and parses them again on each lookup, so a write touches just the
 * line concerned. Both take lines apart with ParseIniLine and compare names with SameName. They
 * differ in values: TIniText removes an outer pair of quotes, TIniDocument hands it out.
 */
#include "config/UIniDocument.h"

#include "base/UText.h"

#include <limits>

namespace {

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The start value 99 lies above both bases in use, so a character that is no digit fails the same
// final test as a digit too large for the base: 'a' gives 10 for base 16 but -1 for base 10.
int DigitValue(QChar c, int base)
{
    const ushort u = c.unicode();
    int v = 99;
    if (u >= '0' && u <= '9')
        v = u - '0';
    else if (u >= 'a' && u <= 'f')
        v = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        v = u - 'A' + 10;
    return v < base ? v : -1;
}

// The length test keeps a lone quote character from counting as its own partner. Two different
// quotes are no pair.
bool Quoted(const QString& value)
{
    return value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
           value.back() == value.front();
}

// Takes off one pair only, so ""a"" comes back as "a"; TIniText::WriteString relies on that when
// it wraps a quoted value.
QString Unquoted(const QString& value)
{
    return Quoted(value) ? value.mid(1, value.size() - 2) : value;
}

} // namespace

std::optional<int> ParseIniInteger(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
               (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        return std::nullopt;
    // Decimal must fit an int (the negative side one further); hexadecimal fills 32 bits.
    const quint64 max = base == 16 ? 0xFFFFFFFFull : quint64(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    quint64 value = 0;
    for (; i < n; ++i) {
        const int d = DigitValue(text.at(i), base);
        if (d < 0)
            return std::nullopt;
        // The limit is tested after every digit, so value is at most 0xFFFFFFFF before it is
        // multiplied and the 64-bit product cannot overflow, however long the text.
        value = value * base + quint64(d);
        if (value > max)
            return std::nullopt;
    }
    // Hexadecimal is read as a 32-bit pattern, so a minus sign before $FFFFFFFF gives 1. The
    // 64-bit type holds 2147483648 until the sign is applied, which the text -2147483648 needs.
    const qint64 magnitude = base == 16 ? qint64(qint32(quint32(value))) : qint64(value);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

TIniLine ParseIniLine(const QString& raw)
{
    TIniLine result;
    const QString line = TrimControls(raw);
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
        return result;
    if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
        result.Kind = TIniLine::Section;
        result.Name = TrimControls(line.mid(1, line.size() - 2));
        return result;
    }
    result.Kind = TIniLine::Entry;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
        result.Name = line;
    } else {
        result.Name = TrimControls(line.left(eq));
        result.Value = TrimControls(line.mid(eq + 1));
        result.HasEquals = true;
    }
    return result;
}

TIniDocument TIniDocument::FromLines(const QStringList& lines)
{
    TIniDocument doc;
    TIniSection* current = nullptr;
    for (const QString& raw : lines) {
        TIniLine line = ParseIniLine(raw);
        if (line.Kind == TIniLine::Section) {
            doc.FSections.append(TIniSection{line.Name, {}});
            // Appending may move the sections in memory, so the pointer is taken anew after each
            // append to FSections.
            current = &doc.FSections.last();
        } else if (line.Kind == TIniLine::Entry && current != nullptr) {
            current->Entries.append(TIniEntry{line.Name, line.Value, line.HasEquals});
        }
    }
    return doc;
}

const TIniSection* TIniDocument::FindSection(const QString& name) const
{
    for (const TIniSection& s : FSections) {
        if (SameName(s.Name, name))
            return &s;
    }
    return nullptr;
}

// Searches the first section of that name and no other: a key that stands only in a second section
// of the same name is not found. The pointer leads into FSections and must not be kept across a
// write.
const TIniEntry* TIniDocument::FindEntry(const QString& section, const QString& key) const
{
    const TIniSection* s = FindSection(section);
    if (s == nullptr)
        return nullptr;
    for (const TIniEntry& e : s->Entries) {
        if (SameName(e.Key, key))
            return &e;
    }
    return nullptr;
}

bool TIniDocument::SectionExists(const QString& section) const
{
    return FindSection(section) != nullptr;
}

// A key line without "=" counts as present and gives an empty string, not nothing.
std::optional<QString> TIniDocument::Value(const QString& section, const QString& key) const
{
    const TIniEntry* e = FindEntry(section, key);
    return e ? std::optional<QString>(e->Value) : std::nullopt;
}

QString TIniDocument::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const TIniEntry* e = FindEntry(section, key);
    return e ? e->Value : def;
}

int TIniDocument::ReadInteger(const QString& section, const QString& key, int def) const
{
    const TIniEntry* e = FindEntry(section, key);
    if (e == nullptr)
        return def;
    return ParseIniInteger(e->Value).value_or(def);
}

void TIniDocument::WriteString(const QString& section, const QString& key, const QString& value)
{
    // One entry must stay one line: a line break inside a value would open entries or sections of its own.
    QString oneLine = value;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    TIniSection* target = nullptr;
    for (TIniSection& s : FSections) {
        if (SameName(s.Name, section)) {
            target = &s;
            break;
        }
    }
    if (target == nullptr) {
        FSections.append(TIniSection{section, {}});
        target = &FSections.last();
    }
    for (TIniEntry& e : target->Entries) {
        if (SameName(e.Key, key)) {
            e = TIniEntry{key, oneLine, true};
            return;
        }
    }
    target->Entries.append(TIniEntry{key, oneLine, true});
}

QStringList TIniDocument::ToLines() const
{
    QStringList lines;
    for (const TIniSection& s : FSections) {
        lines << QLatin1Char('[') + s.Name + QLatin1Char(']');
        for (const TIniEntry& e : s.Entries)
            lines << (e.HasEquals ? e.Key + QLatin1Char('=') + e.Value : e.Key);
        lines << QString();
    }
    return lines;
}

TIniText TIniText::FromLines(const QStringList& lines)
{
    TIniText text;
    text.FLines = lines;
    return text;
}

qsizetype TIniText::FindSection(const QString& section) const
{
    for (qsizetype i = 0; i < FLines.size(); ++i) {
        const TIniLine line = ParseIniLine(FLines.at(i));
        if (line.Kind == TIniLine::Section && SameName(line.Name, section))
            return i;
    }
    return -1;
}

qsizetype TIniText::FindEntry(qsizetype header, const QString& key) const
{
    for (qsizetype i = header + 1; i < FLines.size(); ++i) {
        const TIniLine line = ParseIniLine(FLines.at(i));
        // The next header ends the search; without this stop a key of a later section would be
        // taken for one of this section.
        if (line.Kind == TIniLine::Section)
            break;
        if (line.Kind == TIniLine::Entry && SameName(line.Name, key))
            return i;
    }
    return -1;
}

std::optional<QString> TIniText::Value(const QString& section, const QString& key) const
{
    const qsizetype header = FindSection(section);
    const qsizetype at = header < 0 ? -1 : FindEntry(header, key);
    if (at < 0)
        return std::nullopt;
    return Unquoted(ParseIniLine(FLines.at(at)).Value);
}

QString TIniText::ReadString(const QString& section, const QString& key, const QString& def) const
{
    return Value(section, key).value_or(def);
}

void TIniText::WriteString(const QString& section, const QString& key, const QString& value)
{
    // As in TIniDocument: one entry stays one line, and a value keeps no blanks at its ends that a
    // reader would drop.
    QString oneLine = value;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Trimmed after the line breaks have become blanks, so "a" with a line break behind it ends as
    // "a". A blank left at the end would make the comparison with the parsed line below fail on
    // every write.
    oneLine = TrimControls(oneLine);
    // A value 'x' with its quotes is written as "'x'", and Unquoted gives back 'x'. Without the
    // outer pair a reader would lose the quotes.
    const QString written = Quoted(oneLine) ? QLatin1Char('"') + oneLine + QLatin1Char('"') : oneLine;

    qsizetype header = FindSection(section);
    if (header < 0) {
        if (!FLines.isEmpty() && !TrimControls(FLines.last()).isEmpty())
            FLines << QString();
        FLines << QLatin1Char('[') + section + QLatin1Char(']');
        header = FLines.size() - 1;
    }
    const qsizetype at = FindEntry(header, key);
    if (at >= 0) {
        const TIniLine line = ParseIniLine(FLines.at(at));
        // A line without "=" also reads as an empty value, so HasEquals is tested to let an empty
        // value turn it into "key=". Returning here leaves the line's own quotes and FModified
        // untouched.
        if (line.HasEquals && Unquoted(line.Value) == oneLine)
            return;
        FLines[at] = line.Name + QLatin1Char('=') + written;
    } else {
        // After the section's last line that says something, so blank lines before the next section stay.
        qsizetype last = header;
        for (qsizetype i = header + 1; i < FLines.size(); ++i) {
            const TIniLine line = ParseIniLine(FLines.at(i));
            if (line.Kind == TIniLine::Section)
                break;
            if (!TrimControls(FLines.at(i)).isEmpty())
                last = i;
        }
        // With the lines "[A]", "x=1", an empty one and "[B]", the header is 0 and last is 1, so
        // the new line goes in at 2, before the empty one. In a section without content last stays
        // at the header and the line follows it directly.
        FLines.insert(last + 1, key + QLatin1Char('=') + written);
    }
    FModified = true;
}
