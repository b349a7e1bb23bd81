#pragma once

// A prompt with OK, Yes, No and Cancel that two outside triggers can also answer.

#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

class TFormConfirmDlg : public QDialog
{
    Q_OBJECT
public:
    // Results, as the platform's message boxes number them; ReadTrigger closes with its own.
    enum TResult { mrOK = 1, mrCancel = 2, mrYes = 6, mrNo = 7, mrRead = 999 };

    explicit TFormConfirmDlg(QWidget* parent = nullptr);

    void SetPrompt(const QString& prompt);
    void SetExtraInfo(const QString& text); // empty hides the label

    // Answers the dialog with its default button.
    void StartTrigger();
    // Closes the dialog with the result 999.
    void ReadTrigger();

    QLabel* PanelPrompt = nullptr;
    QLabel* LabelExtraInfo = nullptr;
    QWidget* PanelControls = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnYes = nullptr;
    QPushButton* btnNo = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    void reject() override; // Esc: Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum TDefaultButton { dbYes = 0, dbNo = 1, dbOK = 2, dbCancel = 3 };
    QPushButton* DefaultButton() const;
    TDefaultButton btnDefault = dbYes;
};
