/*
 * A dialog whose constructor hands its parent to QDialog and sets its object name.
 */
#include "firmware/UDFU.h"

#include <QSettings>

TFormDFU::TFormDFU(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormDFU"));
}

void TFormDFU::GetSettings(QSettings&) {}
void TFormDFU::PutSettings(QSettings&) {}
void TFormDFU::SetMainPort(const QString&, int) {}
