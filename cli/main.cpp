#include "cli/UZorCfg.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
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
