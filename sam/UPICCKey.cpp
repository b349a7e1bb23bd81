/*
 * Sets up an empty dialog that keeps the reader link it is given.
 */
#include "sam/UPICCKey.h"

TFormPICCKey::TFormPICCKey(TReaderLink* link, QWidget* parent) : QDialog(parent), FLink(link)
{
    setObjectName(QStringLiteral("FormPICCKey"));
}
