#include "version/UVersionUpdate.h"

#include "config/USafeFile.h"
#include "config/USettingsFile.h"
#include "base/USettingsKeys.h"
#include "base/UText.h"
#include "version/CFunctions.h"
#include "version/UVersionInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <openssl/evp.h>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr int KSignatureSize = 64;
constexpr int KPublicKeySize = 32;
constexpr int KMaxRedirects = 5;

const QString KSoftwarePath = QStringLiteral("/uploads/Software/");

TShellOpenHook& ShellHook()
{
    static TShellOpenHook hook;
    return hook;
}

bool VerifyWithKey(const QByteArray& data, const QByteArray& signature, const QByteArray& key)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    static_cast<size_t>(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size())) == 1;
}

constexpr char KDownloadLockName[] = "in-use.lock";

QString DownloadFolderPrefix(const QString& programName)
{
    return SanitizeFileName(programName + QStringLiteral("-update-"));
}

std::vector<std::unique_ptr<QLockFile>>& HeldDownloadLocks()
{
    static std::vector<std::unique_ptr<QLockFile>> locks;
    return locks;
}

bool OwnedByThisUser(const QFileInfo& info)
{
#ifdef Q_OS_UNIX
    return info.ownerId() == ::geteuid();
#else
    // The temporary folder is the user's own.
    Q_UNUSED(info);
    return true;
#endif
}

} // namespace

TUpdateSettings LoadUpdateSettings(const QString& iniFile)
{
    TUpdateSettings s;
    const TSettingsFile ini(iniFile);
    const QString section = QLatin1String(KSettingsSection);
    s.ServerHost = ini.ReadString(section, QStringLiteral("UpdateServerHost"), s.ServerHost);
    s.WebSiteAddress = ini.ReadString(section, QStringLiteral("WebSiteAddress"), s.WebSiteAddress);
    s.CaCertificatesFile = ini.ReadString(section, QStringLiteral("UpdateCaCertificates"), {});
    s.PublicKeys = ini.ReadString(section, QStringLiteral("UpdatePublicKey"), s.PublicKeys);
    return s;
}

QString ProgramName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString SanitizeFileName(const QString& name)
{
    QString clean = name.left(255);
    for (QChar& c : clean) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                           u == u'.' || u == u'_' || u == u'-';
        if (!plain)
            c = QLatin1Char('_');
    }
    if (clean.startsWith(QLatin1Char('.')))
        clean[0] = QLatin1Char('_');
    return clean.isEmpty() ? QStringLiteral("_") : clean;
}

QString VersionFileName(const QString& programName)
{
    return SanitizeFileName(programName + QStringLiteral("_vn.txt"));
}

QString InstallerFileName(const QString& programName)
{
    return SanitizeFileName(programName + QStringLiteral("-install.msi"));
}

bool IsSafeFileName(const QString& name)
{
    return !name.isEmpty() && SanitizeFileName(name) == name;
}

QString TrimVersionText(const QByteArray& body)
{
    return TrimControls(QString::fromLocal8Bit(body));
}

std::optional<qint64> VersionValue(const QString& text)
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    if (ScanFormatted(text, QStringLiteral("%d.%d"), {&major, &minor}) < 2)
        return std::nullopt;
    // 64 bits: a server's 2147483647 must not overflow the comparison.
    return qint64(major) * 100 + minor;
}

std::optional<TUpdateManifest> ParseUpdateManifest(const QByteArray& body)
{
    TUpdateManifest m;
    // The version line is read like a plain version file (the system's 8-bit encoding); the fields after
    // it are ours and UTF-8, so a product name outside ASCII reads the same on every system.
    const QByteArray trimmed = TrimControls(body);
    qsizetype firstEnd = 0;
    while (firstEnd < trimmed.size() && trimmed.at(firstEnd) != '\r' && trimmed.at(firstEnd) != '\n')
        ++firstEnd;
    static const QRegularExpression lineEnds(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = QString::fromUtf8(trimmed.mid(firstEnd)).split(lineEnds);
    m.Version = TrimVersionText(trimmed.left(firstEnd)).trimmed();
    const std::optional<qint64> value = VersionValue(m.Version);
    if (!value)
        return std::nullopt;
    m.VersionValue = *value;
    QString sha;
    QString* const fields[] = {&m.Product, &m.Installer, &sha};
    const char* const names[] = {"product", "installer", "sha256"};
    bool seen[3] = {};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype eq = lines.at(i).indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = lines.at(i).left(eq).trimmed();
        for (int f = 0; f < 3; ++f) {
            if (name != QLatin1String(names[f]))
                continue;
            if (seen[f])
                return std::nullopt; // which of two would count is not for us to guess
            seen[f] = true;
            *fields[f] = lines.at(i).mid(eq + 1).trimmed();
        }
    }
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (m.Product.isEmpty() || !IsSafeFileName(m.Installer) || !hex.match(sha).hasMatch())
        return std::nullopt;
    m.Sha256 = QByteArray::fromHex(sha.toLatin1());
    return m;
}

