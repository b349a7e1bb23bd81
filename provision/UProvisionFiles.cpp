/*
 * Loads a configuration file and checks its ranges before handing anything over. The work is done
 * on a local copy, so the caller's entries change only on success.
 */
#include "provision/UProvisionFiles.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "main/UEntryExchange.h"
#include "config/UIniDocument.h"

#include <QStringList>


bool LoadProvisionEntries(const QString& path, const QString& passphrase, TReadEntries& entries,
                          QStringList& errors)
{
    QString error;
    TReadEntries loaded;
    if (!LoadConfigEntries(path, passphrase, loaded, error)) {
        errors = QStringList{error};
        return false;
    }
    // Entries are numbered from 1, the array from 0, hence n - 1.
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
