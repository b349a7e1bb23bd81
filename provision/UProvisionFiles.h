#pragma once

// What provisioning reads and writes besides the boards: the configuration file it writes to every
// board, checked whole before any port is opened, and the report of what each board got.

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

// The report as CSV (RFC 4180, CR LF line ends): a header row, then one row per board with port, start
// and end time (ISO 8601), version before and after, flashed, configuration written, verified, backup
// file, result (ok/failed) and message. A cell that a spreadsheet would take for a formula (beginning
// with = + - @ or a tab) is written with a leading apostrophe.
QString ProvisionReportCsv(const QVector<TBoardOutcome>& outcomes);
// Its header row and one board's row, each with its line end.
QString ProvisionReportHeader();
QString ProvisionReportRow(const TBoardOutcome& outcome);
