// A read entry filled from the values of a "QRE"/"SRE" reply, as the main window and zorcfg do it, then
// sent back, compared and kept in a configuration file. When every field byte of the reply lies in its
// field's range, the entry must go back to the board as exactly those bytes and survive the file's keys.
#include "config/UReadEntry.h"
#include "main/UReplyRouter.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Field bytes of a reply (values 1..14) in field order: the AID takes three.
bool FieldsInRange(const QVector<int>& values)
{
    int i = 1;
    for (int f = 0; f < REF_COUNT; ++f) {
        const auto field = TReadEntryField(f);
        if (field == REF_AID) {
            for (int k = 0; k < 3; ++k)
                if (values.at(i + k) < 0)
                    return false;
            i += 3;
            continue;
        }
        if (values.at(i) < 0 || values.at(i) > FieldMaximum(field))
            return false;
        ++i;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line =
        QStringLiteral("QRE") + QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QVector<int> values = SplitReply(line).values;
    if (values.size() < 15)
        return 0;
    const int entryNo = values.at(0);
    Check(ReplyCarriesEntry(values, entryNo));

    const TReadEntry entry = EntryFromReply(values);
    TReadEntry shown = entry;
    SelectFirstItems(shown);
    const TReadEntryValues sent = EntryValues(shown);
    const QString writeLine = FormatWriteLine(1, sent);
    Check(writeLine.startsWith(QLatin1String("SRE01")));

    const QVector<TReadEntryField> differing = DifferingFields(sent, values);
    if (FieldsInRange(values)) {
        Check(CheckRanges(1, sent).isEmpty());
        Check(writeLine.size() == 33);
        Check(differing.isEmpty());
        Check(entry.AuthMode >= 0 && entry.KeyDiv >= 0 && entry.FileMode >= 0 && entry.DataFmt >= 0);
    }

    // The configuration file's keys give the same entry back.
    TReadEntries entries;
    entries[1] = entry;
    const auto pairs = ConfigPairs(entries);
    TReadEntries loaded;
    ApplyConfig(loaded, [&pairs](const QString& key) -> std::optional<QString> {
        for (const auto& [k, v] : pairs)
            if (k == key)
                return v;
        return std::nullopt;
    });
    Check(loaded[1] == entry);
    return 0;
}
