#pragma once

#include <QDialog>

class TReaderLink;

// "Setup SAM host authentication": host authentication flags, key select, SAM status and reset.
class TFormSetHostKey : public QDialog
{
    Q_OBJECT
public:
    explicit TFormSetHostKey(TReaderLink* link, QWidget* parent = nullptr);

public slots:
    // From the reply router: "QST" status code, "QHA"/"SHA" flags byte.
    void SetStatus(int statusCode);
    void SetAuthFlags(int flags);

signals:
    // "Picckey" was pressed: show the SAM key-entry dialog.
    void picckeyRequested();

private:
    TReaderLink* FLink;
};
