#pragma once

// The software update check: the version file on the maker's server, the verified installer download and
// the hand-over of the installer to the system's shell.

#include <QByteArray>
#include <QDeadlineTimer>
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
inline constexpr std::chrono::milliseconds KUpdateRequestTimeout = std::chrono::seconds(15);
// Nor can a slow one: the whole check (version file and its signature) ends by this deadline, and the
// installer download by its own.
inline constexpr std::chrono::milliseconds KUpdateCheckDeadline = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds KUpdateDownloadDeadline = std::chrono::minutes(15);

// What a server may send at most; a larger answer is refused as it comes.
inline constexpr qint64 KMaxVersionFileBytes = 4096;
inline constexpr qint64 KMaxSignatureFileBytes = 1024;
inline constexpr qint64 KMaxInstallerBytes = qint64(256) << 20;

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

// The version file is the release's manifest, signed by the maker (the signature, 64 raw bytes of
// Ed25519, in the file of the same name plus ".sig"). Its first line is the version, as older releases
// read it; then "product=", "installer=" and "sha256=" lines (other lines are ignored):
//   1.4
//   product=ZORConfig
//   installer=ZORConfig-install.msi
//   sha256=<64 hexadecimal digits of the installer's SHA-256>
struct TUpdateManifest
{
    QString Version; // as the first line gives it, e.g. "1.4"
    qint64 VersionValue = 0;
    QString Product;
    QString Installer;
    QByteArray Sha256; // 32 bytes
};
// The manifest in body; nothing when a field is missing, given twice or malformed.
std::optional<TUpdateManifest> ParseUpdateManifest(const QByteArray& body);
// The text of a manifest, as the maker's signing tool writes it.
QByteArray BuildUpdateManifest(const QString& version, const QString& product, const QString& installer,
                               const QByteArray& sha256);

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
// Removes a folder that CreateDownloadFolder() made in this run, with everything in it (its lock is let go
// first: Windows deletes no open file). False when something stays.
bool RemoveDownloadFolder(const QString& folder);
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
    // Asks the shell to open the file at path.
    bool StartInstaller(const QString& path);

    // Why the last request failed (for the log of a developer, never shown as is).
    QString LastError() const { return FLastError; }

private:
    std::optional<QUrl> ServerUrl(const QString& path);
    std::optional<QSslConfiguration> SslConfiguration();
    // The body of a successful answer of at most maxBytes, by deadline; redirects only to the same host.
    // Otherwise nothing, and LastError says why.
    std::optional<QByteArray> Get(const QString& path, qint64 maxBytes, const QDeadlineTimer& deadline);
    // The signed manifest, verified; nothing on any failure (LastError says why).
    std::optional<TUpdateManifest> FetchManifest(const QDeadlineTimer& deadline);

    TUpdateSettings FSettings;
    QString FProgramName;
    QString FLastError;
    bool FSignatureRejected = false;
    std::optional<TUpdateManifest> FAvailable; // what the last check offered
    std::optional<QSslConfiguration> FSsl;
    QNetworkAccessManager* FNetwork = nullptr;
};
