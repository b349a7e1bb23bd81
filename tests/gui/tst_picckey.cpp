/*
 * Drives the SAM key-entry form through its own widgets against a simulated board, then checks the
 * widgets, the command texts, the entries the board stored and the log. init builds a new rig for
 * each test function and data row, and cleanup destroys it, so no state passes from one test to
 * the next. Choosing an entry reads it after a short delay, the edit button unlocks the fields,
 * and the change button sends one SAM80C1 command. Boxes are answered from expectations, which
 * must be set before the click that opens them and in the order they appear. SAM_VERIFY_BOXES
 * afterwards checks that they were met.
 */
#include "SamRig.h"
#include "sam/USamKeyEntry.h"

#include <memory>

using namespace UDialogs;

namespace {

// Distinct keys with no runs that other parts of a line could repeat.
const QString KKeyA = QStringLiteral("A1B2C3D4E5F60718293A4B5C6D7E8F9A");
// The digits of key A moved on by one place, with a B at the end. The two keys share long runs of
// digits, but their bytes differ, so storing one in the place of the other still shows.
const QString KKeyB = QStringLiteral("1B2C3D4E5F60718293A4B5C6D7E8F9AB");
// Lower case, so the tests with this key also cover hex digits typed that way. It is also why the
// log search in noKeyInTheLog ignores case.
const QString KKeyC = QStringLiteral("c3d4e5f60718293a4b5c6d7e8f9ab1c2");

// The text has to match the form's prompt exactly, including the \r line breaks. The same holds
// for the questions below.
QString UnlockPrompt(int n)
{
    return QStringLiteral("Are you sure to edit key entry %1?\r\rEnter Y(es) to continue.").arg(n);
}
// Asked when no whole key is going to the board, for example when only settings or the
// change-entry key are written.
QString UpdateQuestion(int n)
{
    return QStringLiteral("Update key entry %1\r\rAre you sure?").arg(n);
}
// Asked in place of the update question as soon as at least one whole key will be written.
QString OverwriteQuestion(int n)
{
    return QStringLiteral("WARNING: key entry %1 will be overwritten!\r\rAre you sure?").arg(n);
}
// Must be called before Change(), because the box opens inside that click. Passing No as the
// answer cancels the write.
void ExpectConfirm(const QString& question, TMsgResult answer = TMsgResult::Yes)
{
    ExpectMessage(question, TMsgType::Confirmation, TMsgButtons::YesNo, answer);
}
void ExpectSuccess()
{
    ExpectMessage(QStringLiteral("OK, key change successful"), TMsgType::Information, TMsgButtons::OK,
                  TMsgResult::OK);
}
// The general failure box without an answer quoted. It follows the timeout box when the board
// stays silent; a reply such as SAM6A82 gives one box that quotes it instead.
void ExpectFailure()
{
    ExpectMessage(QStringLiteral("Error: key change failed"), TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
}

} // namespace

// The SAM key-entry dialog against the simulated board.
class TestPICCKey : public QObject
{
    Q_OBJECT

    std::unique_ptr<TSamRig> rig;
    // Borrowed from the rig: it points at rig->keys, is set in init and must not be used once
    // cleanup has reset the rig.
    TFormPICCKey* form = nullptr;

    // Looks a widget up by its object name inside the key form only. Widgets of the host dialog
    // need rig->Find with rig->host.
    template <typename T> T* C(const char* name) { return rig->Find<T>(rig->keys, name); }
    QLineEdit* Edit(const char* name) { return C<QLineEdit>(name); }

    // Selects entry n and waits for the read that follows.
    bool Select(int n)
    {
        // Only starts the delayed read. The index has to change for Qt to signal it, so choosing
        // the entry that is already current would not start a new read.
        C<QComboBox>("EditKeyNo")->setCurrentIndex(n);
        const QString line = SamKey::GetKeyEntryLine(n);
        // Runs the event loop until the board's reply is in the log, because the throttle timer
        // has to fire first. Returns false on timeout. The helpers return bool because QVERIFY
        // leaves only the function it stands in, so the test itself has to check the result.
        return QTest::qWaitFor([&] { return rig->ReplyLoggedAfter(line, QStringLiteral("SAM")); }, KRigTimeoutMs);
    }
    bool Unlock(int n)
    {
        // The answer is set first because click() does not return until the input box is closed.
        // The result is what the form says, so a refused unlock gives false.
        ExpectInput(UnlockPrompt(n), true, QStringLiteral("Y"));
        C<QPushButton>("btnEditKeyEntry")->click();
        return form->Editable();
    }
    // Entry n selected, read and unlocked, everything left empty, class PICC key, type AES 128.
    bool PrepareWrite(int n)
    {
        // The order matters: a good read locks the form again, so unlocking has to come second.
        // The read also fills the fields, so they can be emptied only after it.
        if (!Select(n) || !Unlock(n))
            return false;
        for (const char* name : {"EditKeyA", "EditKeyB", "EditKeyC", "EditKeyVersionA", "EditKeyVersionB",
                                 "EditKeyVersionC", "EditKeyNoCEK", "EditKeyVCEK"})
            Edit(name)->clear();
        // This class and the type below are the pair that raises no warning box. Tests of the
        // warnings change one of them afterwards.
        C<QComboBox>("EditKeyClass")->setCurrentIndex(SamKey::KKeyClassPicc);
        C<QComboBox>("EditKeyType")->setCurrentIndex(SamKey::KKeyTypeAes128);
        C<QCheckBox>("chkKeepIV")->setChecked(false);
        C<QCheckBox>("chkAllowDump")->setChecked(false);
        // Drops the read made by Select, so that Commands() and CountCommands() see only what the
        // test itself causes.
        rig->Board().ClearEvents();
        return true;
    }
    // The text of the last write command: SAM80C1, two hex digits for the entry number, two for
    // the mask of what to change, two for the length, then the data. So mid(9, 2) is the mask.
    QString LastChange() const { return rig->LastCommand(QStringLiteral("SAM80C1")); }
    // Returns after the exchange with the board is over, which lets the tests look at the board
    // and the form on the next line.
    void Change() { C<QPushButton>("btnChangeKeyEntry")->click(); }

private slots:
    void initTestCase() { SetTestMode(true); }

