/*
 * Clicks and types in one dialog and compares three views of the result: the command lines the
 * simulated board received, the state the board is left in, and what the window and its log show.
 * init() builds a fresh rig for each test, shows the dialog, waits for the replies to the queries
 * this sends and clears the board's events, so a test counts only its own commands. Expected
 * message boxes and board faults must be registered before the click that leads to them, because
 * Set, Select key and Check SAM status return only when their exchange is over. cleanup() destroys
 * the rig before it checks the boxes.
 */
#include "SamRig.h"

#include <memory>

using namespace UDialogs;

namespace {
// 32 digits for 16 bytes, with lower and upper case letters, so a change of case on the way to the
// board would show when the sent line is compared.
const QString KKey = QStringLiteral("0123456789abcdefFEDCBA9876543210");
}

// The host authentication dialog against the simulated board.
class TestSetHostKey : public QObject
{
    Q_OBJECT

    std::unique_ptr<TSamRig> rig;
    // Points into the rig and does not own the dialog; valid only from init() to the reset in
    // cleanup().
    TFormSetHostKey* form = nullptr;

    // Searches the dialog of the current rig, so controls of a second rig, as in
    // controlsAtCreation(), need that rig's own Find().
    template <typename T> T* C(const char* name) { return rig->Find<T>(rig->host, name); }
    QString Status() { return C<QLabel>("LabelQST")->text(); }
    // The override comes first because the board answers from it. Nothing is waited for here:
    // callers poll for the effect of the reply.
    void AskStatus(int code)
    {
        rig->Board().SetSamStatusOverride(code);
        rig->link.SendCommand(QStringLiteral("QST"));
    }

private slots:
    void initTestCase() { SetTestMode(true); }

    // Failures left from before are dropped first, so a test is judged only by its own.
    void init()
    {
        TakeFailures();
        rig = std::make_unique<TSamRig>();
        QVERIFY(rig->Open());
        form = &rig->host;
        form->show();
        // Showing asks for the flags and the status.
        QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Status = ")), KRigTimeoutMs);
        // Four zeros: a new board has both authentication flags off, the state from which each
        // test starts.
        QTRY_VERIFY_WITH_TIMEOUT(rig->log.contains(QStringLiteral("Rx: QHA0000")), KRigTimeoutMs);
        // Must follow both waits; cleared earlier, the opening QHA or QST could still arrive and
        // be counted as a command of the test.
        rig->Board().ClearEvents();
    }
    void cleanup()
    {
        // Destroyed before the check, so that a box raised while the rig is taken down counts too.
        rig.reset();
        SAM_VERIFY_BOXES();
    }

