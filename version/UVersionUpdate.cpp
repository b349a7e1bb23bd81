/*
 * Checks the server for a newer release and downloads its installer to a given path. A check
 * fetches the version file and its signature, has them verified and parsed, and compares version
 * numbers; a newer manifest is kept in FAvailable. DownloadUpdate depends on that state, so a
 * check that returned UPD_AVAILABLE has to come first. Requests go through Get, which carries the
 * client's error text over to FLastError.
 */
#include "version/UVersionUpdate.h"

#include "config/USafeFile.h"
#include "config/USettingsFile.h"
#include "base/USettingsKeys.h"
#include "version/UVersionInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>

namespace {

const QString KSoftwarePath = QStringLiteral("/uploads/Software/");

} // namespace

// Each default in TUpdateSettings doubles as the fallback for a missing key, except that the
// certificate file falls back to empty. The time limits are not read from the file and keep their
// defaults.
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
    // Only the last suffix is removed: "Tool.v2.exe" gives "Tool.v2". Renaming the executable
    // therefore changes the result.
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

// FClient is built from FSettings, since the parameter has already been moved from. Members are
// initialised in the order of their declaration, so FSettings has to be declared before FClient.
TVersionUpdate::TVersionUpdate(TUpdateSettings settings, QString programName)
    : FSettings(std::move(settings)), FProgramName(std::move(programName)),
      FClient(TUpdateServer{FSettings.ServerHost, FSettings.CaCertificatesFile, FSettings.Timeout})
{
}

TVersionUpdate::~TVersionUpdate() = default;

int TVersionUpdate::CheckForUpdate(const QString& ownFileVersion)
{
    // The earlier offer is dropped before anything can fail, so a failed or negative check leaves
    // nothing for DownloadUpdate to use.
    FAvailable.reset();
    try {
        const std::optional<qint64> local = VersionValue(ownFileVersion);
        if (!local)
            return UPD_FAILED;
        // The deadline starts here and covers both requests together, not each one separately.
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

// Makes no comparison and leaves FAvailable alone, so calling this does not prepare a download.
QString TVersionUpdate::FetchLatestVersion()
{
    const std::optional<TUpdateManifest> manifest =
        FetchManifest(QDeadlineTimer(FSettings.CheckDeadline, Qt::PreciseTimer));
    return manifest ? manifest->Version : QString();
}

std::optional<TUpdateManifest> TVersionUpdate::FetchManifest(const QDeadlineTimer& deadline)
{
    // Without a key nothing could be checked: nothing is fetched.
    const QList<QByteArray> keys = ParsePublicKeys(FSettings.PublicKeys);
    if (keys.isEmpty()) {
        FLastError = QStringLiteral("no update public key configured");
        return std::nullopt;
    }
    const QString path = KSoftwarePath + VersionFileName(FProgramName);
    const std::optional<QByteArray> body = Get(path, KMaxVersionFileBytes, deadline);
    if (!body)
        return std::nullopt;
    // The signature is requested only once the body has arrived, with whatever time the deadline
    // has left.
    const std::optional<QByteArray> signature = Get(path + QStringLiteral(".sig"), KMaxSignatureFileBytes, deadline);
    if (!signature)
        return std::nullopt;
    return ReadSignedManifest(*body, *signature, keys, FProgramName, FLastError);
}

bool TVersionUpdate::DownloadUpdate(const QString& path)
{
    // Set again only on a hash mismatch, so a caller can tell a wrong installer from a network or
    // file error.
    FSignatureRejected = false;
    const QFileInfo target(path);
    const QString name = target.fileName();
    if (!IsSafeFileName(name) || IsLinkAt(path) || target.isDir()) {
        FLastError = QStringLiteral("refused target %1").arg(path);
        return false;
    }
    // The file name in path has to equal the manifest's installer name, because the same name
    // forms the request's address.
    if (!FAvailable || FAvailable->Installer != name) {
        FLastError = QStringLiteral("no verified manifest names %1").arg(name);
        return false;
    }
    // The whole installer, up to KMaxInstallerBytes (256 MiB), is held in memory, so the target
    // stays untouched until the hash has matched.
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
    // Writes the same bytes that were hashed, with no second read from disk in between.
    if (!ReplaceFileNoFollow(path, *installer, error)) {
        FLastError = error;
        return false;
    }
    return true;
}

std::optional<QByteArray> TVersionUpdate::Get(const QString& path, qint64 maxBytes, const QDeadlineTimer& deadline)
{
    std::optional<QByteArray> body = FClient.Get(path, maxBytes, deadline);
    // A success does not clear FLastError, so its text means something only after a failure.
    if (!body)
        FLastError = FClient.LastError();
    return body;
}
