#pragma once

#include "base/USettingsKeys.h"
#include "config/UIniDocument.h"

#include <QString>
#include <QStringConverter>

#include <optional>

// The per-user settings file, read and written with Windows INI rules: values as written (backslashes,
// commas, semicolons and quotes are part of the value), section and key names in any case, and every
// line the program does not change kept as it stands. The window and the command-line tool read it the
// same way.
// The pass phrase of configuration files when the settings (KConfigPassphraseKey) hold none: Base64 text
// of its bytes.
inline constexpr char KConfigPassphraseDefault[] = "Wk9xTmRyUGVs";

// The pass phrase from the settings file (SettingsFilePath() when settingsPath is empty), or the default
// when it is not set.
QString ConfigPassphraseSetting(const QString& settingsPath = QString());

class TSettingsFile
{
public:
    // Reads the file; a missing file reads as empty. A file that cannot be read also reads as empty,
    // and is then never written over.
    explicit TSettingsFile(const QString& path);

    const QString& Path() const { return FPath; }
    // Why the file could not be read; empty when it was read or is missing.
    const QString& ReadError() const { return FReadError; }

    std::optional<QString> Value(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);

    // Writes the file when a value changed, in the file's own encoding and line ends; a file with no
    // change is left alone. False with a message in error when the file could not be written.
    bool Save(QString& error);

private:
    QString FPath;
    QString FReadError;
    TIniText FText;
    QStringConverter::Encoding FEncoding = QStringConverter::Utf8;
    bool FByteOrderMark = false;
    QString FLineEnd;
    bool FFinalLineEnd = true;
};

// The serial port and line speed the window used last (settings "ComPort" and "Baudrate" of section
// "FormMain"), which zorcfg takes when no option names them. One rule for the line speed, in the window
// as in zorcfg: a stored value counts when it is a positive whole decimal number (blanks around it
// allowed); anything else (missing, empty, "fast", "0", "-9600", "$2580") gives KDefaultBaudRate, and
// nobody is told: the file is the program's own memory, not the user's input. Only zorcfg's --baud
// option, which the user typed, is refused when it is not such a number.
struct TPortSettings
{
    QString Port; // as the user chose or typed it; empty when none was stored
    int Baud = KDefaultBaudRate;
};
TPortSettings ReadPortSettings(const TSettingsFile& settings);
void WritePortSettings(TSettingsFile& settings, const TPortSettings& port);
// A line speed as stored or typed, by the rule above; nothing when it is no such number.
std::optional<int> ParseBaudRate(const QString& text);

// The per-user roaming application-data folder + company + product, always ending in a separator.
// With create true, missing folders are made readable by their owner only (MakePrivateFolder); a failure
// to make them is not reported.
QString GetAppDataFolder(const QString& company, const QString& product, bool create);

// Full path of the per-user settings file: GetAppDataFolder(company, product, create) + product + ".ini".
QString SettingsFilePath(bool create = true);
