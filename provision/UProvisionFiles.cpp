#include "provision/UProvisionFiles.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/UEntryExchange.h"
#include "config/UIniDocument.h"

#include <QStringList>

namespace {

QString CsvCell(QString text)
{
    if (!text.isEmpty() && QStringLiteral("=+-@\t").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r')))
        return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

QString IsoTime(const QDateTime& t)
{
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

} // namespace

bool LoadEntriesFile(const QString& path, const QString& passphrase, TReadEntries& entries, QStringList& errors)
{
    TIniDocument doc;
    QString error;
    if (!LoadConfigDocument(path, passphrase, doc, error)) {
        errors = QStringList{error};
        return false;
    }
    const QString section = QLatin1String(ConfigSection);
    if (!doc.SectionExists(section)) {
        errors = QStringList{QStringLiteral("%1 holds no section [%2]: not a configuration file, or written under "
                                            "another pass phrase (see --passphrase)")
                                 .arg(path, section)};
        return false;
    }
    // An encrypted file is always written whole: one that lacks keys was cut short or damaged.
    QStringList lines;
    if (ReadTextFileLines(path, lines, error) && !lines.isEmpty() && HasCryptMarker(lines.first())) {
        QStringList missing;
        for (int n = 1; n <= READ_ENTRY_COUNT; ++n)
            for (int f = 0; f < REF_COUNT; ++f)
                if (!doc.Value(section, ConfigKey(n, TReadEntryField(f))))
                    missing << ConfigKey(n, TReadEntryField(f));
        if (!missing.isEmpty()) {
            errors =
                QStringList{QStringLiteral("%1 is damaged or cut short: %2 of its %3 keys are missing (from %4 on)")
                                .arg(path)
                                .arg(missing.size())
                                .arg(READ_ENTRY_COUNT * REF_COUNT)
                                .arg(missing.first())};
            return false;
        }
    }
    TReadEntries loaded{};
    ApplyConfig(loaded, doc);
    const QVector<TRangeFault> faults =
        CheckEntryRanges([&loaded](int n, TValuesFor) { return EntryValues(loaded[std::size_t(n - 1)]); });
    errors.clear();
    for (const TRangeFault& f : faults)
        errors << QStringLiteral("%1: read entry %2, %3 %4 is out of range (0 to %5)")
                      .arg(path)
                      .arg(f.entry)
                      .arg(QString::fromLatin1(FieldLabel(f.field)).remove(QLatin1Char(':')))
                      .arg(f.value)
                      .arg(f.maximum);
    if (!errors.isEmpty())
        return false;
    entries = loaded;
    return true;
}

QString ProvisionReportCsv(const QVector<TBoardOutcome>& outcomes)
{
    const QString eol = QStringLiteral("\r\n");
    QString csv = QStringLiteral("port,start,end,version before,version after,flashed,configuration written,"
                                 "verified,backup file,result,message") +
                  eol;
    for (const TBoardOutcome& o : outcomes) {
        const QStringList cells{o.port,
                                IsoTime(o.start),
                                IsoTime(o.end),
                                o.versionBefore,
                                o.versionAfter,
                                StepStateName(o.flashed),
                                StepStateName(o.configWritten),
                                StepStateName(o.verified),
                                o.backupFile,
                                o.ok ? QStringLiteral("ok") : QStringLiteral("failed"),
                                o.message};
        QStringList row;
        for (const QString& c : cells)
            row << CsvCell(c);
        csv += row.join(QLatin1Char(',')) + eol;
    }
    return csv;
}
