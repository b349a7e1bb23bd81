// A symbolic link as the file system follows it. On Windows QFile::link makes a shell shortcut
// (a .lnk file no file API follows), so the tests that plant links need the real thing there.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

inline bool MakeSymLink(const QString& target, const QString& link)
{
#ifdef Q_OS_WIN
    const DWORD folder = QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    return CreateSymbolicLinkW(reinterpret_cast<LPCWSTR>(QString(link).replace(QLatin1Char('/'), QLatin1Char('\\')).utf16()),
                               reinterpret_cast<LPCWSTR>(QString(target).replace(QLatin1Char('/'), QLatin1Char('\\')).utf16()),
                               folder | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
#else
    return QFile::link(target, link);
#endif
}

// Wine makes the link but does not report it as one, so the program cannot see it either: the checks
// around a planted link prove nothing there and are skipped.
#define ZOR_SKIP_UNLESS_LINK_SEEN(link)                                                                    \
    do {                                                                                                   \
        if (!QFileInfo(link).isSymLink())                                                                  \
            QSKIP("this system does not report symbolic links as links");                                 \
    } while (false)
