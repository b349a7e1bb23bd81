#include "config/UConfigFile.h"

#include "config/UAES.h"
#include "config/UBase64.h"
#include "config/UCryptFile.h"
#include "base/UText.h"
#include "config/USafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <openssl/crypto.h>

namespace {

// A value quoted in a refusal is shown this long at most.
constexpr qsizetype KShownValueChars = 40;

QString Tr(const char* text)
{
    return QCoreApplication::translate("UConfigFile", text);
}

QString FileError(const char* text, const QString& path, const QString& reason)
{
    return Tr(text).arg(QDir::toNativeSeparators(path), reason);
}

bool MakeKey(const QString& passphrase, TCryptKey& key, QString& error)
{
    bool ok = false;
    key = MakeCryptKey(passphrase, &ok);
    if (!ok)
        error = Tr("Cannot make the configuration file key: OpenSSL offers no MD5 digest.");
    return ok;
}

} // namespace

QStringList DecodeConfigText(const QByteArray& bytes)
{
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = decoder(bytes.mid(2));
    } else {
        text = QString::fromLatin1(bytes);
    }
    return SplitTextLines(text);
}

namespace {

// Line ends in bytes, a CR LF pair counted once (UTF-16 text counts roughly the same).
qsizetype LineEndCount(const QByteArray& bytes)
{
    qsizetype count = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c == '\n' || (c == '\r' && (i + 1 >= n || bytes.at(i + 1) != '\n')))
            ++count;
    }
    return count;
}

} // namespace

bool ReadTextFileLines(const QString& path, QStringList& lines, QString& error)
{
    lines.clear();
    QByteArray bytes;
    if (!ReadFileBytes(path, bytes, error))
        return false;
    // Each line costs far more as a list entry than its bytes in the file: a file under the size cap
    // made of line ends alone would take hundreds of MB.
    if (LineEndCount(bytes) > KMaxConfigFileLines) {
        error = Tr("%1 has too many lines for a configuration file.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    lines = DecodeConfigText(bytes);
    return true;
}

bool ReadConfigLines(const QString& path, const QString& passphrase, QStringList& lines, QString& error)
{
    if (!ReadTextFileLines(path, lines, error))
        return false;
    if (lines.isEmpty() || !HasCryptMarker(lines.first()))
        return true;
    TCryptKey key{};
    if (!MakeKey(passphrase, key, error))
        return false;
    DecryptLines(lines, key);
    OPENSSL_cleanse(key.data(), key.size()); // DecryptLines leaves it alone when there is nothing to decrypt
    return true;
}

namespace {

// Text as configuration files hold it: no control characters but tabs (line ends are gone already).
bool IsPlainText(const QStringList& lines)
{
    for (const QString& line : lines)
        for (const QChar c : line)
            if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F)
                return false;
    return true;
}

// The container's Base64 text as the decoder reads it (what the decoder skips, blanks inside a line
// among them, is skipped here too): whole AES blocks, at least one.
bool IsWholeContainer(const QStringList& lines)
{
    QByteArray text;
    for (qsizetype i = 1; i < lines.size(); ++i)
        text += lines.at(i).toLatin1();
    const qsizetype bytes = Base64Decode(text).size();
    return bytes > 0 && bytes % KAesBlockSize == 0;
}

} // namespace

bool ReadCheckedConfigLines(const QString& path, const QString& passphrase, QStringList& lines, QString& error)
{
    lines.clear();
    if (!QFileInfo::exists(path)) {
        error = FileError("Cannot open file \"%1\". %2", path, Tr("The file does not exist."));
        return false;
    }
    QStringList raw;
    if (!ReadTextFileLines(path, raw, error))
        return false;
    const QString shown = QDir::toNativeSeparators(path);
    if (raw.isEmpty()) {
        error = Tr("%1 is empty: not a configuration file.").arg(shown);
        return false;
    }
    const bool encrypted = HasCryptMarker(raw.first());
    if (encrypted && !IsWholeContainer(raw)) {
        error = Tr("%1 is damaged or cut short: its encrypted text is not whole.").arg(shown);
        return false;
    }
    raw.clear(); // read again below: one copy of the lines at a time
    if (!ReadConfigLines(path, passphrase, lines, error))
        return false;
    const TIniDocument doc = TIniDocument::FromLines(lines);
    const QString section = QLatin1String(KSettingsSection);
    bool anyKey = false;
    for (int n = 1; n <= KReadEntryCount && !anyKey; ++n)
        for (int f = 0; f < REF_COUNT && !anyKey; ++f)
            anyKey = doc.Value(section, ConfigKey(n, TReadEntryField(f))).has_value();
    if (encrypted && (!IsPlainText(lines) || !anyKey))
        error = Tr("%1 could not be decrypted: it was written under another pass phrase (see --passphrase), or "
                   "it is damaged.")
                    .arg(shown);
    else if (!IsPlainText(lines))
        error = Tr("%1 is not text: not a configuration file.").arg(shown);
    else if (!doc.SectionExists(section))
        error = Tr("%1 holds no section [%2]: not a configuration file.").arg(shown, section);
    else
        return true;
    lines.clear();
    return false;
}

bool LoadConfigDocument(const QString& path, const QString& passphrase, TIniDocument& doc, QString& error)
{
    QStringList lines;
    if (!ReadConfigLines(path, passphrase, lines, error))
        return false;
    doc = TIniDocument::FromLines(lines);
    return true;
}

namespace {

QByteArray TextFileBytes(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLatin1();
        bytes += "\r\n";
    }
    return bytes;
}

// The values put into section "FormMain" of doc, the whole encrypted.
bool EncryptedDocumentBytes(TIniDocument doc, const QString& passphrase, const TConfigValues& values,
                            QByteArray& bytes, QString& error)
{
    const QString section = QLatin1String(KSettingsSection);
    for (const auto& [key, value] : values)
        doc.WriteString(section, key, value);
    QStringList lines = doc.ToLines();
    TCryptKey key{};
    if (!MakeKey(passphrase, key, error))
        return false;
    EncryptLines(lines, key);
    bytes = TextFileBytes(lines);
    return true;
}

} // namespace

