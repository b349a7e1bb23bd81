#include "main/UMain.h"

#include "ZorVersion.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(ZOR_PRODUCT_NAME));
    QApplication::setOrganizationName(QStringLiteral(ZOR_COMPANY_NAME));
    TFormMain formMain;
    formMain.show();
    return app.exec();
}
