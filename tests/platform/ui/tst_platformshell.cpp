// The desktop's side of the platform units, on either system: the shell's "open".

#include "platform/ui/UPlatformShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

class TestPlatformShell : public QObject
{
    Q_OBJECT
private slots:
    // The shell opens what it is given: a batch file runs and leaves its mark; a missing file is refused.
    void shellOpen()
    {
#ifndef Q_OS_WIN
        QSKIP("the desktop's default handler would open the file here; nothing to observe without a desktop");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString mark = QDir::toNativeSeparators(dir.filePath(QStringLiteral("opened.txt")));
        const QString script = dir.filePath(QStringLiteral("installer.cmd"));
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(("@echo opened> \"" + mark + "\"\r\n").toLocal8Bit());
        }
        QVERIFY(PlatformShellOpen(QUrl::fromLocalFile(script)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 60000);
        QVERIFY(!PlatformShellOpen(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.msi")))));
    }
};

QTEST_MAIN(TestPlatformShell)
#include "tst_platformshell.moc"
