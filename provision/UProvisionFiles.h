#pragma once

// What provisioning reads and writes besides the boards: the configuration file it writes to every
// board, checked whole before any port is opened (the report is UProvisionReport).

#include "config/UReadEntry.h"
#include "provision/UProvisionJob.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Loads a configuration file (plain or encrypted) as zorcfg write takes it: the read entries' section,
// every key of an encrypted file present, every value in range. Otherwise false, with the reasons in
// errors (one for each value out of range).
bool LoadProvisionEntries(const QString& path, const QString& passphrase, TReadEntries& entries,
                          QStringList& errors);
