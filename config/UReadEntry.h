#pragma once

// The three DESFire read entries as the main window's fields hold them, and everything that can be
// decided about them without a widget: the numbers read from the texts, the "SRE" write line, the
// range check before writing, the fill from a "QRE"/"SRE" reply and the keys of configuration files.
// Shared by the main window and the command-line tool.

#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <optional>
#include <utility>

constexpr int KReadEntryCount = 3;

// The twelve fields in the order in which they travel on the line.
enum TReadEntryField
{
    REF_ENABLE,
    REF_AUTHMODE,
    REF_AID,
    REF_CARDKEYNO,
    REF_SAMKEYNO,
    REF_SAMKEYVN,
    REF_KEYDIV,
    REF_FILEMODE,
    REF_FILENO,
    REF_OFFSET,
    REF_LENGTH,
    REF_DATAFMT,
    REF_COUNT
};

enum class TFieldKind
{
    Check,
    List,
    Text
};

TFieldKind FieldKind(TReadEntryField field);
// The field's name as used in the configuration keys ("AID", "KeyDiv").
QString FieldName(TReadEntryField field);
// The label shown next to the field ("Card key number:"), untranslated; translate it in context
// "TFormMain" (the table marks the texts for translation there).
const char* FieldLabel(TReadEntryField field);
// The label, translated, without its colon ("Card key number"): how messages and tables name the field.
QString FieldTitle(TReadEntryField field);
// The items of a list field, untranslated (context "TFormMain"); empty for other fields.
QVector<const char*> FieldItems(TReadEntryField field);
int FieldItemCount(TReadEntryField field);

// One read entry as the form holds it. Lists hold the selected index, -1 when nothing is selected.
struct TReadEntry
{
    bool Enable = false;
    int AuthMode = -1;
    int KeyDiv = -1;
    int FileMode = -1;
    int DataFmt = -1;
    QString AID;
    QString CardKeyNo;
    QString SAMKeyNo;
    QString SAMKeyVn;
    QString FileNo;
    QString Offset;
    QString Length;

    int& ListIndex(TReadEntryField field);
    int ListIndex(TReadEntryField field) const;
    QString& Text(TReadEntryField field);
    const QString& Text(TReadEntryField field) const;

    bool operator==(const TReadEntry& o) const;
    bool operator!=(const TReadEntry& o) const { return !(*this == o); }
};

using TReadEntries = std::array<TReadEntry, KReadEntryCount>;

// The value of each field as it goes to the board, indexed by TReadEntryField.
using TReadEntryValues = std::array<qint64, REF_COUNT>;

// An integer as typed: decimal with an optional sign, or hexadecimal after "$" or "0x" (also after the
// sign). Blanks around it are ignored. Nothing when the text is not a number. A number too large for
// 64 bits comes back saturated, so a range check still sees it as out of range.
std::optional<qint64> ParseInteger(const QString& text);
// The AID text: hexadecimal digits, also after "$" or "0x". Blanks around it are ignored. Nothing when
// the text is not such a number.
std::optional<qint64> ParseHexAID(const QString& text);
// The text of a text field as it is sent: an empty text is 0; nothing when the text is no number
// (hexadecimal for the AID, see ParseHexAID; ParseInteger for the others).
std::optional<qint64> FieldNumber(TReadEntryField field, const QString& text);

// Lists without a selection are set to their first item, so the screen shows what is sent.
// Returns true when a list changed.
bool SelectFirstItems(TReadEntry& entry);

// The values sent for the entry: a list without selection counts as its first item, a text that is no
// number as 0 (CheckEntry refuses such an entry).
TReadEntryValues EntryValues(const TReadEntry& entry);

// "SRE0n" and the twelve fields as upper-case hexadecimal (33 characters when every value is in its
// field's range; a value outside it takes as many digits as it needs, a negative one eight).
QString FormatWriteLine(int entry, const TReadEntryValues& values);
// "QRE0n".
QString FormatReadLine(int entry);
// "SRE0n", the prefix of the board's reply to a write.
QString WriteReplyPrefix(int entry);

// A value that does not fit its field on the line (it would shift the later fields), or a text that
// is no number at all (notNumber; value is then 0 and text holds what the field holds).
struct TRangeFault
{
    int entry = 0; // 1..3
    TReadEntryField field = REF_ENABLE;
    qint64 value = 0;
    qint64 maximum = 0;
    bool notNumber = false;
    QString text;
};
qint64 FieldMaximum(TReadEntryField field);
// A field's value as its text shows it, for messages: the application ID as six hexadecimal digits
// ("00F512", "FFFFFF"), every other field in decimal. The window and zorcfg word their range errors with it.
QString FieldValueText(TReadEntryField field, qint64 value);
QVector<TRangeFault> CheckRanges(int entry, const TReadEntryValues& values);
// Everything that keeps the entry from being written: its texts that are no number and its values out
// of range, in the order of the line.
QVector<TRangeFault> CheckEntry(int entry, const TReadEntry& record);
// "read entry 1, Card key number "abc" is not a number" or "read entry 1, File number 300 is out of
// range (0 to 255)": the fault as zorcfg reports it.
QString DescribeFault(const TRangeFault& fault);

// The entry filled from a routed reply: values[0] is the entry number, values 1..14 the fields' bytes
// (at least 15 values; the caller checks entry number and count). -1 means two characters that were
// not hexadecimal.
TReadEntry EntryFromReply(const QVector<int>& values);
// A list field whose byte in a reply names no item of its list (the form shows the list empty).
struct TUnknownValue
{
    int entry = 0; // 1..3
    TReadEntryField field = REF_AUTHMODE;
    int value = -1; // the byte; -1 when its two characters were not hexadecimal
};
// The list fields of a routed reply (as EntryFromReply takes it) that EntryFromReply leaves without a
// selection, in the order of the line.
QVector<TUnknownValue> UnknownListValues(int entry, const QVector<int>& values);
// "read entry 1, AuthMode: 02" (the field's configuration name); "not hexadecimal" for -1.
QString DescribeUnknownValue(const TUnknownValue& unknown);

// True when the reply holds a full entry for entryNo (at least 15 values, value 0 the entry number).
bool ReplyCarriesEntry(const QVector<int>& values, int entryNo);
// The fields whose bytes in the reply differ from what was sent; empty when the reply carries no entry.
QVector<TReadEntryField> DifferingFields(const TReadEntryValues& sent, const QVector<int>& replyValues);

// Configuration-file keys: "RE1_Enable" ... "RE3_DataFmt", 36 of them in the file's order.
QString ConfigKey(int entry, TReadEntryField field);
QVector<std::pair<QString, QString>> ConfigPairs(const TReadEntries& entries);
// Applies the keys found by lookup (the value of a key in section "FormMain", nothing when the key is
// missing). A missing key leaves its field as it is; Enable > 0 checks; a list index outside the list
// selects nothing; an integer key whose value is not an integer leaves its field; texts are taken as
// they are, empty included.
// Integers are read as INI integers (ParseIniInteger). Returns how many keys were taken (of
// KReadEntryCount * REF_COUNT): fewer means a file that lacks keys or holds values that are no integer.
using TConfigLookup = std::function<std::optional<QString>(const QString& key)>;
int ApplyConfig(TReadEntries& entries, const TConfigLookup& lookup);
// The same over section "FormMain" of a configuration document.
class TIniDocument;
int ApplyConfig(TReadEntries& entries, const TIniDocument& doc);
