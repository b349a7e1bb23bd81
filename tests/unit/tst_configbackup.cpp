/*
 * Checks the backups of the board's read entries: how they are named, written encrypted, pruned
 * and compared. A backup's name starts with its time, so sorting by name is sorting by age, and
 * pruning relies on that order. Writing a backup also prunes its folder, while a pruning call of
 * its own lets the tests set up exact file names. The comparison tests need no files: they change
 * a copy of the sample entries and look at the keys of the differences found. Tests that write
 * files each use a temporary folder of their own, so they share no state on disk.
 */
#include "config/UConfigBackup.h"
#include "config/UConfigFile.h"
#include "config/UCryptFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString KPass = QStringLiteral("bench pass");

// Entry 1 is partly filled, entry 2 is left as value-initialised and entry 3 has just a length.
// The comparison rows below depend on these values, for example on "0x10" being the number 16, so
// a change here can change what they prove.
TReadEntries SampleEntries()
{
    TReadEntries entries{};
    entries[0].Enable = true;
    entries[0].AuthMode = 1;
    entries[0].AID = QStringLiteral("F51234");
    entries[0].SAMKeyVn = QStringLiteral("0x10");
    entries[2].Length = QStringLiteral("16");
    return entries;
}

} // namespace

class TestConfigBackup : public QObject
{
    Q_OBJECT

private slots:
    void fileNameIsSafeAndSortsByTime_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        // Only what follows the last path separator goes into the name, for "/" and "\" alike, so
        // neither a port nor a version can lead out of the backup folder.
        QTest::newRow("device path") << "/dev/ttyUSB0" << "ZOR129" << "20261215-093005-007_ttyUSB0_ZOR129.zcf";
        QTest::newRow("windows device") << "\\\\.\\COM10" << "ZOR129" << "20261215-093005-007_COM10_ZOR129.zcf";
        // The blank in "x y" becomes "-", and the version "a/../b" shrinks to its last part "b".
        QTest::newRow("path tricks") << "../../etc/x y" << "a/../b" << "20261215-093005-007_x-y_b.zcf";
        // A version of dots alone leaves nothing usable, and "unknown" fills the place so that the
        // name still has its three parts.
        QTest::newRow("dots only") << "COM3" << ".." << "20261215-093005-007_COM3_unknown.zcf";
        // Any script stays readable; every part stays short enough for any file system's name limit.
        QTest::newRow("non-ASCII") << QStringLiteral("/dev/serial/by-id/usb-\u00DCn\u00EF_\u0141\u00F3d\u017A")
                                   << "ZOR129"
                                   << QStringLiteral("20261215-093005-007_usb-\u00DCn\u00EF-\u0141\u00F3d\u017A_ZOR129.zcf");
        // The 300 characters are cut to KBackupNamePartMax. Using the constant keeps the row valid
        // if the limit changes.
        QTest::newRow("long") << QString(300, QLatin1Char('p')) << "ZOR129"
                              << "20261215-093005-007_" + QString(KBackupNamePartMax, QLatin1Char('p')) +
                                     "_ZOR129.zcf";
    }
    void fileNameIsSafeAndSortsByTime()
    {
        QFETCH(QString, port);
        QFETCH(QString, version);
        QFETCH(QString, name);
        // Single-digit values are chosen on purpose: 9:30:05.007 must come out as 093005-007.
        // Without the leading zeros, names would no longer sort by time.
        const QDateTime when(QDate(2026, 12, 15), QTime(9, 30, 5, 7));
        QCOMPARE(BackupFileName(when, port, version), name);
    }

    void ownNamesAreRecognised_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("own");
        // Ties the two functions together: whatever BackupFileName writes, here with a random part
        // as well, IsBackupFileName must recognise.
        QTest::newRow("written") << BackupFileName(QDateTime::currentDateTime(), "COM1", "ZOR129", "a1b2c3d4") << true;
        QTest::newRow("without random part") << "20240101-000000-000_ttyUSB0_ZOR129.zcf" << true;
        QTest::newRow("user's file") << "01-site.zcf" << false;
        // The time alone is not enough: port and version must follow it, and the "extra part" row
        // shows that a third part after the time is refused too.
        QTest::newRow("date only") << "20240101-000000-000.zcf" << false;
        QTest::newRow("other extension") << "20240101-000000-000_ttyUSB0_ZOR129.ini" << false;
        QTest::newRow("extra part") << "20240101-000000-000_a_b_c.zcf" << false;
    }
    void ownNamesAreRecognised()
    {
        QFETCH(QString, name);
        QFETCH(bool, own);
        QCOMPARE(IsBackupFileName(name), own);
    }

    void backupDecryptsToTheEntries()
    {
        QTemporaryDir tmp;
        // Neither "deep" nor "backups" exists yet, so WriteBackup has to create the whole path.
        const QString folder = tmp.filePath(QStringLiteral("deep/backups"));
        const TReadEntries entries = SampleEntries();
        const TBackupResult result = WriteBackup(folder, entries, KPass, QStringLiteral("/dev/ttyS0"),
                                                 QStringLiteral("ZOR129"), KDefaultBackupCount);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.path.startsWith(folder + QLatin1Char('/')));
        // Just the end of the name is compared, since the time at its start differs from run to
        // run.
        QVERIFY(result.path.endsWith(QStringLiteral("_ttyS0_ZOR129.zcf")));

        TIniDocument doc;
        QString error;
        QVERIFY2(LoadConfigDocument(result.path, KPass, doc, error), qPrintable(error));
        // Starts from empty entries, so that what the comparison finds equal can only have come
        // from the file.
        TReadEntries loaded{};
        ApplyConfig(loaded, doc);
        QVERIFY(loaded == entries);
        // Encrypted, as Save writes: the values are not readable in the file's bytes.
        QFile raw(result.path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("F51234"));
    }

    void pruneKeepsTheNewest()
    {
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        const QStringList names{"20250101-000000-000_a_v.zcf", "20260101-000000-000_a_v.zcf",
                                "20261215-000000-000_a_v.zcf", "notes.txt"};
        for (const QString& name : names) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Three names have the backup form and two may stay, so the one of 2025 goes. notes.txt is
        // neither counted nor removed.
        PruneBackups(tmp.path(), 2);
        QCOMPARE(dir.entryList(QDir::Files, QDir::Name),
                 (QStringList{"20260101-000000-000_a_v.zcf", "20261215-000000-000_a_v.zcf", "notes.txt"}));
        // The file just written is kept, however its name sorts (a clock set back, say).
        QFile written(dir.filePath("20250101-000000-000_a_v.zcf"));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.close();
        // The protected file counts towards the two: it stays although it is the oldest, and the
        // one of January 2026 goes in its place.
        PruneBackups(tmp.path(), 2, "20250101-000000-000_a_v.zcf");
        QCOMPARE(dir.entryList(QDir::Files, QDir::Name),
                 (QStringList{"20250101-000000-000_a_v.zcf", "20261215-000000-000_a_v.zcf", "notes.txt"}));
        PruneBackups(tmp.path(), 0); // 0: backups are off, nothing is removed
        QCOMPARE(dir.entryList(QDir::Files).size(), 3);
    }

    void writeBackupPrunesBeyondKeep()
    {
        QTemporaryDir tmp;
        QStringList written;
        // The third write is the first to exceed the limit of 2, so it is the one that must remove
        // a file.
        for (int i = 0; i < 3; ++i) {
            const TBackupResult r =
                WriteBackup(tmp.path(), SampleEntries(), KPass, QStringLiteral("COM1"), QStringLiteral("ZOR129"), 2);
            QVERIFY2(r.ok, qPrintable(r.error));
            written << QFileInfo(r.path).fileName();
        }
        // A repeated name would mean that one backup had overwritten another. The set drops
        // duplicates, so its size shows whether that happened.
        QCOMPARE(QSet<QString>(written.begin(), written.end()).size(), 3); // distinct names, same millisecond or not
        written.sort();
        QCOMPARE(QDir(tmp.path()).entryList({"*.zcf"}, QDir::Files, QDir::Name), written.mid(1));
    }

    void pruneLeavesAUsersFileOfTheSameForm()
    {
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        // Older than every backup and of the backup name's form, random part included: still the user's.
        const QString users = QStringLiteral("20200101-000000-000-userfile_0_ZOR129.zcf");
        QFile f(dir.filePath(users));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QStringList written;
        for (int i = 0; i < 3; ++i) {
            const TBackupResult r =
                WriteBackup(tmp.path(), SampleEntries(), KPass, QStringLiteral("COM1"), QStringLiteral("ZOR129"), 1);
            QVERIFY2(r.ok, qPrintable(r.error));
            written << QFileInfo(r.path).fileName();
        }
        // The list is in the order of writing, so its last name is the newest backup, the one that
        // a limit of 1 keeps beside the user's file.
        QCOMPARE(dir.entryList({"*.zcf"}, QDir::Files, QDir::Name), (QStringList{users, written.last()}));
    }

    void compareFindsFieldsAsSent_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        // Entry 1 holds "0x10" and the copy gets "16": different text but the same number, so no
        // difference is expected.
        QTest::newRow("equal number, other spelling") << 1 << int(REF_SAMKEYVN) << "16" << QStringList{};
        QTest::newRow("AID case") << 1 << int(REF_AID) << "f51234" << QStringList{};
        QTest::newRow("one text field") << 3 << int(REF_LENGTH) << "17" << QStringList{"RE3_Length"};
        QTest::newRow("list") << 1 << int(REF_AUTHMODE) << "0" << QStringList{"RE1_AuthMode"};
        // SampleEntries() leaves this list of entry 2 alone. Compared with index 0 it must count
        // as equal, which CompareWithBoard treats differently further down.
        QTest::newRow("unselected list is its first item") << 2 << int(REF_KEYDIV) << "0" << QStringList{};
    }
    void compareFindsFieldsAsSent()
    {
        QFETCH(int, entry);
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QStringList, keys);
        const TReadEntries board = SampleEntries();
        TReadEntries other = board;
        // Entry numbers in the rows and in the keys start at 1, the array at 0.
        TReadEntry& e = other[entry - 1];
        // Lists are held as an index and texts as a string, each with its own accessor. The rows
        // name fields of these two kinds only.
        if (FieldKind(TReadEntryField(field)) == TFieldKind::List)
            e.ListIndex(TReadEntryField(field)) = text.toInt();
        else
            e.Text(TReadEntryField(field)) = text;
        QStringList found;
        for (const TEntryDifference& d : CompareEntries(board, other))
            found << d.key;
        // Comparing the whole list also catches a difference reported for a field that was not
        // touched.
        QCOMPARE(found, keys);
    }

    void compareReportsBothValues()
    {
        const TReadEntries board = SampleEntries();
        TReadEntries file = board;
        file[0].AID = QStringLiteral("000001");
        file[1].Enable = true;
        const auto d = CompareEntries(board, file);
        // The size has to be checked first: a failed QCOMPARE leaves the function, so d[0] and
        // d[1] are not reached when they do not exist.
        QCOMPARE(d.size(), 2);
        QCOMPARE(d[0].entry, 1);
        QCOMPARE(d[0].field, REF_AID);
        QCOMPARE(d[0].key, QStringLiteral("RE1_AID"));
        QCOMPARE(d[0].leftValue, QStringLiteral("F51234"));
        QCOMPARE(d[0].rightValue, QStringLiteral("000001"));
        // Differences come in entry order, so entry 2 is second. Its switch is reported as "0" and
        // "1", as text like the other values.
        QCOMPARE(d[1].key, QStringLiteral("RE2_Enable"));
        QCOMPARE(d[1].leftValue, QStringLiteral("0"));
        QCOMPARE(d[1].rightValue, QStringLiteral("1"));
    }

    // What the board's answer did not give is never "the same": a list without a value on the board's
    // side, and every field of an entry whose answer could not be read, differ from the window.
    void unreadableBoardValuesDiffer()
    {
        TReadEntries board = SampleEntries();
        for (TReadEntry& e : board) // as the board's answers give them: every list has a value
            SelectFirstItems(e);
        TReadEntries window = board;
        // For CompareEntries an unselected list equals its first item. Here -1 against 0 must be
        // reported, because the board gave no value.
        board[0].AuthMode = -1;
        window[0].AuthMode = 0; // what an empty list would send, too
        QStringList keys;
        for (const TEntryDifference& d : CompareWithBoard(board, window, {3}))
            keys << d.key;
        // One difference for the list of entry 1, plus each of the REF_COUNT fields of entry 3,
        // whose values are equal on both sides but are marked as unread by the {3}.
        QCOMPARE(keys.size(), 1 + REF_COUNT);
        QCOMPARE(keys.first(), QStringLiteral("RE1_AuthMode"));
        QVERIFY(keys.mid(1).join(QLatin1Char(' ')).startsWith(QStringLiteral("RE3_Enable RE3_AuthMode")));
        // The counter-check: with a value in each list and no unread entry, equal entries give no
        // difference.
        QVERIFY(CompareWithBoard(window, window, {}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConfigBackup)
#include "tst_configbackup.moc"
