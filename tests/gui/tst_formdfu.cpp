// The firmware window: its controls, settings and boxes, and downloads into the simulated board.

#include "MainWindowRig.h"
#include "OwnSettings.h"

#include "config/USettingsFile.h"
#include "firmware/ui/UDFU.h"
#include "main/UBoardSession.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UMain.h"
#include "tests/common/SimFaults.h"
#include "tests/common/USimThread.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace UDialogs;

namespace {

// The \r are the box's line breaks and part of the expected text, the two at the end included.
const QString KIncompatible = QStringLiteral("Incompatible firmware file.\rUsing this file may be harmful to your "
                                             "device.\r\rDo you want to use it anyway?\r\r");
const QString KDone = QStringLiteral("Download successfully completed");

// The built-in image's lines (blank records included).
QStringList BuiltInLines()
{
    // Lines come without their CR LF, and the empty piece after the last one is skipped, so last()
    // is the end-of-file record. If the resource cannot be opened the list is empty; WriteImage
    // indexes into it and relies on it being there.
    QFile f(QStringLiteral(":/firmware/FIRMWARE_ZOR100.hex"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Makes the simulated board leave one frame unacknowledged: the index-th frame with this code,
// counted from 1. A repeat counts as a further frame, so failing a frame and its retry takes two
// indexes in a row.
TSimFrameFault Missing(int code, int index)
{
    return FrameFault(TSimFrameFault::MissingAck, code, index);
}

} // namespace

// Drives the window by its named controls against a simulated board that init() creates and
// cleanup() drops. A click on Download returns when the download is over. So boxes are announced
// before it, whatever has to happen midway hangs on a signal of the bar or the loader, and results
// are read straight after.
class TestFormDFU : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Windows are locals of the test functions, so they are destroyed before cleanup() takes the
    // board away from their port.
    std::unique_ptr<TSimThread> sim;

    // Finds a control by object name and type. A missing one ends the whole run through qFatal, so
    // callers use the result without a null check.
    template <typename T> static T* Child(TFormDFU& form, const char* name)
    {
        T* w = form.findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    // A file of the built-in image's first lines: ELA, the records at 0x1000 and 0x1080, the tag, and
    // further 128-byte records up to `extra`, then end of file.
    QString WriteImage(const QString& name, int extra, bool withTag = true, const QString& suffix = QString())
    {
        const QStringList all = BuiltInLines();
        QStringList lines = all.mid(0, 3);
        if (withTag)
            lines << all.at(3);
        lines << all.mid(4, extra) << all.last();
        lines.last() += suffix;
        const QString path = dir.filePath(name);
        // Closed when it goes out of scope at the return, so the window reads the complete
        // contents.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
        return path;
    }

    void SelectFile(TFormDFU& form, const QString& path)
    {
        // The browse item is the last in the list. Its path is typed in directly, so no file
        // dialog has to be announced.
        auto* list = Child<QComboBox>(form, "EditSelectFile");
        list->setCurrentIndex(list->count() - 1);
        Child<QLineEdit>(form, "EditBrowseFile")->setText(path);
    }

    std::unique_ptr<TFormDFU> ConnectedForm()
    {
        // Gives the window its port without opening it: badFiles finds the port still closed after
        // a refused file. The window is shown at once, because controls count as visible only in a
        // window that is.
        auto form = std::make_unique<TFormDFU>();
        form->SetMainPort(sim->SlavePath(), 9600);
        form->show();
        return form;
    }

private slots:
    void initTestCase()
    {
        // Downloads that stop leave marks in the settings folder: its own, apart from other tests'.
        QVERIFY(UseOwnSettingsFolder(dir));
    }
    void init()
    {
        // A new board for each function and data row, so faults, recorded frames and version text
        // do not carry over.
        sim = std::make_unique<TSimThread>();
        QVERIFY2(sim->IsOpen(), qPrintable(sim->Error()));
    }
    void cleanup()
    {
        sim.reset();
        // Box failures are collected here for the test functions, which do not look at them
        // themselves, and joined into one message.
        const QStringList failures = TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void controls()
    {
        TFormDFU form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Firmware update"));
        auto* list = Child<QComboBox>(form, "EditSelectFile");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->itemText(0), QStringLiteral("ZOR firmware v1.29"));
        QCOMPARE(list->itemText(1), QStringLiteral("Browse for other firmware file"));
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(form.Image().size(), 283); // the built-in image is checked when the window is made

        // Until this call isVisible() is false for the controls whatever their state, and the
        // checks for hidden ones would prove nothing.
        form.show();
        auto* browse = Child<QLineEdit>(form, "EditBrowseFile");
        QVERIFY(!browse->isVisible());
        QVERIFY(!Child<QProgressBar>(form, "ProgressBar1")->isVisible());
        QVERIFY(!Child<QPushButton>(form, "btnCancel")->isVisible());
        QVERIFY(Child<QPushButton>(form, "btnExit")->isVisible());
        QVERIFY(Child<QPushButton>(form, "btnDownload")->isEnabled());
        list->setCurrentIndex(1);
        QVERIFY(browse->isVisible());
        list->setCurrentIndex(0);
        QVERIFY(!browse->isVisible());
    }

    void browseBox()
    {
        TFormDFU form;
        form.show();
        // Selects the browse item with an empty path, since the browse field is hidden while the
        // built-in image is selected.
        SelectFile(form, QString());
        const QString chosen = dir.filePath(QStringLiteral("ZOR130.hex"));
        ExpectOpenFile(true, chosen);
        QTest::mouseClick(Child<QPushButton>(form, "btnBrowseFile"), Qt::LeftButton);
        QCOMPARE(Child<QLineEdit>(form, "EditBrowseFile")->text(), QDir::toNativeSeparators(chosen));
        const TFileDialogOptions options = LastFileDialogOptions();
        // The maker's own FIRMWARE_ZOR100.hex and renamed files can be picked too.
        QCOMPARE(options.filter,
                 QStringLiteral("Firmware files (ZOR*.hex);;Intel HEX files (*.hex);;All files (*)"));
        QCOMPARE(options.defaultSuffix, QStringLiteral("hex"));

        // A cancelled dialog must leave the earlier choice in place.
        ExpectOpenFile(false);
        QTest::mouseClick(Child<QPushButton>(form, "btnBrowseFile"), Qt::LeftButton);
        QCOMPARE(Child<QLineEdit>(form, "EditBrowseFile")->text(), QDir::toNativeSeparators(chosen));
    }

    // The browse text is kept even while a built-in item is selected, and comes back at the next start.
    void settings()
    {
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));
        // Backslashes, a blank, a comma and a semicolon are characters at which an INI reader or
        // writer could quote, escape or cut. The raw line below must hold them unchanged.
        const QString path = QStringLiteral("C:\\Users\\tech\\new firmware\\ZOR_v1.31,beta;2.hex");
        {
            // The block ends before the file is read back, so the value comes from disk and not
            // from this window. PutSettings fills the settings object; Save writes it out.
            TFormDFU form;
            Child<QLineEdit>(form, "EditBrowseFile")->setText(path);
            TSettingsFile s(ini);
            form.PutSettings(s);
            QString error;
            QVERIFY2(s.Save(error), qPrintable(error));
        }
        const TSettingsFile check(ini);
        QCOMPARE(check.ReadString(QStringLiteral("FormDFU"), QStringLiteral("file"), QString()), path);
        QFile written(ini);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Windows writes a new settings file with CR LF line ends.
        const QByteArray text = written.readAll().replace("\r\n", "\n");
        // The \n on both sides tie the text to a whole line, so quotes or a changed ending would
        // fail.
        QVERIFY2(text.contains("\nfile=" + path.toUtf8() + '\n'), text.constData());
        TFormDFU form;
        form.GetSettings(check);
        QCOMPARE(Child<QLineEdit>(form, "EditBrowseFile")->text(), path);
    }

    void commsToggle()
    {
        TFormDFU form;
        form.show();
        // Mouse events need a window that is on screen; sent earlier, the double clicks could be
        // lost.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* strip = Child<QFrame>(form, "PanelShowComms");
        auto* memo = Child<QPlainTextEdit>(form, "Memo1");
        QVERIFY(strip->isVisible() && !memo->isVisible());
        QTest::mouseDClick(strip, Qt::LeftButton);
        QVERIFY(!strip->isVisible() && memo->isVisible());
        // A QPlainTextEdit receives its mouse events in its viewport, so the click goes there and
        // not to the memo itself.
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
        QVERIFY(strip->isVisible() && !memo->isVisible());
    }

    void downloadBuiltIn()
    {
        // Older than the built-in v1.29, so ZOR129 at the end shows that the board took the new
        // firmware.
        sim->SetVersionText(QStringLiteral("ZOR120"));
        auto form = ConnectedForm();
        auto* bar = Child<QProgressBar>(*form, "ProgressBar1");
        int highest = 0;
        bool busyLooksRight = true;
        // Runs inside the download whenever the bar moves. The value 0 is left out, as the bar may
        // be reset outside the busy time. One wrong moment leaves the flag false for good.
        // FormCloseQuery() has to refuse closing as well.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
            highest = std::max(highest, v);
            if (v > 0)
                busyLooksRight = busyLooksRight && bar->isVisible() &&
                                 Child<QPushButton>(*form, "btnCancel")->isVisible() &&
                                 !Child<QPushButton>(*form, "btnExit")->isVisible() &&
                                 !Child<QPushButton>(*form, "btnDownload")->isEnabled() &&
                                 !Child<QComboBox>(*form, "EditSelectFile")->isEnabled() && !form->FormCloseQuery();
        });
        // The bar names each step as it starts, shown while it runs.
        QStringList steps;
        // Of the 140 pages the first and the last are kept, which leaves five steps: entry, erase,
        // page 1, page 140 and leave. A hidden bar adds a suffix, which fails the exact
        // comparisons.
        connect(&form->Loader(), &TBootLoader::phaseChanged, this, [&](TDownloadPhase phase, int page, int) {
            if (phase != TDownloadPhase::Writing || page == 1 || page == 140)
                steps << bar->text() + (bar->isVisible() ? QString() : QStringLiteral(" (hidden)"));
        });
        ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);

        QCOMPARE(steps.size(), 5);
        QCOMPARE(steps.at(0), QStringLiteral("Entering the boot loader"));
        QCOMPARE(steps.at(1), QStringLiteral("Erasing"));
        // The text after the dash depends on the progress, so the start alone is compared.
        QVERIFY2(steps.at(2).startsWith(QStringLiteral("Writing page 1 of 140 \u2013 ")), qPrintable(steps.at(2)));
        QVERIFY2(steps.at(3).startsWith(QStringLiteral("Writing page 140 of 140 \u2013 9")), qPrintable(steps.at(3)));
        QCOMPARE(steps.at(4), QStringLiteral("Leaving the boot loader"));
        // The bar's maximum is the image size of 283 that controls() finds, while the highest
        // value it reports is 282.
        QCOMPARE(highest, 282);
        QCOMPARE(bar->maximum(), 283);
        QVERIFY(busyLooksRight);
        QVERIFY(!bar->isVisible());
        QVERIFY(Child<QPushButton>(*form, "btnExit")->isVisible());
        QCOMPARE(sim->CurrentVersionText(), QStringLiteral("ZOR129"));
        const QString memo = Child<QPlainTextEdit>(*form, "Memo1")->toPlainText();
        // The memo logs frames in hex, > for those sent and < for the replies. It has to end with
        // EA and its answer EB, so nothing is sent after the boot loader is left.
        QVERIFY(memo.contains(QLatin1String("\n> E2 01 09 \n< E3\n")));
        QVERIFY(memo.endsWith(QLatin1String("> EA \n< EB")));
    }

    // A file that fails the checks is never sent: the port is not even opened.
    void badFiles_data()
    {
        // Qt runs a data function before init(), so no simulated board exists yet; WriteImage
        // needs only the folder. box, type and buttons describe the box the row must bring up.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("buttons");
        const QString bad = WriteImage(QStringLiteral("ZOR_blank.hex"), 2, true, QStringLiteral(" "));
        const QString missing = dir.filePath(QStringLiteral("ZOR_none.hex"));
        QTest::newRow("trailing blank") << bad << QStringLiteral("Invalid file format (%1)").arg(QDir::toNativeSeparators(bad))
                                        << int(TMsgType::Error) << int(TMsgButtons::OK);
        QTest::newRow("missing") << missing << QStringLiteral("Invalid file format (%1)").arg(QDir::toNativeSeparators(missing))
                                 << int(TMsgType::Error) << int(TMsgButtons::OK);
        // A folder with a fitting name exists as a path but cannot be read as a file.
        const QString folder = dir.filePath(QStringLiteral("ZOR_folder.hex"));
        QDir().mkpath(folder);
        QTest::newRow("folder") << folder << QStringLiteral("Invalid file format (%1)").arg(QDir::toNativeSeparators(folder))
                                << int(TMsgType::Error) << int(TMsgButtons::OK);
        // The one row whose file is well formed: it lacks the tag, so a warning comes up and the
        // answer decides.
        QTest::newRow("declined") << WriteImage(QStringLiteral("ZOR_notag.hex"), 2, false) << KIncompatible
                                  << int(TMsgType::Warning) << int(TMsgButtons::OKCancel);
    }
    void badFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, box);
        QFETCH(int, type);
        QFETCH(int, buttons);
        auto form = ConnectedForm();
        SelectFile(*form, file);
        // Cancel matters in the declined row, where OK would start the download, as
        // incompatibleAccepted shows.
        ExpectMessage(box, TMsgType(type), TMsgButtons(buttons), TMsgResult::Cancel);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
        // The built-in image, loaded when the window was made, must not remain once the chosen
        // file is refused.
        QVERIFY(form->Image().isEmpty());
        QVERIFY(Child<QPlainTextEdit>(*form, "Memo1")->toPlainText().isEmpty()); // no frame went out
        QVERIFY(!form->Loader().Port().isOpen());
    }

    void incompatibleAccepted()
    {
        auto form = ConnectedForm();
        // The same kind of file as in the declined row of badFiles, now answered with OK. The
        // download runs to its end, and EA, which leaves the boot loader, is the last frame the
        // board sees.
        SelectFile(*form, WriteImage(QStringLiteral("ZOR_notag.hex"), 2, false));
        ExpectMessage(KIncompatible, TMsgType::Warning, TMsgButtons::OKCancel, TMsgResult::OK);
        ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
        QCOMPARE(sim->FramesSeen().last(), QByteArray::fromHex("EA"));
    }

    // The second failure asks; Ignore goes on as if acknowledged and the download completes.
    void ignoreCompletes()
    {
        // The third E4 frame fails and is repeated without asking; the repeat is the fourth and
        // fails too, which brings up the box. With the first fault alone the silent retry would
        // carry the download on.
        sim->AddFrameFault(Missing(0xE4, 3));
        sim->AddFrameFault(Missing(0xE4, 4));
        auto form = ConnectedForm();
        SelectFile(*form, WriteImage(QStringLiteral("ZOR_small.hex"), 6));
        ExpectMessage(QStringLiteral("Communication failure"), TMsgType::Error, TMsgButtons::CancelRetryIgnore,
                      TMsgResult::Ignore);
        ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
        const QString memo = Child<QPlainTextEdit>(*form, "Memo1")->toPlainText();
        // The silent retry is logged once, for the first failure; the second one goes to the box
        // instead.
        QCOMPARE(memo.count(QLatin1String("silent retry")), 1);
        QVERIFY(memo.contains(QLatin1String("baud = 9600")));
    }

    // Cancel confirmed during the pages: the loop stops, no success box; closing is refused meanwhile.
    void cancelDuringPages()
    {
        auto form = ConnectedForm();
        auto* bar = Child<QProgressBar>(*form, "ProgressBar1");
        bool stillShown = false;
        // Acts in the middle of the page loop, from inside the bar's signal. Closing and Escape
        // come before Cancel, so stillShown tells that neither hid the window while pages were
        // being written.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
            if (v != 20)
                return;
            form->close(); // refused while pages are written
            QTest::keyClick(form.get(), Qt::Key_Escape);
            stillShown = form->isVisible();
            QTest::mouseClick(Child<QPushButton>(*form, "btnCancel"), Qt::LeftButton);
            QTest::mouseClick(Child<QPushButton>(*form, "btnCancel"), Qt::LeftButton); // asked once only
        });
        ExpectMessage(QStringLiteral("Are you sure to abort ?"), TMsgType::Confirmation, TMsgButtons::YesNo,
                      TMsgResult::Yes);
        // The board is left with part of its firmware: said so once the download has ended.
        ExpectMessage(QStringLiteral("Download cancelled.\rThe board's firmware is now incomplete: download it again "
                                     "before the board is used."),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
        QVERIFY(stillShown);
        QVERIFY(form->isVisible());
        // A char may be signed, so the byte goes through quint8; 0xE4 could otherwise compare as a
        // negative number. Twenty such frames match the bar value at which Cancel was clicked:
        // none followed.
        int pageData = 0;
        for (const QByteArray& f : sim->FramesSeen())
            pageData += quint8(f.at(0)) == 0xE4;
        QCOMPARE(pageData, 20);
        // A cancelled download still leaves the boot loader with EA.
        QCOMPARE(sim->FramesSeen().last(), QByteArray::fromHex("EA"));
        QVERIFY(form->FirmwareIncomplete()); // the main window warns at its reconnect
    }

    // While the abort question stands open no frame goes out, however long it is open; Yes then ends the
    // download as Cancel does, No lets it go on to the end. The click comes as a user's does, through the
    // event loop while the download waits for the board.
    void abortQuestionHoldsTheDownload_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void abortQuestionHoldsTheDownload()
    {
        QFETCH(bool, abort);
        auto form = ConnectedForm();
        auto* bar = Child<QProgressBar>(*form, "ProgressBar1");
        auto* cancel = Child<QPushButton>(*form, "btnCancel");
        // The zero timer puts the click into the event queue, to be handled while the download
        // waits for a reply. Clicked right here, it would run inside the signal, as in
        // cancelDuringPages.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
            if (v == 20)
                QTimer::singleShot(0, cancel, [cancel] { cancel->click(); });
        });
        // -1 stays if the question does not open, and the check for a count above 0 then fails.
        int framesAtOpen = -1;
        int framesAtClose = -1;
        // The function passed along runs while the question is open. It counts the frames, lets
        // the event loop run for half a second and counts again; equal counts mean that the
        // download stood still although it had time to go on.
        ExpectMessage(QStringLiteral("Are you sure to abort ?"), TMsgType::Confirmation, TMsgButtons::YesNo,
                      abort ? TMsgResult::Yes : TMsgResult::No, [&] {
                          framesAtOpen = int(sim->FramesSeen().size());
                          // Open for several page exchanges' time.
                          QTest::qWait(500);
                          framesAtClose = int(sim->FramesSeen().size());
                      });
        if (abort)
            ExpectMessage(QStringLiteral("Download cancelled.\rThe board's firmware is now incomplete: download it "
                                         "again before the board is used."),
                          TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        else
            ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
        QVERIFY(framesAtOpen > 0);
        QCOMPARE(framesAtClose, framesAtOpen);
        QCOMPARE(sim->FramesSeen().last(), QByteArray::fromHex("EA"));
        // The aborted run leaves the board incomplete; after No the download finished and the flag
        // is clear.
        QCOMPARE(form->FirmwareIncomplete(), abort);
    }

    // An image reaching past the sectors an erase frame can name is refused before anything is sent.
    void imageBeyondTheEraseFrameRefused()
    {
        const QString path = dir.filePath(QStringLiteral("ZOR_far.hex"));
        // The first five built-in lines include the tag, so the file passes the earlier checks and
        // is refused for its reach alone.
        QStringList lines = BuiltInLines().mid(0, 5);
        // The first record sets the upper half of the address to 0100, giving 0x01000000; the
        // second puts the bytes 01 02 03 04 there. The last byte brings a record's sum to 0 modulo
        // 256: 02 + 04 + 01 = 07, so F9. The built-in end record was cut off by mid(0, 5), hence
        // the third.
        lines << QStringLiteral(":020000040100F9") << QStringLiteral(":0400000001020304F2")
              << QStringLiteral(":00000001FF");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
        // Closed before the window reads it, or the end could still sit in the buffer.
        f.close();
        auto form = ConnectedForm();
        SelectFile(*form, path);
        ExpectMessage(QStringLiteral("The image reaches sector 533; the boot loader can erase sectors up to 255 only, "
                                     "so the image is not for this board. Nothing was sent."),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
        // Commands are checked as well as frames, so an attempt to enter the boot loader would
        // show too.
        QVERIFY(sim->FramesSeen().isEmpty());
        QVERIFY(sim->CommandsSeen().isEmpty());
        QVERIFY(Child<QPushButton>(*form, "btnDownload")->isEnabled());
    }

    // Exit during the boot-loader entry closes the window once the sequence is over; a second Download
    // click meanwhile does nothing.
    void exitDuringEntry()
    {
        // The first E0 frame goes unanswered, so entering takes a second one and the clicks fall
        // in the middle of the sequence.
        sim->AddFrameFault(Missing(0xE0, 1));
        auto form = ConnectedForm();
        SelectFile(*form, WriteImage(QStringLiteral("ZOR_small.hex"), 2));
        bool shownAfterExit = false;
        bool clicked = false;
        // Acts on the first logged E0 and not on its repeat. clicked is set before the clicks,
        // because this function could be called again while they are handled.
        connect(&form->Loader(), &TBootLoader::logLine, this, [&](const QString& line) {
            if (clicked || !line.startsWith(QLatin1String("> E0")))
                return;
            clicked = true;
            QTest::mouseClick(Child<QPushButton>(*form, "btnExit"), Qt::LeftButton);
            QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
            // Exit is remembered, not carried out yet: the window still shows here and is gone
            // once the Download click has returned.
            shownAfterExit = form->isVisible();
        });
        ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        QTest::mouseClick(Child<QPushButton>(*form, "btnDownload"), Qt::LeftButton);
        QVERIFY(clicked);
        QVERIFY(shownAfterExit);
        QVERIFY(!form->isVisible());
        int enters = 0;
        for (const QByteArray& f : sim->FramesSeen())
            enters += quint8(f.at(0)) == 0xE0;
        // The unanswered frame and its repeat. A second download would have added another.
        QCOMPARE(enters, 2);
    }

    // Options > Firmware update on a board below the recommended version: the main window lets go of
    // the port, the firmware window downloads the built-in image, and the main window connects again
    // and shows the new version.
    void fromTheMainWindow()
    {
        // Without a settings file left by an earlier run, the main window starts from its
        // defaults.
        QFile::remove(SettingsFilePath(true));
        sim->SetVersionText(QStringLiteral("ZOR128"));
        TFormDFU dfu;
        QList<QPair<QString, int>> runs;
        TFormMainPeers peers = PeersWithoutUpdate();
        // Records port and baud, then runs a real TFormDFU on them. exec() blocks until the window
        // closes, so the clicks are queued first and run in its event loop. The first returns
        // after the download, so Exit meets an idle window and exec() ends.
        peers.runFirmwareWindow = [&](const QString& port, int baud) {
            runs << qMakePair(port, baud);
            dfu.SetMainPort(port, baud);
            QTimer::singleShot(0, &dfu, [&] {
                QTest::mouseClick(Child<QPushButton>(dfu, "btnDownload"), Qt::LeftButton);
                QTest::mouseClick(Child<QPushButton>(dfu, "btnExit"), Qt::LeftButton);
            });
            dfu.exec();
        };
        // Declared before the main window that is given a reference to it, so it is destroyed
        // after that window.
        TBoardSession session;
        TFormMain main(session, peers);
        FindControl<QComboBox>(main, QStringLiteral("EditPort"))->setEditText(sim->SlavePath());
        ExpectMessage(QStringLiteral("Warning: firmware update recommended"), TMsgType::Warning, TMsgButtons::OK,
                      TMsgResult::OK);
        ClickButton(main, "btnConnect");
        // Connecting goes on after the click has returned, so the label is polled for up to five
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(FindControl<QLabel>(main, QStringLiteral("LabelVersion"))->text(),
                                  QStringLiteral("ZOR v1.28"), 5000);

        // Both boxes belong to the one menu action below: success from the firmware window, then
        // the question about reading once the main window has connected again.
        ExpectMessage(KDone, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        ExpectReadQuestion(sim->SlavePath(), TMsgResult::No);
        TriggerAction(main, "mnuFirmwareUpdate");
        QCOMPARE(runs.size(), 1);
        // The port handed over is the system's name for the simulated port, not the path as typed
        // into EditPort.
        QCOMPARE(runs.first().first, SimPortSystemName(sim->SlavePath()));
        QVERIFY(!dfu.isVisible());
        QCOMPARE(sim->CurrentVersionText(), QStringLiteral("ZOR129"));
        // The version's digits are stored as hex digits: v1.29 is 0x129, not 129.
        QCOMPARE(main.ZORVN(), 0x129);
        QTRY_COMPARE_WITH_TIMEOUT(FindControl<QLabel>(main, QStringLiteral("LabelVersion"))->text(),
                                  QStringLiteral("ZOR v1.29"), 5000);
    }
};

// Supplies main() with an application object, which has to exist before widgets are created.
QTEST_MAIN(TestFormDFU)
#include "tst_formdfu.moc"
