#pragma once

#include "firmware/UBootLoader.h"
#include "main/UBoardOperation.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TSettingsFile;

// The firmware window: choose an image and download it into the board through its boot loader.
class TFormDFU : public QDialog
{
    Q_OBJECT
public:
    // When the built-in image is read and checked: as the window is made, or when the program block
    // calls CheckBuiltInImage (once the main window is on the screen).
    enum class TImageCheck
    {
        Now,
        Later
    };
    explicit TFormDFU(TImageCheck check = TImageCheck::Now, QWidget* parent = nullptr);
    ~TFormDFU() override;

    // Reads and checks the selected (at start: the built-in) image, as every start does; a broken one is
    // reported now, not at the first download.
    void CheckBuiltInImage();

    // Section "FormDFU" of the settings file; the caller has the file open.
    void GetSettings(const TSettingsFile& settings);
    void PutSettings(TSettingsFile& settings);

    // The main window's port and baud rate, copied when the window opens its own port.
    void SetMainPort(const QString& portSystemName, int baud);

    // The window may close only while no page is being written.
    bool FormCloseQuery() const { return !FLoader.Busy(); }
    // The loaded image (blank records removed): the built-in one from the start, then that of the
    // last download attempt; empty after a failed load.
    const QStringList& Image() const { return MyFile; }
    TBootLoader& Loader() { return FLoader; }
    // A download on this window's port went as far as the erase and did not complete, and none completed
    // since: the board's firmware is incomplete (the mark kept for the port).
    bool FirmwareIncomplete() const;

public slots:
    void btnDownloadClick();
    void btnCancelClick();
    void btnExitClick();
    void SetCommsVisible(bool visible);

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void GetSelectedFile(bool& fromResource, QString& name) const;
    bool LoadFirmware(bool fromResource, const QString& name);
    // The download as one operation: the image read, the boot loader's dialogue and its result's box.
    void RunDownload();
    void RefreshControls();
    void DoUpdateUI();
    void BrowseClick();
    TFailureAnswer AskCommunicationFailure();

    QLabel* LabelFile = nullptr;
    QComboBox* EditSelectFile = nullptr;
    QWidget* PanelBrowseFile = nullptr; // the file-name box and its browse button
    QLineEdit* EditBrowseFile = nullptr;
    QPushButton* btnBrowseFile = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QFrame* PanelShowComms = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QWidget* PanelButtons = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnExit = nullptr;

    TBootLoader FLoader; // the boot-loader dialogue, with its own port and time-out
    QStringList MyFile;
    QString MyFileName;
    QStringList MyFirmwareResource; // resource names of the built-in list items, in item order
    TBoardOperation FOperation;     // the download, from its click until its last message is gone
    bool FCloseRequested = false;   // Exit or the close box while the download sequence runs
};
