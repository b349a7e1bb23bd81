/*
 * Builds a dialog that has just a parent and an object name.
 */
#include "version/UAbout.h"

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAbout"));
}
