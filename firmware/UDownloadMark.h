#pragma once

// A download that stopped after the erase leaves the board with part of its firmware, while the board
// may still report the new version (the version text sits in the first pages written). The mark says
// so for the port until a download on it completes; it is kept in the settings folder, so the window
// and zorcfg (flash, provision) see it, also after a restart.

#include <QDateTime>
#include <QString>
#include <optional>

// The port a port text names, as marks and provisioning compare ports: the system name it resolves to
// with links resolved (a link under /dev/serial/by-id and its target are one port), "COMn" in capitals.
// A text that names no port is taken as it is.
QString PortIdentity(const QString& portText);

// The file that holds the marks, beside the settings file.
QString IncompleteDownloadsFile();

// When the mark on port (a port text or system name) was set; nothing when there is none.
std::optional<QDateTime> IncompleteDownloadSince(const QString& port);
// Sets the mark on port to now / removes it. False, with the reason in error, when the file could not
// be written.
bool MarkIncompleteDownload(const QString& port, QString* error = nullptr);
bool ClearIncompleteDownload(const QString& port, QString* error = nullptr);
