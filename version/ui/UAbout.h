#pragma once

#include "version/UVersionInfo.h"

#include <QDialog>

class QLabel;
class QFrame;

// The About box: product name, description, version, legal notice and the maker's web site address.
// Any click or key closes it; a click on the address opens it in the default browser.
class TFormAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // ProductVersion without its points, as a number ("1.3" gives 13); 0 when that is no number.
    int GetProductVersion() const;
    // "v" followed by ProductVersion.
    QString GetProductVersionString() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void CloseClick();
    void lblWebsiteClick();

    TVersionInfo VersInfo;
    QLabel* Image1 = nullptr;
    QFrame* PanelLeft = nullptr;
    QFrame* PanelMain = nullptr;
    QLabel* lblProductName = nullptr;
    QFrame* PanelSeparator = nullptr;
    QFrame* PanelOrange = nullptr;
    QLabel* lblFileDescription = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lblProductVersion = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblWebsite = nullptr;
};
