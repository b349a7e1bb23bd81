// The SAM dialogs explored under seeded faults: both open on a simulated board whose every exchange may
// draw a fault from a seed, and random steps as a user takes them: host authentication Set and Get, key
// select (now and then with a version the line cannot carry), Reset SAM, Check SAM status; a PICC key
// entry chosen and read, unlocked and changed. Unexpected boxes get the safe answer. The claims, checked
// against what the board holds:
// - "Key select successful" only when the board holds that selection (and custom key);
//   "OK, key change successful" only when the entry holds what was typed;
// - after a Set or a read without an error, the fields show the board's values; a Get that changes the
//   boxes makes them the board's flags; the status shown is the board's last status;
// - a refused key version sends no key select;
// - no key the board was given appears in the log or in a box;
// - the buttons that send are never enabled while an answer is awaited.
// A failure names its seed and the steps so far (ExploreRig.h tells how to replay it).

#include "ExploreRig.h"
#include "OwnSettings.h"
#include "SamRig.h"

#include "sam/USamHost.h"
#include "sam/USamKeyEntry.h"

#include <QTemporaryDir>

#include <random>

namespace {

constexpr int KSteps = 16;
constexpr double KRate = 0.1;

QString RandomHex(std::mt19937_64& random, int digits)
{
    QString s;
    for (int i = 0; i < digits; ++i)
        s += QLatin1Char("0123456789ABCDEF"[Below(random, 16)]);
    return s;
}

// What the host dialog shows for the codes the simulated board reports.
QString StatusShown(int code)
{
    switch (code) {
    case 0x01:
        return QStringLiteral("SAM OK");
    case 0x08:
        return QStringLiteral("SAM check version");
    case 0x09:
        return QStringLiteral("SAM APDU");
    case 0x0A:
        return QStringLiteral("SAM check authentication");
    case 0x10:
        return QStringLiteral("SAM OK: authenticated");
    default:
        return QStringLiteral("SAM startup (%1)").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    }
}

// The status of the board's last "QST" answer as it went out whole (-1: none since index).
int LastStatusSent(const TSimBoard& board)
{
    const QList<TSimEvent> replies = board.EventsOf(TSimEventKind::Reply);
    for (auto it = replies.crbegin(); it != replies.crend(); ++it) {
        if (it->bytes.startsWith("QST00") && it->bytes.size() == 9)
            return it->bytes.mid(5, 2).toInt(nullptr, 16);
    }
    return -1;
}

// The entry fields as the PICC dialog shows them, and as the board's entry would show them.
QString ShownEntry(TSamRig& rig)
{
    QStringList parts;
    for (const char* name : {"EditKeyVersionA", "EditKeyVersionB", "EditKeyVersionC", "EditKeyNoCEK", "EditKeyVCEK"})
        parts << rig.Find<QLineEdit>(rig.keys, name)->text();
    parts << QString::number(rig.Find<QComboBox>(rig.keys, "EditKeyType")->currentIndex())
          << QString::number(rig.Find<QComboBox>(rig.keys, "EditKeyClass")->currentIndex())
          << QString::number(rig.Find<QCheckBox>(rig.keys, "chkKeepIV")->isChecked())
          << QString::number(rig.Find<QCheckBox>(rig.keys, "chkAllowDump")->isChecked());
    return parts.join(u' ');
}
QString EntryAsShown(const TSimSamKeyEntry& e)
{
    const int type = (e.set >> SamKey::KSetTypeShift) & SamKey::KCodeMask;
    return QStringList{QString::number(e.versionA),
                       QString::number(e.versionB),
                       QString::number(e.versionC),
                       QString::number(e.keyNoCEK),
                       QString::number(e.keyVCEK),
                       QString::number(type < SamKey::KKeyTypeCount ? type : -1),
                       QString::number(e.extSet & SamKey::KCodeMask),
                       QString::number((e.set & SamKey::KSetKeepIv) != 0),
                       QString::number((e.extSet & SamKey::KExtsetAllowDump) != 0)}
        .join(u' ');
}

} // namespace