    void init()
    {
        TakeFailures();
        rig = std::make_unique<TSamRig>();
        QVERIFY(rig->Open());
        form = &rig->keys;
        // Needed for the isVisible() checks: a child widget does not count as visible while its
        // window is hidden.
        form->show();
    }
    void cleanup()
    {
        // The rig goes before the check, so a box that opens while the forms and the link are torn
        // down is still noticed.
        rig.reset();
        SAM_VERIFY_BOXES();
    }

    void stateAtCreation()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("SAM PICC keys"));
        auto* list = C<QComboBox>("EditKeyNo");
        QCOMPARE(list->count(), 128);
        QCOMPARE(list->itemText(0), QStringLiteral("0"));
        QCOMPARE(list->itemText(127), QStringLiteral("127"));
        // No entry is chosen at first, which is why the read and edit buttons below are disabled.
        QCOMPARE(list->currentIndex(), -1);
        QCOMPARE(C<QComboBox>("EditKeyClass")->count(), 8);
        // The list covers type codes 0 to 6. A code of 7 read from a board therefore has no item
        // to select, as readFillsTheFields checks.
        QCOMPARE(C<QComboBox>("EditKeyType")->count(), 7);
        QVERIFY(!C<QPushButton>("btnGetKeyEntry")->isEnabled());
        QVERIFY(!C<QPushButton>("btnEditKeyEntry")->isEnabled());
        QVERIFY(C<QPushButton>("btnEditKeyEntry")->isVisible());
        QVERIFY(!C<QPushButton>("btnChangeKeyEntry")->isVisible());
        QVERIFY(!Edit("EditKeyA")->isEnabled());
        QVERIFY(!C<QCheckBox>("chkAllowDump")->isEnabled());
        auto* timer = form->findChild<QTimer*>(QStringLiteral("ThrottleTimer"));
        // Found by its object name. It delays the read after a selection, and being single-shot it
        // gives one read for a burst of changes.
        QVERIFY(timer && timer->isSingleShot() && !timer->isActive());
        QCOMPARE(timer->interval(), 500);
    }

    // Y and YES unlock in either case. YESS shows that the whole text is compared and not just its
    // start, and the last row shows that a right text does not count when the box is cancelled.
    void unlockTexts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("yes") << "yes" << true << true;
        QTest::newRow("Y") << "Y" << true << true;
        QTest::newRow("y") << "y" << true << true;
        QTest::newRow("YESS") << "YESS" << true << false;
        QTest::newRow("N") << "N" << true << false;
        QTest::newRow("empty") << "" << true << false;
        QTest::newRow("YES cancelled") << "YES" << false << false;
    }
    void unlockTexts()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(bool, unlocked);
        QVERIFY(Select(4));
        ExpectInput(UnlockPrompt(4), accept, typed);
        C<QPushButton>("btnEditKeyEntry")->click();
        // Checked before the state, so that a prompt with a wrong text or no prompt at all is
        // reported as such and not as a wrong lock state.
        SAM_VERIFY_BOXES();
        QCOMPARE(form->Editable(), unlocked);
        // The edit and change buttons take turns: just one of them is visible in either state.
        QCOMPARE(C<QPushButton>("btnChangeKeyEntry")->isVisible(), unlocked);
        QCOMPARE(C<QPushButton>("btnChangeKeyEntry")->isEnabled(), unlocked);
        QCOMPARE(C<QPushButton>("btnEditKeyEntry")->isVisible(), !unlocked);
        QCOMPARE(Edit("EditKeyB")->isEnabled(), unlocked);
        QCOMPARE(C<QComboBox>("EditKeyType")->isEnabled(), unlocked);

        // The state and the values survive closing and reopening.
        Edit("EditKeyVersionB")->setText(QStringLiteral("77"));
        // 77 was put in by setText, which works on a disabled field too, so the rows that stay
        // locked also prove that reopening does not refill the fields.
        C<QPushButton>("btnClose")->click();
        QVERIFY(!form->isVisible());
        form->show();
        QCOMPARE(form->Editable(), unlocked);
        QCOMPARE(Edit("EditKeyVersionB")->text(), QStringLiteral("77"));
    }

    void entryZeroIsReadOnly()
    {
        // The lambda is called on the spot to build an entry that differs from the default in one
        // field. The 9 shown later proves that entry 0 can still be read.
        rig->Board().SetSamKeyEntry(0, [] {
            TSimSamKeyEntry e;
            e.versionA = 9;
            return e;
        }());
        QVERIFY(Select(0));
        QCOMPARE(Edit("EditKeyVersionA")->text(), QStringLiteral("9"));
        // An error box is expected and no input box: for entry 0 the question is not even asked.
        ExpectMessage(QStringLiteral("Error: key 0 cannot be changed"), TMsgType::Error, TMsgButtons::OK,
                      TMsgResult::OK);
        C<QPushButton>("btnEditKeyEntry")->click();
        SAM_VERIFY_BOXES();
        QVERIFY(!form->Editable());
        QVERIFY(!C<QPushButton>("btnChangeKeyEntry")->isVisible());

        // Unlocked on entry 5, then entry 0 chosen while the board does not answer: still unlocked,
        // but nothing can be changed on entry 0.
        QVERIFY(Select(5));
        QVERIFY(Unlock(5));
        // Has to be in place before the index changes. The fault applies to the read command, so
        // the timeout box is the only sign that the attempt is over.
        rig->Board().AddLineFault({TSimLineFault::NoAnswer, "SAM8064"});
        ExpectMessage(TReaderLink::TimeoutMessage(QStringLiteral("SAM")), TMsgType::Error, TMsgButtons::OK,
                      TMsgResult::OK);
        // Select() would fail here because it waits for a reply. The wait below is for the timeout
        // box to be used up.
        C<QComboBox>("EditKeyNo")->setCurrentIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(PendingExpectations().isEmpty(), KRigTimeoutMs);
        // The lock is set by a good read, and this read failed, so the form stays unlocked. The
        // change button is visible for that reason but disabled because of the entry number.
        QVERIFY(form->Editable());
        QVERIFY(C<QPushButton>("btnChangeKeyEntry")->isVisible());
        QVERIFY(!C<QPushButton>("btnChangeKeyEntry")->isEnabled());
        QVERIFY(!Edit("EditKeyA")->isEnabled());
    }

    void quickSelectionsReadOnce()
    {
        auto* list = C<QComboBox>("EditKeyNo");
        // The three changes come without the event loop running in between, so the timer cannot
        // fire before the last one. The single read is for entry 5.
        list->setCurrentIndex(3);
        list->setCurrentIndex(4);
        list->setCurrentIndex(5);
        const QString line = SamKey::GetKeyEntryLine(5);
        QTRY_VERIFY_WITH_TIMEOUT(rig->ReplyLoggedAfter(line, QStringLiteral("SAM")), KRigTimeoutMs);
        // The events were not cleared beforehand, so the exact match also shows that showing the
        // form sends no command of its own.
        QCOMPARE(rig->Commands(), QStringList{line});
        QVERIFY(!form->findChild<QTimer*>(QStringLiteral("ThrottleTimer"))->isActive());
    }

    // The type is in bits 3 to 5 of set and keep IV is bit 2: 0x24 gives type 4, AES 128, with
    // keep IV on. The class is in the low bits of extSet and the dump flag is bit 3: 0x09 gives
    // class 1 with dump allowed. 0x38 gives type 7, which has no list item. 0x0120 gives type 4
    // again, so bit 8 must not leak into the type.
    void readFillsTheFields_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("extSet");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("keepIV");
        QTest::addColumn<QString>("keyClass");
        QTest::addColumn<bool>("allowDump");
        QTest::newRow("24 00 09") << 0x0024 << 0x09 << "AES 128" << true << "PICC key" << true;
        QTest::newRow("type code 7") << 0x0038 << 0x04 << "" << false << "OffCrypto" << false;
        QTest::newRow("host key, SET bit 8") << 0x0120 << 0x00 << "AES 128" << false << "HOST key" << false;
        QTest::newRow("zeros") << 0x0000 << 0x02 << "TDEA Desfire 4" << false << "OffChange" << false;
    }
    void readFillsTheFields()
    {
        QFETCH(int, set);
        QFETCH(int, extSet);
        QFETCH(QString, type);
        QFETCH(bool, keepIV);
        QFETCH(QString, keyClass);
        QFETCH(bool, allowDump);
        TSimSamKeyEntry entry;
        // Five different values, so two fields filled the wrong way round would show. 255 is the
        // top of the byte range.
        entry.versionA = 1;
        entry.versionB = 2;
        entry.versionC = 255;
        entry.keyNoCEK = 14;
        entry.keyVCEK = 15;
        entry.set = quint16(set);
        entry.extSet = quint8(extSet);
        rig->Board().SetSamKeyEntry(7, entry);
        // Start from the opposite state, and unlocked: a good read locks again.
        QVERIFY(Select(7));
        QVERIFY(Unlock(7));
        // Index 1 is not the result of any row, so a type list that the read leaves alone is
        // caught, including in the row that expects no selection.
        C<QComboBox>("EditKeyType")->setCurrentIndex(1);
        C<QCheckBox>("chkKeepIV")->setChecked(!keepIV);
        C<QCheckBox>("chkAllowDump")->setChecked(!allowDump);
        Edit("EditKeyA")->setText(KKeyA);

        // Unlike a change of the index, this button reads at once. The reply has been handled when
        // click() returns, so no wait is needed.
        C<QPushButton>("btnGetKeyEntry")->click();
        QCOMPARE(Edit("EditKeyVersionA")->text(), QStringLiteral("1"));
        QCOMPARE(Edit("EditKeyVersionB")->text(), QStringLiteral("2"));
        QCOMPARE(Edit("EditKeyVersionC")->text(), QStringLiteral("255"));
        QCOMPARE(Edit("EditKeyNoCEK")->text(), QStringLiteral("14"));
        QCOMPARE(Edit("EditKeyVCEK")->text(), QStringLiteral("15"));
        QCOMPARE(C<QComboBox>("EditKeyType")->currentText(), type);
        // An empty currentText() could also come from an item without text. The index shows that
        // nothing is selected.
        QCOMPARE(C<QComboBox>("EditKeyType")->currentIndex() < 0, type.isEmpty());
        QCOMPARE(C<QCheckBox>("chkKeepIV")->isChecked(), keepIV);
        QCOMPARE(C<QComboBox>("EditKeyClass")->currentText(), keyClass);
        QCOMPARE(C<QCheckBox>("chkAllowDump")->isChecked(), allowDump);
        QCOMPARE(Edit("EditKeyA")->text(), KKeyA); // keys are never read back
        QVERIFY(!form->Editable());
    }

    void errorReplyChangesNothing()
    {
        // The first read has to succeed, so the fault and the event sink are set only after it.
        QVERIFY(Select(6));
        // A value the board did not send, so a form that filled its fields from the error reply
        // would overwrite it.
        Edit("EditKeyVersionA")->setText(QStringLiteral("42"));
        // Silences the board's own answer to the read. The event sink then sends the error reply
        // in its place, so the form sees exactly one answer.
        rig->Board().AddLineFault({TSimLineFault::NoAnswer, "SAM8064"});
        rig->Board().SetEventSink([this](const TSimEvent& e) {
            if (e.kind == TSimEventKind::Command && e.bytes.startsWith("SAM8064"))
                rig->server.SendRaw("SAM6A82\r\n");
        });
        // Only the documented success answer fills anything; any other is quoted.
        ExpectMessage(QStringLiteral("Error: get key entry failed\rAnswer from the board: SAM6A82"), TMsgType::Error,
                      TMsgButtons::OK, TMsgResult::OK);
        C<QPushButton>("btnGetKeyEntry")->click();
        SAM_VERIFY_BOXES();
        QCOMPARE(Edit("EditKeyVersionA")->text(), QStringLiteral("42"));
    }

    void writeEntry9()
    {
        QVERIFY(PrepareWrite(9));
        ExpectConfirm(UpdateQuestion(9));
        ExpectSuccess();
        Change();
        SAM_VERIFY_BOXES();
        // Entry 09, mask 03, length 3D, which is 61 bytes or 122 hex digits: 110 zeros for 55
        // bytes of keys and further fields, 2000 for set with the low byte first, six zeros for
        // the three versions and 01 for the class. 110 + 4 + 6 + 2 makes 122.
        const QString expected = QStringLiteral("SAM80C109033D") + QString(110, QLatin1Char('0')) +
                                 QStringLiteral("2000") + QString(6, QLatin1Char('0')) + QStringLiteral("01");
        // The whole list is compared, so a second write or a read after the write would fail the
        // test.
        QCOMPARE(rig->Commands(), QStringList{expected});
        QVERIFY(!form->Editable());
        QVERIFY(!C<QPushButton>("btnChangeKeyEntry")->isVisible());
        QCOMPARE(rig->Board().SamKeyEntry(9).set, quint16(0x0020));
        QCOMPARE(rig->Board().SamKeyEntry(9).extSet, quint8(0x01));
    }

    // While a command waits for its reply, Get key entry and Change key entry show disabled.
    void buttonsDisabledWhileWaiting()
    {
        QVERIFY(PrepareWrite(9));
        QStringList whileWaiting;
        // The sink runs when the command reaches the board, before the form has its reply, so it
        // sees the buttons as they are during the wait.
        rig->Board().SetEventSink([&](const TSimEvent& e) {
            if (e.kind != TSimEventKind::Command)
                return;
            // The first seven characters name the command. The first digit after the colon is the
            // read button, the second the change button, with 1 for enabled.
            whileWaiting << QString::fromLatin1(e.bytes.left(7)) + QLatin1Char(':') +
                                (C<QPushButton>("btnGetKeyEntry")->isEnabled() ? QLatin1Char('1') : QLatin1Char('0')) +
                                (C<QPushButton>("btnChangeKeyEntry")->isEnabled() ? QLatin1Char('1')
                                                                                  : QLatin1Char('0'));
        });
        ExpectConfirm(UpdateQuestion(9));
        ExpectSuccess();
        Change();
        // The write has locked the form again by now, so in this second exchange the read button's
        // digit is the one that tells something new.
        C<QPushButton>("btnGetKeyEntry")->click();
        SAM_VERIFY_BOXES();
        // The sink holds a reference to the local list, so it must be gone before this function
        // returns.
        rig->Board().SetEventSink({});
        QCOMPARE(whileWaiting, (QStringList{"SAM80C1:00", "SAM8064:00"}));
        QVERIFY(C<QPushButton>("btnGetKeyEntry")->isEnabled());
    }

    // Ignore lets the write go on to its normal question, Abort stops it. The enum travels as int
    // and is cast back in the test.
    void hostKeyClass_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Ignore") << int(TMsgResult::Ignore);
        QTest::newRow("Abort") << int(TMsgResult::Abort);
    }
    void hostKeyClass()
    {
        QFETCH(int, answer);
        QVERIFY(PrepareWrite(12));
        C<QComboBox>("EditKeyClass")->setCurrentIndex(SamKey::KKeyClassHost);
        // The class warning comes before the update question, so it is expected first. After Abort
        // no further box may open.
        ExpectMessage(QStringLiteral("WARNING: Key class typically should be PICC key!"), TMsgType::Warning,
                      TMsgButtons::AbortIgnore, TMsgResult(answer));
        if (TMsgResult(answer) == TMsgResult::Ignore) {
            ExpectConfirm(UpdateQuestion(12));
            ExpectSuccess();
        }
        Change();
        SAM_VERIFY_BOXES();
        if (TMsgResult(answer) == TMsgResult::Abort) {
            QVERIFY(form->Editable());
            QCOMPARE(rig->CountCommands(QStringLiteral("SAM80C1")), 0);
            return;
        }
        // SET 0x0120, low byte first.
        QCOMPARE(LastChange().mid(13 + 2 * SamKey::KOfsSet, 4), QStringLiteral("2001"));
        // 0x0120 is type 4 shifted left by three, 0x20, plus bit 8, which goes with the host
        // class. The class itself is 0 in extSet.
        QCOMPARE(rig->Board().SamKeyEntry(12).set, quint16(0x0120));
        QCOMPARE(rig->Board().SamKeyEntry(12).extSet, quint8(0x00));
    }

    void listChecks_data()
    {
        // These are list indexes, and -1 means nothing selected. The first two rows are errors
        // with only an OK button, the last a warning that could have been ignored.
        QTest::addColumn<int>("keyClass");
        QTest::addColumn<int>("keyType");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");
        QTest::newRow("no class") << -1 << 4 << "Select key class" << int(TMsgType::Error) << int(TMsgButtons::OK)
                                  << int(TMsgResult::OK);
        QTest::newRow("no type") << 1 << -1 << "Select key type" << int(TMsgType::Error) << int(TMsgButtons::OK)
                                 << int(TMsgResult::OK);
        QTest::newRow("MIFARE, Abort") << 1 << 2 << "WARNING: Key type typically should be AES 128!"
                                       << int(TMsgType::Warning) << int(TMsgButtons::AbortIgnore)
                                       << int(TMsgResult::Abort);
    }
    void listChecks()
    {
        QFETCH(int, keyClass);
        QFETCH(int, keyType);
        QFETCH(QString, message);
        QFETCH(int, type);
        QFETCH(int, buttons);
        QFETCH(int, answer);
        QVERIFY(PrepareWrite(20));
        C<QComboBox>("EditKeyClass")->setCurrentIndex(keyClass);
        C<QComboBox>("EditKeyType")->setCurrentIndex(keyType);
        // A refused change-entry key is emptied even though the write stops later.
        Edit("EditKeyA")->setText(KKeyA);
        Edit("EditKeyVersionA")->setText(QStringLiteral("3"));
        // One more than the last entry, 127, so the number is refused. The version 1 beside it is
        // valid, yet it is emptied as well, because the two fields count as a pair.
        Edit("EditKeyNoCEK")->setText(QStringLiteral("128"));
        Edit("EditKeyVCEK")->setText(QStringLiteral("1"));
        // The only box expected: emptying the change-entry fields happens without a message.
        ExpectMessage(message, TMsgType(type), TMsgButtons(buttons), TMsgResult(answer));
        Change();
        SAM_VERIFY_BOXES();
        QCOMPARE(rig->CountCommands(QStringLiteral("SAM80C1")), 0);
        QCOMPARE(Edit("EditKeyA")->text(), KKeyA);
        QVERIFY(Edit("EditKeyNoCEK")->text().isEmpty() && Edit("EditKeyVCEK")->text().isEmpty());
        QCOMPARE(Edit("EditKeyVersionA")->text(), QStringLiteral("3"));
        QVERIFY(form->Editable());
    }

    void otherTypeIgnoredIsWritten()
    {
        QVERIFY(PrepareWrite(21));
        C<QComboBox>("EditKeyType")->setCurrentIndex(5); // AES 192
        ExpectMessage(QStringLiteral("WARNING: Key type typically should be AES 128!"), TMsgType::Warning,
                      TMsgButtons::AbortIgnore, TMsgResult::Ignore);
        ExpectConfirm(UpdateQuestion(21));
        ExpectSuccess();
        Change();
        SAM_VERIFY_BOXES();
        // Type 5 in bits 3 to 5 gives 0x28. Ignoring the warning writes the chosen type and does
        // not fall back to AES 128.
        QCOMPARE(rig->Board().SamKeyEntry(21).set, quint16(5 << 3));
    }

    void keyTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("editAfter");
        // The text begins 1B2C3D and is read as 01B2C3D, so the first stored byte is 01 instead of
        // A1. One missing digit is filled in, two are not. The field keeps what was typed in both
        // rows.
        QTest::newRow("31 characters: leading 0") << KKeyA.mid(1) << "3" << true << KKeyA.mid(1);
        QTest::newRow("30 characters") << KKeyA.mid(2) << "3" << false << KKeyA.mid(2);
    }
    void keyTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, version);
        QFETCH(bool, taken);
        QFETCH(QString, editAfter);
        QVERIFY(PrepareWrite(6));
        Edit("EditKeyA")->setText(key);
        Edit("EditKeyVersionA")->setText(version);
        // A key that is too short raises no error of its own. The write goes ahead without it, and
        // the update question is the visible sign that no key will be overwritten.
        ExpectConfirm(taken ? OverwriteQuestion(6) : UpdateQuestion(6));
        ExpectSuccess();
        Change();
        SAM_VERIFY_BOXES();
        QCOMPARE(Edit("EditKeyA")->text(), editAfter);
        const QByteArray stored = rig->Board().SamKeyEntry(6).keyA;
        const QString proMas = LastChange().mid(9, 2);
        if (taken) {
            // 0x80 in the mask marks key A as part of the change. Without it the mask is the 03
            // that the other writes without keys send.
            QCOMPARE(proMas, QStringLiteral("83"));
            QCOMPARE(stored, QByteArray::fromHex((QStringLiteral("0") + key).toLatin1()));
            QCOMPARE(rig->Board().SamKeyEntry(6).versionA, quint8(3));
        } else {
            QCOMPARE(proMas, QStringLiteral("03"));
            QCOMPARE(stored, QByteArray(16, '\0'));
        }
    }

    // A whole key with a version that does not fit its byte is refused before anything is sent; the
    // focus goes to the version.
    void keyVersionOutOfRangeRefused_data()
    {
        QTest::addColumn<QString>("keyEdit");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("version");
        // 256 is the first value above a byte and -1 the first below it. An empty version is
        // refused too: with a whole key it is not taken as 0.
        QTest::newRow("key A, 300") << "EditKeyA" << KKeyA << "300";
        QTest::newRow("key B, 256") << "EditKeyB" << KKeyB << "256";
        QTest::newRow("key C, -1") << "EditKeyC" << KKeyC << "-1";
        QTest::newRow("key A, empty") << "EditKeyA" << KKeyA << "";
        QTest::newRow("key B, letters") << "EditKeyB" << KKeyB << "x";
    }
    void keyVersionOutOfRangeRefused()
    {
        QFETCH(QString, keyEdit);
        QFETCH(QString, key);
        QFETCH(QString, version);
        QVERIFY(PrepareWrite(12));
        // The last letter of the key field's name picks its version field: EditKeyB goes with
        // EditKeyVersionB.
        const QString versionEdit = QStringLiteral("EditKeyVersion") + keyEdit.right(1);
        Edit(qPrintable(keyEdit))->setText(key);
        Edit(qPrintable(versionEdit))->setText(version);
        // The box names the version field that is wrong, and what it holds.
        ExpectMessage(QStringLiteral("Error: key version invalid (must be in range from 0 to 255)\rField: Key %1 "
                                     "version, \"%2\"")
                          .arg(keyEdit.right(1), version),
                      TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        Change();
        SAM_VERIFY_BOXES();
        // focusWidget() gives the child that would have the focus in this window, so the check
        // holds even when the window is not the active one.
        QCOMPARE(form->focusWidget(), Edit(qPrintable(versionEdit)));
        QCOMPARE(Edit(qPrintable(keyEdit))->text(), key);
        QVERIFY(form->Editable());
        QCOMPARE(rig->CountCommands(QStringLiteral("SAM80C1")), 0);
    }

    void changeEntryKeyIsWritten()
    {
        QVERIFY(PrepareWrite(30));
        // The highest values that are accepted: 127 is the last entry and 255 the top of a byte.
        Edit("EditKeyNoCEK")->setText(QStringLiteral("127"));
        Edit("EditKeyVCEK")->setText(QStringLiteral("255"));
        ExpectConfirm(UpdateQuestion(30));
        ExpectSuccess();
        Change();
        SAM_VERIFY_BOXES();
        // 0x0B is the usual 03 plus 0x08, which marks the change-entry key. No A, B or C key is
        // included, hence the update question above.
        QCOMPARE(LastChange().mid(9, 2), QStringLiteral("0B"));
        QCOMPARE(rig->Board().SamKeyEntry(30).keyNoCEK, quint8(127));
        QCOMPARE(rig->Board().SamKeyEntry(30).keyVCEK, quint8(255));
    }

    void refusedWriteStaysUnlocked_data()
    {
        QTest::addColumn<bool>("reply6A82");
        QTest::newRow("SAM6A82") << true;
        QTest::newRow("no reply") << false;
    }
    void refusedWriteStaysUnlocked()
    {
        QFETCH(bool, reply6A82);
        QVERIFY(PrepareWrite(8));
        Edit("EditKeyB")->setText(KKeyB);
        Edit("EditKeyVersionB")->setText(QStringLiteral("4"));
        // Added in both rows, because the board must not send its own answer. In the first row the
        // sink below answers with an error, in the second nothing comes.
        rig->Board().AddLineFault({TSimLineFault::NoAnswer, "SAM80C1"});
        if (reply6A82) {
            rig->Board().SetEventSink([this](const TSimEvent& e) {
                if (e.kind == TSimEventKind::Command && e.bytes.startsWith("SAM80C1"))
                    rig->server.SendRaw("SAM6A82\r\n");
            });
        }
        ExpectConfirm(OverwriteQuestion(8));
        if (reply6A82) {
            ExpectMessage(QStringLiteral("Error: key change failed\rAnswer from the board: SAM6A82"), TMsgType::Error,
                          TMsgButtons::OK, TMsgResult::OK);
        } else {
            // Silence leads to two boxes in this order: the timeout of the link, then the form's
            // own failure message.
            ExpectMessage(TReaderLink::TimeoutMessage(QStringLiteral("SAM")), TMsgType::Error, TMsgButtons::OK,
                          TMsgResult::OK);
            ExpectFailure();
        }
        Change();
        SAM_VERIFY_BOXES();
        // Only a successful write locks the form. After a failure the key and version are still
        // there, so the user can try again without typing them anew.
        QVERIFY(form->Editable());
        QVERIFY(C<QPushButton>("btnChangeKeyEntry")->isVisible());
        QCOMPARE(Edit("EditKeyB")->text(), KKeyB);
        QCOMPARE(Edit("EditKeyVersionB")->text(), QStringLiteral("4"));
    }

    void cancelledConfirmationSendsNothing()
    {
        QVERIFY(PrepareWrite(10));
        ExpectConfirm(UpdateQuestion(10), TMsgResult::No);
        Change();
        SAM_VERIFY_BOXES();
        QVERIFY(form->Editable());
        // Lets the event loop run for a moment, so that a command sent late would reach the board
        // and be counted.
        QTest::qWait(50);
        QCOMPARE(rig->CountCommands(QStringLiteral("SAM80C1")), 0);
    }

    // Every command that carries keys: the board gets them unchanged, the log shows none of them.
    void noKeyInTheLog()
    {
        rig->host.show();
        // The dialog's buttons wait for the answers to what it asks when it opens.
        QTRY_VERIFY_WITH_TIMEOUT(rig->Find<QPushButton>(rig->host, "btnSetAuth")->isEnabled(), KRigTimeoutMs);
        auto* list = rig->Find<QComboBox>(rig->host, "EditKeySelect");
        list->setCurrentIndex(2);
        rig->Find<QLineEdit>(rig->host, "EditKeyCustom")->setText(KKeyC);
        ExpectMessage(QStringLiteral("Key select successful"), TMsgType::Information, TMsgButtons::OK,
                      TMsgResult::OK);
        rig->Find<QPushButton>(rig->host, "btnSelectKey")->click();
        // Compared with the real key, which shows that the stars belong to the log alone and the
        // board was sent the true bytes.
        QCOMPARE(rig->Board().CustomKey(), QByteArray::fromHex(KKeyC.toLatin1()));

        QVERIFY(PrepareWrite(100));
        // The three arrays run in step: keys A, B and C get versions 1, 2 and 3, which show up as
        // 010203 in the logged command.
        const QString keys[3] = {KKeyA, KKeyB, KKeyC};
        const char* keyEdits[3] = {"EditKeyA", "EditKeyB", "EditKeyC"};
        const char* versionEdits[3] = {"EditKeyVersionA", "EditKeyVersionB", "EditKeyVersionC"};
        for (int k = 0; k < 3; ++k) {
            Edit(keyEdits[k])->setText(keys[k]);
            Edit(versionEdits[k])->setText(QString::number(k + 1));
        }
        ExpectConfirm(OverwriteQuestion(100));
        ExpectSuccess();
        Change();
        SAM_VERIFY_BOXES();
        const TSimSamKeyEntry stored = rig->Board().SamKeyEntry(100);
        QCOMPARE(stored.keyA, QByteArray::fromHex(KKeyA.toLatin1()));
        QCOMPARE(stored.keyB, QByteArray::fromHex(KKeyB.toLatin1()));
        QCOMPARE(stored.keyC, QByteArray::fromHex(KKeyC.toLatin1()));

        // The write is logged as entry 64, which is 100 in hex, and mask E3, which is 03 plus
        // 0x80, 0x40 and 0x20 for the three keys. The 96 stars stand for three keys of 32 digits.
        // Fields that are not keys stay readable.
        const QString log = rig->log.join(QLatin1Char('\n'));
        QVERIFY(log.contains(QStringLiteral("Tx: SKA0000") + QString(32, QLatin1Char('*'))));
        QVERIFY(log.contains(QStringLiteral("Tx: SAM80C164E33D") + QString(96, QLatin1Char('*')) +
                             QStringLiteral("00000000000000") + QStringLiteral("2000") +
                             QStringLiteral("010203") + QStringLiteral("01")));
        // Not even a part of a key: any eight characters of it, in either case.
        for (const QString& key : keys)
            for (int i = 0; i + 8 <= key.size(); ++i)
                QVERIFY2(!log.contains(key.mid(i, 8), Qt::CaseInsensitive), qPrintable(key.mid(i, 8)));
    }

    // The whole road: set authentication, reset the SAM, watch it come up, open "Picckey", write.
    void fromHostAuthenticationToWrite()
    {
        // init has shown the form already. It is hidden here so that the visibility check after
        // the click proves that the host dialog's button opened it.
        form->hide();
        TFormSetHostKey& host = rig->host;
        host.show();
        QTRY_VERIFY_WITH_TIMEOUT(rig->Find<QPushButton>(host, "btnSetAuth")->isEnabled(), KRigTimeoutMs);
        rig->Find<QCheckBox>(host, "chkAuthSAM")->setChecked(true);
        rig->Find<QPushButton>(host, "btnSetAuth")->click();
        QCOMPARE(rig->Board().HostAuthFlags(), 1);
        rig->Find<QPushButton>(host, "btnRSTNXP")->click();
        auto* picckey = rig->Find<QPushButton>(host, "btnSetPICCKey");
        // The button stays hidden after the reset until a status query reports the SAM as
        // authenticated, so the query below cannot be left out.
        QVERIFY(!picckey->isVisible());
        rig->Find<QPushButton>(host, "btnGetStatus")->click();
        QCOMPARE(rig->Find<QLabel>(host, "LabelQST")->text(), QStringLiteral("Status = SAM OK: authenticated"));
        QVERIFY(picckey->isVisible());
        picckey->click();
        QVERIFY(form->isVisible());

        QVERIFY(PrepareWrite(33));
        Edit("EditKeyA")->setText(KKeyA);
        Edit("EditKeyVersionA")->setText(QStringLiteral("2"));
        ExpectConfirm(OverwriteQuestion(33));
        ExpectSuccess();
        Change();
        SAM_VERIFY_BOXES();
        QCOMPARE(rig->Board().SamKeyEntry(33).keyA, QByteArray::fromHex(KKeyA.toLatin1()));
        QCOMPARE(rig->Board().SamKeyEntry(33).versionA, quint8(2));
    }

    // What was read from and unlocked for one board is not taken for the next: after a disconnect the
    // dialog is as created, and the next board's entry is read and unlocked only by its own question.
    void disconnectReturnsToInitialState()
    {
        QVERIFY(Select(5));
        QVERIFY(Unlock(5));
        C<QComboBox>("EditKeyClass")->setCurrentIndex(SamKey::KKeyClassPicc);
        C<QComboBox>("EditKeyType")->setCurrentIndex(SamKey::KKeyTypeAes128);
        C<QCheckBox>("chkKeepIV")->setChecked(true);
        Edit("EditKeyA")->setText(KKeyA);
        // A selection whose read is still to come when the board goes.
        C<QComboBox>("EditKeyNo")->setCurrentIndex(6);
        form->close();
        rig->link.Close();

        auto* timer = form->findChild<QTimer*>(QStringLiteral("ThrottleTimer"));
        QVERIFY(!timer->isActive());
        QString error;
        QVERIFY2(rig->link.Open(&error), qPrintable(error));
        // With the old events gone, an empty command list further down proves that neither opening
        // the form nor the reset state sends a read.
        rig->Board().ClearEvents();
        // Entry 5 is selected again below with the same command text, so a reply logged on the
        // first connection must not be there to be taken for the new one.
        rig->log.clear();
        form->show();
        QCOMPARE(C<QComboBox>("EditKeyNo")->currentIndex(), -1);
        QVERIFY(!form->Editable());
        QVERIFY(C<QPushButton>("btnEditKeyEntry")->isVisible());
        QVERIFY(!C<QPushButton>("btnChangeKeyEntry")->isVisible());
        for (const char* name : {"EditKeyA", "EditKeyVersionA", "EditKeyVersionC", "EditKeyNoCEK", "EditKeyVCEK"})
            QVERIFY2(Edit(name)->text().isEmpty(), name);
        QCOMPARE(C<QComboBox>("EditKeyClass")->currentIndex(), -1);
        QCOMPARE(C<QComboBox>("EditKeyType")->currentIndex(), -1);
        QVERIFY(!C<QCheckBox>("chkKeepIV")->isChecked());
        QVERIFY(!Edit("EditKeyA")->isEnabled());
        QVERIFY(rig->Commands().isEmpty());

        // The next board's entry: read when chosen, unlocked only after the question.
        QVERIFY(Select(5));
        QVERIFY(!form->Editable());
        QVERIFY(Unlock(5));
        SAM_VERIFY_BOXES();
    }

    void tidyLayout_data() { AddPixelSizeRows(); }
    void tidyLayout()
    {
        QFETCH(int, pixels);
        SetPixelSize(*form, pixels);
        QVERIFY(Select(2));
        // The layout is checked in both states because different buttons are visible in each.
        // Locked comes first, since the form is locked after the read.
        for (bool unlocked : {false, true}) {
            if (unlocked)
                QVERIFY(Unlock(2));
            SAM_VERIFY_TIDY_LAYOUT(*form);
        }
        // The exact size is compared at one font size only. In the other rows it follows from the
        // font, and just the tidy-layout check applies.
        if (pixels == 11)
            QCOMPARE(form->size(), QSize(504, 461));
    }

    // The number fields hold their widest value whole at any font size (fields of fixed pixels cut it).
    void numberFieldsHoldTheirWidestValue_data() { AddNumberFieldRows(); }
    // All five fields are tested with 255, the largest version. The entry number goes only to 127,
    // which has three digits as well.
    void numberFieldsHoldTheirWidestValue()
    {
        QFETCH(int, pixels);
        SetPixelSize(*form, pixels);
        QVERIFY(Select(2));
        // Polled rather than checked once, because Qt applies layout changes through posted events
        // and a field may get its final width a little later.
        for (const char* name : {"EditKeyVersionA", "EditKeyVersionB", "EditKeyVersionC", "EditKeyNoCEK", "EditKeyVCEK"})
            QTRY_VERIFY2_WITH_TIMEOUT(ShowsWhole(*C<QLineEdit>(name), QStringLiteral("255")), name, KRigTimeoutMs);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_MAIN(TestPICCKey)
#include "tst_picckey.moc"
