#pragma once

#include <QDialog>

class QSettings;

// The firmware window: choose an image and download it into the board through its boot loader.
class TFormDFU : public QDialog
{
    Q_OBJECT
public:
    explicit TFormDFU(QWidget* parent = nullptr);

    // Section "FormDFU" of the settings file; the caller has the file open.
    void GetSettings(QSettings& settings);
    void PutSettings(QSettings& settings);

    // The main window's port and baud rate, copied when the window opens its own port.
    void SetMainPort(const QString& portSystemName, int baud);
};
