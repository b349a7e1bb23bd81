/*
 * Builds a dialog that keeps its link; both slots ignore their values.
 */
#include "sam/USetHostKey.h"

TFormSetHostKey::TFormSetHostKey(TReaderLink* link, QWidget* parent) : QDialog(parent), FLink(link)
{
    setObjectName(QStringLiteral("FormSetHostKey"));
}

void TFormSetHostKey::SetStatus(int) {}
void TFormSetHostKey::SetAuthFlags(int) {}
