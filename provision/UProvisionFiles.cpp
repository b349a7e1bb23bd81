#include "provision/UProvisionFiles.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "main/UEntryExchange.h"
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

bool LoadProvisionEntries(const QString& path, const QString& passphrase, TReadEntries& entries,
                          QStringList& errors)
{
    QString error;
    TReadEntries loaded;
    if (!LoadConfigEntries(path, passphrase, loaded, error)) {
        errors = QStringList{error};
        return false;
    }
    const QVector<TRangeFault> faults =
        CheckEntryRanges([&loaded](int n, TValuesFor) { return loaded[std::size_t(n - 1)]; });
    errors.clear();
    for (const TRangeFault& f : faults)
        errors << path + QStringLiteral(": ") + DescribeFault(f);
    if (!errors.isEmpty())
        return false;
    entries = loaded;
    return true;
}

namespace {
const QString KEol = QStringLiteral("\r\n");
} // namespace

QString ProvisionReportHeader()
{
    return QStringLiteral("port,start,end,version before,version after,flashed,configuration written,"
                          "verified,backup file,result,message") +
           KEol;
}

QString ProvisionReportRow(const TBoardOutcome& o)
{
    const QStringList cells{o.port,
                            IsoTime(o.start),
                            IsoTime(o.end),
                            o.versionBefore,
                            o.versionAfter,
                            StepStateName(o.flashed),
                            o.configWritten == TStepState::Incomplete ? DescribeEntriesOfThree(o.entriesWritten)
                                                                      : StepStateName(o.configWritten),
                            StepStateName(o.verified),
                            o.backupFile,
                            o.ok ? QStringLiteral("ok") : QStringLiteral("failed"),
                            o.message};
    QStringList row;
    for (const QString& c : cells)
        row << CsvCell(c);
    return row.join(QLatin1Char(',')) + KEol;
}

QString ProvisionReportCsv(const QVector<TBoardOutcome>& outcomes)
{
    QString csv = ProvisionReportHeader();
    for (const TBoardOutcome& o : outcomes)
        csv += ProvisionReportRow(o);
    return csv;
}
