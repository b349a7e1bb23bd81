/*
 * Drives the main window through a TEntryRig while a simulated board answers, and checks both
 * ends: what the board was sent and holds, and what the window, its boxes and the backup folder
 * show. A test typically loads the board from KBoard, connects, fills the window, queues the
 * answers to the boxes it expects and only then clicks, because an expectation must be waiting
 * when its box comes up. The settings file and backup folder are shared by the tests, so init()
 * resets them before each row, and settings must be written before the rig whose window reads them
 * is made.
 */
#include "EntryRig.h"
#include "OwnSettings.h"

#include "config/UConfigBackup.h"
#include "config/UConfigFile.h"
#include "config/UIniDocument.h"
#include "config/USettingsFile.h"
#include "main/UGlobals.h"
#include "tests/common/SimFaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace UDialogs;

namespace {

// What the board holds before each test: three different entries.
const QByteArray KBoard[3] = {QByteArray::fromHex("0101F51234010A00020202001001"),
                              QByteArray::fromHex("0100A1B2C3020B01010100200003"),
                              QByteArray::fromHex("0000000000000000000000000003")};
// WriteSettings() and LoadConfigDocument() both get the phrase in this encoded form, so the
// window's backup and the test's own reading of it use the same one.
const QString KPassphrase = QStringLiteral("U2h1BQHwjKXbn7S="); // "Site phrase"

// n counts from 1, as the board's entries do, while KBoard counts from 0. BoardEntry(2) takes
// KBoard[1] and hands EntryFromReply() the number 2 followed by the 14 byte values 1, 0, 161, 178
// and so on.
TReadEntry BoardEntry(int n)
{
    QVector<int> values{n};
    // Where char is signed, 0xF5 would arrive as -11 without the cast to quint8; with it the value
    // is 245.
    for (char b : KBoard[n - 1])
        values << quint8(b);
    return EntryFromReply(values);
}

// Names begin with a time stamp, so sorting by name also sorts by age, oldest first;
// backupCountSetting() relies on that. A missing folder gives an empty list.
QStringList BackupFiles()
{
    return QDir(DefaultBackupFolder()).entryList({QStringLiteral("*.zcf")}, QDir::Files, QDir::Name);
}

// The comparison table's rows as copied, without the header.
QStringList TableRows(const QObject& form)
{
    auto* grid = FindControl<QTableWidget>(form, QStringLiteral("GridCompare"));
    grid->setFocus();
    // The copy is made with nothing selected, and the caller expects every row from it, not just a
    // selected part.
    grid->clearSelection();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    // Skipping empty parts keeps a trailing line break from counting as a row. A row without a
    // mark still survives, because it starts with a tab.
    QStringList rows = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!rows.isEmpty())
        rows.removeFirst();
    return rows;
}

} // namespace

