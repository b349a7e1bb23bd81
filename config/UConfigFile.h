#pragma once

#include "base/USettingsKeys.h"
#include "config/UIniDocument.h"
#include "config/UReadEntry.h"
#include "config/USafeFile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Configuration files on disk, free of any window: used by the main window and by the command-line tool.
// Files are always written in the encrypted container; reading accepts the container and plain INI text.
// Every function that can fail returns false and puts a message naming the file and the system's
// reason into error.

using TConfigValues = QList<QPair<QString, QString>>;

// A file's bytes as lines: a byte-order mark selects UTF-8 or UTF-16, otherwise the bytes are 8-bit
// text (Latin-1); lines end at CR, LF or CR LF.
QStringList DecodeConfigText(const QByteArray& bytes);


// The lines of the file as they stand. A missing file is not an error: no lines.
bool ReadTextFileLines(const QString& path, QStringList& lines, QString& error);

// The plain lines of a configuration file: decrypted with the pass phrase when its first line carries
// the marker, unchanged otherwise. A missing file gives no lines.
bool ReadConfigLines(const QString& path, const QString& passphrase, QStringList& lines, QString& error);

// ReadConfigLines for a file that must be a configuration file, as zorcfg decrypt shows it. Refused,
// with the reason in error: a missing or empty file, one that is not text, one without section
// "FormMain", an encrypted one whose text is damaged or cut short, or that decrypts to no text with a
// read entry's key in it (written under another pass phrase).
bool ReadCheckedConfigLines(const QString& path, const QString& passphrase, QStringList& lines, QString& error);

// ReadConfigLines parsed as INI text.
bool LoadConfigDocument(const QString& path, const QString& passphrase, TIniDocument& doc, QString& error);


// Writes the lines, each followed by CR LF, as 8-bit text without a byte-order mark, by WriteFileBytes.
bool WriteTextFileLines(const QString& path, const QStringList& lines, QString& error);

// Saves the values into section "FormMain" (in the given order) of the file, encrypted. Other sections
// and keys of a plain INI file already at the path are kept; an encrypted file is replaced entirely.
bool SaveConfigValues(const QString& path, const QString& passphrase, const TConfigValues& values, QString& error);

// The values as the bytes of an encrypted configuration file that holds section "FormMain" only.
bool EncryptedConfigBytes(const QString& passphrase, const TConfigValues& values, QByteArray& bytes, QString& error);

// Encrypts the lines of a plain text file into a container file (source and target may be the same).
bool EncryptConfigFile(const QString& source, const QString& target, const QString& passphrase, QString& error);

// The three read entries of a configuration file that is to go to a board, loaded whole or not at all:
// the file must hold section "FormMain" and every one of the read entries' keys, plain or encrypted; one
// that lacks keys was cut short or damaged, and taking it would put empty entries in place of the lost
// ones. Values are not range-checked here.
bool LoadConfigEntries(const QString& path, const QString& passphrase, TReadEntries& entries, QString& error);
