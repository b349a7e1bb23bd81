// The read-entry handlers of the main window: "Write config", "Read config" and the fill of an entry
// from a routed reply. Filled by the read-entry feature.

#include "main/UMain.h"

void TFormMain::btnWriteClick() {}

void TFormMain::btnReadClick() {}

void TFormMain::FillEntry(int, const QVector<int>&) {}
