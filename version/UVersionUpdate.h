#pragma once

// The software update check: the version file on the maker's server, the verified installer download and
// the hand-over of the installer to the system's shell.

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class TVersionInfo;

// Results of CheckForUpdate.
enum TUpdateCheck : int
{
    UPD_AVAILABLE = 0,
    UPD_UPTODATE = 1,
    UPD_FAILED = 2
};

// A silent server must not hold the check: a request fails when nothing arrives for this long.
inline constexpr std::chrono::milliseconds UpdateRequestTimeout = std::chrono::seconds(15);

// Placeholder values until the maker's real server is configured (the .example domain is reserved).
inline constexpr const char DefaultUpdateServerHost[] = "update.orvex.example";
inline constexpr const char DefaultWebSiteAddress[] = "https://www.orvex.example/";
// The project's release signing key (Ed25519, raw 32 bytes in Base64). Only the public half is kept here.
inline constexpr const char DefaultUpdatePublicKey[] = "CHwV25ye6h5R7KhuWdDnmR+DkfOcPVrNRPIkNm82TMg=";

// Settings of section "FormMain" that no control changes.
struct TUpdateSettings
{
    QString ServerHost = QString::fromLatin1(DefaultUpdateServerHost);   // UpdateServerHost: host[:port]
    QString WebSiteAddress = QString::fromLatin1(DefaultWebSiteAddress); // WebSiteAddress
    QString CaCertificatesFile;                                          // UpdateCaCertificates: PEM file
    QString PublicKeys = QString::fromLatin1(DefaultUpdatePublicKey);    // UpdatePublicKey
    std::chrono::milliseconds Timeout = UpdateRequestTimeout;
};

// Reads the settings above from the INI file (section "FormMain"); missing keys give the defaults.
TUpdateSettings LoadUpdateSettings(const QString& iniFile);

// The running program's file name without its extension ("ZORConfig").
QString ProgramName();
// name with every character outside [A-Za-z0-9._-] replaced by "_", a leading "." too, at most 255 long.
QString SanitizeFileName(const QString& name);
// The files on the update server and their local copies are named by one rule: the program name followed
// by a suffix, sanitized as a whole.
// The version file's name: programName + "_vn.txt".
QString VersionFileName(const QString& programName);
// The installer's file name: programName + "-install.msi".
QString InstallerFileName(const QString& programName);
// True for a plain file name that SanitizeFileName leaves as it is.
bool IsSafeFileName(const QString& name);

// The version file's body as 8-bit text, without leading and trailing characters of codes 0 to 32.
QString TrimVersionText(const QByteArray& body);
// major * 100 + minor from a text that begins with "major.minor"; nothing when it does not.
std::optional<qint64> VersionValue(const QString& text);

// Base64 raw Ed25519 public keys separated by blanks or commas; entries that are not 32 bytes are skipped.
QList<QByteArray> ParsePublicKeys(const QString& text);
// True when signature (64 bytes) is a valid Ed25519 signature of data under any of the keys.
bool VerifyInstallerSignature(const QByteArray& data, const QByteArray& signature, const QList<QByteArray>& keys);

// The system shell's "open". The core cannot reach it (it has no GUI): the GUI installs the real one, tests
// their own. Without a hook nothing is opened and ShellOpen returns false.
using TShellOpenHook = std::function<bool(const QUrl&)>;
void SetShellOpenHook(TShellOpenHook hook);
bool HasShellOpenHook();
bool ShellOpen(const QUrl& url);

// A new folder only this user can enter, inside GetTempFolder(), for the installer; empty on failure.
// The folder counts as in use while this process runs.
QString CreateDownloadFolder(const QString& programName);
// Removes the download folders that earlier runs of the program left in GetTempFolder(): only this
// user's own folders (never one behind a link), and none that a running process still uses.
void RemoveOldDownloadFolders(const QString& programName);

class TVersionUpdate
{
public:
    explicit TVersionUpdate(TUpdateSettings settings, QString programName = ProgramName());
    ~TVersionUpdate();
    TVersionUpdate(const TVersionUpdate&) = delete;
    TVersionUpdate& operator=(const TVersionUpdate&) = delete;

    // UPD_AVAILABLE, UPD_UPTODATE or UPD_FAILED for the program whose FileVersion is ownFileVersion.
    int CheckForUpdate(const QString& ownFileVersion);
    int CheckForUpdate(const TVersionInfo& info);
    // The trimmed text of the version file, empty when it cannot be fetched.
    QString FetchLatestVersion();
    // Fetches the installer named by path's file name and its signature, verifies it, and only then stores it
    // at path. False on any failure; nothing is written then.
    bool DownloadUpdate(const QString& path);
    // After a DownloadUpdate that failed: true when the installer came but its signature was missing or
    // did not verify, so it was discarded (not a network fault).
    bool SignatureRejected() const { return FSignatureRejected; }
    // Asks the shell to open the file at path.
    bool StartInstaller(const QString& path);

    // Why the last request failed (for the log of a developer, never shown as is).
    QString LastError() const { return FLastError; }

private:
    std::optional<QUrl> ServerUrl(const QString& path);
    std::optional<QSslConfiguration> SslConfiguration();
    // The body of a successful answer. Otherwise nothing; lastStatus (when given) then holds the HTTP status
    // the server answered with, 0 when no answer came (no connection, time-out, refused certificate).
    std::optional<QByteArray> Get(const QString& path, int* lastStatus = nullptr);

    TUpdateSettings FSettings;
    QString FProgramName;
    QString FLastError;
    bool FSignatureRejected = false;
    std::optional<QSslConfiguration> FSsl;
    QNetworkAccessManager* FNetwork = nullptr;
};
