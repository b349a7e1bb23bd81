/*
 * Leaves the choice of program to Qt's desktop services.
 */
#include "platform/ui/UPlatformShell.h"

#include <QDesktopServices>

bool PlatformShellOpen(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