QByteArray BuildUpdateManifest(const QString& version, const QString& product, const QString& installer,
                               const QByteArray& sha256)
{
    // Encoded as ParseUpdateManifest decodes it, so any version text reads back as it was written.
    return version.toLocal8Bit() + "\r\nproduct=" + product.toUtf8() + "\r\ninstaller=" + installer.toUtf8() +
           "\r\nsha256=" + sha256.toHex() + "\r\n";
}

QList<QByteArray> ParsePublicKeys(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QList<QByteArray> keys;
    for (const QString& item : text.split(separators, Qt::SkipEmptyParts)) {
        const auto decoded = QByteArray::fromBase64Encoding(item.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == KPublicKeySize)
            keys.append(decoded.decoded);
    }
    return keys;
}

bool VerifyInstallerSignature(const QByteArray& data, const QByteArray& signature, const QList<QByteArray>& keys)
{
    if (signature.size() != KSignatureSize)
        return false;
    for (const QByteArray& key : keys) {
        if (key.size() == KPublicKeySize && VerifyWithKey(data, signature, key))
            return true;
    }
    return false;
}

void SetShellOpenHook(TShellOpenHook hook)
{
    ShellHook() = std::move(hook);
}

bool HasShellOpenHook()
{
    return static_cast<bool>(ShellHook());
}

bool ShellOpen(const QUrl& url)
{
    const TShellOpenHook& hook = ShellHook();
    return hook ? hook(url) : false;
}

QString CreateDownloadFolder(const QString& programName)
{
    // The shared temporary folder may hold links planted by others; a fresh private folder cannot.
    QTemporaryDir dir(GetTempFolder() + DownloadFolderPrefix(programName) + QStringLiteral("XXXXXX"));
    if (!dir.isValid())
        return {};
    dir.setAutoRemove(false);
    // Held until the process ends, so that no other run takes the folder for a leftover meanwhile.
    auto lock = std::make_unique<QLockFile>(dir.filePath(QLatin1String(KDownloadLockName)));
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        HeldDownloadLocks().push_back(std::move(lock));
    return QDir::toNativeSeparators(dir.path() + QLatin1Char('/'));
}

bool RemoveDownloadFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    auto& locks = HeldDownloadLocks();
    for (auto it = locks.begin(); it != locks.end(); ++it) {
        if (QFileInfo((*it)->fileName()).absolutePath() == path) {
            (*it)->unlock();
            locks.erase(it);
            break;
        }
    }
    return QDir(path).removeRecursively();
}

void RemoveOldDownloadFolders(const QString& programName)
{
    const QDir temp(GetTempFolder());
    const QString prefix = DownloadFolderPrefix(programName);
    // The prefix compared as text: a wildcard name filter would build a regular expression (and its
    // engine) at every start for this one test.
    const QStringList names = temp.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QFileInfo info(temp.filePath(name));
        if (info.isSymLink() || !info.isDir() || !OwnedByThisUser(info))
            continue;
        // A folder whose lock a living process holds is in use; the lock of an ended run is stale and taken.
        QLockFile lock(info.filePath() + QLatin1Char('/') + QLatin1String(KDownloadLockName));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        // Windows deletes no file that is open, the lock included: let it go first.
        lock.unlock();
        QDir(info.filePath()).removeRecursively();
    }
}

TVersionUpdate::TVersionUpdate(TUpdateSettings settings, QString programName)
    : FSettings(std::move(settings)), FProgramName(std::move(programName)), FNetwork(new QNetworkAccessManager)
{
}

TVersionUpdate::~TVersionUpdate()
{
    delete FNetwork;
}

