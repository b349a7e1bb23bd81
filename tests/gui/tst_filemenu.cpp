/*
 * Drives a window through its File menu commands and its close, then compares the fields, caption,
 * file name and bytes on disk with what is expected. Boxes and file dialogs are announced with the
 * Expect functions before the command that opens them, in the order in which they come, and
 * ENTRY_VERIFY_BOXES follows the command. Test functions build their own TEntryRig, so the fields
 * start blank, but they share one temporary folder, so files written by one function or data row
 * are still there for the next. Files the menu cannot produce are written directly.
 */
#include "EntryRig.h"
#include "OwnSettings.h"

#include "config/UConfigFile.h"
#include "config/UCryptFile.h"
#include "config/USettingsFile.h"
#include "tests/common/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace UDialogs;

// Lets a TReadEntry travel in a QVariant, which addColumn and QFETCH need for the expected entries
// in loadRules.
Q_DECLARE_METATYPE(TReadEntry)

namespace {

// What the three entries must show after New, and what an entry must show that nothing has written
// to, as entry 1 in fileErrors.
const TReadEntry KEmpty = BlankEntry();

// Announces the warning for a file that gave some settings but fewer than 36, which is three
// entries of twelve fields. `taken` counts the keys whose value was accepted: a list value of 4
// that ends as -1 counts, text in place of a number does not.
void ExpectPartialWarning(const QString& path, int taken)
{
    ExpectMessage(QStringLiteral("Warning: \"%1\" gave %2 of the 36 settings of the read entries; it may be damaged or "
                                 "written under another pass phrase. The other fields keep their values.")
                      .arg(QDir::toNativeSeparators(path))
                      .arg(taken),
                  TMsgType::Warning, TMsgButtons::OK, TMsgResult::OK);
}

// The question names the file in native form, or Untitled while the window has none. The answer
// given here decides what the caller must announce next: No leads on to the command, Cancel to
// nothing more.
void ExpectSaveChanges(const QString& name, TMsgResult answer)
{
    ExpectMessage(QStringLiteral("Save changes to %1?").arg(name), TMsgType::Confirmation, TMsgButtons::YesNoCancel,
                  answer);
}

// Counterpart of ExpectPartialWarning for a count of zero: an error instead of a warning, after
// which the callers check that fields and file name are as before.
void ExpectNothingLoaded(const QString& path)
{
    ExpectMessage(QStringLiteral("Error: \"%1\" holds no settings of the read entries; it may be damaged, written "
                                 "under another pass phrase, or no configuration file. Nothing was loaded.")
                      .arg(QDir::toNativeSeparators(path)),
                  TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
}

} // namespace

// File > New, Open, Save and Save as on the read-entry fields.
class TestFileMenu : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    // FDir lasts as long as the test object, so a name used twice means the same file. loadRules
    // and unsavedChanges run once per data row and therefore write or remove their files again.
    QString Path(const QString& name) const { return FDir.filePath(name); }

    // The plain lines of a saved file, decrypted with the window's pass phrase.
    static QStringList PlainLines(const TEntryRig& rig, const QString& path)
    {
        // A failed read is only logged, so it is the caller's comparison that fails. The pass
        // phrase is looked up through the window's settings file, as unsavedChanges does to write
        // a file the window can read.
        QStringList lines;
        QString error;
        if (!ReadConfigLines(path, ConfigPassphraseSetting(rig.form->SettingsFileName()), lines, error))
            qWarning("%s", qPrintable(error));
        return lines;
    }

private slots:
    // Runs once before the tests, so that the settings folder is set before a window is built.
    void initTestCase() { QVERIFY(UseOwnSettingsFolder(FDir)); }
    // Drops box failures left by an earlier function, so that they are not charged to the next
    // one.
    void init() { TakeFailures(); }

