/*
 * Runs the whole software update flow through RunSoftwareUpdateWith against a local HTTPS server
 * that serves a version manifest, its signature and an installer. Each test first queues the
 * message boxes it expects, in order and with the answer to give, then runs the flow and compares
 * its outcome. The system's way of opening a file is replaced by a hook that records the installer
 * it was handed and returns a result the test chooses. Server, signer, CA file and hook are set up
 * once in initTestCase, and init empties the records and the temporary folder before each test or
 * data row.
 */
#include "version/ui/USoftwareUpdate.h"

#include "main/ui/UDialogs.h"
#include "tests/common/TestFiles.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/TestPki.h"
#include "version/UInstallerLaunch.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QtTest>

#include <memory>

using namespace UDialogs;

namespace {
const QString KProgram = QStringLiteral("ZORConfig");
const QString KVersionPath = QStringLiteral("/uploads/Software/ZORConfig_vn.txt");
const QString KInstallerPath = QStringLiteral("/uploads/Software/ZORConfig-install.msi");
const QString KQuestion = QStringLiteral(
    "Software update available.\rVersion 1.4 is available (this is 1.3).\rDo you want to download and install it?");
const QString KBusy =
    QStringLiteral("A check for a software update is running already; its result will be shown when it ends.");
const QString KUpToDate = QStringLiteral("Software is up to date");
const QString KCheckFailed = QStringLiteral("Error: software update check failed");
const QString KDownloadFailed = QStringLiteral("Error: failed to download software update");
const QString KDiscarded = QStringLiteral("Error: the software update was discarded because its signature did not "
                                          "verify; it may have been tampered with.");
// Stands for the box that names where the installer was kept; queued once its path is known.
const QString KInstallFailed = QStringLiteral("<kept at>");
// The path is converted because the box is compared as text: on Windows it shows backslashes,
// while QUrl::toLocalFile gives forward slashes.
QString KeptAt(const QString& path)
{
    return QStringLiteral("Error: failed to install software update\rThe verified installer was kept at: ") +
           QDir::toNativeSeparators(path);
}
} // namespace

