#pragma once

#include "main/UBoardOperation.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class TReaderLink;

// "Setup SAM host authentication": host authentication flags, key select, SAM status and reset.
class TFormSetHostKey : public QDialog
{
    Q_OBJECT
public:
    explicit TFormSetHostKey(TReaderLink* link, QWidget* parent = nullptr);

    bool SamAuthenticated() const { return sam_authenticated; }

public slots:
    // From the reply router: "QST" status code, "QHA"/"SHA" flags byte.
    void SetStatus(int statusCode);
    void SetAuthFlags(int flags);

    void btnSetAuthClick();
    void btnGetAuthClick();
    void btnSelectKeyClick();
    void btnRSTNXPClick();
    void btnGetStatusClick();
    void btnSetPICCKeyClick();

signals:
    // "Picckey" was pressed: show the SAM key-entry dialog.
    void picckeyRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void OnUpdateUI();
    void RefreshControls();
    void ClearKeySelection();
    QString StatusText(int statusCode) const;
    // No answer is awaited: neither by this dialog's own waits nor by the reads it made when it opened,
    // nor by another window's exchange. The buttons that send are enabled only then.
    bool CanSend() const;
    void OnOpenChanged(bool open);

    TReaderLink* FLink;
    bool sam_authenticated = false;
    TBoardOperation FOperation; // this dialog's command that is waiting for its reply
    int FAwaitShown = 0;    // the answers to the reads made when the dialog opened that have not come
    QTimer* FShownTimer = nullptr; // how long those answers are awaited
    bool FPlaced = false;   // centred on the screen at the first show

    QLabel* LabelAuthSAM = nullptr;
    QCheckBox* chkAuthSAM = nullptr;
    QCheckBox* chkReaderKey = nullptr;
    QPushButton* btnSetAuth = nullptr;
    QPushButton* btnGetAuth = nullptr;
    QLabel* LabelTitle = nullptr;
    QWidget* GridPanelKeySelect = nullptr;
    QGridLayout* FKeyGrid = nullptr;
    QLabel* LabelKeySelect = nullptr;
    QComboBox* EditKeySelect = nullptr;
    QLabel* LabelKeyCustom = nullptr;
    QLineEdit* EditKeyCustom = nullptr;
    QLabel* LabelKeyVn = nullptr;
    QLineEdit* EditKeyVn = nullptr;
    QPushButton* btnSelectKey = nullptr;
    QWidget* PanelDebug = nullptr;
    QPushButton* btnRSTNXP = nullptr;
    QPushButton* btnGetStatus = nullptr;
    QLabel* LabelQST = nullptr;
    QPushButton* btnSetPICCKey = nullptr;
    QPushButton* btnClose = nullptr;
};