    // Open and Save as start in the user's documents, then where the user last chose a file; never in
    // the program's own folder. Runs first: the last folder is the process's.
    void fileDialogsStartInDocumentsThenTheLastFolder()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The folder may not exist yet on a bare account, and a start folder that is missing does
        // not count, as the end of this test shows.
        QVERIFY(QDir().mkpath(documents));
        TEntryRig rig;
        // A cancelled dialog still records the options it was opened with, and it chooses no file,
        // so the last folder stays unset.
        ExpectSaveFile(false);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        QCOMPARE(LastFileDialogOptions().directory, documents);
        QVERIFY(LastFileDialogOptions().directory != QCoreApplication::applicationDirPath());

        QVERIFY(QDir().mkpath(Path(QStringLiteral("elsewhere"))));
        const QString path = Path(QStringLiteral("elsewhere/chosen.zcf"));
        rig.SetEntry(1, ExampleEntry());
        ExpectSaveFile(true, path);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        ENTRY_VERIFY_BOXES();
        // New takes the file name away; otherwise Open would propose the current file, and the
        // folder could come from that name instead of the remembered one. The save just before
        // leaves nothing unsaved, so no question is announced.
        TriggerAction(*rig.form, "mnuFileNew");
        ExpectOpenFile(false);
        TriggerAction(*rig.form, "mnuFileOpen");
        QCOMPARE(LastFileDialogOptions().directory, QFileInfo(path).absolutePath());
        // A folder that is gone no longer counts.
        QVERIFY(QFile::remove(path) && QDir().rmdir(QFileInfo(path).absolutePath()));
        // rmdir removes an empty folder only, hence the file went first. With the folder gone the
        // dialog starts in the documents again.
        ExpectSaveFile(false);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        QCOMPARE(LastFileDialogOptions().directory, documents);
        ENTRY_VERIFY_BOXES();
    }

    // Takes one window through its life with a file: unnamed, named by Save as, saved again, left
    // alone by cancelled dialogs, and unnamed after New. The steps build on one another, so their
    // order matters.
    void saveAfterNewOpensSaveAs()
    {
        TEntryRig rig;
        const QString path = Path(QStringLiteral("new.zcf"));
        TriggerAction(*rig.form, "mnuFileNew");
        rig.SetEntry(1, ExampleEntry());
        ExpectSaveFile(true, path);
        TriggerAction(*rig.form, "mnuFileSave");
        ENTRY_VERIFY_BOXES();
        const TFileDialogOptions options = LastFileDialogOptions();
        QCOMPARE(options.filter, QStringLiteral("ZOR config file (*.zcf);;All files (*)"));
        QCOMPARE(options.defaultSuffix, QStringLiteral("zcf"));
        QVERIFY(options.fileName.isEmpty());
        QVERIFY(options.confirmOverwrite);
        QCOMPARE(rig.form->ConfigFilename(), path);
        // windowTitle() returns the text with its [*] placeholder whether or not the star is
        // shown; the mark itself is read through isWindowModified().
        QCOMPARE(rig.form->windowTitle(),
                 QStringLiteral("ZORConfig [") + QDir::toNativeSeparators(path) + QStringLiteral("][*]"));

        // Only the container reaches the disk.
        const QByteArray saved = ReadBytes(path);
        // The first line, up to the CR, has to name the encryption. Without a CR the slice is
        // empty and the check fails too.
        QVERIFY(saved.left(saved.indexOf('\r')).toUpper().contains("ENCRYPT"));
        // Key names would stand in the bytes if the text had been written plain; the next check
        // shows that decrypting brings them back.
        QVERIFY(!saved.contains("RE1_"));
        QVERIFY(PlainLines(rig, path).contains(QStringLiteral("RE1_AID=F51234")));

        // A named file is saved again at once, without a dialog.
        rig.Controls(1).EditCardKeyNo->setText(QStringLiteral("99"));
        TriggerAction(*rig.form, "mnuFileSave");
        ENTRY_VERIFY_BOXES();
        QVERIFY(PlainLines(rig, path).contains(QStringLiteral("RE1_CardKeyNo=99")));

        // Cancelled dialogs change nothing; Open proposes the current file, Save as never does.
        ExpectSaveFile(false);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        QVERIFY(LastFileDialogOptions().fileName.isEmpty());
        ExpectOpenFile(false);
        TriggerAction(*rig.form, "mnuFileOpen");
        QCOMPARE(LastFileDialogOptions().fileName, path);
        ENTRY_VERIFY_BOXES();
        // Both dialogs were cancelled, so the name and the 99 typed before them must still be
        // there.
        QCOMPARE(rig.form->ConfigFilename(), path);
        QCOMPARE(rig.Controls(1).EditCardKeyNo->text(), QStringLiteral("99"));

        // The 99 was saved above, so New finds nothing to ask about and clears the three entries
        // along with the name.
        TriggerAction(*rig.form, "mnuFileNew");
        QVERIFY(rig.form->ConfigFilename().isEmpty());
        QCOMPARE(rig.form->windowTitle(), QStringLiteral("ZORConfig[*]"));
        for (int n = 1; n <= 3; ++n)
            ENTRY_COMPARE(rig.Entry(n), KEmpty);
    }

    void saveThenOpenGivesEveryField()
    {
        TEntryRig rig;
        const QString path = Path(QStringLiteral("round.zcf"));
        // Texts have to come back as typed: $0A, 0x7f and -1 are not turned into numbers, an empty
        // text stays empty, and the blank inside "a b" survives. List fields hold -1, no
        // selection, in one entry and 3 in another.
        const std::array<TReadEntry, 3> entries{
            ExampleEntry(),
            MakeEntry(false, -1, "a b", "x", "", "$0A", -1, -1, "0x7f", "-1", "", -1),
            MakeEntry(true, 0, " 12 ", "3", "4", "5", 3, 1, "6", "7", "8", 3),
        };
        // Entries count from 1 on the form and from 0 in the array.
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, entries[n - 1]);
        ExpectSaveFile(true, path);
        TriggerAction(*rig.form, "mnuFileSaveAs");

        // Twice, from cleared fields: every load starts the cipher afresh.
        for (int pass = 0; pass < 2; ++pass) {
            // New blanks the fields, so equal values afterwards come from the file. Neither pass
            // has unsaved changes here: the first follows a save, the second an open.
            TriggerAction(*rig.form, "mnuFileNew");
            ExpectOpenFile(true, path);
            TriggerAction(*rig.form, "mnuFileOpen");
            ENTRY_VERIFY_BOXES();
            QCOMPARE(rig.form->ConfigFilename(), path);
            ENTRY_COMPARE(rig.Entry(1), entries[0]);
            ENTRY_COMPARE(rig.Entry(2), entries[1]);
            // The change is made to a copy used for comparing, so the other eleven fields are
            // still held to the original.
            TReadEntry trimmed = entries[2];
            trimmed.AID = QStringLiteral("12"); // blanks around a value are not kept
            ENTRY_COMPARE(rig.Entry(3), trimmed);
        }
    }

    // A file opened from the file manager comes as the program's argument and opens as Open does.
    void fileGivenOnTheCommandLineOpens_data()
    {
        // The first item stands for the program's name and is passed over. --port takes the item
        // after it as its value, so x.zcf behind it is a port and not a file, while --port=COM3
        // carries its value along and uses up nothing more.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("none") << QStringList{"ZORConfig"} << QString();
        QTest::newRow("file") << QStringList{"ZORConfig", "a.zcf"} << "a.zcf";
        QTest::newRow("after the port") << QStringList{"ZORConfig", "--port", "COM3", "C:\\b c.zcf"} << "C:\\b c.zcf";
        QTest::newRow("port only") << QStringList{"ZORConfig", "--port=COM3"} << QString();
        QTest::newRow("port value is no file") << QStringList{"ZORConfig", "--port", "x.zcf"} << QString();
    }
    void fileGivenOnTheCommandLineOpens()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QCOMPARE(ConfigFileFromArguments(arguments), file);
        // The other rows are done once the arguments are read. The window part does not depend on
        // the row's file name, so it runs for one row.
        if (file != QLatin1String("a.zcf"))
            return;
        TEntryRig rig;
        const QString path = Path(QStringLiteral("given.zcf"));
        rig.SetEntry(1, ExampleEntry());
        ExpectSaveFile(true, path);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        TriggerAction(*rig.form, "mnuFileNew");
        // Opened with the folder it is in as the working folder, as the file manager does.
        const QString before = QDir::currentPath();
        // The name passed is relative, given.zcf, and ConfigFilename() must still be the full
        // path. The old working folder is put back before the checks, because a failing check
        // returns at once and would leave the process in the temporary folder.
        QDir::setCurrent(FDir.path());
        rig.form->OpenConfigFile(QFileInfo(path).fileName());
        QDir::setCurrent(before);
        ENTRY_VERIFY_BOXES();
        QCOMPARE(rig.form->ConfigFilename(), path);
        ENTRY_COMPARE(rig.Entry(1), ExampleEntry());
        // A file that is not there: the error, and the window keeps no name.
        TriggerAction(*rig.form, "mnuFileNew");
        // A file that is not there gets a message of its own, not the one about a file without
        // settings.
        UDialogs::ExpectMessage(QStringLiteral("Cannot open file \"%1\". The file does not exist.")
                                    .arg(QDir::toNativeSeparators(Path(QStringLiteral("missing.zcf")))),
                                UDialogs::TMsgType::Error, UDialogs::TMsgButtons::OK, UDialogs::TMsgResult::OK);
        rig.form->OpenConfigFile(Path(QStringLiteral("missing.zcf")));
        ENTRY_VERIFY_BOXES();
        QVERIFY(rig.form->ConfigFilename().isEmpty());
    }

    // Saving over a plain file keeps its other sections and keys, now inside the container.
    void plainFileKeepsOtherSection()
    {
        TEntryRig rig;
        const QString path = Path(QStringLiteral("plain.zcf"));
        // Holds a comment, blanks around an equals sign, an unknown key and a lower-case key. One
        // of the 36 settings is among them, hence the count of 1 below: Extra does not count.
        QVERIFY(WriteBytes(path,
                           "; a comment\r\n[Other]\r\nName = kept\r\n\r\n[FormMain]\r\nExtra=1\r\nre1_aid=000001\r\n"));
        ExpectOpenFile(true, path);
        ExpectPartialWarning(path, 1);
        TriggerAction(*rig.form, "mnuFileOpen");
        QCOMPARE(rig.Entry(1).AID, QStringLiteral("000001"));
        // The window took its name from Open, so Save writes straight over the plain file.
        TriggerAction(*rig.form, "mnuFileSave");
        ENTRY_VERIFY_BOXES();

        // The comment line is gone and so are the blanks around the equals sign, but the sections
        // keep their order. RE1_Enable was absent and is added behind the existing keys, with 0
        // for a field that is off.
        const QStringList lines = PlainLines(rig, path);
        // The key that was there keeps its place, spelt as the program spells it; the others follow.
        QCOMPARE(lines.mid(0, 7),
                 (QStringList{"[Other]", "Name=kept", "", "[FormMain]", "Extra=1", "RE1_AID=000001", "RE1_Enable=0"}));
        // Demands one line per key for the full set of pairs, so neither a missing nor a doubled
        // key passes. The ^ and the = keep a key from matching a longer one that contains it.
        for (const auto& [key, value] : ConfigPairs(TReadEntries{}))
            QCOMPARE(lines.filter(QRegularExpression(QLatin1Char('^') + key + QLatin1Char('='))).size(), 1);
        QVERIFY(ReadBytes(path).left(64).toUpper().contains("ENCRYPT"));
    }

    // Plain files written by hand: each key that is there changes its field, by the file's rules.
    void loadRules_data()
    {
        // text is the whole file, startEnable the Enable state of the three entries before the
        // load, entry1 and entry2 what they must be after it. Entry 3 is in no row's file and must
        // stay as it started. taken is the count the warning names.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("startEnable");
        QTest::addColumn<TReadEntry>("entry1");
        QTest::addColumn<TReadEntry>("entry2");
        QTest::addColumn<int>("taken");
        // Builds an expected entry from the example, so that a row states just its differences.
        auto with = [](auto change) {
            TReadEntry e = ExampleEntry();
            change(e);
            return e;
        };
        const TReadEntry off = with([](TReadEntry& e) { e.Enable = false; });
        // Three of the four keys are taken. -1 is kept as no selection, 4 lies beyond the KeyDiv
        // list and also ends as -1, 1 is set as it is, and x is no number, so DataFmt keeps its
        // value and is not counted. LF alone ends a line here.
        QTest::newRow("lists -1 and beyond")
            << QByteArray("[FormMain]\nRE1_AuthMode=-1\nRE1_KeyDiv=4\nRE1_FileMode=1\nRE1_DataFmt=x\n") << true
            << with([](TReadEntry& e) {
                   e.AuthMode = -1;
                   e.KeyDiv = -1;
                   e.FileMode = 1;
               })
            << ExampleEntry() << 3;
        // A negative number switches Enable off, and the 2 in the next row switches it on. Both
        // rows start from the opposite state, so the change shows.
        QTest::newRow("enable -1") << QByteArray("[FormMain]\r\nRE1_Enable=-1\r\n") << true << off << ExampleEntry()
                                   << 1;
        QTest::newRow("enable 2") << QByteArray("[FormMain]\r\nRE1_Enable=2\r\nRE2_Enable=2") << false << ExampleEntry()
                                  << ExampleEntry() << 2;
        // "on" is no number, so Enable stays off and nothing is taken. Started from true, a wrong
        // reading as true would go unseen.
        QTest::newRow("enable text") << QByteArray("[FormMain]\r\nRE1_Enable=on\r\n") << false << off << off << 0;
        QTest::newRow("lower-case section, only RE2_AID")
            << QByteArray("[formmain]\r\nre2_aid=00ABCD\r\n") << true << ExampleEntry()
            << with([](TReadEntry& e) { e.AID = QStringLiteral("00ABCD"); }) << 1;
        // A key with nothing after the equals sign clears its field and counts as taken, unlike a
        // key that is absent. The ten digits come through whole.
        QTest::newRow("empty texts and long ones") << QByteArray("[FormMain]\nRE2_CardKeyNo=\nRE2_Length=1234567890\n")
                                                   << true << ExampleEntry() << with([](TReadEntry& e) {
                                                          e.CardKeyNo.clear();
                                                          e.Length = QStringLiteral("1234567890");
                                                      })
                                                   << 2;
        QTest::newRow("empty file") << QByteArray() << true << ExampleEntry() << ExampleEntry() << 0;
    }
    void loadRules()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, startEnable);
        QFETCH(TReadEntry, entry1);
        QFETCH(TReadEntry, entry2);
        QFETCH(int, taken);
        TEntryRig rig;
        TReadEntry start = ExampleEntry();
        start.Enable = startEnable;
        // Filling an unnamed window makes it modified, so Open first asks about Untitled; No lets
        // it go on without a save.
        for (int n = 1; n <= 3; ++n)
            rig.SetEntry(n, start);
        const QString path = Path(QStringLiteral("rules.zcf"));
        QVERIFY(WriteBytes(path, text));
        ExpectSaveChanges(QStringLiteral("Untitled"), TMsgResult::No);
        ExpectOpenFile(true, path);
        // A file that gave not every setting may be damaged: a warning; one that gave none is not taken.
        if (taken > 0)
            ExpectPartialWarning(path, taken);
        else
            ExpectNothingLoaded(path);
        TriggerAction(*rig.form, "mnuFileOpen");
        ENTRY_VERIFY_BOXES();
        ENTRY_COMPARE(rig.Entry(1), entry1);
        ENTRY_COMPARE(rig.Entry(2), entry2);
        ENTRY_COMPARE(rig.Entry(3), start);
        QCOMPARE(rig.form->windowTitle(),
                 taken > 0 ? QStringLiteral("ZORConfig [") + QDir::toNativeSeparators(path) + QStringLiteral("][*]") : QStringLiteral("ZORConfig[*]"));
    }

    // A file that cannot be created or opened: an error box naming it, the fields as they were.
    void fileErrors_data()
    {
        // blocker/x.zcf lies below a regular file, so it cannot be created; folder.zcf exists as a
        // folder, so it cannot be read as a file.
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("name");
        QTest::newRow("save below a regular file") << true << "blocker/x.zcf";
        QTest::newRow("open a folder") << false << "folder.zcf";
    }
    void fileErrors()
    {
        QFETCH(bool, save);
        QFETCH(QString, name);
        QVERIFY(WriteBytes(Path(QStringLiteral("blocker")), "not a folder"));
        QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("folder.zcf")));
        const QString path = Path(name);
        TEntryRig rig;
        rig.SetEntry(2, ExampleEntry());

        // The message carries the system's reason, which only the system can word.
        QString error;
        const QString passphrase = ConfigPassphraseSetting(rig.form->SettingsFileName());
        TIniDocument doc;
        // The same operation is made to fail directly first, to learn the text the box must show
        // later. No values are passed, as the failure lies in the path.
        QVERIFY(save ? !SaveConfigValues(path, passphrase, {}, error)
                     : !LoadConfigDocument(path, passphrase, doc, error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));

        // Open would drop the changes to entry 2 and so asks first; Save as drops nothing and does
        // not ask.
        if (save) {
            ExpectSaveFile(true, path);
        } else {
            ExpectSaveChanges(QStringLiteral("Untitled"), TMsgResult::No);
            ExpectOpenFile(true, path);
        }
        ExpectMessage(error, TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        if (save)
            TriggerAction(*rig.form, "mnuFileSaveAs");
        else
            TriggerAction(*rig.form, "mnuFileOpen");
        ENTRY_VERIFY_BOXES();
        ENTRY_COMPARE(rig.Entry(1), KEmpty);
        ENTRY_COMPARE(rig.Entry(2), ExampleEntry());
        QVERIFY(rig.form->ConfigFilename().isEmpty()); // a file that failed does not become the window's
        QCOMPARE(rig.form->windowTitle(), QStringLiteral("ZORConfig[*]"));
        // isFile() is false both when nothing was created and for the folder that stands there, so
        // the check fits either row.
        QVERIFY(!QFileInfo(path).isFile());
    }

    // A file written under another pass phrase gives nothing: said so, and the file the window had stays.
    void otherPassphraseLoadsNothing()
    {
        TEntryRig rig;
        const QString own = Path(QStringLiteral("own.zcf"));
        rig.SetEntry(1, ExampleEntry());
        ExpectSaveFile(true, own);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        const QString foreign = Path(QStringLiteral("foreign.zcf"));
        QString error;
        // The foreign file holds complete but blank entries: if it could be read, entry 1 would be
        // cleared. Finding the example still there shows that no value was applied.
        QVERIFY2(SaveConfigValues(foreign, QStringLiteral("another pass phrase"), ConfigPairs(TReadEntries{}), error),
                 qPrintable(error));

        ExpectOpenFile(true, foreign);
        ExpectNothingLoaded(foreign);
        TriggerAction(*rig.form, "mnuFileOpen");
        ENTRY_VERIFY_BOXES();
        ENTRY_COMPARE(rig.Entry(1), ExampleEntry());
        QCOMPARE(rig.form->ConfigFilename(), own);
        QCOMPARE(rig.form->windowTitle(), QStringLiteral("ZORConfig [") + QDir::toNativeSeparators(own) + QStringLiteral("][*]"));
    }

    // The caption's mark follows the fields against what was last saved or opened, not the keystrokes.
    void modifiedMark()
    {
        TEntryRig rig;
        const QString path = Path(QStringLiteral("mark.zcf"));
        QVERIFY(!rig.form->isWindowModified());
        rig.Controls(2).EditAID->setText(QStringLiteral("1"));
        QVERIFY(rig.form->isWindowModified());
        // Back at the blank it started from, the field no longer counts as changed, although it
        // was edited twice.
        rig.Controls(2).EditAID->clear();
        QVERIFY(!rig.form->isWindowModified());

        rig.SetEntry(1, ExampleEntry());
        QVERIFY(rig.form->isWindowModified());
        ExpectSaveFile(true, path);
        TriggerAction(*rig.form, "mnuFileSaveAs");
        QVERIFY(!rig.form->isWindowModified());
        rig.Controls(1).EditDataFmt->setCurrentIndex(3);
        QVERIFY(rig.form->isWindowModified());

        // A file that gives only some fields: the others keep their own state.
        const QString part = Path(QStringLiteral("part.zcf"));
        QVERIFY(WriteBytes(part, "[FormMain]\r\nRE1_DataFmt=1\r\n"));
        ExpectSaveChanges(QDir::toNativeSeparators(path), TMsgResult::No);
        ExpectOpenFile(true, part);
        ExpectPartialWarning(part, 1);
        TriggerAction(*rig.form, "mnuFileOpen");
        // DataFmt went from 3 to 1 and the file says 1, so that field now counts as saved. The
        // fields not in the file still equal what mark.zcf holds, so the mark goes off.
        QVERIFY(!rig.form->isWindowModified());
        // The 9 differs from the blank that was last saved. Opening part.zcf again sets DataFmt
        // alone, so the 9 stays on the form and stays unsaved.
        rig.Controls(3).EditLength->setText(QStringLiteral("9"));
        ExpectSaveChanges(QDir::toNativeSeparators(part), TMsgResult::No);
        ExpectOpenFile(true, part);
        ExpectPartialWarning(part, 1);
        TriggerAction(*rig.form, "mnuFileOpen");
        QVERIFY(rig.form->isWindowModified()); // the file does not hold entry 3's length
        ENTRY_VERIFY_BOXES();
    }

    // New, Open, Open backup and Exit ask before they drop changes; each answer does what it says.
    void unsavedChanges_data()
    {
        QTest::addColumn<QString>("command"); // a File menu command, or "exit" (the title bar's close)
        QTest::addColumn<bool>("named");      // the window has a file
        // Holds a TMsgResult as an int, turned back in the test. saveAs is -1 in the rows where no
        // Save as dialog comes up.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("saveAs"); // unnamed and Yes: the Save as dialog is 1 accepted, 0 cancelled
        // Four commands with five rows each give twenty runs. The window is unnamed in the last
        // two of each five, where Yes has to ask for a name first.
        for (const char* command : {"mnuFileNew", "mnuFileOpen", "mnuFileOpenBackup", "exit"}) {
            const QByteArray c(command);
            const QString name = QString::fromLatin1(c);
            QTest::newRow((c + ", cancel").constData()) << name << true << int(TMsgResult::Cancel) << -1;
            QTest::newRow((c + ", no").constData()) << name << true << int(TMsgResult::No) << -1;
            QTest::newRow((c + ", yes").constData()) << name << true << int(TMsgResult::Yes) << -1;
            QTest::newRow((c + ", yes, saved as").constData()) << name << false << int(TMsgResult::Yes) << 1;
            QTest::newRow((c + ", yes, save as cancelled").constData()) << name << false << int(TMsgResult::Yes) << 0;
        }
    }
    void unsavedChanges()
    {
        QFETCH(QString, command);
        QFETCH(bool, named);
        QFETCH(int, answer);
        QFETCH(int, saveAs);
        TEntryRig rig;
        const QString path = Path(QStringLiteral("changes.zcf"));
        const QString savedAs = Path(QStringLiteral("saved-as.zcf"));
        const QString other = Path(QStringLiteral("other.zcf"));
        // An earlier row may have left this file in the shared folder, and the check below that it
        // exists only after a save would then fail without cause.
        QFile::remove(savedAs);
        QString error;
        TReadEntries otherEntries;
        // Filling the third entry alone tells a load of other.zcf from the window's own data,
        // which sits in entry 1.
        otherEntries[2] = ExampleEntry();
        QVERIFY2(SaveConfigValues(other, ConfigPassphraseSetting(rig.form->SettingsFileName()),
                                  ConfigPairs(otherEntries), error),
                 qPrintable(error));
        if (named) {
            rig.SetEntry(1, ExampleEntry());
            ExpectSaveFile(true, path);
            TriggerAction(*rig.form, "mnuFileSaveAs");
        }
        const QByteArray before = ReadBytes(path);
        rig.Controls(1).EditCardKeyNo->setText(QStringLiteral("77"));
        QVERIFY(rig.form->isWindowModified());

        const auto result = TMsgResult(answer);
        ExpectSaveChanges(named ? QDir::toNativeSeparators(path) : QStringLiteral("Untitled"), result);
        if (result == TMsgResult::Yes && !named)
            ExpectSaveFile(saveAs == 1, savedAs);
        // Worked out before the command, since the dialogs have to be announced first. For an
        // unnamed window with Yes and a cancelled Save as, saved is false and so is goesOn: no
        // Open dialog may follow and the edit has to survive. With No, saved is false but goesOn
        // is true.
        const bool saved = result == TMsgResult::Yes && (named || saveAs == 1);
        const bool goesOn = saved || result == TMsgResult::No;
        // The prefix covers both mnuFileOpen and mnuFileOpenBackup.
        if (goesOn && command.startsWith(QLatin1String("mnuFileOpen")))
            ExpectOpenFile(true, other);
        bool closed = false;
        // close() tells whether the window accepted the close, so a refusal shows as false.
        if (command == QLatin1String("exit"))
            closed = rig.form->close();
        else
            TriggerAction(*rig.form, qPrintable(command));
        ENTRY_VERIFY_BOXES();

        if (saved)
            QVERIFY(PlainLines(rig, named ? path : savedAs).contains(QStringLiteral("RE1_CardKeyNo=77")));
        else if (named)
            QCOMPARE(ReadBytes(path), before);
        // The cancelled Save as dialog was given this name too, and must not have created the
        // file.
        QVERIFY(!QFileInfo::exists(savedAs) || saved);
        QCOMPARE(closed, goesOn && command == QLatin1String("exit"));
        if (!goesOn) {
            QCOMPARE(rig.Controls(1).EditCardKeyNo->text(), QStringLiteral("77"));
            QVERIFY(rig.form->isWindowModified());
            QCOMPARE(rig.form->ConfigFilename(), named ? path : QString());
        } else if (command == QLatin1String("mnuFileNew")) {
            ENTRY_COMPARE(rig.Entry(1), KEmpty);
            QVERIFY(!rig.form->isWindowModified());
        } else if (command != QLatin1String("exit")) {
            ENTRY_COMPARE(rig.Entry(3), ExampleEntry());
            QVERIFY(!rig.form->isWindowModified());
            // A backup is opened as a new, unnamed configuration.
            QCOMPARE(rig.form->ConfigFilename(), command == QLatin1String("mnuFileOpen") ? other : QString());
        }
    }
};

// The .moc include has to follow the class: a Q_OBJECT class defined in a .cpp file gets its
// meta-object code from there.
QTEST_MAIN(TestFileMenu)
#include "tst_filemenu.moc"
