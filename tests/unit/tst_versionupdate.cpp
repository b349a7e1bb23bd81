/*
 * Runs the whole update path against local HTTPS servers: a signed manifest is published,
 * CheckForUpdate reads it, DownloadUpdate fetches the installer it describes, and StartInstaller
 * hands the file to the shell. Most failure rows start from a good release or server and change
 * one thing, then look for the matching text in LastError. The servers, certificates and signing
 * key are made once and shared, while the main server's content is reset before each test. A
 * download needs a successful check on the same TVersionUpdate first. A hook stands in for the
 * shell, so the tests see what would have been opened.
 */
#include "version/UVersionUpdate.h"

#include "version/UInstallerLaunch.h"

#include "tests/common/SymLink.h"
#include "tests/common/TestFiles.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/TestPki.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {
const QString KProgram = QStringLiteral("ZORConfig");
// This must be the path PublishManifest builds from KProgram, because tests serve other answers
// here to replace the ones it published.
const QString KVersionPath = QStringLiteral("/uploads/Software/ZORConfig_vn.txt");
const QString KInstallerName = QStringLiteral("ZORConfig-install.msi");
const QString KInstallerPath = QStringLiteral("/uploads/Software/ZORConfig-install.msi");
} // namespace

// The update check against HTTPS servers started here, with certificates made here.
class TestVersionUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    // PEM file of the test CA, kept in FDir. It is what makes the servers' certificates acceptable
    // to a check.
    QString FCaFile;
    // Its private half signs what is published and its public half goes into Settings, so a
    // plainly published release verifies.
    TestPki::TSigner FSigner;
    std::unique_ptr<TTestHttpsServer> FServer;    // trusted CA, certificate for 127.0.0.1
    std::unique_ptr<TTestHttpsServer> FUntrusted; // certificate from a CA nobody configured
    std::unique_ptr<TTestHttpsServer> FWrongHost; // trusted CA, certificate for 127.0.0.2 only
    std::unique_ptr<TTestHttpsServer> FOtherHost; // trusted CA, another host: localhost
    // The URLs passed to the shell hook since the current test began.
    QList<QUrl> FOpened;

    // Returns a new copy each time, so a test can change one setting without touching the others.
    // The host carries the port, as the servers do not listen on the standard one.
    TUpdateSettings Settings(const TTestHttpsServer& server) const
    {
        TUpdateSettings s;
        s.ServerHost = server.HostAndPort();
        s.CaCertificatesFile = FCaFile;
        s.PublicKeys = FSigner.PublicKeyBase64();
        return s;
    }

    // The signed manifest of a release whose installer is installer, as the maker publishes it.
    QByteArray Manifest(const QByteArray& version, const QByteArray& installer, const QString& program = KProgram) const
    {
        // The manifest carries the installer's SHA-256, which ties a download to this one release.
        // The installer bytes matter only to tests that go on to download.
        return BuildUpdateManifest(QString::fromLatin1(version), program, InstallerFileName(program),
                                   QCryptographicHash::hash(installer, QCryptographicHash::Sha256));
    }
    // Serves the manifest and its signature, the signature at the same path with .sig added.
    // Without a server it uses FServer, which cannot be the default argument itself because it is
    // a member.
    void PublishManifest(const QByteArray& manifest, const QString& program = KProgram,
                         TTestHttpsServer* server = nullptr)
    {
        const QString path = QStringLiteral("/uploads/Software/") + VersionFileName(program);
        server = server ? server : FServer.get();
        server->Serve(path, manifest);
        // The signature is made over exactly the bytes served, so a manifest with an odd version
        // text still verifies and the test reaches the version handling.
        server->Serve(path + QStringLiteral(".sig"), FSigner.Sign(manifest));
    }
    // No signature is served for the installer itself; the hash in the signed manifest is enough
    // for DownloadUpdate.
    void Publish(const QByteArray& version, const QByteArray& installer)
    {
        PublishManifest(Manifest(version, installer));
        FServer->Serve(KInstallerPath, installer);
    }
    // A check that finds version 1.4 available, so that a download may follow.
    void Check(TVersionUpdate& update)
    {
        QCOMPARE(update.CheckForUpdate(QStringLiteral("1.3.0.0")), int(UPD_AVAILABLE));
        QCOMPARE(update.AvailableVersion(), QStringLiteral("1.4"));
    }

