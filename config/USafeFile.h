#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Files the tool reads or writes may sit in folders other local users can write to, or be named on a
// command line by a script: a name there may be a link planted to another file, a FIFO, or a device.

// Reads path whole when it is a regular file (a link to one counts) of at most maxBytes. Anything else
// (missing, a folder, a FIFO, a device, larger than maxBytes, unreadable) gives false and error says
// what and why. Never blocks on a FIFO and never reads more than maxBytes + 1 bytes.
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error);

// Opens file (its name set) for writing, creating it when missing, without following a link at the
// last component of its name: a link there is refused, and so is anything but a regular file.
// append keeps what the file holds and writes at its end; otherwise the file is emptied.
// privateFile creates a new file readable by its owner only (0600 on Unix).
bool OpenNoFollow(QFile& file, bool append, QString& error, bool privateFile = false);

// Size caps of the files the tool reads, far above any real one: a file beyond its cap is refused
// before it is read, so a huge file or a device cannot fill memory.
// Configuration files and the settings file: a few KB in practice.
inline constexpr qint64 KMaxConfigFileBytes = qint64(4) << 20;
// A configuration file's lines: a few dozen in practice; an encrypted one of the largest size has about
// 55,000 lines of Base64.
inline constexpr qsizetype KMaxConfigFileLines = qsizetype(1) << 20;
// Firmware images: the boot loader erases sectors 0..255, about 7.5 MB of flash; as Intel HEX text with
// 16-byte records that is about 21 MB.
inline constexpr qint64 KMaxFirmwareFileBytes = qint64(32) << 20;

// Replaces the file at path with bytes atomically: a new file is written beside it and renamed over the
// name. A link at the name is refused (its target is never written); so is anything but a regular file.
// An existing file keeps its permissions; a new one is readable by its owner only (0600 on Unix) when
// privateFile. False, with error saying why, on any failure; the old file is then left as it was.
bool ReplaceFileNoFollow(const QString& path, const QByteArray& bytes, QString& error, bool privateFile = false);
// True when path names a link (or a Windows junction) itself.
bool IsLinkAt(const QString& path);

// Makes folder (and any missing folder above it) for files only this user may read: a new folder is
// created readable by its owner only (0700 on Unix; on Windows the user's profile already is). An
// existing one must be a folder, not a link to one, and belong to this user; when tighten, its rights
// are narrowed to the owner's. False, with the reason in error, when it cannot be used.
bool MakePrivateFolder(const QString& folder, bool tighten, QString& error);

// The bytes of a configuration or settings file. A missing file is not an error: no bytes. Anything but
// a regular file (a FIFO, a device) and a file beyond KMaxConfigFileBytes are refused before reading.
bool ReadFileBytes(const QString& path, QByteArray& bytes, QString& error);
// Replaces a configuration or settings file's content atomically (ReplaceFileNoFollow), so a failure
// leaves it whole. A link at the name is refused: its target is never written. A new file is readable by
// its owner only: it holds configuration values or settings.
bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString& error);
