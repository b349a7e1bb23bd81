#pragma once

// The update check's download client: plain HTTPS GETs from the one configured host, size-limited and
// bounded in time, and the private temporary folders the installer is downloaded to.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// A silent server must not hold a request: it fails when nothing arrives for this long.
inline constexpr std::chrono::milliseconds KUpdateRequestTimeout = std::chrono::seconds(15);

// The host the client may talk to and how.
struct TUpdateServer
{
    QString Host;               // host[:port]; nothing else may shape an address
    QString CaCertificatesFile; // PEM roots added to the system's; empty for the system's alone
    std::chrono::milliseconds Timeout = KUpdateRequestTimeout;
};

class TUpdateClient
{
public:
    explicit TUpdateClient(TUpdateServer server);
    ~TUpdateClient();
    TUpdateClient(const TUpdateClient&) = delete;
    TUpdateClient& operator=(const TUpdateClient&) = delete;

    // The body of a successful answer of at most maxBytes for path on the server, by deadline; redirects
    // are followed only to the same host and port over HTTPS. Otherwise nothing, and LastError says why.
    // Waits in a local event loop.
    std::optional<QByteArray> Get(const QString& path, qint64 maxBytes, const QDeadlineTimer& deadline);

    // Why the last request failed (for the log of a developer, never shown as is).
    QString LastError() const { return FLastError; }

private:
    std::optional<QUrl> ServerUrl(const QString& path);
    std::optional<QSslConfiguration> SslConfiguration();

    TUpdateServer FServer;
    QString FLastError;
    std::optional<QSslConfiguration> FSsl;
    QNetworkAccessManager* FNetwork = nullptr;
};

// A new folder only this user can enter, inside GetTempFolder(), for the installer; empty on failure.
// The folder counts as in use while this process runs.
QString CreateDownloadFolder(const QString& programName);
// Removes a folder that CreateDownloadFolder() made in this run, with everything in it (its lock is let go
// first: Windows deletes no open file). False when something stays.
bool RemoveDownloadFolder(const QString& folder);
// Removes the download folders that earlier runs of the program left in GetTempFolder(): only this
// user's own folders (never one behind a link), and none that a running process still uses.
void RemoveOldDownloadFolders(const QString& programName);
