#pragma once

// A test that writes settings or backups gets a settings folder of its own, apart from the other tests
// that run at the same time.

#include "main/ui/UDialogs.h"
#include "version/UVersionInfo.h"

#include <QApplication>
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
    if (name == TAppName::SetByTest)
        QApplication::setApplicationName(QStringLiteral("ZORConfig"));
    UDialogs::SetTestMode(true);
    LoadRecommendedVersions();
    return true;
}
