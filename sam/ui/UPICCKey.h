#pragma once

#include "main/UBoardOperation.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TReaderLink;

// "SAM PICC keys": read and write SAM key entries.
class TFormPICCKey : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPICCKey(TReaderLink* link, QWidget* parent = nullptr);

    bool Editable() const { return FEditable; }

public slots:
    void btnGetKeyEntryClick();
    void btnEditKeyEntryClick();
    void btnChangeKeyEntryClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormCreate();
    void EditKeyNoChange();
    void ThrottleTimerTimer();
    void RefreshControls();
    int SelectedKeyNo() const;
    // No answer is awaited, by this dialog's commands or another window's.
    bool CanSend() const;
    // Keys typed here are not kept once the dialog closes or the board is gone.
    void ClearKeys();
    // The board is gone: the dialog is as created (no selection, locked, fields empty), so nothing read
    // from or unlocked for that board is taken for the next one.
    void ResetToInitial();

    TReaderLink* FLink;
    bool FEditable = false;
    TBoardOperation FOperation; // this dialog's command that is waiting for its reply
    bool FPlaced = false;   // centred on the screen at the first show

    QLabel* LabelKeyNo = nullptr;
    QComboBox* EditKeyNo = nullptr;
    QPushButton* btnGetKeyEntry = nullptr;
    QPushButton* btnEditKeyEntry = nullptr;
    QWidget* GridPanel1 = nullptr;
    QLineEdit* EditKey[3] = {};         // EditKeyA, EditKeyB, EditKeyC
    QLineEdit* EditKeyVersion[3] = {};  // EditKeyVersionA, EditKeyVersionB, EditKeyVersionC
    QLineEdit* EditKeyNoCEK = nullptr;
    QLineEdit* EditKeyVCEK = nullptr;
    QComboBox* EditKeyClass = nullptr;
    QComboBox* EditKeyType = nullptr;
    QCheckBox* chkKeepIV = nullptr;
    QCheckBox* chkAllowDump = nullptr;
    QPushButton* btnChangeKeyEntry = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* ThrottleTimer = nullptr;
};