private slots:
    // Qt Test runs this once before the first test. The CA file has to exist before any check uses
    // Settings.
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        TestPki::TCa ca("ZOR test CA");
        TestPki::TCa stranger("Unknown CA");
        FCaFile = FDir.filePath(QStringLiteral("ca.pem"));
        QVERIFY(WriteBytes(FCaFile, ca.CertPem()));

        // The good certificate and the next two each differ in one respect: untrusted has the
        // right address but an unknown CA, wrongHost the known CA but another address. So each
        // failure has a single cause.
        const auto good = ca.Issue("127.0.0.1", "IP:127.0.0.1", 2);
        const auto untrusted = stranger.Issue("127.0.0.1", "IP:127.0.0.1", 3);
        const auto wrongHost = ca.Issue("127.0.0.2", "IP:127.0.0.2", 4);
        // localhost reaches the same machine but is a different host name from 127.0.0.1. With its
        // certificate valid, a redirect there can only be refused for leaving the host.
        const auto otherHost = ca.Issue("localhost", "DNS:localhost", 5);
        FServer = std::make_unique<TTestHttpsServer>(good.Certificate(), good.Key());
        FUntrusted = std::make_unique<TTestHttpsServer>(untrusted.Certificate(), untrusted.Key());
        FWrongHost = std::make_unique<TTestHttpsServer>(wrongHost.Certificate(), wrongHost.Key());
        QVERIFY(FServer->Start());
        QVERIFY(FUntrusted->Start());
        QVERIFY(FWrongHost->Start());
        FOtherHost = std::make_unique<TTestHttpsServer>(otherHost.Certificate(), otherHost.Key());
        QVERIFY(FOtherHost->Start());
        // Records the URL and reports success, so StartInstaller can be tested without an
        // installer running.
        SetShellOpenHook([this](const QUrl& url) {
            FOpened << url;
            return true;
        });
    }

    // Runs before each test and each data row. Only FServer is cleared here; tests that put
    // content on the other servers clear those at their end. The row without a key relies on
    // Requests being empty from this point.
    void init()
    {
        FServer->Clear();
        FOpened.clear();
    }

    void checkForUpdate_data()
    {
        QTest::addColumn<QByteArray>("versionFile");
        QTest::addColumn<QString>("own");
        QTest::addColumn<int>("result");
        QTest::newRow("newer") << QByteArray("1.4") << "1.3.0.0" << int(UPD_AVAILABLE);
        QTest::newRow("same") << QByteArray("1.3") << "1.3.0.0" << int(UPD_UPTODATE);
        QTest::newRow("older") << QByteArray("1.2.9") << "1.3.0.0" << int(UPD_UPTODATE);
        QTest::newRow("line breaks and blanks") << QByteArray(" \r\n 1.4\r\n\t ") << "1.3.0.0" << int(UPD_AVAILABLE);
        // A version that does not start with a number makes the check fail; it is not taken as up
        // to date.
        QTest::newRow("v prefix") << QByteArray("v1.4") << "1.3.0.0" << int(UPD_FAILED);
        QTest::newRow("empty file") << QByteArray(" \r\n") << "1.3.0.0" << int(UPD_FAILED);
        // 200 against 199.
        QTest::newRow("major number counts 100") << QByteArray("2.0") << "1.99.0.0" << int(UPD_AVAILABLE);
        // Both sides come to 200, so nothing newer is offered.
        QTest::newRow("minor 100 equals next major") << QByteArray("1.100") << "2.0.0.0" << int(UPD_UPTODATE);
        // 2147483647 * 100 + 2147483647 is 216895848347, far beyond 32 bits. A wrapped result
        // could turn out smaller than 103 and hide the update.
        QTest::newRow("huge numbers do not overflow")
            << QByteArray("2147483647.2147483647") << "1.3.0.0" << int(UPD_AVAILABLE);
        // The published version is fine here; the program's own text is what cannot be compared.
        QTest::newRow("own version without two numbers") << QByteArray("1.4") << "1" << int(UPD_FAILED);
    }
    void checkForUpdate()
    {
        QFETCH(QByteArray, versionFile);
        QFETCH(QString, own);
        QFETCH(int, result);
        PublishManifest(Manifest(versionFile, "installer"));
        TVersionUpdate update(Settings(*FServer), KProgram);
        QCOMPARE(update.CheckForUpdate(own), result);
        // The version is set only when an update is offered, so being up to date leaves it empty
        // just as a failure does.
        QCOMPARE(update.AvailableVersion().isEmpty(), result != UPD_AVAILABLE);
    }

    void fetchTrimsVersionText()
    {
        // The control character in front is trimmed along with blanks and line breaks, while the
        // blank inside the text stays. FetchLatestVersion returns the text without requiring it to
        // be a number.
        PublishManifest(Manifest("\x01\r\n 1.4 beta ", "installer"));
        TVersionUpdate update(Settings(*FServer), KProgram);
        QCOMPARE(update.FetchLatestVersion(), QStringLiteral("1.4 beta"));
    }

    // Only a manifest that verifies, served whole from the configured host by the deadline, offers an
    // update (what verifies is the manifest's own test's: tst_updatemanifest).
    void manifestRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // part of LastError
        // The manifest itself arrives; it is the request for its signature that gets the 404.
        QTest::newRow("unsigned") << "unsigned"
                                  << "(HTTP 404)";
        QTest::newRow("bad signature") << "bad-signature"
                                       << "signature does not verify";
        QTest::newRow("no key configured") << "no-key"
                                           << "no update public key";
        // The note line alone has over 65536 bytes, sixteen times the limit.
        QTest::newRow("version file too large") << "large"
                                                << "larger than 4096 bytes";
        QTest::newRow("redirect to another host") << "cross-host"
                                                  << "redirect to another host refused";
        QTest::newRow("slow server") << "slow"
                                     << "deadline";
    }
    void manifestRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TUpdateSettings s = Settings(*FServer);
        QByteArray manifest = Manifest("1.4", "installer");
        // Added before publishing, so the signature covers it and the size is the only thing
        // wrong.
        if (kind == QLatin1String("large"))
            manifest += "# " + QByteArray(64 * 1024, 'x') + "\r\n"; // a note line: ignored, but too much
        // Publishes a complete good release first. The branches below then replace a single answer
        // or setting, so they have to come after this.
        PublishManifest(manifest);
        const QString sigPath = KVersionPath + QStringLiteral(".sig");
        if (kind == QLatin1String("unsigned")) {
            FServer->Serve(sigPath, "gone", 404);
        } else if (kind == QLatin1String("bad-signature")) {
            // Flipping one bit keeps the length, so the signature is well formed but wrong.
            QByteArray signature = FSigner.Sign(manifest);
            signature[10] = char(signature[10] ^ 0x01);
            FServer->Serve(sigPath, signature);
        } else if (kind == QLatin1String("no-key")) {
            s.PublicKeys.clear();
        } else if (kind == QLatin1String("cross-host")) {
            // The other host answers with a good manifest: only the redirect itself is at fault.
            PublishManifest(manifest, KProgram, FOtherHost.get());
            FServer->ServeRedirect(
                KVersionPath,
                QStringLiteral("https://localhost:%1%2").arg(FOtherHost->serverPort()).arg(KVersionPath).toLatin1());
        } else if (kind == QLatin1String("slow")) {
            // A byte every 50 ms never lets the request fall silent; only the whole check's deadline ends it.
            FServer->ServeSlowly(KVersionPath, manifest, 50);
            // At 50 ms a byte only about six bytes arrive in this time, so the manifest cannot be
            // complete.
            s.CheckDeadline = 300ms;
        }
        TVersionUpdate update(s, KProgram);
        QCOMPARE(update.CheckForUpdate(QStringLiteral("1.3.0.0")), int(UPD_FAILED));
        // Checking the text keeps a row from passing because of some unrelated failure.
        QVERIFY2(update.LastError().contains(reason), qPrintable(update.LastError()));
        QVERIFY(update.AvailableVersion().isEmpty());
        if (kind == QLatin1String("no-key"))
            QVERIFY(FServer->Requests.isEmpty()); // nothing fetched that could not be checked
        // init() does not clear this server, so a manifest left here would reach later tests.
        FOtherHost->Clear();
    }

    // A redirect within the configured host is followed.
    void redirectOnTheSameHost()
    {
        const QByteArray manifest = Manifest("1.4", "installer");
        const QString moved = QStringLiteral("/uploads/Software/moved.txt");
        FServer->Serve(moved, manifest);
        // The signature stays beside the original name and nothing is served at moved.txt.sig, so
        // its address must come from the configured path and not from the redirect target.
        FServer->Serve(KVersionPath + QStringLiteral(".sig"), FSigner.Sign(manifest));
        // The target is a bare path, which resolves against the host already in use.
        FServer->ServeRedirect(KVersionPath, moved.toLatin1());
        TVersionUpdate update(Settings(*FServer), KProgram);
        Check(update);
    }

    void failingServer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // part of LastError: it fails for the reason meant
        QTest::newRow("unreachable") << "unreachable"
                                     << "Connection refused";
        QTest::newRow("status 404") << "404"
                                    << "(HTTP 404)";
        QTest::newRow("status 500") << "500"
                                    << "(HTTP 500)";
        QTest::newRow("untrusted CA") << "untrusted"
                                      << "SSL handshake failed";
        QTest::newRow("no extra CA configured") << "no-ca"
                                                << "SSL handshake failed";
        QTest::newRow("wrong host name") << "wrong-host"
                                         << "host name did not match";
        QTest::newRow("CA file missing") << "ca-missing"
                                         << "no certificate in";
        QTest::newRow("host with a path") << "host-path"
                                          << "bad UpdateServerHost";
        QTest::newRow("silent server") << "silent"
                                       << "Operation canceled";
    }
    void failingServer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TTestHttpsServer* server = FServer.get();
        if (kind == QLatin1String("untrusted"))
            server = FUntrusted.get();
        else if (kind == QLatin1String("wrong-host"))
            server = FWrongHost.get();
        // Plain text instead of a signed manifest is enough, since these rows fail before the
        // content is looked at.
        server->Serve(KVersionPath, "1.4");
        TUpdateSettings s = Settings(*server);

        if (kind == QLatin1String("unreachable")) {
            // Listening on port 0 gets a free port from the system, and closing it again leaves a
            // port where nothing answers. The number has to be read before close(), after which
            // serverPort() gives 0.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress(QHostAddress::LocalHost), 0));
            s.ServerHost = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
            closed.close();
        } else if (kind == QLatin1String("404") || kind == QLatin1String("500")) {
            // The kind doubles as the status: "404" becomes 404.
            server->Serve(KVersionPath, "1.4", kind.toInt());
        } else if (kind == QLatin1String("no-ca")) {
            // The server is the good one, but without the file its CA is unknown to the check.
            s.CaCertificatesFile.clear();
        } else if (kind == QLatin1String("ca-missing")) {
            s.CaCertificatesFile = FDir.filePath(QStringLiteral("none.pem"));
        } else if (kind == QLatin1String("host-path")) {
            // Pasted into an address, the question mark would turn the real file path that follows
            // into a query and fetch x instead. The setting must therefore be a host and port
            // only.
            s.ServerHost += QStringLiteral("/uploads/Software/x?");
        } else if (kind == QLatin1String("silent")) {
            server->ServeSilently(KVersionPath);
            // Timeout ends a request on which nothing arrives; CheckDeadline, used for the slow
            // server above, limits the check as a whole.
            s.Timeout = 300ms;
        }

        TVersionUpdate update(s, KProgram);
        // Both entry points must report the failure, one by an empty text and the other by
        // UPD_FAILED. LastError is read after the second.
        QCOMPARE(update.FetchLatestVersion(), QString());
        QCOMPARE(update.CheckForUpdate(QStringLiteral("1.3.0.0")), int(UPD_FAILED));
        QVERIFY2(update.LastError().contains(reason), qPrintable(update.LastError()));
        // init() leaves these two servers alone, so what was served on them is removed here.
        FWrongHost->Clear();
        FUntrusted->Clear();
    }

    void downloadVerifiesThenWritesAndOpens()
    {
        // The length 13 is given because the text holds a zero byte, where a plain C string would
        // end. Repeated, it makes 65000 bytes, and the comparison below shows that none are lost
        // or altered.
        const QByteArray installer = QByteArray("MSI\0installer", 13).repeated(5000);
        Publish("1.4", installer);
        TVersionUpdate update(Settings(*FServer), KProgram);
        Check(update);
        const QString path = FDir.filePath(KInstallerName);
        QVERIFY2(update.DownloadUpdate(path), qPrintable(update.LastError()));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), installer);

        // The hook must have received exactly one URL, the downloaded file as a local file
        // address.
        QVERIFY(StartInstaller(path));
        QCOMPARE(FOpened, QList<QUrl>{QUrl::fromLocalFile(path)});
        // Other tests use the same path: downloadRefused expects no file there, and the link test
        // creates its link there.
        QFile::remove(path);
    }

    void rotatedKeysAnyOneVerifies()
    {
        const QByteArray installer("new release");
        Publish("1.4", installer);
        TUpdateSettings s = Settings(*FServer);
        TestPki::TSigner other;
        // The key that signed comes last, behind a valid but foreign key and a word that is no
        // key. Neither may stop the search.
        s.PublicKeys = other.PublicKeyBase64() + QStringLiteral(", not-a-key ") + FSigner.PublicKeyBase64();
        TVersionUpdate update(s, KProgram);
        Check(update);
        const QString path = FDir.filePath(KInstallerName);
        QVERIFY2(update.DownloadUpdate(path), qPrintable(update.LastError()));
        QFile::remove(path);
    }

    void downloadRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("rejected"); // the installer came and was discarded as not the signed one
        QTest::newRow("tampered installer") << "tampered" << true;
        QTest::newRow("older signed installer replayed") << "replayed" << true;
        // In the rows from here on no installer is received, so there is nothing to reject: the
        // download fails without SignatureRejected being set.
        QTest::newRow("installer missing") << "missing-installer" << false;
        QTest::newRow("no check before") << "unchecked" << false;
        QTest::newRow("redirect to another host") << "cross-host" << false;
    }
    void downloadRefused()
    {
        QFETCH(QString, kind);
        QFETCH(bool, rejected);
        const QByteArray installer("installer 1.4");
        Publish("1.4", installer);
        if (kind == QLatin1String("tampered")) {
            // One extra byte changes the hash, so the file no longer matches the signed manifest.
            FServer->Serve(KInstallerPath, installer + "!");
        } else if (kind == QLatin1String("replayed")) {
            // An older release, signed as the maker signed it then, in place of the new one.
            const QByteArray old("installer 1.2");
            FServer->Serve(KInstallerPath, old);
            // This signature is genuine and made with the configured key. Only the hash in the 1.4
            // manifest tells that the file is not the release on offer.
            FServer->Serve(KInstallerPath + QStringLiteral(".sig"), FSigner.Sign(old));
        } else if (kind == QLatin1String("missing-installer")) {
            FServer->Serve(KInstallerPath, "gone", 404);
        } else if (kind == QLatin1String("cross-host")) {
            // The other host has the right installer, so only the redirect can be the reason for
            // refusing.
            FOtherHost->Serve(KInstallerPath, installer);
            FServer->ServeRedirect(
                KInstallerPath,
                QStringLiteral("https://localhost:%1%2").arg(FOtherHost->serverPort()).arg(KInstallerPath).toLatin1());
        }

        TVersionUpdate update(Settings(*FServer), KProgram);
        // Without a check there is no verified manifest, and so no hash a download could be
        // compared with.
        if (kind != QLatin1String("unchecked"))
            Check(update);
        const QString path = FDir.filePath(KInstallerName);
        // A refused download leaves no file at the path, so StartInstaller has nothing to start
        // and the hook is not called.
        QVERIFY(!update.DownloadUpdate(path));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!StartInstaller(path));
        QVERIFY(FOpened.isEmpty());
        // Tells an installer that arrived but was not the signed one from a download that never
        // delivered one.
        QCOMPARE(update.SignatureRejected(), rejected);
        FOtherHost->Clear();
    }

    // What the maker's signing tool writes is what the check accepts.
    void signingToolOutputIsAccepted()
    {
        const QString folder = FDir.filePath(QStringLiteral("release"));
        QVERIFY(QDir().mkpath(folder));
        // The private key lies outside the release folder, which holds only what is published.
        const QString keyFile = FDir.filePath(QStringLiteral("release-private.pem"));
        QFile key(keyFile);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(FSigner.PrivateKeyPem());
        // Closing writes the buffered bytes out, so the tool reads a complete key.
        key.close();
        const QByteArray installer = QByteArray("MSI release 1.4 ").repeated(1000);
        QFile msi(folder + QLatin1Char('/') + KInstallerName);
        QVERIFY(msi.open(QIODevice::WriteOnly));
        msi.write(installer);
        msi.close();

        QProcess tool;
        // The path of the tool is a macro supplied by the build.
        tool.start(QStringLiteral(ZOR_SIGN_UPDATE_EXECUTABLE),
                   {QStringLiteral("--key"), keyFile, QStringLiteral("--version"), QStringLiteral("1.4"),
                    QStringLiteral("--installer"), msi.fileName()});
        QVERIFY(tool.waitForFinished(60000));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        // The tool prints the public key in Base64, the form the UpdatePublicKey setting takes.
        QVERIFY(tool.readAllStandardOutput().contains(FSigner.PublicKeyBase64().toLatin1()));

        // A file the tool did not write is read as empty, so its absence shows up as a failed
        // check or download below.
        const auto published = [&](const QString& name) {
            QFile f(folder + QLatin1Char('/') + name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // Everything is served exactly as the tool left it, with no help from Publish, so the
        // names, the manifest format and the signatures must all fit what TVersionUpdate expects.
        for (const QString& name : {QStringLiteral("ZORConfig_vn.txt"), QStringLiteral("ZORConfig_vn.txt.sig"),
                                    KInstallerName, KInstallerName + QStringLiteral(".sig")})
            FServer->Serve(QStringLiteral("/uploads/Software/") + name, published(name));
        TVersionUpdate update(Settings(*FServer), KProgram);
        Check(update);
        const QString path = FDir.filePath(KInstallerName);
        QVERIFY2(update.DownloadUpdate(path), qPrintable(update.LastError()));
        QFile::remove(path);
        // Releases up to 1.3 check the installer's own signature.
        QVERIFY(VerifyInstallerSignature(installer, published(KInstallerName + QStringLiteral(".sig")),
                                         {FSigner.PublicKey()}));
    }

    void downloadDoesNotFollowALink()
    {
        const QByteArray installer("installer body");
        Publish("1.4", installer);
        const QString victim = FDir.filePath(QStringLiteral("victim.txt"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep me");
        v.close();
        const QString path = FDir.filePath(KInstallerName);
        // The link sits where the installer is to be written; following it would overwrite
        // victim.txt.
        QVERIFY(MakeSymLink(victim, path));
        ZOR_SKIP_UNLESS_LINK_SEEN(path);

        TVersionUpdate update(Settings(*FServer), KProgram);
        // The check succeeds and the installer is the right one, so the link is what makes the
        // download fail.
        Check(update);
        QVERIFY(!update.DownloadUpdate(path));
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep me"));
        QFile::remove(path);
    }

    // The version file and the installer are named from the program name by the same rule; the version
    // file is fetched under that name.
    void fileNames_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("version");
        QTest::newRow("plain") << "ZORConfig"
                               << "ZORConfig-install.msi"
                               << "ZORConfig_vn.txt";
        // The first dot, both slashes and the backslash each become an underscore, while the
        // second dot stays: ../a/b\c gives _._a_b_c. No separator is left that could lead to
        // another folder.
        QTest::newRow("separators") << "../a/b\\c"
                                    << "_._a_b_c-install.msi"
                                    << "_._a_b_c_vn.txt";
        // Each replaced character gives one underscore; the umlaut counts as one although it takes
        // two bytes in UTF-8.
        QTest::newRow("blank and umlaut") << QString::fromUtf8("ZOR K\u00f6nig") << "ZOR_K_nig-install.msi"
                                          << "ZOR_K_nig_vn.txt";
    }
    void fileNames()
    {
        QFETCH(QString, program);
        QFETCH(QString, installer);
        QFETCH(QString, version);
        QCOMPARE(InstallerFileName(program), installer);
        QVERIFY(IsSafeFileName(installer));
        QCOMPARE(VersionFileName(program), version);
        // The manifest is served only under the expected name, so the fetch below works only if
        // TVersionUpdate builds the same name from the program.
        PublishManifest(Manifest("1.4", "installer", program), program);
        TVersionUpdate update(Settings(*FServer), program);
        QCOMPARE(update.FetchLatestVersion(), QStringLiteral("1.4"));
    }

    void settingsFromIniFile()
    {
        const QString ini = FDir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(WriteBytes(ini, "[FormMain]\nUpdateServerHost=updates.test.example:8443\n"
                                "UpdateCaCertificates=/etc/x.pem\nUpdatePublicKey=AAAA, BBBB\n"));
        const TUpdateSettings s = LoadUpdateSettings(ini);
        QCOMPARE(s.ServerHost, QStringLiteral("updates.test.example:8443"));
        QCOMPARE(s.CaCertificatesFile, QStringLiteral("/etc/x.pem"));
        QCOMPARE(s.PublicKeys, QStringLiteral("AAAA, BBBB")); // as written; the keys are split when used
        // The ini file has no entry for this, so the built-in value remains.
        QCOMPARE(s.WebSiteAddress, QString::fromLatin1(KDefaultWebSiteAddress));

        // A missing file is not an error; the built-in values are returned.
        const TUpdateSettings defaults = LoadUpdateSettings(FDir.filePath(QStringLiteral("none.ini")));
        QCOMPARE(defaults.ServerHost, QString::fromLatin1(KDefaultUpdateServerHost));
        QVERIFY(defaults.ServerHost.endsWith(QLatin1String(".example")));
        // The built-in key text must yield one usable key, or an unconfigured program could not
        // verify a manifest.
        QCOMPARE(ParsePublicKeys(defaults.PublicKeys).size(), 1);
        QVERIFY(defaults.CaCertificatesFile.isEmpty());
    }

};

QTEST_GUILESS_MAIN(TestVersionUpdate)
#include "tst_versionupdate.moc"
