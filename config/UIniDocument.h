#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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
