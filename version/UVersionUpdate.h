#pragma once

// The software update check: fetches the signed manifest from the maker's server (UUpdateDownload),
// verifies and reads it (UUpdateManifest) and downloads the installer it names. Starting the installer is
// UInstallerLaunch's.

#include "version/UUpdateDownload.h"
#include "version/UUpdateManifest.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <optional>

class TVersionInfo;

// Results of CheckForUpdate.
enum TUpdateCheck : int
{
    UPD_AVAILABLE = 0,
    UPD_UPTODATE = 1,
    UPD_FAILED = 2
};

// A silent server cannot hold the check (KUpdateRequestTimeout), nor can a slow one: the whole check
// (version file and its signature) ends by this deadline, and the installer download by its own.
inline constexpr std::chrono::milliseconds KUpdateCheckDeadline = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds KUpdateDownloadDeadline = std::chrono::minutes(15);

// Placeholder values until the maker's real server is configured (the .example domain is reserved).
inline constexpr const char KDefaultUpdateServerHost[] = "update.orvex.example";
inline constexpr const char KDefaultWebSiteAddress[] = "https://www.orvex.example/";
// The project's release signing key (Ed25519, raw 32 bytes in Base64). Only the public half is kept here.
inline constexpr const char KDefaultUpdatePublicKey[] = "CHwV25ye6h5R7KhuWdDnmR+DkfOcPVrNRPIkNm82TMg=";

// Settings of section "FormMain" that no control changes.
struct TUpdateSettings
{
    QString ServerHost = QString::fromLatin1(KDefaultUpdateServerHost);   // UpdateServerHost: host[:port]
    QString WebSiteAddress = QString::fromLatin1(KDefaultWebSiteAddress); // WebSiteAddress
    QString CaCertificatesFile;                                          // UpdateCaCertificates: PEM file
    QString PublicKeys = QString::fromLatin1(KDefaultUpdatePublicKey);   // UpdatePublicKey
    std::chrono::milliseconds Timeout = KUpdateRequestTimeout;
    std::chrono::milliseconds CheckDeadline = KUpdateCheckDeadline;
    std::chrono::milliseconds DownloadDeadline = KUpdateDownloadDeadline;
};

// Reads the settings above from the INI file (section "FormMain"); missing keys give the defaults.
TUpdateSettings LoadUpdateSettings(const QString& iniFile);

// The running program's file name without its extension ("ZORConfig").
QString ProgramName();

class TVersionUpdate
{
public:
    explicit TVersionUpdate(TUpdateSettings settings, QString programName = ProgramName());
    ~TVersionUpdate();
    TVersionUpdate(const TVersionUpdate&) = delete;
    TVersionUpdate& operator=(const TVersionUpdate&) = delete;

    // UPD_AVAILABLE, UPD_UPTODATE or UPD_FAILED for the program whose FileVersion is ownFileVersion. Only a
    // manifest whose signature verifies under a configured key, for this program, counts; an update is
    // available only when its version is newer than ownFileVersion. The whole check ends by CheckDeadline.
    int CheckForUpdate(const QString& ownFileVersion);
    int CheckForUpdate(const TVersionInfo& info);
    // The version the last check found available ("1.4"); empty when it found none.
    QString AvailableVersion() const;
    // The version line of the signed manifest, empty when it cannot be fetched or does not verify.
    QString FetchLatestVersion();
    // After a check that found an update: fetches the installer named by path's file name (it must be the
    // manifest's), and only when its SHA-256 is the manifest's stores it at path (never through a link).
    // False on any failure; nothing is written then.
    bool DownloadUpdate(const QString& path);
    // After a DownloadUpdate that failed: true when the installer came but did not match the signed
    // manifest, so it was discarded (not a network fault).
    bool SignatureRejected() const { return FSignatureRejected; }
    // Why the last request failed (for the log of a developer, never shown as is).
    QString LastError() const { return FLastError; }

private:
    // The client's Get; on failure LastError takes the client's reason.
    std::optional<QByteArray> Get(const QString& path, qint64 maxBytes, const QDeadlineTimer& deadline);
    // The signed manifest, verified; nothing on any failure (LastError says why).
    std::optional<TUpdateManifest> FetchManifest(const QDeadlineTimer& deadline);

    TUpdateSettings FSettings;
    QString FProgramName;
    QString FLastError;
    bool FSignatureRejected = false;
    std::optional<TUpdateManifest> FAvailable; // what the last check offered
    TUpdateClient FClient;
};
