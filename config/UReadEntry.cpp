/*
 * Converts a read entry between texts and list indexes as edited, numbers, the hexadecimal line,
 * the values of a reply, and configuration keys. For a write, CheckEntry belongs before
 * EntryValues and FormatWriteLine, because EntryValues turns an unreadable text into 0 without
 * reporting it. On the way back EntryFromReply fills an entry, UnknownListValues names the list
 * bytes it could not place, and DifferingFields compares the reply with what was sent. ConfigPairs
 * and ApplyConfig cover files. The functions share constant tables only, and the order of
 * TReadEntryField fixes both the table rows and the layout of the line.
 */
#include "config/UReadEntry.h"

#include "base/USettingsKeys.h"
#include "config/UIniDocument.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <algorithm>
#include <limits>

namespace {

struct TFieldInfo
{
    // Part of the configuration key built by ConfigKey; after a change here, existing files would
    // count as lacking the key.
    const char* name;
    const char* label;
    TFieldKind kind;
};

// Indexed by TReadEntryField without a check, so the rows must stand in the order of the enum.
const TFieldInfo KFields[REF_COUNT] = {
    {"Enable", QT_TRANSLATE_NOOP("TFormMain", "Enable"), TFieldKind::Check},
    {"AuthMode", QT_TRANSLATE_NOOP("TFormMain", "Authentication mode:"), TFieldKind::List},
    {"AID", QT_TRANSLATE_NOOP("TFormMain", "Application ID (hex):"), TFieldKind::Text},
    {"CardKeyNo", QT_TRANSLATE_NOOP("TFormMain", "Card key number:"), TFieldKind::Text},
    {"SAMKeyNo", QT_TRANSLATE_NOOP("TFormMain", "SAM key number:"), TFieldKind::Text},
    {"SAMKeyVn", QT_TRANSLATE_NOOP("TFormMain", "SAM key version:"), TFieldKind::Text},
    {"KeyDiv", QT_TRANSLATE_NOOP("TFormMain", "Key diversification:"), TFieldKind::List},
    {"FileMode", QT_TRANSLATE_NOOP("TFormMain", "File mode:"), TFieldKind::List},
    {"FileNo", QT_TRANSLATE_NOOP("TFormMain", "File number:"), TFieldKind::Text},
    {"Offset", QT_TRANSLATE_NOOP("TFormMain", "Data offset (bytes):"), TFieldKind::Text},
    {"Length", QT_TRANSLATE_NOOP("TFormMain", "Data length (bytes):"), TFieldKind::Text},
    {"DataFmt", QT_TRANSLATE_NOOP("TFormMain", "Data format:"), TFieldKind::List},
};

// The position of an item is the number sent and stored, for example 1 for AES128, so reordering
// one of these lists changes what saved files and replies mean.
const char* const KAuthModeItems[] = {"NONE", "AES128"};
// EntryFromReply reduces this field's byte modulo 4, the number of items here; the two must change
// together.
const char* const KKeyDivItems[] = {"NONE", "CMAC_CSN", "CMAC_AID", "CMAC_CSN_AID"};
const char* const KFileModeItems[] = {"Plain", "MACed", "Enciphered"};
const char* const KDataFmtItems[] = {
    QT_TRANSLATE_NOOP("TFormMain", "Raw data bytes (fixed length/offset)"),
    QT_TRANSLATE_NOOP("TFormMain", "Wiegand: first byte is bitlength, data right aligned (Wavelynx)"),
    QT_TRANSLATE_NOOP("TFormMain", "Wiegand: data right aligned with startbit (Allegion)"),
    QT_TRANSLATE_NOOP("TFormMain", "Wiegand: byte aligned"),
};

template <std::size_t N> QVector<const char*> Items(const char* const (&items)[N])
{
    return QVector<const char*>(std::begin(items), std::end(items));
}

constexpr qint64 KSaturated = std::numeric_limits<qint64>::max();

// Digits in the given base; saturates instead of overflowing. Nothing when a character is no digit.
std::optional<qint64> ParseDigits(QStringView digits, int base)
{
    // Makes a bare sign or prefix such as "-" or "$" no number instead of 0.
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        int d = -1;
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        if (d < 0)
            return std::nullopt;
        // Tested before multiplying, since the product itself could overflow. In base 10, after
        // 922337203685477580 a 7 still fits exactly, while an 8 saturates. Once saturated, value
        // stays so, but later characters are still checked as digits.
        if (value > (KSaturated - d) / base)
            value = KSaturated;
        else
            value = value * base + d;
    }
    return value;
}

