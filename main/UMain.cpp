/*
 * Names the main window and titles it after the application.
 */
#include "main/UMain.h"

#include <QApplication>

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QApplication::applicationName());
}
