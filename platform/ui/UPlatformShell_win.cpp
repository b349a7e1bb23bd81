/*
 * Passes a local file to ShellExecuteW as a native path and other addresses as text, then turns
 * the numeric result into yes or no.
 */
#include "platform/ui/UPlatformShell.h"

#include <QDir>

#include <windows.h>
#include <shellapi.h>

bool PlatformShellOpen(const QUrl& url)
{
    const QString target = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    const std::wstring native = target.toStdWString();
    // The shell reports success with a value above 32.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", native.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}
