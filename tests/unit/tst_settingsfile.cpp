/*
 * Drives the settings file through real files in temporary folders: bytes are written out, loaded
 * by a TSettingsFile, one value is read and one changed, and the saved file is compared byte for
 * byte. The table shows which parts of a hand-edited file survive a save: spelling, line ends,
 * comments, order and encoding. The port tests put ReadPortSettings and WritePortSettings on top
 * of the same class and check the defaults for unusable values. Results are read back through a
 * second object on the same path, so they come from disk and not from memory.
 */
#include "config/UConfigFile.h"
#include "config/USettingsFile.h"
#include "platform/UPlatformText.h"
#include "tests/common/TestFiles.h"

#include <QtTest>

// QTest runs a slot once for each row that the slot of the same name ending in _data has added.
// The tests share no state, as each makes its own temporary folder, so they may run in any order
// or singly.
class TestSettingsFile : public QObject
{
    Q_OBJECT
private slots:
    // Each row: a file as a person left it, one value read, one value written, and the file after saving.
    void rules_data()
    {
        // The names and types here must agree with the QFETCH lines in rules(). A mismatch
        // compiles and fails only when the test runs.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("read");  // "<none>" when the key is missing
        QTest::addColumn<QString>("write"); // the value written back under section/key
        QTest::addColumn<QByteArray>("after");

        // The path holds \n and \t as plain letters after a backslash, in "\new" and "\tech". A
        // reader that took backslash escapes, as QSettings does, would turn them into a line end
        // and a tab.
        const QByteArray path = "[FormDFU]\r\nfile=C:\\Users\\tech\\new firmware\\ZOR_v1.30.hex\r\n";
        QTest::newRow("backslash path kept") << path << "FormDFU"
                                             << "file"
                                             << "C:\\Users\\tech\\new firmware\\ZOR_v1.30.hex"
                                             << "C:\\Users\\tech\\new firmware\\ZOR_v1.30.hex" << path;
        // A new file gets the system's line ends.
        const QByteArray eol = NativeLineEnd().toLatin1();
        // The null QByteArray makes rules() create no file at all, so the read gives the default
        // and saving has to make the file, the section and the key.
        QTest::newRow("backslash path written")
            << QByteArray() << "FormDFU"
            << "file"
            << "<none>"
            << "C:\\Users\\tech\\t.hex" << QByteArray("[FormDFU]" + eol + "file=C:\\Users\\tech\\t.hex" + eol);
        // Keys are matched without regard to case, and the saved line keeps the file's spelling. A
        // case-sensitive search would add a second line, autoupdatecheck=1, beside the old one.
        QTest::newRow("key in another case") << QByteArray("[FormMain]\nAutoUpdateCheck=0\n") << "FormMain"
                                             << "autoupdatecheck"
                                             << "0"
                                             << "1" << QByteArray("[FormMain]\nAutoUpdateCheck=1\n");
        // A changed value rewrites its line without blanks around the equals sign, so "comport =
        // COM3" becomes "comport=COM4". Section and key keep the spelling found in the file.
        QTest::newRow("section in another case") << QByteArray("[formmain]\ncomport = COM3\n") << "FormMain"
                                                 << "ComPort"
                                                 << "COM3"
                                                 << "COM4" << QByteArray("[formmain]\ncomport=COM4\n");
        // The blanks around the equals sign are the tell-tale: they survive only if writing an
        // equal value leaves the line alone. The comma must stay part of one value and not split
        // it into a list.
        const QByteArray comma = "[FormMain]\nConfigPassphrase = Wk9x,TmRyUGVs\n";
        QTest::newRow("comma, unchanged pass phrase not rewritten") << comma << "FormMain"
                                                                    << "ConfigPassphrase"
                                                                    << "Wk9x,TmRyUGVs"
                                                                    << "Wk9x,TmRyUGVs" << comma;
        const QByteArray semicolon = "[FormMain]\nWebSiteAddress=https://example.net/a;b\n";
        QTest::newRow("semicolon inside a value") << semicolon << "FormMain"
                                                  << "WebSiteAddress"
                                                  << "https://example.net/a;b"
                                                  << "https://example.net/a;b" << semicolon;
        // Reading takes off the outer quotes, and the comparison with the written value is made on
        // the bare text. Both are b3RoZXI=, so the line keeps its quotes.
        const QByteArray quoted = "[FormMain]\nConfigPassphrase=\"b3RoZXI=\"\n";
        QTest::newRow("quotes around the value") << quoted << "FormMain"
                                                 << "ConfigPassphrase"
                                                 << "b3RoZXI="
                                                 << "b3RoZXI=" << quoted;
        // The text read does not begin with a quote, so nothing is taken off. The text written
        // does begin and end with quotes, so it gets one more pair in the file; without it, the
        // next read would strip the value's own quotes and give hi.
        QTest::newRow("quotes inside the value") << QByteArray("[FormMain]\nWebSiteAddress=say \"hi\"\n") << "FormMain"
                                                 << "WebSiteAddress"
                                                 << "say \"hi\""
                                                 << "\"hi\"" << QByteArray("[FormMain]\nWebSiteAddress=\"\"hi\"\"\n");
        QTest::newRow("comments, blank lines and section order kept")
            << QByteArray("; bench PC\r\n[Other]\r\nx = 1\r\n\r\n[FormMain]\r\n; the adapter\r\nComPort = COM3\r\n"
                          "odd line\r\n\r\n[FormDFU]\r\nfile=a.hex\r\n")
            << "FormMain"
            << "ComPort"
            << "COM3"
            << "COM4"
            << QByteArray("; bench PC\r\n[Other]\r\nx = 1\r\n\r\n[FormMain]\r\n; the adapter\r\nComPort=COM4\r\n"
                          "odd line\r\n\r\n[FormDFU]\r\nfile=a.hex\r\n");
        // The new line goes straight after the last filled line of its section, before the blank
        // line that separates it from the next one.
        QTest::newRow("commented key is no key")
            << QByteArray("[FormMain]\n;ComPort=COM1\n\n[FormDFU]\nfile=a\n") << "FormMain"
            << "ComPort"
            << "<none>"
            << "COM2" << QByteArray("[FormMain]\n;ComPort=COM1\nComPort=COM2\n\n[FormDFU]\nfile=a\n");
        // Section names are matched without regard to case, so these two are the same section
        // twice. Reading and writing must choose the same one, or a saved value would not be found
        // again.
        QTest::newRow("first of two sections counts")
            << QByteArray("[FormMain]\nBaudrate=9600\n[FORMMAIN]\nBaudrate=19200\n") << "FormMain"
            << "Baudrate"
            << "9600"
            << "38400" << QByteArray("[FormMain]\nBaudrate=38400\n[FORMMAIN]\nBaudrate=19200\n");
        // The new section is set off by a blank line, and the file still ends without a line end,
        // as it did before.
        QTest::newRow("missing section added at the end, no final line end kept")
            << QByteArray("[FormMain]\nComPort=COM3") << "FormDFU"
            << "file"
            << "<none>"
            << "x.hex" << QByteArray("[FormMain]\nComPort=COM3\n\n[FormDFU]\nfile=x.hex");
        // The byte FC followed by "ro" is not valid UTF-8. Decoding the file as UTF-8 and encoding
        // it again would damage a comment line that nobody changed.
        QTest::newRow("8-bit text stays 8-bit") << QByteArray("; B\xFC"
                                                              "ro\n[FormMain]\nComPort=COM3\n")
                                                << "FormMain"
                                                << "ComPort"
                                                << "COM3"
                                                << "COM9"
                                                << QByteArray("; B\xFC"
                                                              "ro\n[FormMain]\nComPort=COM9\n");
        // The three mark bytes stand before the first bracket, so they must be set aside for the
        // section to be found, then put back on saving. The new value is encoded as UTF-8 too.
        QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF[FormMain]\nComPort=Ü\n") << "FormMain"
                                         << "ComPort"
                                         << "Ü"
                                         << "Ä" << QByteArray("\xEF\xBB\xBF[FormMain]\nComPort=Ä\n");
    }
    void rules()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, read);
        QFETCH(QString, write);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ZORConfig.ini"));
        // Null, not empty, is the sign for no file; an empty but non-null array would create a
        // file of zero bytes.
        if (!before.isNull())
            QVERIFY(WriteBytes(path, before));

        TSettingsFile settings(path);
        // The default is a text that no row stores, so a missing key can be told from an empty
        // value.
        QCOMPARE(settings.ReadString(section, key, QStringLiteral("<none>")), read);
        settings.WriteString(section, key, write);
        QString error;
        QVERIFY2(settings.Save(error), qPrintable(error));
        QCOMPARE(ReadBytes(path), after);
        // A new object reads the saved file, which proves that the text written also survives
        // quoting and encoding on the way back.
        QCOMPARE(TSettingsFile(path).ReadString(section, key, QString()), write);
    }

    // A file that could not be read is never written over with what little the program knows.
    void unreadableFileIsNotReplaced()
    {
        QTemporaryDir dir;
        TSettingsFile settings(dir.path()); // a folder stands where the file should be
        QVERIFY(!settings.ReadError().isEmpty());
        // The changed value gives Save something to store, so its refusal below comes from the
        // failed read and not from a lack of changes.
        settings.WriteString(QStringLiteral("FormMain"), QStringLiteral("ComPort"), QStringLiteral("COM1"));
        QString error;
        QVERIFY(!settings.Save(error));
        QVERIFY(QFileInfo(dir.path()).isDir());
    }

    // The port and line speed the window and zorcfg take from the file: a stored speed that is no
    // positive whole number gives the default, whatever else it is.
    void portSettings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::newRow("both stored") << QByteArray("[FormMain]\nComPort=/dev/ttyUSB1\nBaudrate=115200\n")
                                     << "/dev/ttyUSB1" << 115200;
        // An empty port and 9600 are the defaults. The file exists here with no content, since
        // portSettings() writes it even for a null array.
        QTest::newRow("nothing stored") << QByteArray() << "" << 9600;
        QTest::newRow("blanks around the speed") << QByteArray("[FormMain]\nBaudrate= 19200 \n") << "" << 19200;
        QTest::newRow("empty speed") << QByteArray("[FormMain]\nComPort=COM3\nBaudrate=\n") << "COM3" << 9600;
        QTest::newRow("word") << QByteArray("[FormMain]\nBaudrate=fast\n") << "" << 9600;
        QTest::newRow("zero") << QByteArray("[FormMain]\nBaudrate=0\n") << "" << 9600;
        QTest::newRow("negative") << QByteArray("[FormMain]\nBaudrate=-9600\n") << "" << 9600;
        QTest::newRow("hexadecimal") << QByteArray("[FormMain]\nBaudrate=$2580\n") << "" << 9600;
        QTest::newRow("fraction") << QByteArray("[FormMain]\nBaudrate=9600.5\n") << "" << 9600;
        // This is 2 to the power of 32, which does not fit a 32-bit int. It must count as
        // unreadable and not be cut down to its low bits.
        QTest::newRow("beyond int") << QByteArray("[FormMain]\nBaudrate=4294967296\n") << "" << 9600;
    }
    void portSettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, port);
        QFETCH(int, baud);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(WriteBytes(path, file));
        const TPortSettings read = ReadPortSettings(TSettingsFile(path));
        QCOMPARE(read.Port, port);
        QCOMPARE(read.Baud, baud);
    }

    void portSettingsWrittenBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // The file starts with an unusable speed, no port and an unrelated key. One save must
        // replace the first, add the second and leave the third alone.
        QVERIFY(WriteBytes(path, "[FormMain]\nBaudrate=fast\nautoupdatecheck=0\n"));
        TSettingsFile settings(path);
        WritePortSettings(settings, {QStringLiteral("COM7"), 57600});
        QString error;
        QVERIFY2(settings.Save(error), qPrintable(error));
        const TPortSettings read = ReadPortSettings(TSettingsFile(path));
        QCOMPARE(read.Port, QStringLiteral("COM7"));
        QCOMPARE(read.Baud, 57600);
        QCOMPARE(TSettingsFile(path).ReadString(QStringLiteral("FormMain"), QStringLiteral("autoupdatecheck"), {}),
                 QStringLiteral("0"));
    }
};

// No window is needed, so the test runs with a core application only. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