bool WriteTextFileLines(const QString& path, const QStringList& lines, QString& error)
{
    return WriteFileBytes(path, TextFileBytes(lines), error);
}

bool EncryptedConfigBytes(const QString& passphrase, const TConfigValues& values, QByteArray& bytes, QString& error)
{
    return EncryptedDocumentBytes(TIniDocument(), passphrase, values, bytes, error);
}

bool SaveConfigValues(const QString& path, const QString& passphrase, const TConfigValues& values, QString& error)
{
    // The existing file is read as plain INI text: a container's lines all stand before any section,
    // so nothing of an encrypted file is carried over.
    QStringList lines;
    if (!ReadTextFileLines(path, lines, error))
        return false;
    QByteArray bytes;
    return EncryptedDocumentBytes(TIniDocument::FromLines(lines), passphrase, values, bytes, error) &&
           WriteFileBytes(path, bytes, error);
}

bool EncryptConfigFile(const QString& source, const QString& target, const QString& passphrase, QString& error)
{
    if (!QFileInfo::exists(source)) {
        error = FileError("Cannot open file \"%1\". %2", source, Tr("The file does not exist."));
        return false;
    }
    QStringList lines;
    if (!ReadTextFileLines(source, lines, error))
        return false;
    if (!lines.isEmpty() && HasCryptMarker(lines.first())) {
        error = Tr("The file \"%1\" is encrypted already.").arg(QDir::toNativeSeparators(source));
        return false;
    }
    TCryptKey key{};
    if (!MakeKey(passphrase, key, error))
        return false;
    EncryptLines(lines, key);
    return WriteTextFileLines(target, lines, error);
}

bool LoadConfigEntries(const QString& path, const QString& passphrase, TReadEntries& entries, QString& error)
{
    TIniDocument doc;
    if (!LoadConfigDocument(path, passphrase, doc, error))
        return false;
    const QString section = QLatin1String(KSettingsSection);
    if (!doc.SectionExists(section)) {
        error = QStringLiteral("%1 holds no section [%2]: not a configuration file, or written under another "
                               "pass phrase (see --passphrase)")
                    .arg(path, section);
        return false;
    }
    QStringList missing;
    for (int n = 1; n <= KReadEntryCount; ++n)
        for (int f = 0; f < REF_COUNT; ++f)
            if (!doc.Value(section, ConfigKey(n, TReadEntryField(f))))
                missing << ConfigKey(n, TReadEntryField(f));
    if (!missing.isEmpty()) {
        QStringList lines;
        QString readError;
        const bool encrypted =
            ReadTextFileLines(path, lines, readError) && !lines.isEmpty() && HasCryptMarker(lines.first());
        // A plain file lacking keys would send their fill values (0, empty) as if they were chosen.
        error = encrypted ? QStringLiteral("%1 is damaged or cut short: %2 of its %3 keys are missing (from %4 on); "
                                           "nothing was sent")
                                .arg(path)
                                .arg(missing.size())
                                .arg(KReadEntryCount * REF_COUNT)
                                .arg(missing.first())
                          : QStringLiteral("%1 lacks %2 of the %3 read-entry keys (%4); nothing was sent")
                                .arg(path)
                                .arg(missing.size())
                                .arg(KReadEntryCount * REF_COUNT)
                                .arg(missing.join(QStringLiteral(", ")));
        return false;
    }
    // A number key whose value is no number, or a list index beyond its list, would leave its field at its
    // fill value (a list's first item), sent as if it were chosen. An empty value counts as 0, as in the
    // window.
    QStringList unreadable;
    for (int n = 1; n <= KReadEntryCount; ++n) {
        for (int f = 0; f < REF_COUNT; ++f) {
            const auto field = TReadEntryField(f);
            if (FieldKind(field) == TFieldKind::Text)
                continue;
            const QString value = doc.Value(section, ConfigKey(n, field)).value_or(QString());
            if (value.trimmed().isEmpty())
                continue;
            // A list's index: -1 (nothing selected, as a read of a value without an item writes it) or an item.
            const std::optional<int> number = ParseIniInteger(value);
            if (number && (field == REF_ENABLE || (*number >= -1 && *number < FieldItemCount(field))))
                continue;
            QString shown;
            for (const QChar c : value.left(KShownValueChars))
                shown += c.isPrint() ? c : QChar(u'?');
            if (value.size() > KShownValueChars)
                shown += QStringLiteral("...");
            unreadable << QStringLiteral("%1=%2").arg(ConfigKey(n, field), shown);
        }
    }
    if (!unreadable.isEmpty()) {
        error = QStringLiteral("%1: %2 is no number or names no item of its list; nothing was sent")
                    .arg(path, unreadable.join(QStringLiteral(", ")));
        return false;
    }
    entries = TReadEntries{};
    ApplyConfig(entries, doc);
    return true;
}
