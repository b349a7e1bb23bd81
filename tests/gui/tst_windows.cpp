#include "Controls.h"
#include "OwnSettings.h"

#include "firmware/ui/UDFU.h"
#include "main/ui/UComm.h"
#include "main/ui/UCompareDlg.h"
#include "main/ui/UConfirmDlg.h"
#include "main/ui/UMain.h"
#include "main/ui/UProgram.h"
#include "main/ui/UWindowFit.h"
#include "sam/ui/UPICCKey.h"
#include "sam/ui/USetHostKey.h"
#include "version/ui/UAbout.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <map>

using namespace UDialogs;

namespace {

// A row of the guide's keyboard table that names a menu command: "| Ctrl+Shift+S | File > Save as ... |".
struct TGuideKey
{
    QKeySequence key;
    QString menu;
    QString item;
};

QList<TGuideKey> GuideMenuKeys()
{
    QFile guide(QStringLiteral(ZOR_TEST_DATA_DIR "/../../docs/guide.md"));
    if (!guide.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<TGuideKey> keys;
    bool inKeyboard = false;
    for (const QString& line : QString::fromUtf8(guide.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## ")))
            inKeyboard = line == QLatin1String("## Keyboard");
        const QStringList cells = line.split(QLatin1Char('|'));
        if (!inKeyboard || cells.size() < 4 || !cells.at(2).contains(QLatin1String(" > ")))
            continue;
        TGuideKey k;
        k.key = QKeySequence::fromString(cells.at(1).split(QLatin1Char(',')).first().trimmed());
        const QString command = cells.at(2).trimmed();
        k.menu = command.section(QLatin1String(" > "), 0, 0);
        // The item's name ends where the guide's remarks begin.
        k.item = command.section(QLatin1String(" > "), 1).section(QLatin1String(" ("), 0, 0).section(QLatin1Char(':'), 0, 0);
        keys << k;
    }
    return keys;
}

// The action of the window's menu called menu whose text, without its accelerator marks, is item.
const QAction* MenuAction(const QMainWindow& window, const QString& menu, const QString& item)
{
    const auto plain = [](QString text) { return text.remove(QLatin1Char('&')).trimmed(); };
    for (const QAction* top : window.menuBar()->actions()) {
        if (plain(top->text()) != menu || !top->menu())
            continue;
        for (const QAction* a : top->menu()->actions())
            if (plain(a->text()) == item.trimmed())
                return a;
    }
    return nullptr;
}

// The letter that Alt (or the open menu) presses: the one after a single '&'.
QChar AccessKey(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            return text.at(i + 1).toLower();
        ++i;
    }
    return {};
}

// Collects the access keys of one namespace (a window, or one menu) and what is wrong with them.
struct TAccessKeys
{
    QString where;
    QStringList* faults;
    std::map<QChar, QString> taken;

    void Claim(const QString& text, const QString& what)
    {
        const QChar key = AccessKey(text);
        if (key.isNull())
            *faults << QStringLiteral("%1: \"%2\" has no access key").arg(where, text);
        else if (taken.count(key))
            *faults << QStringLiteral("%1: \"%2\" and \"%3\" share Alt+%4").arg(where, text, taken[key], key);
        else
            taken[key] = text;
        Q_UNUSED(what)
    }
    void ClaimMenu(const QList<QAction*>& actions)
    {
        for (const QAction* a : actions)
            if (!a->isSeparator() && !a->text().isEmpty())
                Claim(a->text(), a->objectName());
    }
};

QRect InWindow(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint()), w->size());
}

} // namespace

