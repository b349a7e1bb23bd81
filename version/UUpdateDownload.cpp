#include "version/UUpdateDownload.h"

#include "version/CFunctions.h"
#include "version/UUpdateManifest.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr int KMaxRedirects = 5;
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

TUpdateClient::TUpdateClient(TUpdateServer server) : FServer(std::move(server)), FNetwork(new QNetworkAccessManager)
{
}

TUpdateClient::~TUpdateClient()
{
    delete FNetwork;
}

std::optional<QUrl> TUpdateClient::ServerUrl(const QString& path)
{
    // UpdateServerHost names a host and, for a test server, a port: nothing else may shape the address.
    QUrl server(QStringLiteral("https://") + FServer.Host.trimmed(), QUrl::StrictMode);
    if (!server.isValid() || server.host().isEmpty() || !server.userInfo().isEmpty() ||
        !(server.path().isEmpty() || server.path() == QLatin1String("/")) || server.hasQuery() ||
        server.hasFragment()) {
        FLastError = QStringLiteral("bad UpdateServerHost \"%1\"").arg(FServer.Host);
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(server.host());
    url.setPort(server.port(443));
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

std::optional<QSslConfiguration> TUpdateClient::SslConfiguration()
{
    if (FSsl)
        return FSsl;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    if (!FServer.CaCertificatesFile.isEmpty()) {
        // Extra roots are added to the system's, never put in their place.
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(FServer.CaCertificatesFile, QSsl::Pem);
        if (extra.isEmpty()) {
            FLastError = QStringLiteral("no certificate in %1").arg(FServer.CaCertificatesFile);
            return std::nullopt;
        }
        // Reading the system's store takes a while; it is read once per run.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        ssl.setCaCertificates(system + extra);
    }
    FSsl = ssl;
    return FSsl;
}

std::optional<QByteArray> TUpdateClient::Get(const QString& path, qint64 maxBytes, const QDeadlineTimer& deadline)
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
    idle.setInterval(FServer.Timeout);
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

