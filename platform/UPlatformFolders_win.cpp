/*
 * Asks the shell for the roaming folder and the Win32 API for the temporary one, each brought to
 * its own separator style.
 */
#include "platform/UPlatformFolders.h"

#include <QDir>

#include <windows.h>
#include <shlobj.h>

QString RoamingAppDataFolder()
{
    wchar_t path[MAX_PATH] = {};
    // A refusal becomes an empty string, not an error.
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path)));
}

QString SystemTempFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    // 0 is a failure; more than the buffer means a path this program cannot hold either.
    QString result = n > 0 && n <= MAX_PATH ? QString::fromWCharArray(path, int(n))
                                            : QDir::toNativeSeparators(QDir::tempPath());
    // GetTempPathW ends its path with a backslash already; the Qt fallback may not.
    if (!result.endsWith(QLatin1Char('\\')))
        result += QLatin1Char('\\');
    return result;
}