class TestExploreSam : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase() { QVERIFY(UseOwnSettingsFolder(FDir)); }

    void explore_data() { AddSeedRows({21, 22, 23, 24}); }
    void explore()
    {
        QFETCH(quint64, seed);
        const int stepCount = ExploreSteps(KSteps);
        TExploreFaults faults(seed, KRate);
        const TSimFaultPlan& plan = faults.plan;
        TSamRig rig;
        QVERIFY(rig.Open());
        faults.Attach(rig.server);

        // The host dialog's buttons while any answer is awaited; the PICC dialog's while a wait it began runs
        // (that it looks at its own commands only is piccButtonsWhileTheHostDialogWaits).
        QString lastSent;
        QString waitBegunBy; // the line sent before the outermost wait began
        TSendWatch watch([&rig] { return rig.link.IsWaiting(); });
        for (const char* name : {"btnSetAuth", "btnGetAuth", "btnSelectKey", "btnRSTNXP", "btnGetStatus", "btnSetPICCKey"})
            watch.Add(rig.Find<QPushButton>(rig.host, name));
        TSendWatch piccWatch([&] { return rig.link.IsWaiting() && waitBegunBy.startsWith(QLatin1String("SAM")); });
        for (const char* name : {"btnGetKeyEntry", "btnChangeKeyEntry"})
            piccWatch.Add(rig.Find<QPushButton>(rig.keys, name));
        QObject::connect(&rig.link, &TReaderLink::waitingChanged, watch.Context(), [&](bool on) {
            if (on)
                waitBegunBy = lastSent;
        });
        WatchLink(rig.link, {&watch, &piccWatch}, [&lastSent](const QString& line) {
            if (line.startsWith(QLatin1String("Tx: ")))
                lastSent = line.mid(4);
        });

        rig.host.show();
        rig.keys.show();
        UDialogs::TakeFailures();
        UDialogs::TakeShownLog();
        QStringList keysGiven; // hexadecimal, upper case

        std::mt19937_64 random(seed);
        QStringList steps;
        int checked = 0;
        for (int step = 0; step < stepCount; ++step) {
            const int boardBefore = rig.server.BoardSerial();
            const qsizetype receivedBefore = faults.received.size();
            auto reached = [&](const QByteArray& prefix) { return faults.Reached(receivedBefore, prefix); };
            TShownBoxes boxes;
            auto context = [&] { return ExploreContext(seed, stepCount, steps, faults.schedule, boxes); };
            auto same = [&] { return rig.server.BoardSerial() == boardBefore && rig.server.BoardPresent(); };
            auto* authSam = rig.Find<QCheckBox>(rig.host, "chkAuthSAM");
            auto* readerKey = rig.Find<QCheckBox>(rig.host, "chkReaderKey");
            auto flagsShown = [&] { return (authSam->isChecked() ? 1 : 0) | (readerKey->isChecked() ? 2 : 0); };

            switch (Below(random, 7)) {
            case 0: { // Set host authentication
                const bool auth = Below(random, 2) == 1;
                const bool reader = Below(random, 2) == 1;
                const int sent = (auth ? 1 : 0) | (reader ? 2 : 0);
                steps << QStringLiteral("set flags %1").arg(sent);
                ClickShown(rig.host, "btnSetAuth", [&] {
                    authSam->setChecked(auth);
                    readerKey->setChecked(reader);
                });
                boxes = TShownBoxes::Take();
                if (boxes.Quiet() && same() && reached("SHA")) {
                    ++checked;
                    QVERIFY2(rig.Board().HostAuthFlags() == sent && flagsShown() == sent,
                             qPrintable(QStringLiteral("set %1 without an error: the board holds %2, the boxes show %3")
                                            .arg(sent)
                                            .arg(rig.Board().HostAuthFlags())
                                            .arg(flagsShown()) +
                                        context()));
                }
                break;
            }
            case 1: { // Get host authentication: the answer is not waited for; boxes that change show the board's
                steps << QStringLiteral("get flags");
                const int before = flagsShown();
                ClickShown(rig.host, "btnGetAuth");
                QVERIFY(QTest::qWaitFor([&] { return rig.server.PendingOutputs() == 0; }, KRigTimeoutMs));
                QTest::qWait(20);
                boxes = TShownBoxes::Take();
                if (flagsShown() != before && same()) {
                    ++checked;
                    QVERIFY2(flagsShown() == rig.Board().HostAuthFlags(),
                             qPrintable(QStringLiteral("the boxes changed to %1, the board holds %2")
                                            .arg(flagsShown())
                                            .arg(rig.Board().HostAuthFlags()) +
                                        context()));
                }
                break;
            }
            case 2: { // Select key
                const int index = Below(random, 3);
                const int selector = SamHost::SelectorForIndex(index);
                const QString key = RandomHex(random, 32);
                const int version = Below(random, 8) == 0 ? 256 : Below(random, 256);
                const auto choose = [&] {
                    rig.Find<QComboBox>(rig.host, "EditKeySelect")->setCurrentIndex(index);
                    rig.Find<QLineEdit>(rig.host, "EditKeyCustom")->setText(key);
                    rig.Find<QLineEdit>(rig.host, "EditKeyVn")->setText(QString::number(version));
                };
                choose(); // the button is live once a key is chosen
                if (selector == SamHost::KSelectorCustom)
                    keysGiven << key;
                steps << QStringLiteral("select %1 version %2").arg(selector, 2, 16, QLatin1Char('0')).arg(version);
                ClickShown(rig.host, "btnSelectKey", choose);
                boxes = TShownBoxes::Take();
                if (boxes.HasPart(QStringLiteral("key version invalid")))
                    QVERIFY2(!reached("SKA"), qPrintable(QStringLiteral("the version was refused, yet a key select "
                                                                        "reached the board") +
                                                         context()));
                if (boxes.Has(QStringLiteral("Key select successful")) && same()) {
                    ++checked;
                    const TSimBoard& b = rig.Board();
                    const bool holds = b.KeySelector() == selector && b.KeyVersion() == version &&
                                       (selector != SamHost::KSelectorCustom ||
                                        b.CustomKey() == QByteArray::fromHex(key.toLatin1()));
                    QVERIFY2(holds, qPrintable(QStringLiteral("\"Key select successful\", the board holds selector "
                                                              "%1 version %2")
                                                   .arg(b.KeySelector())
                                                   .arg(b.KeyVersion()) +
                                               context()));
                }
                break;
            }
            case 3: // Reset SAM
                steps << QStringLiteral("reset");
                ClickShown(rig.host, "btnRSTNXP");
                boxes = TShownBoxes::Take();
                break;
            case 4: { // Check SAM status
                steps << QStringLiteral("status");
                const qsizetype repliesBefore = rig.Board().EventsOf(TSimEventKind::Reply).size();
                ClickShown(rig.host, "btnGetStatus");
                QVERIFY(QTest::qWaitFor([&] { return rig.server.PendingOutputs() == 0; }, KRigTimeoutMs));
                boxes = TShownBoxes::Take();
                const int code = LastStatusSent(rig.Board());
                if (boxes.Quiet() && same() && code >= 0 &&
                    rig.Board().EventsOf(TSimEventKind::Reply).size() > repliesBefore) {
                    ++checked;
                    const QString shown = rig.Find<QLabel>(rig.host, "LabelQST")->text();
                    QVERIFY2(shown == QStringLiteral("Status = ") + StatusShown(code) &&
                                 rig.host.SamAuthenticated() == (code == SamHost::KStatusAuthenticated),
                             qPrintable(QStringLiteral("the dialog shows \"%1\", the board last said %2")
                                            .arg(shown)
                                            .arg(code) +
                                        context()));
                }
                break;
            }
            case 5: { // Choose a PICC key entry and read it
                const int keyNo = Below(random, 4) == 0 ? 0 : 1 + Below(random, 5);
                steps << QStringLiteral("read entry %1").arg(keyNo);
                rig.Find<QComboBox>(rig.keys, "EditKeyNo")->setCurrentIndex(keyNo); // its read follows later too
                ClickShown(rig.keys, "btnGetKeyEntry");
                boxes = TShownBoxes::Take();
                if (boxes.Quiet() && same() && reached("SAM8064")) {
                    ++checked;
                    const QString truth = EntryAsShown(rig.Board().SamKeyEntry(keyNo));
                    QVERIFY2(ShownEntry(rig) == truth,
                             qPrintable(QStringLiteral("entry %1 shows %2, the board holds %3")
                                            .arg(keyNo)
                                            .arg(ShownEntry(rig), truth) +
                                        context()));
                }
                break;
            }
            default: { // Unlock a PICC key entry and change it
                const int keyNo = Below(random, 8) == 0 ? 0 : 1 + Below(random, 5);
                auto* list = rig.Find<QComboBox>(rig.keys, "EditKeyNo");
                list->setCurrentIndex(keyNo);
                UDialogs::ExpectInput(
                    QStringLiteral("Are you sure to edit key entry %1?\r\rEnter Y(es) to continue.").arg(keyNo), true,
                    QStringLiteral("Y"));
                if (!ClickShown(rig.keys, "btnEditKeyEntry"))
                    UDialogs::TakeFailures(); // unlocked already, or busy: no question
                SamKey::TKeyEntryInput input;
                input.keyNo = keyNo;
                const char* const keyEdits[] = {"EditKeyA", "EditKeyB", "EditKeyC"};
                const char* const versionEdits[] = {"EditKeyVersionA", "EditKeyVersionB", "EditKeyVersionC"};
                for (int k = 0; k < SamKey::KKeyCount; ++k) {
                    const int kind = Below(random, 4); // a whole key, none, or one too short
                    input.key[k] = kind <= 1 ? RandomHex(random, 32) : kind == 2 ? QString() : RandomHex(random, 20);
                    input.version[k] = Below(random, 12) == 0 ? QStringLiteral("300") : QString::number(Below(random, 256));
                    if (input.key[k].size() == 32)
                        keysGiven << input.key[k];
                }
                input.keyNoCEK = QString::number(Below(random, 128));
                input.keyVCEK = QString::number(Below(random, 256));
                input.keyClass = Below(random, 4) == 0 ? 0 : SamKey::KKeyClassPicc;
                input.keyType = Below(random, 4) == 0 ? 2 : SamKey::KKeyTypeAes128;
                input.keepIV = Below(random, 2) == 1;
                input.allowDump = Below(random, 2) == 1;
                const auto fill = [&] {
                    for (int k = 0; k < SamKey::KKeyCount; ++k) {
                        rig.Find<QLineEdit>(rig.keys, keyEdits[k])->setText(input.key[k]);
                        rig.Find<QLineEdit>(rig.keys, versionEdits[k])->setText(input.version[k]);
                    }
                    rig.Find<QLineEdit>(rig.keys, "EditKeyNoCEK")->setText(input.keyNoCEK);
                    rig.Find<QLineEdit>(rig.keys, "EditKeyVCEK")->setText(input.keyVCEK);
                    rig.Find<QComboBox>(rig.keys, "EditKeyClass")->setCurrentIndex(input.keyClass);
                    rig.Find<QComboBox>(rig.keys, "EditKeyType")->setCurrentIndex(input.keyType);
                    rig.Find<QCheckBox>(rig.keys, "chkKeepIV")->setChecked(input.keepIV);
                    rig.Find<QCheckBox>(rig.keys, "chkAllowDump")->setChecked(input.allowDump);
                };
                // The warnings are passed over, the question answered Yes: the boxes in their order.
                SamKey::TKeyEntryWrite write = SamKey::TakeKeyValues(input);
                SamKey::SetEntrySettings(write, input);
                if (SamKey::KeyWithInvalidVersion(input) < 0) {
                    if (input.keyClass != SamKey::KKeyClassPicc)
                        UDialogs::ExpectMessage(QStringLiteral("WARNING: Key class typically should be PICC key!"),
                                                UDialogs::TMsgType::Warning, UDialogs::TMsgButtons::AbortIgnore,
                                                UDialogs::TMsgResult::Ignore);
                    if (input.keyType != SamKey::KKeyTypeAes128)
                        UDialogs::ExpectMessage(QStringLiteral("WARNING: Key type typically should be AES 128!"),
                                                UDialogs::TMsgType::Warning, UDialogs::TMsgButtons::AbortIgnore,
                                                UDialogs::TMsgResult::Ignore);
                    UDialogs::ExpectMessage(
                        (write.AnyKeyTaken() ? QStringLiteral("WARNING: key entry %1 will be overwritten!\r\rAre you sure?")
                                             : QStringLiteral("Update key entry %1\r\rAre you sure?"))
                            .arg(keyNo),
                        UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, UDialogs::TMsgResult::Yes);
                }
                TSimSamKeyEntry expected;
                steps << QStringLiteral("change entry %1").arg(keyNo);
                ClickShown(rig.keys, "btnChangeKeyEntry", [&] {
                    fill();
                    expected = rig.Board().SamKeyEntry(keyNo);
                    expected.Apply(write.proMas, QByteArray(reinterpret_cast<const char*>(write.data.data()),
                                                            int(write.data.size())));
                });
                boxes = TShownBoxes::Take();
                if (boxes.Has(QStringLiteral("OK, key change successful")) && same()) {
                    ++checked;
                    const TSimSamKeyEntry held = rig.Board().SamKeyEntry(keyNo);
                    bool typedKeysHeld = true;
                    const QByteArray TSimSamKeyEntry::*keys[] = {&TSimSamKeyEntry::keyA, &TSimSamKeyEntry::keyB,
                                                                 &TSimSamKeyEntry::keyC};
                    for (int k = 0; k < SamKey::KKeyCount; ++k) {
                        const int v = input.version[k].toInt();
                        if (input.key[k].size() == 32 && input.version[k] == QString::number(v) && v <= 255)
                            typedKeysHeld = typedKeysHeld && held.*keys[k] == QByteArray::fromHex(input.key[k].toLatin1());
                    }
                    QVERIFY2(typedKeysHeld && held.GetKeyEntryData() == expected.GetKeyEntryData() &&
                                 held.keyA == expected.keyA && held.keyB == expected.keyB && held.keyC == expected.keyC,
                             qPrintable(QStringLiteral("\"key change successful\", entry %1 holds %2, want %3")
                                            .arg(keyNo)
                                            .arg(QString::fromLatin1(held.GetKeyEntryData().toHex()),
                                                 QString::fromLatin1(expected.GetKeyEntryData().toHex())) +
                                        context()));
                }
                break;
            }
            }
            UDialogs::TakeFailures(); // boxes nobody expected were answered safely
            const QStringList breaches = watch.TakeBreaches() + piccWatch.TakeBreaches();
            QVERIFY2(breaches.isEmpty(), qPrintable(breaches.join(u'\n') + context()));
            // No key given to the board in the log or a box.
            const QString shown = (rig.log + boxes.boxes).join(u'\n').toUpper();
            for (const QString& key : keysGiven)
                QVERIFY2(!shown.contains(key), qPrintable(QStringLiteral("a key given to the board is shown") + context()));
        }
        QVERIFY(plan.Exchanges() > stepCount / 2); // the steps reached the board
        qInfo("seed %llu: %d claims checked against the board, %d faults", static_cast<unsigned long long>(seed),
              checked, plan.FaultsDrawn());
    }

    // Both dialogs open, an entry of the PICC dialog read: while the host dialog waits for the answer to
    // its Set, the PICC dialog's Get key entry must not be live, or a click sends a SAM line into that wait.
    void piccButtonsWhileTheHostDialogWaits()
    {
        TSamRig rig;
        QVERIFY(rig.Open());
        rig.host.show();
        rig.keys.show();
        rig.Find<QComboBox>(rig.keys, "EditKeyNo")->setCurrentIndex(1);
        QVERIFY(ClickShown(rig.keys, "btnGetKeyEntry"));
        auto* get = rig.Find<QPushButton>(rig.keys, "btnGetKeyEntry");
        bool liveDuringWait = false;
        QObject::connect(&rig.link, &TReaderLink::waitingChanged, get,
                         [&](bool waiting) { liveDuringWait = liveDuringWait || (waiting && get->isEnabled()); });
        TSimLineFault late;
        late.kind = TSimLineFault::Late;
        late.prefix = "SHA";
        late.delayMs = 100; // within the reply time
        rig.Board().AddLineFault(late);
        QVERIFY(ClickShown(rig.host, "btnSetAuth"));
        QVERIFY(rig.ReplyLoggedAfter(QStringLiteral("SHA0000"), QStringLiteral("SHA")));
        QVERIFY(!liveDuringWait);
        SAM_VERIFY_BOXES();
    }

    // Found by seed 115 (there by a late answer): a Set whose answer comes after its wait gave up, then
    // another Set. The first
    // "SHA" line after the first Set is still that Set's answer (the board answers in order); taken for
    // the second Set's, the boxes show flags the board no longer holds, and no error says so.
    void lateAnswerOfOneSetTakenForTheNext()
    {
        TSamRig rig;
        QVERIFY(rig.Open());
        rig.host.show();
        auto* authSam = rig.Find<QCheckBox>(rig.host, "chkAuthSAM");
        auto* readerKey = rig.Find<QCheckBox>(rig.host, "chkReaderKey");
        // The first Set's answer is held back beyond its wait, and comes as the second Set's wait begins.
        TSimLineFault held;
        held.kind = TSimLineFault::NoAnswer;
        held.prefix = "SHA0100";
        held.always = false;
        rig.Board().AddLineFault(held);
        UDialogs::ExpectMessage(QStringLiteral("Error: communication timeout \rNo response SHA"),
                                UDialogs::TMsgType::Error, UDialogs::TMsgButtons::OK, UDialogs::TMsgResult::OK);
        QVERIFY(ClickShown(rig.host, "btnSetAuth", [&] {
            authSam->setChecked(true);
            readerKey->setChecked(false);
        }));
        QObject::connect(&rig.link, &TReaderLink::waitingChanged, &rig.host, [&rig](bool waiting) {
            if (waiting)
                rig.server.SendRaw("SHA0100\r\n");
        });
        QVERIFY(ClickShown(rig.host, "btnSetAuth", [&] {
            authSam->setChecked(false);
            readerKey->setChecked(true);
        }));
        QVERIFY(QTest::qWaitFor([&] { return rig.server.PendingOutputs() == 0; }, KRigTimeoutMs));
        QTest::qWait(50); // the last answer read
        SAM_VERIFY_BOXES();
        QCOMPARE(rig.Board().HostAuthFlags(), 2);
        QVERIFY2(!authSam->isChecked() && readerKey->isChecked(),
                 qPrintable(QStringLiteral("the boxes show %1 %2").arg(authSam->isChecked()).arg(readerKey->isChecked())));
    }
};

QTEST_MAIN(TestExploreSam)
#include "tst_exploresam.moc"
