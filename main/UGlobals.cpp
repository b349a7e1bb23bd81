/*
 * Builds the settings file's path as company/product/product.ini under the user's configuration
 * folder, with native separators, creating the folder on request.
 */
#include "main/UGlobals.h"

#include "ZorVersion.h"

#include <QDir>
#include <QStandardPaths>

QString GetAppDataFolder(const QString& company, const QString& product, bool create)
{
    // GenericConfigLocation is the roaming folder on Windows (%APPDATA%) and ~/.config on Linux.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // cleanPath drops a trailing slash, so one is added back; SettingsFilePath appends the file
    // name directly to it.
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + company + QLatin1Char('/') + product) +
                         QLatin1Char('/');
    if (create)
        QDir().mkpath(path);
    return QDir::toNativeSeparators(path);
}

QString SettingsFilePath(bool create)
{
    const QString product = QStringLiteral(ZOR_PRODUCT_NAME);
    return GetAppDataFolder(QStringLiteral(ZOR_COMPANY_NAME), product, create) + product + QStringLiteral(".ini");
}
