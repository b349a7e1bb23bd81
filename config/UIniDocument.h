#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The INI text of configuration files. Reading rules (not QSettings'): lines are trimmed of blanks and
// control characters; empty lines and lines starting with ";" are skipped; "[name]" opens a section
// (name trimmed); other lines inside a section are entries split at the first "=" (key and value
// trimmed); lines before the first section are ignored. Names compare without regard to case, and of
// two sections or keys with the same name the first one counts. Sections and entries keep their order.

struct TIniEntry
{
    QString Key;
    QString Value;
    bool HasEquals = true; // false for an entry line without "=", written back as it was
};

struct TIniSection
{
    QString Name;
    QList<TIniEntry> Entries;
};

// One line of INI text as the reading rules above see it: nothing (empty, comment), a section header,
// or an entry (a line inside a section; the caller decides what an entry before any section means).
struct TIniLine
{
    enum TKind : std::uint8_t
    {
        Skip,
        Section,
        Entry
    };
    TKind Kind = Skip;
    QString Name; // the section's name or the entry's key
    QString Value;
    bool HasEquals = false;
};
TIniLine ParseIniLine(const QString& raw);

// Integer as read from an INI value: decimal with an optional sign, or hexadecimal after "$" or "0x"
// (also with a sign); no blanks. Hexadecimal takes up to 32 bits (so $FFFFFFFF is -1).
std::optional<int> ParseIniInteger(const QString& text);

class TIniDocument
{
public:
    static TIniDocument FromLines(const QStringList& lines);

    const QList<TIniSection>& Sections() const { return FSections; }
    bool IsEmpty() const { return FSections.isEmpty(); }

    bool SectionExists(const QString& section) const;
    // The value of the first matching key, nothing when the section or key is missing.
    std::optional<QString> Value(const QString& section, const QString& key) const;
    // The value of the first matching key, or def when the section or key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // As ReadString, read as an integer; def also when the value is not an integer.
    int ReadInteger(const QString& section, const QString& key, int def) const;

    // Replaces the value of the first matching key in place (the key takes the given spelling), adds the
    // key at the end of the section, or adds the section at the end of the document.
    void WriteString(const QString& section, const QString& key, const QString& value);

    // For each section: "[name]", its entries as key=value, then an empty line.
    QStringList ToLines() const;

private:
    const TIniSection* FindSection(const QString& name) const;
    const TIniEntry* FindEntry(const QString& section, const QString& key) const;

    QList<TIniSection> FSections;
};

// INI text kept line by line, for files that people edit by hand: read with the rules above, and written
// back with every line the program does not change exactly as it was (comments, blank lines, unknown
// keys, the order and spelling of sections and keys). A value is only rewritten when it changes.
// As Windows reads INI files, a pair of quotes around the whole value is not part of it; quotes
// anywhere else are (a value that itself starts and ends with the same quote is written inside a pair).
class TIniText
{
public:
    static TIniText FromLines(const QStringList& lines);

    const QStringList& Lines() const { return FLines; }
    bool IsModified() const { return FModified; }

    std::optional<QString> Value(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;

    // Sets the value of the first matching key; its line is rewritten as key=value in the file's spelling
    // of the key, and only when the value differs from what the line holds. A missing key is added after
    // the last line of the section, a missing section at the end.
    void WriteString(const QString& section, const QString& key, const QString& value);

private:
    // Index of the first matching section's header line, -1 when there is none.
    qsizetype FindSection(const QString& section) const;
    // Index of the first matching key's line inside the section starting at header, -1 when there is none.
    qsizetype FindEntry(qsizetype header, const QString& key) const;

    QStringList FLines;
    bool FModified = false;
};