// The update flow with its questions and messages, against an HTTPS server started here.
class TestSoftwareUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FTempFolder; // the program's temporary folder during the tests
    QString FCaFile;
    // Signs the manifests and also supplies the public key in Options(), so a manifest signed here
    // verifies in the flow.
    TestPki::TSigner FSigner;
    // A pointer, since the server needs a certificate that is issued only in initTestCase.
    std::unique_ptr<TTestHttpsServer> FServer;
    // What the hook returns to the flow: false plays a shell that could not start the installer.
    bool FHookResult = true;
    // Filled by the hook together with FOpenedPaths, one entry in each list per call, so an empty
    // list means the flow never tried to open an installer.
    QList<QByteArray> FOpenedContents;
    QStringList FOpenedPaths;

    // Needs the running server, whose host and port it reads. The tests' version numbers are
    // chosen around OwnFileVersion here: 1.2.9 is older, 1.3 equal and 1.4 newer.
    TSoftwareUpdateOptions Options() const
    {
        TSoftwareUpdateOptions o;
        o.Settings.ServerHost = FServer->HostAndPort();
        o.Settings.CaCertificatesFile = FCaFile;
        o.Settings.PublicKeys = FSigner.PublicKeyBase64();
        o.OwnFileVersion = QStringLiteral("1.3.0.0");
        o.ProgramName = KProgram;
        return o;
    }

    // The release's manifest (signed unless told otherwise) as the maker publishes it.
    void Publish(const QByteArray& version, const QByteArray& installer, bool signedManifest = true)
    {
        // The hash is taken from the bytes passed in, not from what the server later delivers as
        // the installer. That gap lets flow() serve a different file under a correctly signed
        // manifest.
        const QByteArray manifest =
            BuildUpdateManifest(QString::fromLatin1(version), KProgram, InstallerFileName(KProgram),
                                QCryptographicHash::hash(installer, QCryptographicHash::Sha256));
        FServer->Serve(KVersionPath, manifest);
        if (signedManifest)
            FServer->Serve(KVersionPath + QStringLiteral(".sig"), FSigner.Sign(manifest));
    }

    // Hidden entries count too, so a leftover cannot escape the comparison in flow() by its name.
    QStringList TempFolderEntries() const
    {
        return QDir(FTempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        SetTestMode(true);
        QVERIFY(FDir.isValid());
        // Everything the flow writes lands in a folder of this test.
        FTempFolder = FDir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(FTempFolder));
        // Qt takes the temporary folder from TMPDIR on Unix, while Windows uses TMP and TEMP. All
        // three are set before the flow first runs.
        qputenv("TMPDIR", FTempFolder.toLocal8Bit());
        qputenv("TMP", FTempFolder.toLocal8Bit());
        qputenv("TEMP", FTempFolder.toLocal8Bit());

        TestPki::TCa ca("ZOR test CA");
        FCaFile = FDir.filePath(QStringLiteral("ca.pem"));
        QVERIFY(WriteBytes(FCaFile, ca.CertPem()));
        const auto identity = ca.Issue("127.0.0.1", "IP:127.0.0.1", 2);
        FServer = std::make_unique<TTestHttpsServer>(identity.Certificate(), identity.Key());
        QVERIFY(FServer->Start());

        InstallHook();
    }

    void init()
    {
        FServer->Clear();
        FOpenedContents.clear();
        FOpenedPaths.clear();
        FHookResult = true;
        QDir(FTempFolder).removeRecursively();
        QDir().mkpath(FTempFolder);
    }

    // The tests check TakeFailures themselves. This call collects what remains when a test stops
    // early at a failed check, so that it does not count against the next one.
    void cleanup() { TakeFailures(); }

    void flow_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QByteArray>("versionFile"); // empty: the server answers 404
        QTest::addColumn<QString>("installer");      // good, tampered, older, none, unsigned-manifest
        QTest::addColumn<int>("answer");             // answer to the question
        QTest::addColumn<bool>("hookResult");
        QTest::addColumn<QStringList>("boxes"); // expected boxes in order
        QTest::addColumn<int>("outcome");
        // The enums travel through the table as int. flow() turns the answer back into a
        // TMsgResult and compares the outcome as int.
        const int yes = int(TMsgResult::Yes);
        const int no = int(TMsgResult::No);

        QTest::newRow("manual up to date") << true << QByteArray("1.3") << "none" << yes << true
                                           << QStringList{KUpToDate} << int(TUpdateOutcome::UpToDate);
        QTest::newRow("automatic up to date")
            << false << QByteArray("1.2.9") << "none" << yes << true << QStringList{} << int(TUpdateOutcome::UpToDate);
        QTest::newRow("manual check fails") << true << QByteArray() << "none" << yes << true
                                            << QStringList{KCheckFailed} << int(TUpdateOutcome::CheckFailed);
        QTest::newRow("automatic check fails silently")
            << false << QByteArray() << "none" << yes << true << QStringList{} << int(TUpdateOutcome::CheckFailed);
        // The signature is good here, so it is the version text alone that makes the check fail.
        QTest::newRow("manual bad version text") << true << QByteArray("v1.4") << "none" << yes << true
                                                 << QStringList{KCheckFailed} << int(TUpdateOutcome::CheckFailed);
        QTest::newRow("declined") << true << QByteArray("1.4") << "good" << no << true << QStringList{KQuestion}
                                  << int(TUpdateOutcome::Declined);
        QTest::newRow("automatic offers and installs")
            << false << QByteArray("1.4") << "good" << yes << true << QStringList{KQuestion}
            << int(TUpdateOutcome::InstallerStarted);
        // The line breaks around the version must not reach the user: the same question with a
        // plain 1.4 is expected.
        QTest::newRow("manual installs") << true << QByteArray("\r\n1.4\r\n") << "good" << yes << true
                                         << QStringList{KQuestion} << int(TUpdateOutcome::InstallerStarted);
        // A file that does not match the signed hash ends as DownloadFailed, just like one that is
        // not served. Only the second box, KDiscarded or KDownloadFailed, tells the two apart.
        QTest::newRow("installer not the signed one")
            << true << QByteArray("1.4") << "tampered" << yes << true << QStringList{KQuestion, KDiscarded}
            << int(TUpdateOutcome::DownloadFailed);
        QTest::newRow("automatic, older signed installer replayed")
            << false << QByteArray("1.4") << "older" << yes << true << QStringList{KQuestion, KDiscarded}
            << int(TUpdateOutcome::DownloadFailed);
        // Without a signature the flow must stop before the question, so the offered version is
        // never shown.
        QTest::newRow("manifest unsigned") << true << QByteArray("1.4") << "unsigned-manifest" << yes << true
                                           << QStringList{KCheckFailed} << int(TUpdateOutcome::CheckFailed);
        QTest::newRow("installer not served")
            << true << QByteArray("1.4") << "none" << yes << true << QStringList{KQuestion, KDownloadFailed}
            << int(TUpdateOutcome::DownloadFailed);
        QTest::newRow("shell cannot start it")
            << true << QByteArray("1.4") << "good" << yes << false << QStringList{KQuestion, KInstallFailed}
            << int(TUpdateOutcome::InstallFailed);
    }
    void flow()
    {
        QFETCH(bool, manual);
        QFETCH(QByteArray, versionFile);
        QFETCH(QString, installer);
        QFETCH(int, answer);
        QFETCH(bool, hookResult);
        QFETCH(QStringList, boxes);
        QFETCH(int, outcome);

        const QByteArray body("signed installer");
        // An empty versionFile publishes nothing, so the manifest is missing as well as its
        // signature.
        if (!versionFile.isEmpty())
            Publish(versionFile, body, installer != QLatin1String("unsigned-manifest"));
        // The values "none" and "unsigned-manifest" match no branch, so no installer is served for
        // them.
        if (installer == QLatin1String("good"))
            FServer->Serve(KInstallerPath, body);
        else if (installer == QLatin1String("tampered"))
            FServer->Serve(KInstallerPath, body + "!");
        else if (installer == QLatin1String("older"))
            FServer->Serve(KInstallerPath, "older installer");
        FHookResult = hookResult;
        for (const QString& text : boxes) {
            if (text == KInstallFailed)
                continue; // queued by the shell hook
            if (text == KQuestion)
                ExpectMessage(text, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult(answer));
            else
                ExpectMessage(text, text == KUpToDate ? TMsgType::Information : TMsgType::Error, TMsgButtons::OK,
                              TMsgResult::OK);
        }

        // The folders of installers started by earlier rows stay while this process runs (their locks are
        // held; Windows removes no open file): the flow must leave nothing beside them.
        const QStringList before = TempFolderEntries();
        QWidget window;
        QCOMPARE(int(RunSoftwareUpdateWith(manual, &window, Options())), outcome);
        QVERIFY2(TakeFailures().isEmpty(), "boxes differ");
        // A cursor set for the waiting time has to be taken back on every outcome, or it would
        // stay over the whole application.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);

        // InstallFailed belongs here too: the hook was called and read the file before it returned
        // false.
        const bool opened =
            outcome == int(TUpdateOutcome::InstallerStarted) || outcome == int(TUpdateOutcome::InstallFailed);
        // One entry equal to body proves that the installer was opened exactly once and held the
        // signed bytes. For the other outcomes the hook must not have been called.
        QCOMPARE(FOpenedContents, opened ? QList<QByteArray>{body} : QList<QByteArray>{});
        // The good installer is on the server in this row, so the list shows that declining keeps
        // the flow from requesting it.
        if (outcome == int(TUpdateOutcome::Declined))
            QCOMPARE(FServer->Requests, (QStringList{KVersionPath, KVersionPath + QStringLiteral(".sig")}));
        if (opened) // in a private folder of the temporary folder, under the installer's name
            QVERIFY(QFileInfo(FOpenedPaths.value(0))
                        .absolutePath()
                        .startsWith(FTempFolder + QLatin1String("/ZORConfig-update-")) &&
                    FOpenedPaths.value(0).endsWith(QLatin1String("/ZORConfig-install.msi")));
        else
            QVERIFY2(TempFolderEntries() == before, qPrintable(TempFolderEntries().join(u' ')));
    }

    void unreachableServer_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::newRow("manual") << true;
        QTest::newRow("automatic") << false;
    }
    void unreachableServer()
    {
        QFETCH(bool, manual);
        TSoftwareUpdateOptions options = Options();
        // Listening on port 0 lets the system pick a free port. The number is read before close(),
        // which resets it, and afterwards nothing listens there, so the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress(QHostAddress::LocalHost), 0));
        options.Settings.ServerHost = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        // Nothing is queued for the automatic run, so a box shown there would count as a failure.
        if (manual)
            ExpectMessage(KCheckFailed, TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
        QCOMPARE(RunSoftwareUpdateWith(manual, nullptr, options), TUpdateOutcome::CheckFailed);
        QVERIFY(TakeFailures().isEmpty());
    }

    void secondRunWhileWaitingIsIgnored()
    {
        const QByteArray body("x");
        Publish("1.4", body);
        FServer->Serve(KInstallerPath, body);
        ExpectMessage(KQuestion, TMsgType::Confirmation, TMsgButtons::YesNo, TMsgResult::Yes);
        ExpectMessage(KBusy, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK); // said, not swallowed
        // Starts with a value other than Busy, so the comparison below can only succeed if the
        // nested call ran and was turned away.
        TUpdateOutcome inner = TUpdateOutcome::CheckFailed;
        // The hook is called while the outer run is still in progress, which makes it the place to
        // start a second one. The nested run shows KBusy and returns Busy, then true lets the
        // outer run end as InstallerStarted.
        SetShellOpenHook([&](const QUrl&) {
            inner = RunSoftwareUpdateWith(true, nullptr, Options());
            return true;
        });
        QCOMPARE(RunSoftwareUpdateWith(true, nullptr, Options()), TUpdateOutcome::InstallerStarted);
        QCOMPARE(inner, TUpdateOutcome::Busy);
        QVERIFY(TakeFailures().isEmpty());
        // Puts the recording hook back for the tests that follow; the one above refers to a local
        // variable of this function.
        InstallHook();
    }

    // "Check for software update" chosen while the automatic check waits: the check that runs ends with
    // the message the user asked for.
    void manualDuringAutomaticEndsWithMessage()
    {
        Publish("1.3", "x");
        TUpdateOutcome inner = TUpdateOutcome::CheckFailed;
        // The timer fires only once events are processed, which happens inside the automatic run
        // below while it waits for the server. The manual call is therefore nested in that run.
        QTimer::singleShot(0, this, [&] { inner = RunSoftwareUpdateWith(true, nullptr, Options()); });
        ExpectMessage(KBusy, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        // An automatic check that finds nothing new is normally silent. This box appears only
        // because the manual request arrived in the meantime.
        ExpectMessage(KUpToDate, TMsgType::Information, TMsgButtons::OK, TMsgResult::OK);
        QCOMPARE(RunSoftwareUpdateWith(false, nullptr, Options()), TUpdateOutcome::UpToDate);
        QCOMPARE(inner, TUpdateOutcome::Busy);
        QVERIFY(TakeFailures().isEmpty());

        // The next automatic check is silent again.
        QCOMPARE(RunSoftwareUpdateWith(false, nullptr, Options()), TUpdateOutcome::UpToDate);
        QVERIFY(TakeFailures().isEmpty());
    }

private:
    // The shell's "open" replaced: records what the installer file holds when it is opened.
    void InstallHook()
    {
        SetShellOpenHook([this](const QUrl& url) {
            FOpenedPaths << url.toLocalFile();
            QFile f(url.toLocalFile());
            // The file is read during the call, so the record shows what the shell would have been
            // given. The marker text differs from every body used here, so an unreadable file
            // fails the comparison in flow().
            FOpenedContents << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
            // The folder's name is not known before this call, so the expected text is built here,
            // before the flow sees false and shows the box.
            if (!FHookResult)
                ExpectMessage(KeptAt(url.toLocalFile()), TMsgType::Error, TMsgButtons::OK, TMsgResult::OK);
            return FHookResult;
        });
    }
};

// Creates the application object before the tests run; with QtWidgets in the build it is the
// QApplication that the QWidget in flow() needs.
QTEST_MAIN(TestSoftwareUpdate)
#include "tst_softwareupdate.moc"
