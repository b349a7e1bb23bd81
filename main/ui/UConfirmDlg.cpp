/*
 * Asks the user a question in large type, with an optional highlighted note above it, and reports
 * the answer as the dialog's result code. Every way out shown here ends in done(): the four
 * buttons, closing or Escape through reject(), and the two triggers, which let other code answer
 * in the user's place. The default button is chosen by btnDefault, which is read when the dialog
 * is shown and again by StartTrigger().
 */
#include "main/ui/UConfirmDlg.h"

#include "main/ui/UWindowFit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFormConfirmDlg::TFormConfirmDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FormConfirmDlg"));
    setWindowTitle(QApplication::applicationName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    LabelExtraInfo = new QLabel(this);
    LabelExtraInfo->setObjectName(QStringLiteral("LabelExtraInfo"));
    LabelExtraInfo->setTextFormat(Qt::PlainText);
    LabelExtraInfo->setAlignment(Qt::AlignCenter);
    LabelExtraInfo->setWordWrap(true);
    // Black on yellow through the palette: a style sheet would bring the style-sheet engine into every
    // start for this one label.
    LabelExtraInfo->setAutoFillBackground(true);
    QPalette extraColours = LabelExtraInfo->palette();
    extraColours.setColor(QPalette::Window, Qt::yellow);
    extraColours.setColor(QPalette::WindowText, Qt::black);
    LabelExtraInfo->setPalette(extraColours);
    QFont extraFont = font();
    extraFont.setPixelSize(19);
    LabelExtraInfo->setFont(extraFont);
    LabelExtraInfo->hide();
    layout->addWidget(LabelExtraInfo);

    PanelPrompt = new QLabel(this);
    PanelPrompt->setObjectName(QStringLiteral("PanelPrompt"));
    PanelPrompt->setTextFormat(Qt::PlainText);
    PanelPrompt->setAlignment(Qt::AlignCenter);
    PanelPrompt->setWordWrap(true);
    QFont promptFont = font();
    promptFont.setPixelSize(24);
    PanelPrompt->setFont(promptFont);
    layout->addWidget(PanelPrompt, 1);

    PanelControls = new QWidget(this);
    PanelControls->setObjectName(QStringLiteral("PanelControls"));
    auto* row = new QHBoxLayout(PanelControls);
    row->setContentsMargins(0, 0, 0, 0);
    // Each button closes the dialog with its own code. The code is captured by value, because the
    // click comes long after this call has returned.
    auto makeButton = [&](const QString& text, const char* name, int result) {
        auto* b = new QPushButton(text, PanelControls);
        b->setObjectName(QLatin1String(name));
        b->setMinimumSize(100, 45);
        // Keeps a button from becoming the default just by getting the focus; showEvent() picks
        // the default.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        row->addWidget(b);
        return b;
    };
    btnOK = makeButton(tr("&OK"), "btnOK", mrOK);
    btnYes = makeButton(tr("&Yes"), "btnYes", mrYes);
    btnNo = makeButton(tr("&No"), "btnNo", mrNo);
    btnCancel = makeButton(tr("&Cancel"), "btnCancel", mrCancel);
    layout->addWidget(PanelControls);

    resize(400, 200);
}

void TFormConfirmDlg::SetPrompt(const QString& prompt)
{
    PanelPrompt->setText(prompt);
}

void TFormConfirmDlg::SetExtraInfo(const QString& text)
{
    LabelExtraInfo->setText(text);
    // An empty text hides the label, so the yellow band takes no room.
    LabelExtraInfo->setVisible(!text.isEmpty());
}

QPushButton* TFormConfirmDlg::DefaultButton() const
{
    switch (btnDefault) {
    case dbYes: return btnYes;
    case dbNo: return btnNo;
    case dbOK: return btnOK;
    case dbCancel: return btnCancel;
    }
    // Reached only if btnDefault holds a value outside the four cases.
    return btnYes;
}

void TFormConfirmDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FitWindow(this, size());
    QPushButton* b = DefaultButton();
    // Checked at show time, when the buttons' visibility is known: isVisible() is false for all of
    // them before that. A hidden or disabled button gets neither the default role nor the focus.
    if (b->isVisible() && b->isEnabled()) {
        b->setDefault(true);
        b->setFocus();
    }
}

// Answers as if the default button had been pressed, through the same click handler and so with
// the same code. While that button is disabled nothing happens and the dialog stays open.
void TFormConfirmDlg::StartTrigger()
{
    QPushButton* b = DefaultButton();
    if (b->isEnabled())
        b->click();
}

void TFormConfirmDlg::ReadTrigger()
{
    // No button gives this code, so the caller can tell this ending from an answer.
    done(mrRead);
}

// Escape and the window's close button arrive here. They give the same code as Cancel, where the
// base class would give QDialog::Rejected.
void TFormConfirmDlg::reject()
{
    done(mrCancel);
}