    void controlsAtCreation()
    {
        // A second rig whose dialog is never shown: the one from init() has already received a
        // status and no longer has its initial texts.
        TSamRig fresh;
        TFormSetHostKey& f = fresh.host;
        QCOMPARE(f.windowTitle(), QStringLiteral("Setup SAM host authentication"));
        QCOMPARE(fresh.Find<QLabel>(f, "LabelQST")->text(), QStringLiteral("« status »"));
        QVERIFY(!fresh.Find<QCheckBox>(f, "chkAuthSAM")->isChecked());
        QVERIFY(!fresh.Find<QCheckBox>(f, "chkReaderKey")->isChecked());
        QVERIFY(!fresh.Find<QCheckBox>(f, "chkReaderKey")->isEnabled());
        QVERIFY(!f.SamAuthenticated());
        auto* list = fresh.Find<QComboBox>(f, "EditKeySelect");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->itemText(2), QStringLiteral("Custom key"));
        QCOMPARE(list->currentIndex(), -1);
        QCOMPARE(fresh.Find<QLineEdit>(f, "EditKeyVn")->text(), QStringLiteral("0"));
    }

    void setAuthentication_data()
    {
        // The line is SHA, the flags as two hexadecimal digits and 00. Authentication adds 1 and
        // the reader-specific key 2, so both together give 03 and SHA0300.
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("readerKey");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << false << false << "SHA0000";
        QTest::newRow("auth") << true << false << "SHA0100";
        QTest::newRow("reader key only") << false << true << "SHA0200";
        QTest::newRow("both") << true << true << "SHA0300";
    }
    void setAuthentication()
    {
        QFETCH(bool, auth);
        QFETCH(bool, readerKey);
        QFETCH(QString, line);
        auto* chkAuth = C<QCheckBox>("chkAuthSAM");
        auto* chkReader = C<QCheckBox>("chkReaderKey");
        // The reader-specific box keeps its state while "Enable authentication" is cleared.
        chkAuth->setChecked(true);
        chkReader->setChecked(readerKey);
        chkAuth->setChecked(auth);
        QCOMPARE(chkReader->isEnabled(), auth);
        // The click returns only after the reply has been handled, which is why the checks below
        // need no polling.
        C<QPushButton>("btnSetAuth")->click();
        QCOMPARE(rig->LastCommand(QStringLiteral("SHA")), line);
        QCOMPARE(rig->CountCommands(QStringLiteral("SHA")), 1);
        // The board's echo (the flags in force) was applied before the wait ended.
        QCOMPARE(rig->Board().HostAuthFlags(), (auth ? 1 : 0) | (readerKey ? 2 : 0));
        QVERIFY(rig->log.contains(QStringLiteral("Rx: ") + line));
        QCOMPARE(chkAuth->isChecked(), auth);
        QCOMPARE(chkReader->isChecked(), readerKey);
    }

    void flagsFromBoard_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("00") << 0;
        QTest::newRow("01") << 1;
        QTest::newRow("02: reader-specific checked and disabled") << 2;
        QTest::newRow("03") << 3;
    }
    void flagsFromBoard()
    {
        QFETCH(int, flags);
        auto* chkAuth = C<QCheckBox>("chkAuthSAM");
        auto* chkReader = C<QCheckBox>("chkReaderKey");
        // Both boxes start opposite to what the board will report, so a reply that is not applied
        // cannot pass. For flags 2 they go from ticked and cleared to cleared and ticked.
        chkAuth->setChecked(!(flags & 1));
        chkReader->setChecked(!(flags & 2));
        rig->Board().SetHostAuthFlags(flags);
        C<QPushButton>("btnGetAuth")->click();
        // Unlike Set, this button is not relied on to wait for its reply, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(chkAuth->isChecked(), (flags & 1) != 0, KRigTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(chkReader->isChecked(), (flags & 2) != 0, KRigTimeoutMs);
        // Whether the reader-specific box can be used depends on bit 1 alone, even when the box
        // itself is ticked, as with flags 2.
        QCOMPARE(chkReader->isEnabled(), (flags & 1) != 0);
        QCOMPARE(rig->Commands(), QStringList{QStringLiteral("QHA")});
    }

    void selectKey_data()
    {
        // After SKA come two digits for the list item (10, 20, or 00 for the custom key) and the
        // version as two hexadecimal digits: 18 becomes 12 and 255 becomes FF. An empty version
        // counts as 0. Only the custom item adds the key.
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("line");
        QTest::newRow("Orvex 5") << 0 << "5" << "" << "SKA1005";
        QTest::newRow("Wavelynx 18") << 1 << "18" << "" << "SKA2012";
        QTest::newRow("Orvex 0") << 0 << "0" << "" << "SKA1000";
        QTest::newRow("Orvex, empty version") << 0 << "" << "" << "SKA1000";
        QTest::newRow("Wavelynx 255") << 1 << "255" << "" << "SKA20FF";
        QTest::newRow("custom key 1") << 2 << "1" << KKey << (QStringLiteral("SKA0001") + KKey);
    }
    void selectKey()
    {
        QFETCH(int, item);
        QFETCH(QString, version);
        QFETCH(QString, key);
        QFETCH(QString, line);
        C<QComboBox>("EditKeySelect")->setCurrentIndex(item);
        C<QLineEdit>("EditKeyVn")->setText(version);
        if (item == 2)
            C<QLineEdit>("EditKeyCustom")->setText(key);
        ExpectMessage(QStringLiteral("Key select successful"), TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        C<QPushButton>("btnSelectKey")->click();
        SAM_VERIFY_BOXES();
        // The board got the line unchanged ...
        QCOMPARE(rig->Commands(), QStringList{line});
        // The board holds the key as 16 bytes, so the comparison goes through fromHex() and does
        // not depend on the case of the digits.
        if (item == 2)
            QCOMPARE(rig->Board().CustomKey(), QByteArray::fromHex(key.toLatin1()));
        // ... and the log shows the key characters masked.
        const QString logged = line.left(7) + QString(key.size(), QLatin1Char('*'));
        // left(7) keeps SKA, item and version, so the custom row must be logged as SKA0001 and 32
        // asterisks. Without a key no asterisks are added and the whole line is expected.
        QVERIFY2(rig->log.contains(QStringLiteral("Tx: ") + logged), qPrintable(rig->log.join(QLatin1Char('\n'))));
    }

    // The board keeps the version in one byte; a larger one is refused before anything is sent.
    void keyVersionOutOfRange_data()
    {
        // The first two rows lie just outside either end of the range. The third does not fit a
        // 32-bit int, so a conversion that wraps or fails must not turn into an accepted number,
        // and 0x10 must not be read as 16.
        QTest::addColumn<QString>("version");
        QTest::newRow("256") << "256";
        QTest::newRow("-1") << "-1";
        QTest::newRow("beyond int") << "99999999999999";
        QTest::newRow("hexadecimal") << "0x10";
        QTest::newRow("letters") << "abc";
    }
    void keyVersionOutOfRange()
    {
        QFETCH(QString, version);
        C<QComboBox>("EditKeySelect")->setCurrentIndex(0);
        // Typed as a user types: nothing is dropped on the way.
        C<QLineEdit>("EditKeyVn")->clear();
        QTest::keyClicks(C<QLineEdit>("EditKeyVn"), version);
        QCOMPARE(C<QLineEdit>("EditKeyVn")->text(), version);
        ExpectMessage(QStringLiteral("Error: key version invalid (must be in range from 0 to 255)"), TMsgType::Error,
                      TMsgButtons::OK, TMsgResult::OK);
        C<QPushButton>("btnSelectKey")->click();
        SAM_VERIFY_BOXES();
        QTest::qWait(50); // let a wrongly sent line reach the board
        QCOMPARE(rig->CountCommands(QStringLiteral("SKA")), 0);
        // The log is searched as well, since a refused version must not even leave a trace of an
        // attempted send.
        QVERIFY(!rig->log.join(QLatin1Char('\n')).contains(QStringLiteral("SKA")));
    }

    // While a command waits for its reply, Set, Select key and Check SAM status show disabled.
    void buttonsDisabledWhileWaiting()
    {
        QStringList whileWaiting;
        // The sink is called while the board handles a command, before the window has its reply,
        // which is the moment when the buttons must be disabled.
        rig->Board().SetEventSink([&](const TSimEvent& e) {
            if (e.kind != TSimEventKind::Command)
                return;
            // One entry per command, such as SKA:000: the command's first three letters, then 1 or
            // 0 for each button in the order of the loop.
            QString states = QString::fromLatin1(e.bytes.left(3)) + QLatin1Char(':');
            for (const char* name : {"btnSetAuth", "btnSelectKey", "btnGetStatus"})
                states += C<QPushButton>(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
            whileWaiting << states;
        });
        C<QComboBox>("EditKeySelect")->setCurrentIndex(0);
        ExpectMessage(QStringLiteral("Key select successful"), TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        C<QPushButton>("btnSelectKey")->click();
        C<QPushButton>("btnSetAuth")->click();
        C<QPushButton>("btnGetStatus")->click();
        SAM_VERIFY_BOXES();
        // The sink refers to the local list by reference, while the rig lives on until cleanup(),
        // so it has to be taken out before this function ends.
        rig->Board().SetEventSink({});
        QCOMPARE(whileWaiting, (QStringList{"SKA:000", "SHA:000", "QST:000"}));
        // Disabling must end with the wait: all three can be used again after the last reply.
        for (const char* name : {"btnSetAuth", "btnSelectKey", "btnGetStatus"})
            QVERIFY2(C<QPushButton>(name)->isEnabled(), name);
    }

    void selectKeyWithoutReply()
    {
        rig->Board().AddLineFault({TSimLineFault::NoAnswer, "SKA"});
        C<QComboBox>("EditKeySelect")->setCurrentIndex(1);
        ExpectMessage(TReaderLink::TimeoutMessage(QStringLiteral("SKA")), TMsgType::Error, TMsgButtons::OK,
                      TMsgResult::OK);
        C<QPushButton>("btnSelectKey")->click();
        // Only the time-out message, no success message.
        SAM_VERIFY_BOXES();
    }

    // Boards word their acknowledgement differently: any answer that reads is a success; one that does not
    // read (control characters, markup, text) is an error that quotes it. The board's first line is the
    // answer under test; its usual echo follows and ends nothing.
    void keySelectAnswerWords_data()
    {
        // What counts is the form of the text after SKA: whole pairs of hexadecimal digits, or
        // nothing. SKA1000 passes although item 10, version 05 was asked for; SKA100 fails for its
        // odd digit.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("taken");
        QTest::newRow("SKA alone") << QByteArray("SKA") << true;
        QTest::newRow("SKA00") << QByteArray("SKA00") << true;
        QTest::newRow("SKA1000, another request echoed") << QByteArray("SKA1000") << true;
        QTest::newRow("control character") << QByteArray("SKA10\a05") << false;
        // The bracket ends the \x escape; a hexadecimal digit straight after 1B would have been
        // taken into it.
        QTest::newRow("escape sequence") << QByteArray("SKA\x1B[2J00") << false;
        QTest::newRow("markup") << QByteArray("SKA<i>00</i>") << false;
        QTest::newRow("text") << QByteArray("SKA OK") << false;
        QTest::newRow("half a byte") << QByteArray("SKA100") << false;
    }
    void keySelectAnswerWords()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, taken);
        rig->Board().QueueStrayLine(answer);
        C<QComboBox>("EditKeySelect")->setCurrentIndex(0);
        C<QLineEdit>("EditKeyVn")->setText(QStringLiteral("5"));
        // The error quotes the answer as ShownLine() renders it, so the expected text goes through
        // the same function instead of using the raw bytes.
        if (taken)
            ExpectMessage(QStringLiteral("Key select successful"), TMsgType::Information, TMsgButtons::OK,
                          TMsgResult::OK);
        else
            ExpectMessage(QStringLiteral("Error: key select failed\rAnswer from the board: ") +
                              ShownLine(QString::fromLatin1(answer)),
                          TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        C<QPushButton>("btnSelectKey")->click();
        SAM_VERIFY_BOXES();
        // An unreadable answer must not lead to a second attempt: one command in either case.
        QCOMPARE(rig->Commands(), QStringList{QStringLiteral("SKA1005")});
    }

    // A board that cannot take a selection does not answer it: the window shows the time-out, never
    // "Key select successful". setText passes by the edit's hexadecimal filter, as text from elsewhere
    // could.
    void refusedSelectionIsNoSuccess()
    {
        C<QComboBox>("EditKeySelect")->setCurrentIndex(2);
        C<QLineEdit>("EditKeyCustom")->setText(QString(32, QLatin1Char('G')));
        // The button goes by the length of the key, so 32 wrong characters still enable it and the
        // line does reach the board.
        QVERIFY(C<QPushButton>("btnSelectKey")->isEnabled());
        ExpectMessage(TReaderLink::TimeoutMessage(QStringLiteral("SKA")), TMsgType::Error, TMsgButtons::OK,
                      TMsgResult::OK);
        C<QPushButton>("btnSelectKey")->click();
        SAM_VERIFY_BOXES();
        const QList<TSimEvent> refused = rig->Board().EventsOf(TSimEventKind::Unknown);
        QCOMPARE(refused.size(), 1);
        // The version was left at its initial 0, which gives SKA0000 before the key. The board
        // files the line under unknown commands instead of storing anything, so its selector below
        // is still -1.
        QCOMPARE(refused.first().bytes, QByteArray("SKA0000") + QByteArray(32, 'G'));
        QCOMPARE(rig->Board().KeySelector(), -1);
        QVERIFY(!rig->log.join(QLatin1Char('\n')).contains(QStringLiteral("Rx: SKA")));
    }

    void gridRowsCollapse()
    {
        auto* grid = C<QWidget>("GridPanelKeySelect");
        auto* list = C<QComboBox>("EditKeySelect");
        auto* custom = C<QLineEdit>("EditKeyCustom");
        auto* select = C<QPushButton>("btnSelectKey");
        // Each visible row is 25 pixels high: the list alone gives 25, with the version 50, with
        // the custom key 75. The height is polled because the layout settles in the event loop.
        QTRY_COMPARE(grid->height(), 25);
        QVERIFY(!C<QLineEdit>("EditKeyVn")->isVisible() && !C<QLabel>("LabelKeyVn")->isVisible());
        QVERIFY(!custom->isVisible() && !C<QLabel>("LabelKeyCustom")->isVisible());
        QVERIFY(!select->isEnabled());

        list->setCurrentIndex(0);
        QTRY_COMPARE(grid->height(), 50);
        QVERIFY(C<QLineEdit>("EditKeyVn")->isVisible() && !custom->isVisible());
        // The version already holds 0, so choosing a built-in item is enough; the custom item
        // further down also needs its full key.
        QVERIFY(select->isEnabled());

        list->setCurrentIndex(2);
        QTRY_COMPARE(grid->height(), 75);
        QVERIFY(custom->isVisible());
        QVERIFY(!select->isEnabled());
        custom->setFocus();
        // 36 characters are typed: 16 digits, five letters past F that are dropped, and 15 more
        // digits. That leaves 31, one short of a key.
        QTest::keyClicks(custom, QStringLiteral("0123456789ABCDEFGghij0123456789abcde")); // G..j refused
        QCOMPARE(custom->text(), QStringLiteral("0123456789ABCDEF0123456789abcde"));
        QVERIFY(!select->isEnabled()); // 31 characters
        QTest::keyClicks(custom, QStringLiteral("f"));
        QVERIFY(select->isEnabled());
        QTest::keyClicks(custom, QStringLiteral("0")); // at most 32
        QCOMPARE(custom->text().size(), 32);

        // Going back from the custom item must give up the third row again, not only add rows on
        // the way up.
        list->setCurrentIndex(1);
        QTRY_COMPARE(grid->height(), 50);
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // 02, 05 and 07 sample a run of startup codes that share one text and differ in the number
        // shown; 0B and FF stand for codes without a text of their own.
        QTest::newRow("00") << 0x00 << "No SAM found";
        QTest::newRow("01") << 0x01 << "SAM OK";
        QTest::newRow("02") << 0x02 << "SAM startup (02)";
        QTest::newRow("05") << 0x05 << "SAM startup (05)";
        QTest::newRow("07") << 0x07 << "SAM startup (07)";
        QTest::newRow("08") << 0x08 << "SAM check version";
        QTest::newRow("09") << 0x09 << "SAM APDU";
        QTest::newRow("0A") << 0x0A << "SAM check authentication";
        QTest::newRow("0B") << 0x0B << "unknown 0B";
        QTest::newRow("10") << 0x10 << "SAM OK: authenticated";
        QTest::newRow("F0") << 0xF0 << "SAM error";
        QTest::newRow("F1") << 0xF1 << "SAM error (wait retry)";
        QTest::newRow("FF") << 0xFF << "unknown FF";
    }
    void statusTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        AskStatus(code);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("Status = ") + text, KRigTimeoutMs);
        // Only 10 counts as authenticated; 01, although reported as OK, does not.
        QCOMPARE(form->SamAuthenticated(), code == 0x10);
    }

    // A status that is not in its documented form is no status: the line keeps what it showed.
    void statusNotHexadecimal()
    {
        const QString before = Status();
        // The QHA line is a marker: lines are handled in order, so once it is logged the damaged
        // status before it has been dealt with. It has two digits because the log already holds
        // QHA0000 from init() and contains() compares whole entries.
        rig->server.SendRaw("QST00G1\r\nQHA00\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(rig->log.contains(QStringLiteral("Rx: QHA00")), KRigTimeoutMs);
        QCOMPARE(Status(), before);
    }

    void picckeyWhileAuthenticated()
    {
        auto* picckey = C<QPushButton>("btnSetPICCKey");
        QVERIFY(!picckey->isVisible());
        AskStatus(0x10);
        QTRY_VERIFY_WITH_TIMEOUT(picckey->isVisible(), KRigTimeoutMs);
        QVERIFY(!rig->keys.isVisible());
        picckey->click();
        QVERIFY(rig->keys.isVisible());
        // Leaving the authenticated state has to take the button away again, not just leave it
        // unused.
        AskStatus(0x01);
        QTRY_VERIFY_WITH_TIMEOUT(!picckey->isVisible(), KRigTimeoutMs);
        QCOMPARE(Status(), QStringLiteral("Status = SAM OK"));
    }

    void pollGivesUpAfter40Queries()
    {
        // 03 is a startup code and the override never changes, so only the limit on queries can
        // end the polling.
        rig->Board().SetSamStatusOverride(0x03);
        C<QPushButton>("btnGetStatus")->click();
        QCOMPARE(rig->CountCommands(QStringLiteral("QST")), 40);
        QCOMPARE(Status(), QStringLiteral("Status = SAM startup (03)"));
        // Gives a query still scheduled after the click has returned time to show up in the count.
        QTest::qWait(100);
        QCOMPARE(rig->CountCommands(QStringLiteral("QST")), 40);
    }

    void pollFollowsResetToAuthenticated()
    {
        // With authentication on, the simulated start ends at 10 instead of 01. No override is
        // set, so the board reports its own sequence of codes.
        rig->Board().SetHostAuthFlags(1);
        C<QPushButton>("btnRSTNXP")->click();
        // The reset click does not wait for the board to begin its start; asking for the status
        // earlier could catch the state from before the reset.
        QTRY_VERIFY_WITH_TIMEOUT(rig->Board().SamStarting(), KRigTimeoutMs);
        QCOMPARE(rig->Commands(), QStringList{QStringLiteral("RSTNXP")});
        rig->Board().ClearEvents();
        C<QPushButton>("btnGetStatus")->click();
        // 02 .. 0A while starting, then 10: ten queries.
        QCOMPARE(rig->CountCommands(QStringLiteral("QST")), 10);
        QCOMPARE(Status(), QStringLiteral("Status = SAM OK: authenticated"));
        QVERIFY(C<QPushButton>("btnSetPICCKey")->isVisible());
    }

    void pollStopsWithoutReply()
    {
        rig->Board().AddLineFault({TSimLineFault::NoAnswer, "QST"});
        ExpectMessage(TReaderLink::TimeoutMessage(QStringLiteral("QST")), TMsgType::Error, TMsgButtons::OK,
                      TMsgResult::OK);
        C<QPushButton>("btnGetStatus")->click();
        SAM_VERIFY_BOXES();
        // One query instead of 40: a missing reply ends the polling at once, so the user gets a
        // single time-out message.
        QCOMPARE(rig->CountCommands(QStringLiteral("QST")), 1);
    }

    void closingForgetsTheKey_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close") << false;
        QTest::newRow("Esc") << true;
    }
    void closingForgetsTheKey()
    {
        QFETCH(bool, escape);
        // All three inputs are moved away from their initial values, so each check after closing
        // proves a real reset.
        C<QComboBox>("EditKeySelect")->setCurrentIndex(2);
        C<QLineEdit>("EditKeyCustom")->setText(KKey);
        C<QLineEdit>("EditKeyVn")->setText(QStringLiteral("7"));
        if (escape)
            QTest::keyClick(form, Qt::Key_Escape);
        else
            C<QPushButton>("btnClose")->click();
        QVERIFY(!form->isVisible());
        QVERIFY(C<QLineEdit>("EditKeyCustom")->text().isEmpty());
        QCOMPARE(C<QComboBox>("EditKeySelect")->currentIndex(), -1);
        QCOMPARE(C<QLineEdit>("EditKeyVn")->text(), QStringLiteral("0"));

        form->show();
        // Showing the dialog again repeats both queries, flags first. The exact list also proves
        // that neither filling in the fields nor closing sent anything.
        QTRY_COMPARE_WITH_TIMEOUT(rig->Commands(), (QStringList{QStringLiteral("QHA"), QStringLiteral("QST")}),
                                  KRigTimeoutMs);
    }

    void tidyLayout_data() { AddPixelSizeRows(); }
    void tidyLayout()
    {
        QFETCH(int, pixels);
        SetPixelSize(*form, pixels);
        // No selection, a built-in item and the custom item give one, two and three rows, so each
        // height of the key panel is laid out.
        for (int item : {-1, 0, 2}) {
            C<QComboBox>("EditKeySelect")->setCurrentIndex(item);
            AskStatus(item == 2 ? 0x10 : 0x01); // with and without "Picckey"
            // Waits until the status has decided on the button, since its presence changes the
            // layout checked next.
            QTRY_COMPARE_WITH_TIMEOUT(C<QPushButton>("btnSetPICCKey")->isVisible(), item == 2, KRigTimeoutMs);
            SAM_VERIFY_TIDY_LAYOUT(*form);
        }
        // The exact size holds for this font size only, and for the state the loop ends in: three
        // rows and the Picckey button visible.
        if (pixels == 11)
            QCOMPARE(form->size(), QSize(564, 521));
    }

    // The key version holds its widest value whole at any font size (a field of fixed pixels cut it).
    void keyVersionHoldsItsWidestValue_data() { AddNumberFieldRows(); }
    void keyVersionHoldsItsWidestValue()
    {
        QFETCH(int, pixels);
        SetPixelSize(*form, pixels);
        // The version field is hidden until an item is chosen, so its width can be judged only
        // after this selection.
        C<QComboBox>("EditKeySelect")->setCurrentIndex(2);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsWhole(*C<QLineEdit>("EditKeyVn"), QStringLiteral("255")), KRigTimeoutMs);
    }
};

QTEST_MAIN(TestSetHostKey)
#include "tst_sethostkey.moc"