int TVersionUpdate::CheckForUpdate(const QString& ownFileVersion)
{
    FAvailable.reset();
    try {
        const std::optional<qint64> local = VersionValue(ownFileVersion);
        if (!local)
            return UPD_FAILED;
        const std::optional<TUpdateManifest> manifest =
            FetchManifest(QDeadlineTimer(FSettings.CheckDeadline, Qt::PreciseTimer));
        if (!manifest)
            return UPD_FAILED;
        // Only a newer release is offered: an older signed one (a replay) is not an update.
        if (*local >= manifest->VersionValue)
            return UPD_UPTODATE;
        FAvailable = manifest;
        return UPD_AVAILABLE;
    } catch (...) {
        return UPD_FAILED;
    }
}

int TVersionUpdate::CheckForUpdate(const TVersionInfo& info)
{
    return CheckForUpdate(info.FileVersion());
}

QString TVersionUpdate::AvailableVersion() const
{
    return FAvailable ? FAvailable->Version : QString();
}

QString TVersionUpdate::FetchLatestVersion()
{
    const std::optional<TUpdateManifest> manifest =
        FetchManifest(QDeadlineTimer(FSettings.CheckDeadline, Qt::PreciseTimer));
    return manifest ? manifest->Version : QString();
}

std::optional<TUpdateManifest> TVersionUpdate::FetchManifest(const QDeadlineTimer& deadline)
{
    // Nothing the server says is trusted before its signature is checked against a configured key.
    const QList<QByteArray> keys = ParsePublicKeys(FSettings.PublicKeys);
    if (keys.isEmpty()) {
        FLastError = QStringLiteral("no update public key configured");
        return std::nullopt;
    }
    const QString path = KSoftwarePath + VersionFileName(FProgramName);
    const std::optional<QByteArray> body = Get(path, KMaxVersionFileBytes, deadline);
    if (!body)
        return std::nullopt;
    const std::optional<QByteArray> signature = Get(path + QStringLiteral(".sig"), KMaxSignatureFileBytes, deadline);
    if (!signature)
        return std::nullopt;
    if (!VerifyInstallerSignature(*body, *signature, keys)) {
        FLastError = QStringLiteral("the version file's signature does not verify");
        return std::nullopt;
    }
    std::optional<TUpdateManifest> manifest = ParseUpdateManifest(*body);
    if (!manifest) {
        FLastError = QStringLiteral("the version file is no valid manifest");
        return std::nullopt;
    }
    // A manifest signed for another product, or naming another installer, is not this program's release.
    if (manifest->Product.compare(FProgramName, Qt::CaseInsensitive) != 0 ||
        manifest->Installer != InstallerFileName(FProgramName)) {
        FLastError = QStringLiteral("the manifest is for %1 (%2)").arg(manifest->Product, manifest->Installer);
        return std::nullopt;
    }
    return manifest;
}

bool TVersionUpdate::DownloadUpdate(const QString& path)
{
    FSignatureRejected = false;
    const QFileInfo target(path);
    const QString name = target.fileName();
    if (!IsSafeFileName(name) || IsLinkAt(path) || target.isDir()) {
        FLastError = QStringLiteral("refused target %1").arg(path);
        return false;
    }
    if (!FAvailable || FAvailable->Installer != name) {
        FLastError = QStringLiteral("no verified manifest names %1").arg(name);
        return false;
    }
    const std::optional<QByteArray> installer =
        Get(KSoftwarePath + name, KMaxInstallerBytes, QDeadlineTimer(FSettings.DownloadDeadline, Qt::PreciseTimer));
    if (!installer)
        return false;
    // Only the very installer the signed manifest names: an older signed one served in its place is refused.
    if (QCryptographicHash::hash(*installer, QCryptographicHash::Sha256) != FAvailable->Sha256) {
        FSignatureRejected = true;
        FLastError = QStringLiteral("installer does not match the signed manifest");
        return false;
    }
    QString error;
    if (!ReplaceFileNoFollow(path, *installer, error)) {
        FLastError = error;
        return false;
    }
    return true;
}

bool TVersionUpdate::StartInstaller(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return false;
    return ShellOpen(QUrl::fromLocalFile(info.absoluteFilePath()));
}

