/*
 * Checks the About window by building a fresh TFormAbout in each test, finding its labels and
 * panels by object name, and comparing their texts, colours and geometry, or sending them keys and
 * clicks. Addresses the window opens pass through a hook that records them in one shared list.
 * That hook and the settings folder are set up once before the tests, and the list is emptied
 * before each, so a test sees its own clicks alone.
 */
#include "OwnSettings.h"

#include "version/ui/UAbout.h"

#include "version/UInstallerLaunch.h"
#include "version/UVersionUpdate.h"

#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class TestAbout : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QList<QUrl> FOpened;

    // The name must belong to a child of type T: findChild gives null otherwise, and the callers
    // use the result at once.
    template <typename T> static T* Child(const TFormAbout& form, const char* name)
    {
        return form.findChild<T*>(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        // Comes before any window is built; when it fails, Qt Test runs none of the test
        // functions.
        QVERIFY(UseOwnSettingsFolder(FDir));
        SetShellOpenHook([this](const QUrl& url) {
            FOpened << url;
            return true;
        });
    }
    // Qt Test calls this before each data row too, so one row's clicks do not count in the next.
    void init() { FOpened.clear(); }

    void showsTheProductInformation()
    {
        TFormAbout form;
        const TVersionInfo info;
        QCOMPARE(form.windowTitle(), QStringLiteral("About . . ."));
        QCOMPARE(form.size(), QSize(400, 300));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(Child<QLabel>(form, "lblProductName")->text(), info.ProductName());
        // The literal pins the name; comparing with info alone would pass if both changed
        // together.
        QCOMPARE(Child<QLabel>(form, "lblProductName")->text(), QStringLiteral("ZORConfig"));
        QCOMPARE(Child<QLabel>(form, "lblFileDescription")->text(), info.FileDescription());
        QCOMPARE(Child<QLabel>(form, "lblProductVersion")->text(), QStringLiteral("Version: 1.3"));
        QCOMPARE(Child<QLabel>(form, "lblCopyright")->text(), info.LegalCopyRight());
        QVERIFY(!info.LegalCopyRight().isEmpty());
        QVERIFY(Child<QLabel>(form, "Label2")->text().isEmpty());
        // No settings file in test mode: the placeholder address.
        QCOMPARE(Child<QLabel>(form, "lblWebsite")->text(), QString::fromLatin1(KDefaultWebSiteAddress));
        // One version in three forms: "1.3" in the label, 13 as a number, "v1.3" as a string.
        QCOMPARE(form.GetProductVersion(), 13);
        QCOMPARE(form.GetProductVersionString(), QStringLiteral("v1.3"));
    }

    void looksAsDesigned()
    {
        TFormAbout form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.palette().color(QPalette::Window), QColor(0x00, 0x8A, 0xCC));
        QCOMPARE(form.font().pixelSize(), 13);
        auto* main = Child<QFrame>(form, "PanelMain");
        QCOMPARE(main->palette().color(QPalette::Window), QColor(0x00, 0x8A, 0xCF));
        // The panel reaches the window's right and bottom edges: 20 + 380 = 400 and 100 + 200 =
        // 300. The banner fills the 100 pixels above it.
        QCOMPARE(main->geometry(), QRect(20, 100, 380, 200));
        auto* orange = Child<QFrame>(form, "PanelOrange");
        QCOMPARE(orange->palette().color(QPalette::Window), QColor(0xFF, 0x6C, 0x37));
        QCOMPARE(orange->size(), QSize(75, 4));
        auto* name = Child<QLabel>(form, "lblProductName");
        QCOMPARE(name->font().pixelSize(), 27);
        QVERIFY(name->font().bold());
        QCOMPARE(name->height(), 65);
        QCOMPARE(Child<QLabel>(form, "lblWebsite")->cursor().shape(), Qt::PointingHandCursor);
        // The bottom lines sit at the bottom of the panel, inside its 10-pixel border.
        QCOMPARE(Child<QLabel>(form, "lblWebsite")->geometry().bottom(), main->height() - 10 - 1);

        auto* banner = Child<QLabel>(form, "Image1");
        QCOMPARE(banner->geometry(), QRect(0, 0, 400, 100));
        QVERIFY(!banner->pixmap().isNull());
        QCOMPARE(banner->pixmap().size(), QSize(400, 100));
        QCOMPARE(Child<QLabel>(form, "lblProductVersion")->palette().color(QPalette::WindowText), QColor(Qt::white));
    }

    void anyKeyCloses_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("letter") << int(Qt::Key_A);
        QTest::newRow("space") << int(Qt::Key_Space);
    }
    void anyKeyCloses()
    {
        QFETCH(int, key);
        TFormAbout form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::keyClick(&form, Qt::Key(key));
        QVERIFY(!form.isVisible());
    }

    void clickCloses_data()
    {
        QTest::addColumn<QString>("widget");
        // lblWebsite is left out, as a click on it opens the address and leaves the window up.
        for (const char* name : {"Image1", "PanelMain", "lblProductName", "lblFileDescription", "Label2",
                                 "lblProductVersion", "lblCopyright", "PanelLeft"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void clickCloses()
    {
        QFETCH(QString, widget);
        TFormAbout form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The rows mix labels and frames, so the lookup is by QWidget.
        QWidget* target = form.findChild<QWidget*>(widget);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QVERIFY(FOpened.isEmpty());
    }

    void websiteClickOpensTheAddress()
    {
        TFormAbout form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(Child<QLabel>(form, "lblWebsite"), Qt::LeftButton);
        // Comparing the whole list also catches an address opened twice.
        QCOMPARE(FOpened, QList<QUrl>{QUrl(QString::fromLatin1(KDefaultWebSiteAddress))});
        QVERIFY(form.isVisible());
    }

    void onlyWebAddressesAreOpened()
    {
        TFormAbout form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* site = Child<QLabel>(form, "lblWebsite");
        site->setText(QStringLiteral("file:///bin/sh"));
        QTest::mouseClick(site, Qt::LeftButton);
        // A bare path has no scheme at all, unlike the file address before it.
        site->setText(QStringLiteral("/usr/bin/xterm"));
        QTest::mouseClick(site, Qt::LeftButton);
        // One check covers both clicks, since the list keeps whatever either of them opened.
        QVERIFY(FOpened.isEmpty());
    }
};

// Creates the QApplication that widgets need before the test object.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
