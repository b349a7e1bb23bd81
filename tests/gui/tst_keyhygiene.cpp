// Key hygiene: every command that carries key material reaches the board unchanged, while no key
// character reaches the communication log window, zorcfg's log file or standard error; and the
// configuration pass phrase shows up in none of them either.

#include "MainWindowRig.h"
#include "OwnSettings.h"
#include "SamRig.h"
#include "config/UConfigFile.h"
#include "config/USettingsFile.h"
#include "main/UBoardSession.h"
#include "main/UGlobals.h"
#include "main/ui/UComm.h"
#include "main/ui/UMain.h"
#include "sam/USamHost.h"
#include "sam/USamKeyEntry.h"
#include "tests/common/ZorCfgRun.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryFile>
#include <memory>

#include <unistd.h>

using namespace UDialogs;

namespace {

// Distinct keys per road, so a leak names its road.
const QString KDialogHostKey = QStringLiteral("5E7A1C9B3D2F4A6E8C0B1D3F5A7C9E2B");
const QString KDialogKeys[3] = {QStringLiteral("71A3C5E7092B4D6F8193A5C7E90B2D4F"),
                                QStringLiteral("82B4D6F8103C5E7092A4B6D8F01C3E5A"),
                                QStringLiteral("93c5e7f9214d6f81a3b5c7e9f12d4f6b")};
const QString KRawHostKey = QStringLiteral("A4D6F80A325E7092B4C6D8FA023E5A7C");
const QString KRawKeys[3] = {QStringLiteral("B5E7091B436F81A3C5D7E90B134F6B8D"),
                             QStringLiteral("C6F81A2C5470928DB4E6F81C2450A7C9"),
                             QStringLiteral("D7092B3D6581A39EC5F7092D3561B8DA")};
const QString KCliHostKey = QStringLiteral("E81A3C4E7692B4AFD6081A3E4672C9EB");
const QString KCliKeys[3] = {QStringLiteral("F92B4D5F87A3C5B0E7192B4F5783DAFC"),
                             QStringLiteral("0A3C5E6098B4D6C1F82A3C506894EB0D"),
                             QStringLiteral("1B4D6F71A9C5E7D2093B4D617905FC1E")};
// Base64 of "Qz7Wp9Lx2VdK4mTs"; the decoded text must not show either.
const QString KPassphrase = QStringLiteral("UXo3V3A5THgyVmRLNG1Ucw==");
const QString KPassphraseText = QStringLiteral("Qz7Wp9Lx2VdK4mTs");
const QString KOtherPassphrase = QStringLiteral("Ums4WHEwTXkzV2VMNW5VdA==");

QStringList AllKeys()
{
    QStringList keys{KDialogHostKey, KRawHostKey, KCliHostKey};
    for (int k = 0; k < 3; ++k)
        keys << KDialogKeys[k] << KRawKeys[k] << KCliKeys[k];
    return keys;
}

// The first run of eight characters of any secret found in text (either case), or an empty string.
QString Leak(const QString& text, const QStringList& secrets)
{
    for (const QString& secret : secrets)
        for (int i = 0; i + 8 <= secret.size(); ++i)
            if (text.contains(secret.mid(i, 8), Qt::CaseInsensitive))
                return secret.mid(i, 8);
    return QString();
}

// "SAM80C1", key number, ProMas (keys A, B, C with versions and settings), Lc, then the 61 data bytes.
QString ChangeKeyEntryLine(int keyNo, const QString (&keys)[3])
{
    return QStringLiteral("SAM80C1") + QStringLiteral("%1").arg(keyNo, 2, 16, QLatin1Char('0')).toUpper() +
           QStringLiteral("E33D") + keys[0] + keys[1] + keys[2] + QStringLiteral("00000000000000") +
           QStringLiteral("2000") + QStringLiteral("010203") + QStringLiteral("01");
}

// Standard error of this process, caught in a file for the life of the object.
class TStderrCapture
{
public:
    TStderrCapture()
    {
        if (!FFile.open())
            return;
        std::fflush(stderr);
        FSaved = ::dup(STDERR_FILENO);
        ::dup2(FFile.handle(), STDERR_FILENO);
    }
    ~TStderrCapture() { Stop(); }
    QString Stop()
    {
        if (FSaved >= 0) {
            std::fflush(stderr);
            ::dup2(FSaved, STDERR_FILENO);
            ::close(FSaved);
            FSaved = -1;
            FFile.seek(0);
            FText = QString::fromLocal8Bit(FFile.readAll());
        }
        return FText;
    }

private:
    QTemporaryFile FFile;
    int FSaved = -1;
    QString FText;
};

QStringList gMessages;
QtMessageHandler gPreviousHandler = nullptr;

void RecordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    gMessages << message;
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

} // namespace

