#pragma once

class QWidget;

// The software update flow behind "Check for software update" and the automatic check after start-up.
// manual: messages for every outcome; automatic: silent unless a newer release is offered.
void RunSoftwareUpdate(bool manual, QWidget* parent = nullptr);
