#pragma once

#include <QDialog>

class TReaderLink;

// "SAM PICC keys": read and write SAM key entries.
class TFormPICCKey : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPICCKey(TReaderLink* link, QWidget* parent = nullptr);

private:
    TReaderLink* FLink;
};
