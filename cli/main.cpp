#include "cli/UZorCfg.h"
#include "main/UProcessGuard.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    DisableCoreDumps(); // keys from files and command lines must not reach a core file
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zorcfg"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    TZorCfg tool(out, err);
    const int code = tool.Run(QCoreApplication::arguments().mid(1));
    out.flush();
    err.flush();
    return code;
}
