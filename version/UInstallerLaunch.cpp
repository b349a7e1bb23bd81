/*
 * Passes URLs to one process-wide hook, which must be set before anything can be opened.
 */
#include "version/UInstallerLaunch.h"

#include <QFileInfo>

namespace {

TShellOpenHook& ShellHook()
{
    static TShellOpenHook hook;
    return hook;
}

} // namespace

void SetShellOpenHook(TShellOpenHook hook)
{
    ShellHook() = std::move(hook);
}

bool HasShellOpenHook()
{
    return static_cast<bool>(ShellHook());
}

bool ShellOpen(const QUrl& url)
{
    const TShellOpenHook& hook = ShellHook();
    return hook ? hook(url) : false;
}

bool StartInstaller(const QString& path)
{
    const QFileInfo info(path);
    // isFile follows links, so a link to a plain file passes it and needs the second test.
    if (!info.isFile() || info.isSymLink())
        return false;
    return ShellOpen(QUrl::fromLocalFile(info.absoluteFilePath()));
}