std::optional<QUrl> TVersionUpdate::ServerUrl(const QString& path)
{
    // UpdateServerHost names a host and, for a test server, a port: nothing else may shape the address.
    QUrl server(QStringLiteral("https://") + FSettings.ServerHost.trimmed(), QUrl::StrictMode);
    if (!server.isValid() || server.host().isEmpty() || !server.userInfo().isEmpty() ||
        !(server.path().isEmpty() || server.path() == QLatin1String("/")) || server.hasQuery() ||
        server.hasFragment()) {
        FLastError = QStringLiteral("bad UpdateServerHost \"%1\"").arg(FSettings.ServerHost);
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(server.host());
    url.setPort(server.port(443));
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

std::optional<QSslConfiguration> TVersionUpdate::SslConfiguration()
{
    if (FSsl)
        return FSsl;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    if (!FSettings.CaCertificatesFile.isEmpty()) {
        // Extra roots are added to the system's, never put in their place.
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(FSettings.CaCertificatesFile, QSsl::Pem);
        if (extra.isEmpty()) {
            FLastError = QStringLiteral("no certificate in %1").arg(FSettings.CaCertificatesFile);
            return std::nullopt;
        }
        // Reading the system's store takes a while; it is read once per run.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        ssl.setCaCertificates(system + extra);
    }
    FSsl = ssl;
    return FSsl;
}

std::optional<QByteArray> TVersionUpdate::Get(const QString& path, qint64 maxBytes, const QDeadlineTimer& deadline)
{
    const std::optional<QUrl> url = ServerUrl(path);
    if (!url)
        return std::nullopt;

    const std::optional<QSslConfiguration> ssl = SslConfiguration();
    if (!ssl)
        return std::nullopt;
    if (deadline.hasExpired()) {
        FLastError = QStringLiteral("%1: the check's deadline has passed").arg(url->toString());
        return std::nullopt;
    }

    QNetworkRequest request(*url);
    request.setSslConfiguration(*ssl);
    // Each redirect is checked below: only to the same host and port, over HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(KMaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QNetworkReply* reply = FNetwork->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) {
        r->disconnect();
        r->deleteLater();
    });

    QByteArray body;
    QString refused; // why the request was cut short by us
    const auto refuse = [&](const QString& why) {
        if (refused.isEmpty())
            refused = why;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& to) {
        const QUrl next = url->resolved(to);
        if (next.scheme() == QLatin1String("https") && next.host() == url->host() && next.port(443) == url->port(443))
            emit reply->redirectAllowed();
        else
            refuse(QStringLiteral("%1: redirect to another host refused (%2)").arg(url->toString(), next.toString()));
    });
    const auto tooLarge = [&] {
        refuse(QStringLiteral("%1: answer larger than %2 bytes refused").arg(url->toString()).arg(maxBytes));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes)
            tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->read(maxBytes + 1 - body.size());
        if (body.size() > maxBytes)
            tooLarge();
    });

    // Sleep in a local loop until the reply ends. A silent server is cut off after Timeout without data;
    // a slow one by the deadline of the whole check, however it trickles.
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(FSettings.Timeout);
    QTimer overall;
    overall.setSingleShot(true);
    overall.setTimerType(Qt::PreciseTimer);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, qOverload<>(&QTimer::start));
    QObject::connect(&idle, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(&overall, &QTimer::timeout, reply,
                     [&] { refuse(QStringLiteral("%1: the check's deadline has passed").arg(url->toString())); });
    idle.start();
    overall.start(std::max<qint64>(0, deadline.remainingTime()));
    if (!reply->isFinished())
        loop.exec();

    if (!reply->isFinished()) { // the application is quitting
        reply->abort();
        FLastError = QStringLiteral("request interrupted");
        return std::nullopt;
    }
    if (!refused.isEmpty()) {
        FLastError = refused;
        return std::nullopt;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 ||
        reply->url().scheme() != QLatin1String("https")) {
        FLastError = QStringLiteral("%1: %2 (HTTP %3)").arg(url->toString(), reply->errorString()).arg(status);
        return std::nullopt;
    }
    body += reply->read(maxBytes + 1 - body.size());
    if (body.size() > maxBytes || reply->bytesAvailable() > 0) {
        FLastError = QStringLiteral("%1: answer larger than %2 bytes refused").arg(url->toString()).arg(maxBytes);
        return std::nullopt;
    }
    return body;
}