class TestKeyHygiene : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;

    TZorCfgRun Tool(const QStringList& args) { return RunZorCfg(FHome.path(), args); }

private slots:
    void initTestCase()
    {
        // A settings file of its own (it holds a pass phrase of this test), apart from other tests'.
        QVERIFY(UseOwnSettingsFolder(FHome));
        QVERIFY2(QFileInfo(ZorCfgPath()).isExecutable(), qPrintable(ZorCfgPath() + QStringLiteral(" is not built")));
        gPreviousHandler = qInstallMessageHandler(RecordMessage);
    }
    void cleanupTestCase() { qInstallMessageHandler(gPreviousHandler); }
    void cleanup()
    {
        const QStringList failures = TakeFailures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // The one rule that masks a line's key characters, whoever sends it.
    void keyLogMask_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");
        const QString key = KRawHostKey;
        const QString stars32(32, QLatin1Char('*'));
        const QString stars96(96, QLatin1Char('*'));
        QTest::newRow("custom host key") << QStringLiteral("SKA0001") + key << QStringLiteral("SKA0001") + stars32;
        QTest::newRow("lower case, blanks in front")
            << QStringLiteral("  ska0001") + key << QStringLiteral("  ska0001") + stars32;
        QTest::newRow("key too short") << QStringLiteral("SKA0001") + key.left(30)
                                       << QStringLiteral("SKA0001") + QString(30, QLatin1Char('*'));
        QTest::newRow("key after another selector")
            << QStringLiteral("SKA1001") + key << QStringLiteral("SKA1001") + stars32;
        QTest::newRow("selector alone") << QStringLiteral("SKA1005") << QStringLiteral("SKA1005");
        QTest::newRow("change key entry")
            << ChangeKeyEntryLine(5, KRawKeys)
            << QStringLiteral("SAM80C105E33D") + stars96 + ChangeKeyEntryLine(5, KRawKeys).mid(109);
        QTest::newRow("change key entry, lower-case APDU")
            << ChangeKeyEntryLine(5, KRawKeys).toLower()
            << QStringLiteral("sam80c105e33d") + stars96 + ChangeKeyEntryLine(5, KRawKeys).mid(109).toLower();
        QTest::newRow("change key entry cut short") << ChangeKeyEntryLine(5, KRawKeys).left(40)
                                                    << QStringLiteral("SAM80C105E33D") + QString(27, QLatin1Char('*'));
        QTest::newRow("get key entry") << QStringLiteral("SAM8064050000") << QStringLiteral("SAM8064050000");
        QTest::newRow("other line") << QStringLiteral("QRE01") << QStringLiteral("QRE01");
        QTest::newRow("empty") << QString() << QString();
    }
    void keyLogMask()
    {
        QFETCH(QString, line);
        QFETCH(QString, logged);
        const TLogMask mask = KeyLogMask(line);
        QString shown = line;
        for (int i = mask.start; i < mask.start + mask.length; ++i)
            shown[i] = QLatin1Char('*');
        QCOMPARE(shown, logged);
    }

    void noKeyInAnyLog()
    {
        gMessages.clear();
        TStderrCapture capture;
        const QStringList keys = AllKeys();

        // --- The dialogs and the log window's command line, on one link, as the program wires them.
        auto rig = std::make_unique<TSamRig>();
        QVERIFY(rig->Open());
        TFormComm comm;
        connect(&rig->link, &TReaderLink::logLine, &comm, &TFormComm::AppendLog);
        TReaderLink* link = &rig->link;
        connect(&comm, &TFormComm::commandEntered, link, [link](const QString& line) { link->SendCommand(line); });

        // Custom host key in the host authentication dialog.
        rig->host.show();
        // The dialog's buttons wait for the answers to what it asks when it opens.
        QTRY_VERIFY_WITH_TIMEOUT(rig->Find<QPushButton>(rig->host, "btnSetAuth")->isEnabled(), KRigTimeoutMs);
        rig->Find<QComboBox>(rig->host, "EditKeySelect")->setCurrentIndex(SamHost::KKeySelectCustomIndex);
        rig->Find<QLineEdit>(rig->host, "EditKeyVn")->setText(QStringLiteral("1"));
        rig->Find<QLineEdit>(rig->host, "EditKeyCustom")->setText(KDialogHostKey);
        ExpectMessage(QStringLiteral("Key select successful"), TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        rig->Find<QPushButton>(rig->host, "btnSelectKey")->click();
        QCOMPARE(rig->Board().CustomKey(), QByteArray::fromHex(KDialogHostKey.toLatin1()));

        // ChangeKeyEntry in the key-entry dialog: entry 100, read, unlocked, three keys written.
        rig->keys.show();
        rig->Find<QComboBox>(rig->keys, "EditKeyNo")->setCurrentIndex(100);
        QVERIFY(QTest::qWaitFor(
            [&] { return rig->ReplyLoggedAfter(SamKey::GetKeyEntryLine(100), QStringLiteral("SAM")); }, KRigTimeoutMs));
        ExpectInput(QStringLiteral("Are you sure to edit key entry 100?\r\rEnter Y(es) to continue."), true,
                    QStringLiteral("Y"));
        rig->Find<QPushButton>(rig->keys, "btnEditKeyEntry")->click();
        QVERIFY(rig->keys.Editable());
        const char* keyEdits[3] = {"EditKeyA", "EditKeyB", "EditKeyC"};
        const char* versionEdits[3] = {"EditKeyVersionA", "EditKeyVersionB", "EditKeyVersionC"};
        for (int k = 0; k < 3; ++k) {
            rig->Find<QLineEdit>(rig->keys, keyEdits[k])->setText(KDialogKeys[k]);
            rig->Find<QLineEdit>(rig->keys, versionEdits[k])->setText(QString::number(k + 1));
        }
        rig->Find<QComboBox>(rig->keys, "EditKeyClass")->setCurrentIndex(SamKey::KKeyClassPicc);
        rig->Find<QComboBox>(rig->keys, "EditKeyType")->setCurrentIndex(SamKey::KKeyTypeAes128);
        ExpectMessage(QStringLiteral("WARNING: key entry 100 will be overwritten!\r\rAre you sure?"),
                      TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::Yes);
        ExpectMessage(QStringLiteral("OK, key change successful"), TMsgType::Information, TMsgButtons::OK,
                      TMsgResult::OK);
        rig->Find<QPushButton>(rig->keys, "btnChangeKeyEntry")->click();
        QCOMPARE(rig->Board().SamKeyEntry(100).keyA, QByteArray::fromHex(KDialogKeys[0].toLatin1()));
        QCOMPARE(rig->Board().SamKeyEntry(100).keyC, QByteArray::fromHex(KDialogKeys[2].toLatin1()));

        // The same commands typed as raw lines into the log window, also as the board reads them
        // (blanks in front) and in lower case (which the board ignores, but they are keys all the same).
        const QStringList rawLines{QStringLiteral("SKA0002") + KRawHostKey,
                                   QStringLiteral(" ska0002") + KRawHostKey.toLower(),
                                   ChangeKeyEntryLine(101, KRawKeys), ChangeKeyEntryLine(101, KRawKeys).toLower()};
        for (const QString& line : rawLines) {
            comm.EditCommand->setText(line);
            comm.btnSend->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig->Board().SamKeyEntry(101).keyB, QByteArray::fromHex(KRawKeys[1].toLatin1()),
                                  KRigTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig->Board().CustomKey(), QByteArray::fromHex(KRawHostKey.toLatin1()), KRigTimeoutMs);

        const QString window = comm.MemoLog->toPlainText();
        QVERIFY2(window.contains(QStringLiteral("Tx: SKA0001") + QString(32, QLatin1Char('*'))), qPrintable(window));
        QVERIFY(window.contains(QStringLiteral("Tx: SKA0002") + QString(32, QLatin1Char('*'))));
        // The dialog's ProMas depends on what the entry held; the keys follow it at the same place.
        QVERIFY(window.contains(QRegularExpression(QStringLiteral("Tx: SAM80C164[0-9A-F]{2}3D\\*{96}[0-9A-F]{26}\n"))));
        QVERIFY(window.contains(QStringLiteral("Tx: SAM80C165E33D") + QString(96, QLatin1Char('*'))));
        QVERIFY(window.contains(QStringLiteral("Tx: sam80c165e33d") + QString(96, QLatin1Char('*'))));
        QVERIFY2(Leak(window, keys).isEmpty(), qPrintable(Leak(window, keys)));
        QVERIFY2(Leak(rig->log.join(QLatin1Char('\n')), keys).isEmpty(), "link log lines");
        // The bytes in hexadecimal are masked as the text is: no eight key characters in a row, in either case.
        comm.SetHexView(true);
        const QString hexWindow = comm.MemoLog->toPlainText();
        QVERIFY2(hexWindow.contains(QStringLiteral(" 2A 2A 2A 2A 2A 2A 2A 2A ")), qPrintable(hexWindow));
        QVERIFY2(Leak(hexWindow, keys).isEmpty(), qPrintable(Leak(hexWindow, keys)));
        for (const QString& key : keys)
            for (int i = 0; i + 8 <= key.size(); ++i)
                for (const QString& run : {key.mid(i, 8).toUpper(), key.mid(i, 8).toLower()})
                    QVERIFY2(!hexWindow.contains(QString::fromLatin1(run.toLatin1().toHex(' ')), Qt::CaseInsensitive),
                             qPrintable(run));
        rig->link.Close();

        // --- zorcfg send, with its log file, on the same board.
        const QString logFile = FHome.filePath(QStringLiteral("keys.log"));
        const QString port = rig->server.SlavePath();
        const QList<QStringList> sends{
            {QStringLiteral("SKA0003") + KCliHostKey, QStringLiteral("--wait"), QStringLiteral("SKA")},
            {ChangeKeyEntryLine(102, KCliKeys), QStringLiteral("--wait"), QStringLiteral("SAM")},
            // No reply awaited: the line is logged all the same.
            {QStringLiteral("  SKA0004") + KCliHostKey},
        };
        QString cliText;
        for (const QStringList& send : sends) {
            const TZorCfgRun r = Tool(
                QStringList{QStringLiteral("--port"), port, QStringLiteral("--log"), logFile, QStringLiteral("send")} +
                send);
            QCOMPARE(r.code, 0);
            cliText += r.out + r.err;
        }
        QCOMPARE(rig->Board().CustomKey(), QByteArray::fromHex(KCliHostKey.toLatin1()));
        QCOMPARE(rig->Board().SamKeyEntry(102).keyA, QByteArray::fromHex(KCliKeys[0].toLatin1()));
        const QString logText = ReadText(logFile);
        QVERIFY2(logText.contains(QStringLiteral("Tx: SKA0003") + QString(32, QLatin1Char('*'))), qPrintable(logText));
        QVERIFY(logText.contains(QStringLiteral("Tx: SAM80C166E33D") + QString(96, QLatin1Char('*'))));
        QVERIFY(logText.contains(QStringLiteral("Tx:   SKA0004") + QString(32, QLatin1Char('*'))));
        QVERIFY2(Leak(logText, keys).isEmpty(), qPrintable(Leak(logText, keys)));
        QVERIFY2(Leak(cliText, keys).isEmpty(), qPrintable(Leak(cliText, keys)));

        rig.reset();
        const QString err = capture.Stop();
        QVERIFY2(Leak(err, keys).isEmpty(), qPrintable(Leak(err, keys)));
        const QString messages = gMessages.join(QLatin1Char('\n'));
        QVERIFY2(Leak(messages, keys).isEmpty(), qPrintable(Leak(messages, keys)));
    }

    // The pass phrase of configuration files goes into no log and no message, whatever the command and
    // whether it works or fails.
    void passphraseInNoLog()
    {
        TSimServer server;
        QVERIFY(server.Open());
        const QString port = server.SlavePath();
        const QString logFile = FHome.filePath(QStringLiteral("pass.log"));
        const QString saved = FHome.filePath(QStringLiteral("board.zcf"));
        const QString plain = FHome.filePath(QStringLiteral("plain.ini"));
        const QString encrypted = FHome.filePath(QStringLiteral("plain.zcf"));
        {
            QFile f(plain);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[FormMain]\r\nRE1_Enable=1\r\nRE1_AID=F51234\r\n");
        }
        const QStringList options{QStringLiteral("--port"), port, QStringLiteral("--log"), logFile,
                                  QStringLiteral("--passphrase")};
        struct TCase
        {
            QString passphrase;
            QStringList args;
            int code;
        };
        const QList<TCase> cases{
            {KPassphrase, {QStringLiteral("read"), QStringLiteral("-o"), saved}, 0},
            {KPassphrase, {QStringLiteral("write"), saved}, 0},
            {KPassphrase, {QStringLiteral("encrypt"), plain, encrypted}, 0},
            {KPassphrase, {QStringLiteral("decrypt"), encrypted}, 0},
            // The wrong pass phrase reads nothing useful, and says so.
            {KOtherPassphrase, {QStringLiteral("write"), saved}, 1},
            {KOtherPassphrase, {QStringLiteral("decrypt"), saved}, 1},
            // A broken pass phrase, and a file that is missing.
            {KPassphrase.left(12) + QStringLiteral("!!"), {QStringLiteral("write"), saved}, 1},
            {KPassphrase, {QStringLiteral("decrypt"), FHome.filePath(QStringLiteral("none.zcf"))}, 1},
        };
        const QStringList secrets{KPassphrase, KPassphraseText, KOtherPassphrase,
                                  QString::fromLatin1(QByteArray::fromBase64(KOtherPassphrase.toLatin1()))};
        for (const TCase& c : cases) {
            const TZorCfgRun r = Tool(options + QStringList{c.passphrase} + c.args);
            QVERIFY2(r.code == c.code, qPrintable(c.args.join(QLatin1Char(' ')) + QStringLiteral(": ") + r.err));
            QVERIFY2(Leak(r.err, secrets).isEmpty(), qPrintable(c.args.join(QLatin1Char(' ')) + r.err));
            QVERIFY2(Leak(r.out, secrets).isEmpty(), qPrintable(c.args.join(QLatin1Char(' ')) + r.out));
        }
        const QString logText = ReadText(logFile);
        QVERIFY2(logText.contains(QStringLiteral("Tx: QRE03")), qPrintable(logText));
        QVERIFY2(Leak(logText, secrets).isEmpty(), qPrintable(Leak(logText, secrets)));

        // The window, with the pass phrase in its settings: connect, read, save, open and write.
        QSettings(SettingsFilePath(true), QSettings::IniFormat)
            .setValue(QStringLiteral("FormMain/ConfigPassphrase"), KPassphrase);
        gMessages.clear();
        TStderrCapture capture;
        {
            TWindowWithLog rig;
            TFormMain& form = rig.form;
            FindControl<QComboBox>(form, QStringLiteral("EditPort"))->setEditText(port);
            ExpectReadQuestion(port, TMsgResult::Yes);
            ClickButton(form, "btnConnect");
            const QString windowFile = FHome.filePath(QStringLiteral("window.zcf"));
            ExpectSaveFile(true, windowFile);
            TriggerAction(form, "mnuFileSaveAs");
            ExpectOpenFile(true, saved);
            TriggerAction(form, "mnuFileOpen");
            ExpectWriteSuccessful();
            ClickButton(form, "btnWrite");
            QVERIFY(PendingExpectations().isEmpty());
            QStringList lines;
            QString error;
            QVERIFY(ReadConfigLines(windowFile, KPassphrase, lines, error));
            QVERIFY(lines.contains(QStringLiteral("[FormMain]"))); // saved under the window's pass phrase
            const QString window = rig.comm.MemoLog->toPlainText();
            QVERIFY2(window.contains(QStringLiteral("Tx: SRE03")), qPrintable(window));
            QVERIFY2(Leak(window, secrets).isEmpty(), qPrintable(Leak(window, secrets)));
            form.close();
        }
        const QString err = capture.Stop();
        QVERIFY2(Leak(err, secrets).isEmpty(), qPrintable(Leak(err, secrets)));
        QVERIFY2(Leak(gMessages.join(QLatin1Char('\n')), secrets).isEmpty(), "Qt messages");
    }
};

QTEST_MAIN(TestKeyHygiene)
#include "tst_keyhygiene.moc"