// "Compare with board", the backup before "Write config" and "Open backup...", against the simulated
// board, each test in a settings folder of its own.
class TestCompareBackup : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

    // The settings file as a user would edit it, read by the next main window made.
    static void WriteSettings(const QString& extra = QString())
    {
        // Each call replaces the whole file, so a test that passes extra overrides what init()
        // wrote. The extra text lands in [FormMain] and has to bring its own line end.
        QFile file(SettingsFilePath(true));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("[FormMain]\r\nConfigPassphrase=" + KPassphrase + "\r\n" + extra).toLatin1());
    }

    static void SetBoard(TEntryRig& rig)
    {
        // This changes the simulated board only; the window shows these entries once they are
        // read.
        for (int n = 1; n <= 3; ++n)
            rig.Board().SetEntry(n, KBoard[n - 1]);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UseOwnSettingsFolder(FDir));
        // init() deletes the backup folder recursively, so the run must stop here if that folder
        // lies outside the temporary one: otherwise a user's real backups would be lost.
        QVERIFY(QDir::fromNativeSeparators(DefaultBackupFolder()).startsWith(OwnSettingsRoot(FDir)));
    }
    void init()
    {
        // This leaves a plain file at that path alone, which is why the file is removed separately
        // below.
        QDir(DefaultBackupFolder()).removeRecursively();
        QFile::remove(DefaultBackupFolder()); // a file in its place, left by a test
        WriteSettings();
        // Drops expectations and failures left by an earlier test, so that they are not charged to
        // this one.
        TakeFailures();
    }
    void cleanup() { ENTRY_VERIFY_BOXES(); }

    // Read the board, edit some fields, compare: exactly the fields whose values as sent differ are
    // marked, the board is only read, and the fields keep what the user typed.
    void compareMarksDifferingFields_data()
    {
        // The first three lists run in parallel: entries[i], fields[i] and texts[i] make one edit.
        // In the "equal" row, "$0B" typed into entry 2 is the byte 0B the board holds, so it gives
        // no marked row.
        QTest::addColumn<QList<int>>("entries");
        QTest::addColumn<QList<int>>("fields");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("marked"); // the marked rows as copied
        QTest::addColumn<QString>("verdict");

        // Texts that the board reads as the same value are not differences.
        QTest::newRow("equal") << QList<int>{1, 1, 2} << QList<int>{REF_AID, REF_CARDKEYNO, REF_SAMKEYNO}
                               << QStringList{"f51234", "0x01", "$0B"} << QStringList{}
                               << "The board holds exactly what the window shows.";
        // Entry 2 holds 01 as its SAM key version, so typing 2 gives one marked row with the
        // board's value before the window's.
        QTest::newRow("one field") << QList<int>{2} << QList<int>{REF_SAMKEYVN} << QStringList{"2"}
                                   << QStringList{"\u2260\tRead entry 2\tSAM key version\t1\t2"}
                                   << "1 field differs between the board and the window.";
        // For the list fields the text is a list index, and -1 leaves nothing selected. That still
        // differs here, because NONE would be sent where the board holds CMAC_CSN. Entry 3 is
        // named twice, to edit two of its fields.
        QTest::newRow("every entry")
            << QList<int>{1, 2, 3, 3} << QList<int>{REF_ENABLE, REF_KEYDIV, REF_AID, REF_DATAFMT}
            << QStringList{"0", "-1", "ABCDEF", "1"}
            << QStringList{"\u2260\tRead entry 1\tEnable\tYes\tNo",
                           "\u2260\tRead entry 2\tKey diversification\tCMAC_CSN\t(none selected; NONE is sent)",
                           "\u2260\tRead entry 3\tApplication ID (hex)\t000000\tABCDEF",
                           "\u2260\tRead entry 3\tData format\tWiegand: byte aligned\tWiegand: first byte is "
                           "bitlength, data right aligned (Wavelynx)"}
            << "4 fields differ between the board and the window.";
    }
    void compareMarksDifferingFields()
    {
        QFETCH(QList<int>, entries);
        QFETCH(QList<int>, fields);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, marked);
        QFETCH(QString, verdict);
        TEntryRig rig;
        SetBoard(rig);
        QVERIFY(rig.Connect());
        ClickButton(*rig.form, "btnRead");
        TReadEntries window;
        // This copy of the entries as read takes the edits below and later serves as the expected
        // content of the window.
        for (int n = 1; n <= 3; ++n)
            window[n - 1] = rig.Entry(n);
        for (int i = 0; i < entries.size(); ++i) {
            // The reference makes edits to the same entry add up: the second edit of entry 3 still
            // carries the ABCDEF set by the first when the whole entry is put back.
            TReadEntry& e = window[entries[i] - 1];
            const auto field = TReadEntryField(fields[i]);
            if (field == REF_ENABLE)
                e.Enable = texts[i] == QLatin1String("1");
            else if (FieldKind(field) == TFieldKind::List)
                e.ListIndex(field) = texts[i].toInt();
            else
                e.Text(field) = texts[i];
            rig.SetEntry(entries[i], e);
        }
        // Without this, the lines sent by "Read config" would be counted with those of the
        // comparison.
        rig.log.clear();

        ClickButton(*rig.form, "btnCompare");
        ENTRY_VERIFY_BOXES();
        auto* dialog = FindControl<QDialog>(*rig.form, QStringLiteral("FormCompare"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(FindControl<QLabel>(*dialog, QStringLiteral("LabelVerdict"))->text(), verdict);
        const QStringList rows = TableRows(*dialog);
        // Equal fields are listed too: 3 entries of 12 fields give 36 rows.
        QCOMPARE(rows.size(), 36);
        // Order counts here: the marked rows must come by entry and, within an entry, in the
        // table's field order.
        QCOMPARE(rows.filter(QRegularExpression(QStringLiteral("^\u2260"))), marked);
        QVERIFY(rows.contains(QStringLiteral("\tRead entry 1\tSAM key number\t10\t10")));

        QCOMPARE(rig.Sent(), KBackupReadLines);
        // Neither side may have changed: the window still has the texts as typed, such as "0x01",
        // and the board its original bytes.
        for (int n = 1; n <= 3; ++n) {
            ENTRY_COMPARE(rig.Entry(n), window[n - 1]);
            QCOMPARE(rig.Board().Entry(n), KBoard[n - 1]);
        }
    }

    // No answer: the time-out box, and a table left open says nothing was compared.
    void compareTimeOut()
    {
        TEntryRig rig;
        SetBoard(rig);
        QVERIFY(rig.Connect());
        // The first comparison runs without a fault, so that the table is open and filled before
        // the second one fails.
        ClickButton(*rig.form, "btnCompare");
        QVERIFY(FindControl<QDialog>(*rig.form, QStringLiteral("FormCompare"))->isVisible());
        // The fault hits the second entry's read, so the failure comes after one entry has already
        // been answered.
        const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, "QRE02");
        rig.Board().AddLineFault(fault);
        rig.log.clear();

        ExpectMessage(QStringLiteral("Error: communication timeout \rNo response QRE"), TMsgType::Error,
                      TMsgButtons::OK, TMsgResult::OK);
        ClickButton(*rig.form, "btnCompareAgain");
        ENTRY_VERIFY_BOXES();
        // Reading stops at the first missing answer: QRE03 is not sent.
        QCOMPARE(rig.Sent(), (QStringList{"QHA", "QRE01", "QRE02"}));
        QCOMPARE(FindControl<QLabel>(*rig.form, QStringLiteral("LabelVerdict"))->text(),
                 QStringLiteral("The board's entries could not be read; nothing was compared."));
        // The rows of the earlier, successful comparison must go, or they would pass for the
        // result of this one.
        QCOMPARE(FindControl<QTableWidget>(*rig.form, QStringLiteral("GridCompare"))->rowCount(), 0);
    }

    // Offered only while the entries can be read: connected to a ZOR board with current firmware.
    void compareEnabledOnlyWhenItCanRun()
    {
        // Gives 1 or 0 when the button and the menu item agree and -1 when they do not, so a
        // disagreement fails against either expected value.
        auto enabled = [](const TEntryRig& rig) {
            const bool button = FindControl<QPushButton>(*rig.form, QStringLiteral("btnCompare"))->isEnabled();
            const bool menu = FindControl<QAction>(*rig.form, QStringLiteral("mnuFileCompare"))->isEnabled();
            return button == menu ? int(button) : -1;
        };
        {
            TEntryRig rig;
            QCOMPARE(enabled(rig), 0);
            QVERIFY(rig.Connect());
            QCOMPARE(enabled(rig), 1);
            ClickButton(*rig.form, "btnDisconnect");
            QCOMPARE(enabled(rig), 0);
        }
        TEntryRig old;
        // The version has to be set before connecting. Connect() gets false here, as it does for
        // the old firmware in backupFails().
        old.Board().SetVersionText(QStringLiteral("ZOR128"));
        QVERIFY(old.Connect(false));
        QCOMPARE(enabled(old), 0);
        // Triggering the disabled action from code must not get past the check either.
        TriggerAction(*old.form, "mnuFileCompare");
        QVERIFY(old.Sent().isEmpty());
    }

    // The write keeps the board's entries first: the backup opens, under the window's pass phrase, to
    // what the board held; opening it and writing it puts the board back.
    void backupThenRestore()
    {
        TEntryRig rig;
        SetBoard(rig);
        QVERIFY(rig.Connect());
        // These values differ from each KBoard entry, so a backup taken after the write could not
        // pass for the board's earlier content.
        const TReadEntry written = MakeEntry(true, 1, "123456", "3", "4", "5", 3, 1, "6", "7", "8", 2);
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, written);
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent().mid(0, 4), KBackupReadLines);
        // Four lines read the board for the backup, then three write the entries: 4 + 3 = 7.
        QCOMPARE(rig.Sent().size(), 7);
        QVERIFY(rig.Board().Entry(1) != KBoard[0]);

        const QStringList files = BackupFiles();
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith(QStringLiteral("_ZOR129.zcf")), qPrintable(files.first()));
        const QString path = QDir(DefaultBackupFolder()).filePath(files.first());
        QVERIFY(rig.log.contains(QStringLiteral("Backup of the board's entries: ") + QDir::toNativeSeparators(path)));
        // indexOf() with a regular expression matches whole strings, hence the ".*" at the end.
        const qsizetype backupLine = rig.log.indexOf(QRegularExpression(QStringLiteral("Backup .*")));
        // The first test is needed because a missing backup line gives -1, which is less than the
        // index of any write line.
        QVERIFY(backupLine >= 0 && backupLine < rig.log.indexOf(QRegularExpression(QStringLiteral("Tx: SRE01.*"))));
        TIniDocument doc;
        QString error;
        QVERIFY2(LoadConfigDocument(path, KPassphrase, doc, error), qPrintable(error));
        TReadEntries saved;
        // The backup is compared as entries, through the same step that turns a document into
        // entries, and not as file text.
        ApplyConfig(saved, doc);
        for (int n = 1; n <= 3; ++n)
            ENTRY_COMPARE(saved[n - 1], BoardEntry(n));

        // Restore.
        ExpectOpenFile(true, path);
        // The window still shows the written values, so the restore below proves that opening the
        // backup replaced all three entries.
        TriggerAction(*rig.form, "mnuFileOpenBackup");
        QCOMPARE(LastFileDialogOptions().directory, DefaultBackupFolder());
        QCOMPARE(rig.form->ConfigFilename(), QString()); // Save will not overwrite the backup
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(rig.Board().Entry(n), KBoard[n - 1]);
        QCOMPARE(BackupFiles().size(), 2); // the restore kept what it overwrote, too
    }

    // No backup can be made: the user decides, and No sends no entry.
    void backupFails_data()
    {
        // The cause is a key that the test turns into a condition on the board or the disk; the
        // reason is the sentence the box must quote.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("writeAnyway");
        QTest::addColumn<QString>("reason");
        const QString noAnswer = QStringLiteral("The board did not answer (no response QRE).");
        QTest::newRow("no answer, No") << "no answer" << false << noAnswer;
        QTest::newRow("no answer, Yes") << "no answer" << true << noAnswer;
        // The same boards "Read config" leaves alone are not read for a backup either.
        QTest::newRow("old firmware, No")
            << "old firmware" << false << "The board's entries are read from firmware v1.29 on; this board has v1.28.";
        // DefaultBackupFolder() is evaluated after initTestCase(), so the expected text names the
        // temporary folder.
        QTest::newRow("folder blocked, No")
            << "folder blocked" << false
            << "Cannot create the backup folder \"" + QDir::toNativeSeparators(DefaultBackupFolder()) + "\".";
    }
    void backupFails()
    {
        QFETCH(QString, cause);
        QFETCH(bool, writeAnyway);
        QFETCH(QString, reason);
        TEntryRig rig;
        SetBoard(rig);
        const bool old = cause == QLatin1String("old firmware");
        if (old)
            rig.Board().SetVersionText(QStringLiteral("ZOR128"));
        QVERIFY(rig.Connect(!old));
        if (cause == QLatin1String("no answer")) {
            // Two entries are answered before the third is not; such a partial reading must not
            // leave a backup file.
            const TSimLineFault fault = LineFault(TSimLineFault::NoAnswer, "QRE03");
            rig.Board().AddLineFault(fault);
        } else if (cause == QLatin1String("folder blocked")) {
            // Opening creates a plain file where the folder should be, so the folder cannot be
            // made. The file outlives this block, and init() removes it.
            QFile blocker(DefaultBackupFolder());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, MakeEntry(true, 1, "123456", "3", "4", "5", 3, 1, "6", "7", "8", 2));

        ExpectMessage(QStringLiteral("No backup of the board's entries could be made.\r") + reason +
                          QStringLiteral("\rWrite config without a backup?"),
                      TMsgType::Confirmation, TMsgButtons::YesNo, writeAnyway ? TMsgResult::Yes : TMsgResult::No);
        // After No there is no success box, and an expectation that is never met would itself be
        // reported as a failure.
        if (writeAnyway)
            ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.Sent().filter(QStringLiteral("SRE")).size(), writeAnyway ? 3 : 0);
        // Entry 1 must still be the original exactly when the answer was No.
        QCOMPARE(rig.Board().Entry(1) == KBoard[0], !writeAnyway);
        // Only the old firmware stops the reading before it starts. With the folder blocked, the
        // entries are still asked for.
        QCOMPARE(rig.Sent().filter(QStringLiteral("QRE")).isEmpty(), old);
        QVERIFY(BackupFiles().isEmpty());
    }

    // "BackupCount" in [FormMain]: the newest n are kept; 0 makes no backup and reads nothing first.
    void backupCountSetting_data()
    {
        // With BackupCount=2, three old files and the new backup make four; the newest two stay,
        // which are the one of 3 January and the new one. With 0 the three old files are left as
        // they are.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("kept"); // the old backups left, oldest first
        QTest::addColumn<bool>("backup");
        QTest::newRow("keep 2") << "BackupCount=2" << QStringList{"20240103-000000-000_old_ZOR129.zcf"} << true;
        QTest::newRow("off") << "BackupCount=0"
                             << QStringList{"20240101-000000-000_old_ZOR129.zcf", "20240102-000000-000_old_ZOR129.zcf",
                                            "20240103-000000-000_old_ZOR129.zcf"}
                             << false;
    }
    void backupCountSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, kept);
        QFETCH(bool, backup);
        // This must come before the rig is made, since its window reads the settings.
        WriteSettings(setting + QStringLiteral("\r\n"));
        QVERIFY(QDir().mkpath(DefaultBackupFolder()));
        for (int day = 1; day <= 3; ++day) {
            // Empty files will do, because the test looks only at their names, and their dates
            // sort before that of a new backup.
            QFile old(
                QDir(DefaultBackupFolder()).filePath(QStringLiteral("2024010%1-000000-000_old_ZOR129.zcf").arg(day)));
            QVERIFY(old.open(QIODevice::WriteOnly));
        }
        TEntryRig rig;
        QVERIFY(rig.Connect());
        // Nothing was read or typed, so the window's entries are empty and this question comes
        // before the success box; the expectations are queued in that order.
        ExpectMessage(QStringLiteral("Every read entry is disabled and empty: writing clears the board's read "
                                     "entries.\rWrite config anyway?"),
                      TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::Yes);
        ExpectWriteSuccessful();
        ClickButton(*rig.form, "btnWrite");
        ENTRY_VERIFY_BOXES();
        // Without a backup the first line is already the write of entry 1, whose 14 zero bytes are
        // 28 digits. With one, it is the start of the reading.
        QCOMPARE(rig.Sent().first(), backup ? QStringLiteral("QHA") : QStringLiteral("SRE01") + QString(28, '0'));
        const QStringList files = BackupFiles();
        // The new backup sorts last, so the old files that were kept form the front of the list.
        QCOMPARE(files.mid(0, kept.size()), kept);
        QCOMPARE(files.size(), kept.size() + (backup ? 1 : 0));
    }
};

QTEST_MAIN(TestCompareBackup)
#include "tst_comparebackup.moc"