// Text fields in the order of the line.
constexpr TReadEntryField KTextFields[] = {REF_AID,    REF_CARDKEYNO, REF_SAMKEYNO, REF_SAMKEYVN,
                                           REF_FILENO, REF_OFFSET,    REF_LENGTH};
// Together with KTextFields this covers every field but REF_ENABLE. A field in neither list would
// be sent as 0 by EntryValues.
constexpr TReadEntryField KListFields[] = {REF_AUTHMODE, REF_KEYDIV, REF_FILEMODE, REF_DATAFMT};

// Two-digit hexadecimal of a value as the line's format does it: more digits when needed, a negative
// number as its 32-bit two's complement.
QString Hex(qint64 value, int width)
{
    // The width is a minimum: 10 gives 0A, but 300 gives 12C and -1 gives FFFFFFFF, which would
    // push the later fields along the line. CheckRanges reports such values.
    const quint64 bits = value < 0 ? quint64(quint32(qint32(value))) : quint64(value);
    return QString::number(bits, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

int IndexOrNone(int index, TReadEntryField field)
{
    return index >= 0 && index < FieldItemCount(field) ? index : -1;
}

} // namespace

TFieldKind FieldKind(TReadEntryField field)
{
    return KFields[field].kind;
}

QString FieldName(TReadEntryField field)
{
    return QString::fromLatin1(KFields[field].name);
}

const char* FieldLabel(TReadEntryField field)
{
    return KFields[field].label;
}

QString FieldTitle(TReadEntryField field)
{
    QString label = QCoreApplication::translate("TFormMain", FieldLabel(field));
    if (label.endsWith(QLatin1Char(':')))
        label.chop(1);
    return label;
}

QVector<const char*> FieldItems(TReadEntryField field)
{
    switch (field) {
    case REF_AUTHMODE:
        return Items(KAuthModeItems);
    case REF_KEYDIV:
        return Items(KKeyDivItems);
    case REF_FILEMODE:
        return Items(KFileModeItems);
    case REF_DATAFMT:
        return Items(KDataFmtItems);
    default:
        return {};
    }
}

int FieldItemCount(TReadEntryField field)
{
    return FieldItems(field).size();
}

// Returns a reference, so loops over KListFields can both read and set a selection. A field that
// is no list must not be passed: the assertion stops a debug build, and without it DataFmt would
// be returned.
int& TReadEntry::ListIndex(TReadEntryField field)
{
    switch (field) {
    case REF_AUTHMODE:
        return AuthMode;
    case REF_KEYDIV:
        return KeyDiv;
    case REF_FILEMODE:
        return FileMode;
    default:
        Q_ASSERT(field == REF_DATAFMT);
        return DataFmt;
    }
}

int TReadEntry::ListIndex(TReadEntryField field) const
{
    return const_cast<TReadEntry*>(this)->ListIndex(field);
}

QString& TReadEntry::Text(TReadEntryField field)
{
    switch (field) {
    case REF_AID:
        return AID;
    case REF_CARDKEYNO:
        return CardKeyNo;
    case REF_SAMKEYNO:
        return SAMKeyNo;
    case REF_SAMKEYVN:
        return SAMKeyVn;
    case REF_FILENO:
        return FileNo;
    case REF_OFFSET:
        return Offset;
    default:
        Q_ASSERT(field == REF_LENGTH);
        return Length;
    }
}

const QString& TReadEntry::Text(TReadEntryField field) const
{
    return const_cast<TReadEntry*>(this)->Text(field);
}

// Texts compare as typed: "10" and "$0A" differ although both stand for 10.
bool TReadEntry::operator==(const TReadEntry& o) const
{
    return Enable == o.Enable && AuthMode == o.AuthMode && KeyDiv == o.KeyDiv && FileMode == o.FileMode &&
           DataFmt == o.DataFmt && AID == o.AID && CardKeyNo == o.CardKeyNo && SAMKeyNo == o.SAMKeyNo &&
           SAMKeyVn == o.SAMKeyVn && FileNo == o.FileNo && Offset == o.Offset && Length == o.Length;
}

// The sign is taken before the prefix, so "-$10" is -16 and "$-10" is nothing. Unlike in
// ParseIniInteger, hexadecimal does not wrap at 32 bits: $FFFFFFFF is 4294967295 here, which the
// range check then reports.
std::optional<qint64> ParseInteger(const QString& text)
{
    QStringView s = QStringView(text).trimmed();
    bool negative = false;
    if (s.startsWith(u'-') || s.startsWith(u'+')) {
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(u'$')) {
        base = 16;
        s = s.mid(1);
    } else if (s.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        s = s.mid(2);
    }
    const std::optional<qint64> magnitude = ParseDigits(s, base);
    if (!magnitude)
        return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

// Takes no sign, and the digits are hexadecimal even without a prefix: "10" is 16. The length is
// not limited here; CheckRanges catches more than six significant digits.
std::optional<qint64> ParseHexAID(const QString& text)
{
    QStringView s = QStringView(text).trimmed();
    if (s.startsWith(u'$'))
        s = s.mid(1);
    else if (s.startsWith(u"0x", Qt::CaseInsensitive))
        s = s.mid(2);
    return ParseDigits(s, 16);
}

std::optional<qint64> FieldNumber(TReadEntryField field, const QString& text)
{
    if (text.trimmed().isEmpty())
        return 0;
    return field == REF_AID ? ParseHexAID(text) : ParseInteger(text);
}

bool SelectFirstItems(TReadEntry& entry)
{
    bool changed = false;
    for (TReadEntryField f : KListFields) {
        if (entry.ListIndex(f) < 0) {
            entry.ListIndex(f) = 0;
            changed = true;
        }
    }
    return changed;
}

TReadEntryValues EntryValues(const TReadEntry& entry)
{
    TReadEntryValues v{};
    v[REF_ENABLE] = entry.Enable ? 1 : 0;
    for (TReadEntryField f : KListFields)
        v[f] = qMax(0, entry.ListIndex(f));
    for (TReadEntryField f : KTextFields)
        v[f] = FieldNumber(f, entry.Text(f)).value_or(0);
    return v;
}

// The prefix has 5 characters, the AID 6 and the other eleven fields 2 each, which makes the 33 of
// a line in range. There are no separators, so a field with extra digits moves everything behind
// it.
QString FormatWriteLine(int entry, const TReadEntryValues& values)
{
    QString line = WriteReplyPrefix(entry);
    for (int f = 0; f < REF_COUNT; ++f)
        line += Hex(values[f], f == REF_AID ? 6 : 2);
    return line;
}

QString FormatReadLine(int entry)
{
    return QStringLiteral("QRE") + Hex(entry, 2);
}

QString WriteReplyPrefix(int entry)
{
    return QStringLiteral("SRE") + Hex(entry, 2);
}

// The limits match the widths in FormatWriteLine: six digits for the AID, two for the rest. A list
// stops at its last index, so FileMode with three items allows 2.
qint64 FieldMaximum(TReadEntryField field)
{
    switch (field) {
    case REF_AID:
        return 0xFFFFFF;
    case REF_ENABLE:
        return 1;
    default:
        return FieldKind(field) == TFieldKind::List ? FieldItemCount(field) - 1 : 0xFF;
    }
}

QVector<TRangeFault> CheckRanges(int entry, const TReadEntryValues& values)
{
    QVector<TRangeFault> faults;
    for (int f = 0; f < REF_COUNT; ++f) {
        const auto field = TReadEntryField(f);
        const qint64 max = FieldMaximum(field);
        if (values[f] < 0 || values[f] > max)
            faults.append({entry, field, values[f], max, false, QString()});
    }
    return faults;
}

QVector<TRangeFault> CheckEntry(int entry, const TReadEntry& record)
{
    QVector<TRangeFault> faults;
    for (TReadEntryField f : KTextFields) {
        if (!FieldNumber(f, record.Text(f)))
            faults.append({entry, f, 0, FieldMaximum(f), true, record.Text(f)});
    }
    // A text that is no number counts as 0 here, which is in range: each field is named once.
    faults += CheckRanges(entry, EntryValues(record));
    // The faults arrive in two runs, unreadable texts first, then ranges. With Length "abc" and
    // CardKeyNo "300" the sort puts CardKeyNo first, as on the line.
    std::stable_sort(faults.begin(), faults.end(),
                     [](const TRangeFault& a, const TRangeFault& b) { return a.field < b.field; });
    return faults;
}

// A -1 stays visible in the texts: it becomes "-1" in a decimal field and FFFFFFFF inside the AID,
// and CheckEntry then finds either out of range.
TReadEntry EntryFromReply(const QVector<int>& values)
{
    Q_ASSERT(values.size() >= 15);
    TReadEntry e;
    e.Enable = (values[1] & 1) != 0;
    e.AuthMode = IndexOrNone(values[2], REF_AUTHMODE);
    e.AID = Hex(values[3], 2) + Hex(values[4], 2) + Hex(values[5], 2);
    e.CardKeyNo = QString::number(values[6]);
    e.SAMKeyNo = QString::number(values[7]);
    e.SAMKeyVn = QString::number(values[8]);
    e.KeyDiv = IndexOrNone(values[9] % 4, REF_KEYDIV); // C++ keeps the sign of the value: -1 stays -1
    e.FileMode = IndexOrNone(values[10], REF_FILEMODE);
    e.FileNo = QString::number(values[11]);
    e.Offset = QString::number(values[12]);
    e.Length = QString::number(values[13]);
    e.DataFmt = IndexOrNone(values[14], REF_DATAFMT);
    return e;
}

QVector<TUnknownValue> UnknownListValues(int entry, const QVector<int>& values)
{
    QVector<TUnknownValue> unknown;
    const TReadEntry e = EntryFromReply(values);
    // The reply's value index of each list field.
    const std::pair<TReadEntryField, int> lists[] = {
        {REF_AUTHMODE, 2}, {REF_KEYDIV, 9}, {REF_FILEMODE, 10}, {REF_DATAFMT, 14}};
    // The index shifts behind the AID: a list field before it sits at its enum number plus 1, one
    // after it at plus 3, such as DataFmt at 11 + 3 = 14. The raw value is reported, not the index
    // made from it.
    for (const auto& [field, index] : lists) {
        if (e.ListIndex(field) < 0)
            unknown.append({entry, field, values[index]});
    }
    return unknown;
}

QString FieldValueText(TReadEntryField field, qint64 value)
{
    if (field == REF_AID && value >= 0)
        return QStringLiteral("%1").arg(value, 6, 16, QLatin1Char('0')).toUpper();
    return QString::number(value);
}

QString DescribeFault(const TRangeFault& fault)
{
    const QString field = QString::fromLatin1(FieldLabel(fault.field)).remove(QLatin1Char(':'));
    // The entry number is filled in first; the texts then go in with one multi-argument call, so a
    // "%1" or "%4" typed into the field is not taken for a placeholder.
    if (fault.notNumber)
        return QStringLiteral("read entry %1, %2 \"%3\" is not a%4 number")
            .arg(fault.entry)
            .arg(field, fault.text, fault.field == REF_AID ? QStringLiteral(" hexadecimal") : QString());
    return QStringLiteral("read entry %1, %2 %3 is out of range (%4 to %5)")
        .arg(fault.entry)
        .arg(field, FieldValueText(fault.field, fault.value), FieldValueText(fault.field, 0),
             FieldValueText(fault.field, fault.maximum));
}

QString DescribeUnknownValue(const TUnknownValue& unknown)
{
    return QStringLiteral("read entry %1, %2: %3")
        .arg(unknown.entry)
        .arg(FieldName(unknown.field), unknown.value < 0 ? QStringLiteral("not hexadecimal") : Hex(unknown.value, 2));
}

bool ReplyCarriesEntry(const QVector<int>& values, int entryNo)
{
    // The 15 are the entry number, three AID bytes and eleven single bytes. The size is tested
    // first so that values[0] exists.
    return values.size() >= 15 && values[0] == entryNo;
}

// An empty result also comes back for a reply that is too short, and the entry number is not
// compared here, so ReplyCarriesEntry has to be asked first.
QVector<TReadEntryField> DifferingFields(const TReadEntryValues& sent, const QVector<int>& replyValues)
{
    QVector<TReadEntryField> differing;
    if (replyValues.size() < 15)
        return differing;
    // Value 1.. are the fields' bytes; the AID takes three of them.
    int i = 1;
    for (int f = 0; f < REF_COUNT; ++f) {
        bool same;
        if (f == REF_AID) {
            // A byte that was not hexadecimal (-1) differs from anything sent; it must not reach the shift.
            const bool hex = replyValues[i] >= 0 && replyValues[i + 1] >= 0 && replyValues[i + 2] >= 0;
            // The first byte is the highest: 00, F5, 12 give 0xF512, or 62738. The index moves on
            // by three even when a byte was unreadable, which keeps the later fields aligned.
            same = hex && ((qint64(replyValues[i]) << 16) | (replyValues[i + 1] << 8) | replyValues[i + 2]) == sent[f];
            i += 3;
        } else {
            same = replyValues[i] == sent[f];
            ++i;
        }
        if (!same)
            differing.append(TReadEntryField(f));
    }
    return differing;
}

// Entries count from 1 in the keys but from 0 in TReadEntries, so callers that loop over the array
// pass n + 1.
QString ConfigKey(int entry, TReadEntryField field)
{
    return QStringLiteral("RE%1_").arg(entry) + FieldName(field);
}

QVector<std::pair<QString, QString>> ConfigPairs(const TReadEntries& entries)
{
    QVector<std::pair<QString, QString>> pairs;
    pairs.reserve(KReadEntryCount * REF_COUNT);
    for (int n = 0; n < KReadEntryCount; ++n) {
        const TReadEntry& e = entries[n];
        for (int f = 0; f < REF_COUNT; ++f) {
            const auto field = TReadEntryField(f);
            QString value;
            switch (FieldKind(field)) {
            case TFieldKind::Check:
                value = e.Enable ? QStringLiteral("1") : QStringLiteral("0");
                break;
            case TFieldKind::List:
                // A list without selection is written as -1, which ApplyConfig reads back as no
                // selection.
                value = QString::number(e.ListIndex(field));
                break;
            case TFieldKind::Text:
                value = e.Text(field);
                break;
            }
            pairs.append({ConfigKey(n + 1, field), value});
        }
    }
    return pairs;
}

int ApplyConfig(TReadEntries& entries, const TConfigLookup& lookup)
{
    int taken = 0;
    for (int n = 0; n < KReadEntryCount; ++n) {
        TReadEntry& e = entries[n];
        for (int f = 0; f < REF_COUNT; ++f) {
            const auto field = TReadEntryField(f);
            const std::optional<QString> value = lookup(ConfigKey(n + 1, field));
            if (!value)
                continue;
            if (FieldKind(field) == TFieldKind::Text) {
                // The text is not checked at this point; one that is no number stays in the field
                // until CheckEntry reports it.
                e.Text(field) = *value;
                ++taken;
                continue;
            }
            // Integer keys: a value that is no integer leaves the field as it is.
            const std::optional<int> number = ParseIniInteger(*value);
            if (!number)
                continue;
            // A 2 checks the field, 0 and -1 clear it. A list index outside its list drops the
            // selection but still counts as taken.
            if (field == REF_ENABLE)
                e.Enable = *number > 0;
            else
                e.ListIndex(field) = IndexOrNone(*number, field);
            ++taken;
        }
    }
    return taken;
}

int ApplyConfig(TReadEntries& entries, const TIniDocument& doc)
{
    const QString section = QString::fromLatin1(KSettingsSection);
    // The lambda converts to TConfigLookup, so this calls the overload above. It captures by
    // reference, which holds because the lookup is used only during that call.
    return ApplyConfig(entries, [&](const QString& key) { return doc.Value(section, key); });
}
