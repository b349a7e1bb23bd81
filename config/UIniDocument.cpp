#include "config/UIniDocument.h"

#include "main/UGlobals.h"

#include <limits>

namespace {

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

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
        value = value * base + quint64(d);
        if (value > max)
            return std::nullopt;
    }
    const qint64 magnitude = base == 16 ? qint64(qint32(quint32(value))) : qint64(value);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

TIniDocument TIniDocument::FromLines(const QStringList& lines)
{
    TIniDocument doc;
    TIniSection* current = nullptr;
    for (const QString& raw : lines) {
        const QString line = TrimControls(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            doc.FSections.append(TIniSection{TrimControls(line.mid(1, line.size() - 2)), {}});
            current = &doc.FSections.last();
            continue;
        }
        if (current == nullptr)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            current->Entries.append(TIniEntry{line, QString(), false});
        else
            current->Entries.append(TIniEntry{TrimControls(line.left(eq)), TrimControls(line.mid(eq + 1)), true});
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
