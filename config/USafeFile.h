#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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

// Makes folder (and any missing folder above it) for files only this user may read: a new folder is
// created readable by its owner only (0700 on Unix; on Windows the user's profile already is). An
// existing one must be a folder, not a link to one, and belong to this user; when tighten, its rights
// are narrowed to the owner's. False, with the reason in error, when it cannot be used.
bool MakePrivateFolder(const QString& folder, bool tighten, QString& error);
