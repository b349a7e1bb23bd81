/*
 * Holds the settings INI file in memory and builds the program's stored settings on top of it. The
 * constructor reads and decodes the file once, noting its encoding, byte-order mark and line ends;
 * values are then read and changed in the TIniText, and Save turns the lines back into bytes of
 * the same form. A read error is kept and blocks Save, so a file that could not be read is not
 * replaced by an empty one. The free functions find the file's path and read or write the port
 * settings and the pass phrase.
 */
#include "config/USettingsFile.h"

#include "base/USettingsKeys.h"
#include "base/UText.h"
#include "config/USafeFile.h"
#include "platform/UPlatformFolders.h"
#include "platform/UPlatformText.h"

#include "ZorVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// The first line end of the text; the system's own for a text without one.
QString LineEndOf(const QString& text)
{
    // The first line end decides for the whole text: in "a\r\nb\n" the '\r' is met first and
    // followed by '\n', so Save joins all lines with "\r\n".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n'))
            return QStringLiteral("\n");
        if (text.at(i) == QLatin1Char('\r'))
            return i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n') ? QStringLiteral("\r\n")
                                                                              : QStringLiteral("\r");
    }
    return NativeLineEnd();
}

} // namespace

// When reading fails, the text stays empty and the other fields keep their defaults, so lookups
// still work and find nothing.
TSettingsFile::TSettingsFile(const QString& path) : FPath(path)
{
    QByteArray bytes;
    if (!ReadFileBytes(path, bytes, FReadError))
        return;
    // A byte-order mark names the encoding; otherwise UTF-8, or 8-bit text where the bytes are no UTF-8.
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    FByteOrderMark = marked.has_value();
    FEncoding = marked.value_or(QStringConverter::Utf8);
    // Stateless treats the bytes as the whole input, so a UTF-8 sequence cut off at the end counts
    // as an error instead of waiting for more.
    QStringDecoder decoder(FEncoding, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // A lone byte 0xE9 is no valid UTF-8 but is "é" in Latin-1, where every byte stands for a
    // character. A file with a mark keeps the encoding the mark names.
    if (decoder.hasError() && !FByteOrderMark) {
        FEncoding = QStringConverter::Latin1;
        text = QString::fromLatin1(bytes);
    }
    FLineEnd = LineEndOf(text);
    // An empty or missing file counts as ending with a line end, so a newly written one gets it.
    FFinalLineEnd = text.isEmpty() || text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'));
    FText = TIniText::FromLines(SplitTextLines(text));
}

std::optional<QString> TSettingsFile::Value(const QString& section, const QString& key) const
{
    return FText.Value(section, key);
}

QString TSettingsFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    return FText.ReadString(section, key, def);
}

void TSettingsFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // Changes memory only; nothing reaches the disk until Save.
    FText.WriteString(section, key, value);
}

bool TSettingsFile::Save(QString& error)
{
    // Comes before the test for changes, so the caller hears of the read error even when nothing
    // was modified.
    if (!FReadError.isEmpty()) {
        error = FReadError;
        return false;
    }
    if (!FText.IsModified())
        return true;
    QString text = FText.Lines().join(FLineEnd);
    if (FFinalLineEnd)
        text += FLineEnd;
    // A local copy, as the switch to UTF-8 below is for this write only. For example "€" becomes
    // "?" in Latin-1, so the round trip differs and UTF-8 is taken.
    QStringConverter::Encoding encoding = FEncoding;
    // 8-bit text takes no character above 255; such a value turns the file into UTF-8.
    if (encoding == QStringConverter::Latin1 && QString::fromLatin1(text.toLatin1()) != text)
        encoding = QStringConverter::Utf8;
    // The encoder writes no mark by itself, so a file that came with one needs the flag to keep
    // it.
    QStringEncoder encoder(encoding, FByteOrderMark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    const QByteArray bytes = encoder(text);
    return WriteFileBytes(FPath, bytes, error);
}

QString GetAppDataFolder(const QString& company, const QString& product, bool create)
{
    // Tests keep to Qt's test folder instead of the user's own.
    QString base = QStandardPaths::isTestModeEnabled() ? QString() : RoamingAppDataFolder();
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString path =
        QDir::cleanPath(base + QLatin1Char('/') + company + QLatin1Char('/') + product) + QLatin1Char('/');
    // Only what is missing is made, owner-only whatever the umask; existing folders (a link the user
    // set up among them) are used as they are.
    QString error;
    // The company folder goes first because MakePrivateFolder gives only the last folder of its
    // path owner-only rights; made as a mere parent, it would get the usual ones.
    for (const QString& folder : {QDir::cleanPath(base + QLatin1Char('/') + company), path})
        if (create && !QFileInfo::exists(folder))
            MakePrivateFolder(folder, false, error);
    return QDir::toNativeSeparators(path);
}

QString SettingsFilePath(bool create)
{
    const QString product = QStringLiteral(ZOR_PRODUCT_NAME);
    return GetAppDataFolder(QStringLiteral(ZOR_COMPANY_NAME), product, create) + product + QStringLiteral(".ini");
}

std::optional<int> ParseBaudRate(const QString& text)
{
    bool ok = false;
    // toInt also fails on a number beyond int, so "3000000000" is refused rather than wrapped
    // round.
    const int baud = text.toInt(&ok);
    if (!ok || baud <= 0)
        return std::nullopt;
    return baud;
}

TPortSettings ReadPortSettings(const TSettingsFile& settings)
{
    const QString section = QLatin1String(KSettingsSection);
    TPortSettings port;
    port.Port = settings.ReadString(section, QLatin1String(KComPortKey), QString());
    // A missing key reads as an empty string, which ParseBaudRate refuses, so missing and
    // malformed values reach the default the same way.
    port.Baud = ParseBaudRate(settings.ReadString(section, QLatin1String(KBaudrateKey), QString()))
                    .value_or(KDefaultBaudRate);
    return port;
}

// The caller must still call Save to store the values. The speed is not checked here; one of 0 or
// less would read back as the default.
void WritePortSettings(TSettingsFile& settings, const TPortSettings& port)
{
    const QString section = QLatin1String(KSettingsSection);
    settings.WriteString(section, QLatin1String(KComPortKey), port.Port);
    settings.WriteString(section, QLatin1String(KBaudrateKey), QString::number(port.Baud));
}

QString ConfigPassphraseSetting(const QString& settingsPath)
{
    // Passing false keeps a mere lookup from creating folders. An unreadable file reads as empty,
    // so it gives the default too, and the read error is not passed on.
    const TSettingsFile settings(settingsPath.isEmpty() ? SettingsFilePath(false) : settingsPath);
    return settings.ReadString(QLatin1String(KSettingsSection), QLatin1String(KConfigPassphraseKey),
                               QString::fromLatin1(KConfigPassphraseDefault));
}
