/*
 * Answers both folder questions through Qt, adding the closing slash when the temporary path lacks
 * one.
 */
#include "platform/UPlatformFolders.h"

#include <QDir>
#include <QStandardPaths>

QString RoamingAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SystemTempFolder()
{
    QString path = QDir::tempPath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}
