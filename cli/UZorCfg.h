#pragma once

// zorcfg: the command-line tool for batch work. It reads the global options, picks the command and
// runs it; every command goes through the same engine as the window (command exchange, entry
// exchange, configuration files, boot-loader engine).

#include "cli/UCommand.h"

#include <QStringList>
#include <QTextStream>

class TZorCfg
{
public:
    TZorCfg(QTextStream& out, QTextStream& err);

    int Run(const QStringList& arguments);
    // The text of --help.
    static QString HelpText();

private:
    // Takes the options before the command; false, with the reason in error, when they do not hold.
    bool ParseGlobal(const TArgumentParser& args, QString& error);

    TCliContext FCli;
};
