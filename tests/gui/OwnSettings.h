#pragma once

// A test that writes settings or backups gets a settings folder of its own, apart from the other tests
// that run at the same time.

#include "main/ui/UDialogs.h"
#include "version/UVersionInfo.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QString>

// home stands in for the user's home folder; the program also starts in test mode (the test answers its
// boxes) with its recommended versions loaded, as at start-up.
inline void UseOwnSettingsFolder(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("ZORConfig"));
    UDialogs::SetTestMode(true);
    LoadRecommendedVersions();
}
