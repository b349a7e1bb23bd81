#pragma once

// A test that writes settings or backups gets a settings folder of its own, apart from the other tests
// that run at the same time.

#include "main/ui/UDialogs.h"
#include "version/UVersionInfo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

// Who names the application: the test, as main() would, or the program object under test.
enum class TAppName
{
    SetByTest,
    LeftToProgram,
};

// The folder home in dir stands in for the user's home folder; the program also starts in test mode (the
// test answers its boxes) with its recommended versions loaded, as at start-up. False when dir could not
// be made.
[[nodiscard]] inline bool UseOwnSettingsFolder(const QTemporaryDir& dir, TAppName name = TAppName::SetByTest)
{
    if (!dir.isValid())
        return false;
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    QStandardPaths::setTestModeEnabled(true);
#if defined(Q_OS_WIN)
    // No variable moves Qt's test folder there (it is in the user's local application data): what an
    // earlier test left in it goes instead.
    const QString shared = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (shared.contains(QLatin1String("qttest")))
        QDir(shared).removeRecursively();
#endif
    if (name == TAppName::SetByTest)
        QApplication::setApplicationName(QStringLiteral("ZORConfig"));
    UDialogs::SetTestMode(true);
    LoadRecommendedVersions();
    return true;
}

// The folder that holds the settings and backups of a test that called UseOwnSettingsFolder(dir), with
// forward slashes: inside dir, or on Windows Qt's test folder.
inline QString OwnSettingsRoot(const QTemporaryDir& dir)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(dir);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#else
    return dir.path();
#endif
}