// Every window as a keyboard user and a small or scaled screen meet it. The screen is 1600 by 1200 at
// 200 % (see main): 800 by 600 for the windows, less than 1366 by 768 offers at 100 %.
class TestWindows : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    std::unique_ptr<TProgram> FProgram;
    std::unique_ptr<TFormConfirmDlg> FConfirm;
    TFormCompare* FCompare = nullptr;

    QWidget* Window(const QString& name) const
    {
        if (name == QLatin1String("FormConfirmDlg"))
            return FConfirm.get();
        if (name == QLatin1String("FormCompare"))
            return FCompare;
        for (QWidget* w : std::initializer_list<QWidget*>{&FProgram->FormMain(), &FProgram->FormComm(),
                                                          &FProgram->FormDFU(), &FProgram->FormSetHostKey(),
                                                          &FProgram->FormPICCKey(), &FProgram->FormAbout()})
            if (w->objectName() == name)
                return w;
        qFatal("no window %s", qPrintable(name));
    }

    static void AddWindowRows()
    {
        QTest::addColumn<QString>("window");
        for (const char* name : {"FormMain", "FormComm", "FormCompare", "FormDFU", "FormSetHostKey", "FormPICCKey",
                                 "FormConfirmDlg", "FormAbout"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Shown as a user meets it at most: the main window with everything, the comparison with its table.
    QWidget* Shown(const QString& name) const
    {
        QWidget* w = Window(name);
        if (name == QLatin1String("FormMain")) {
            // All it shows while connected to a board that needs an update.
            for (const char* part : {"PanelDesfire", "PanelButtons", "btnFirmwareUpdate"})
                FindControl<QWidget>(*w, QLatin1String(part))->show();
        }
        w->show();
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UseOwnSettingsFolder(FDir));
        FProgram = std::make_unique<TProgram>(TProgram::TOptions{[](bool) {}});
        FConfirm = std::make_unique<TFormConfirmDlg>();
        FCompare = new TFormCompare(&FProgram->FormMain());
        // The longest values of a configured board: the raw data format, a long diversification.
        TReadEntries board;
        for (TReadEntry& e : board) {
            e.AuthMode = 1;
            e.KeyDiv = 3;
            e.FileMode = 2;
            e.DataFmt = 0;
        }
        TReadEntries window = board;
        window[0].AID = QStringLiteral("F51234");
        FCompare->ShowComparison(board, window);
    }
    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();
        const QStringList failures = TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }
    void cleanupTestCase()
    {
        FConfirm.reset();
        FProgram.reset();
    }

    // Every menu, menu item, button and labelled field has an access key, none twice in one window
    // (the items of one menu count apart: Alt does not reach them).
    void accessKeys_data() { AddWindowRows(); }
    void accessKeys()
    {
        QFETCH(QString, window);
        const QWidget* w = Window(window);
        QStringList faults;
        TAccessKeys keys{window, &faults, {}};
        for (const QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->window() == w && !b->text().isEmpty())
                keys.Claim(b->text(), b->objectName());
        for (const QLabel* l : w->findChildren<QLabel*>())
            if (l->window() == w && l->buddy())
                keys.Claim(l->text(), l->objectName());
        if (const auto* main = qobject_cast<const QMainWindow*>(w)) {
            for (const QAction* menu : main->menuBar()->actions()) {
                keys.Claim(menu->text(), menu->objectName());
                TAccessKeys items{window + QStringLiteral(" > ") + menu->text(), &faults, {}};
                items.ClaimMenu(menu->menu()->actions());
            }
        }
        for (const QWidget* child : w->findChildren<QWidget*>()) {
            if (child->window() == w && child->contextMenuPolicy() == Qt::ActionsContextMenu) {
                TAccessKeys items{window + QStringLiteral(" > ") + child->objectName(), &faults, {}};
                items.ClaimMenu(child->actions());
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The platform's standard keys, and keys of their own for the commands a technician uses often.
    void shortcuts()
    {
        TFormMain& main = FProgram->FormMain();
        // The keys as the guide's keyboard table lists them for the menus' commands.
        const QList<TGuideKey> keys = GuideMenuKeys();
        QVERIFY(keys.size() >= 9);
        for (const TGuideKey& k : keys) {
            const QAction* action = MenuAction(main, k.menu, k.item);
            QVERIFY2(action, qPrintable(k.menu + QStringLiteral(" > ") + k.item));
            QVERIFY2(action->shortcuts().contains(k.key),
                     qPrintable(k.item + QStringLiteral(": ") + k.key.toString() + QStringLiteral(" is not among ") +
                                QKeySequence::listToString(action->shortcuts())));
        }
        QCOMPARE(FindControl<QAction>(FProgram->FormComm(), QStringLiteral("actFind"))->shortcut(),
                 QKeySequence(QKeySequence::Find));

        // No key does two things in one window.
        QSet<QKeySequence> seen;
        for (const QAction* a : main.findChildren<QAction*>()) {
            for (const QKeySequence& k : a->shortcuts()) {
                QVERIFY2(!seen.contains(k), qPrintable(k.toString()));
                seen.insert(k);
            }
        }

        // The log opens from the main window and closes again from its own.
        main.show();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        QTest::keyClick(&main, Qt::Key_L, Qt::ControlModifier);
        TFormComm& comm = FProgram->FormComm();
        QVERIFY(comm.isVisible());
        comm.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&comm));
        QTest::keyClick(&comm, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!comm.isVisible());

        // The firmware window's communication strip opens without a double-click.
        TFormDFU& dfu = FProgram->FormDFU();
        dfu.setWindowModality(Qt::ApplicationModal); // as the program shows it
        dfu.show();
        QVERIFY(QTest::qWaitForWindowActive(&dfu));
        QTest::keyClick(&dfu, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(FindControl<QWidget>(dfu, QStringLiteral("Memo1"))->isVisible());
        QTest::keyClick(&dfu, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!FindControl<QWidget>(dfu, QStringLiteral("Memo1"))->isVisible());
        dfu.hide();
        dfu.setWindowModality(Qt::NonModal);
    }

    // Tab goes through the controls as they are read: row by row, left to right in a row.
    void tabOrder_data() { AddWindowRows(); }
    void tabOrder()
    {
        QFETCH(QString, window);
        QWidget* w = Shown(window);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QList<QWidget*> chain;
        for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain()) {
            if (next->window() == w && (next->focusPolicy() & Qt::TabFocus) && !next->focusProxy() &&
                next->isVisibleTo(w) && next->isEnabled())
                chain << next;
        }
        for (qsizetype i = 1; i < chain.size(); ++i) {
            const QRect a = InWindow(chain.at(i - 1));
            const QRect b = InWindow(chain.at(i));
            const bool below = b.top() >= a.center().y();
            const bool rightInRow = b.left() >= a.center().x() && b.top() < a.bottom() && b.bottom() > a.top();
            QVERIFY2(below || rightInRow, qPrintable(QStringLiteral("%1 comes after %2").arg(
                                              chain.at(i)->objectName(), chain.at(i - 1)->objectName())));
        }
    }

    // Opened on a screen smaller than its size, each window is fitted into it, whole, with room for
    // everything it holds.
    void fitsTheScreen_data() { AddWindowRows(); }
    void fitsTheScreen()
    {
        QFETCH(QString, window);
        QWidget* w = Shown(window);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QRect available = w->screen()->availableGeometry();
        QVERIFY2(available.contains(w->frameGeometry()),
                 qPrintable(QStringLiteral("%1 x %2 at %3, %4").arg(w->frameGeometry().width()).arg(
                     w->frameGeometry().height()).arg(w->frameGeometry().left()).arg(w->frameGeometry().top())));
        // Room for everything also with a title bar and borders as Windows draws them and a taskbar below.
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize()) + QSize(8 + 8, 31 + 8);
        QVERIFY2(least.width() <= available.width() && least.height() <= available.height() - 40,
                 qPrintable(QStringLiteral("needs %1 x %2").arg(least.width()).arg(least.height())));
    }

    // A size or place the screen cannot hold: the frame is made smaller and moved inside.
    void fitFrame_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        const QRect laptop(0, 0, 1366, 728);  // 1366 x 768 at 100 %, taskbar below
        const QRect scaled(0, 0, 800, 570);   // 1600 x 1200 at 200 %, taskbar below
        const QRect second(1366, -200, 1280, 1024); // a second screen, left of it higher up
        QTest::newRow("fits") << QRect(100, 50, 990, 790) << QRect(0, 0, 1920, 1040) << QRect(100, 50, 990, 790);
        QTest::newRow("taller than the laptop") << QRect(196, -11, 990, 790) << laptop << QRect(196, 0, 990, 728);
        QTest::newRow("larger, off to the top left")
            << QRect(-95, -80, 990, 790) << scaled << QRect(0, 0, 800, 570);
        QTest::newRow("off to the bottom right") << QRect(700, 500, 300, 200) << scaled << QRect(500, 370, 300, 200);
        QTest::newRow("second screen") << QRect(2400, 600, 500, 500) << second << QRect(2146, 324, 500, 500);
    }
    void fitFrame()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        QCOMPARE(FitFrame(frame, available), fitted);
    }

    // A window asked to open larger than the screen and partly off it opens whole on it.
    void fitWindow()
    {
        TFormMain& main = FProgram->FormMain();
        const QRect available = main.screen()->availableGeometry();
        FitWindow(&main, available.size() * 2, available.topLeft() - QPoint(300, 200));
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(available.contains(main.frameGeometry()));
        QCOMPARE(main.frameGeometry().topLeft(), available.topLeft());
    }

    // The comparison shows every value whole; both value columns share the width the dialog gains.
    void compareTable()
    {
        FCompare->show();
        QVERIFY(QTest::qWaitForWindowExposed(FCompare));
        auto* grid = FindControl<QTableWidget>(*FCompare, QStringLiteral("GridCompare"));
        const auto wholeValues = [grid] {
            const QAbstractItemView* view = grid;
            for (int col = 0; col < grid->columnCount(); ++col)
                if (grid->columnWidth(col) < view->sizeHintForColumn(col))
                    return false;
            return true;
        };
        const auto widths = [grid] {
            const QAbstractItemView* view = grid;
            QStringList out;
            for (int col = 0; col < grid->columnCount(); ++col)
                out << QStringLiteral("%1/%2").arg(grid->columnWidth(col)).arg(view->sizeHintForColumn(col));
            return out.join(QLatin1Char(' '));
        };
        QTRY_VERIFY2(wholeValues(), qPrintable(widths()));
        const int board = grid->columnWidth(TFormCompare::COL_BOARD);
        const int window = grid->columnWidth(TFormCompare::COL_WINDOW);
        QVERIFY(qAbs(board - window) <= 1);
        FCompare->resize(FCompare->width() - 100, FCompare->height());
        FCompare->resize(FCompare->width() + 200, FCompare->height());
        QTRY_VERIFY(grid->columnWidth(TFormCompare::COL_BOARD) >= board + 45);
        QVERIFY(qAbs(grid->columnWidth(TFormCompare::COL_BOARD) - grid->columnWidth(TFormCompare::COL_WINDOW)) <= 1);
    }
};

int main(int argc, char* argv[])
{
    QTemporaryDir dir;
    QFile screen(dir.filePath(QStringLiteral("screen.json")));
    if (!screen.open(QIODevice::WriteOnly) ||
        screen.write(R"({"screens": [{"name": "Scaled", "x": 0, "y": 0, "width": 1600, "height": 1200,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 2;
    screen.close();
    // Qt splits the platform's arguments at every colon, a drive letter's too: the file is named from its own
    // folder while the platform starts.
    const QString startFolder = QDir::currentPath();
    if (!QDir::setCurrent(dir.path()))
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QDir::setCurrent(startFolder);
    TestWindows test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windows.moc"
