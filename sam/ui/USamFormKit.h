#pragma once

// Look and behaviour shared by the two SAM dialogs. Header only: the dialogs are its only users.

#include "main/ui/UWindowFit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>

#include "main/UCommandText.h"
#include "main/UReaderLink.h"

namespace SamFormKit {

// Empties a field that held key text: nothing left to undo, and the characters overwritten in memory
// (once the field lets go of its text, this copy is the last one and may be wiped).
inline void ClearKeyEdit(QLineEdit* edit)
{
    QString held = edit->text();
    edit->setText(QString()); // unlike clear(), keeps no undo step holding the key
    WipeString(held);
}

constexpr int KFormBorder = 10;
constexpr int KFontPixels = 11;
constexpr int KButtonHeight = 29;
constexpr int KStandardButtonWidth = 100;

// Caption, font, title-bar buttons (system menu and close only) and client size.
inline void ApplyFormStyle(QDialog* form, const QString& caption, QSize clientSize)
{
    form->setWindowTitle(caption);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(KFontPixels);
    form->setFont(font);
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
    form->resize(clientSize);
}

// A button of at least its base size that grows with its caption (a large font, a long
// translation); Enter never presses it by itself.
class TSizedButton : public QPushButton
{
public:
    TSizedButton(const QString& text, QSize base, QWidget* parent) : QPushButton(text, parent), FBase(base)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAutoDefault(false);
    }
    QSize sizeHint() const override { return QPushButton::sizeHint().expandedTo(FBase); }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QSize FBase;
};

// A field for a short number: as wide as the widest text it is to hold in its own font, frame included, and
// never narrower than the style's least line edit (the widest glyph of some fonts decides that one). Fixed
// pixels would cut it at another font or scale.
class TNumberEdit : public QLineEdit
{
public:
    TNumberEdit(const QString& widest, QWidget* parent) : QLineEdit(parent), FWidest(widest)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // The style's least line edit holds the widest glyph: what it adds to that glyph is the frame.
        const QSize least = QLineEdit::minimumSizeHint();
        const int frame = least.width() - fontMetrics().maxWidth();
        return QSize(std::max(least.width(), fontMetrics().horizontalAdvance(FWidest) + frame),
                     QLineEdit::sizeHint().height());
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QString FWidest;
};

inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int width = KStandardButtonWidth,
                               int height = KButtonHeight)
{
    auto* button = new TSizedButton(text, QSize(width, height), parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Only the weight is set, so the rest follows the form's font (also when that is scaled).
inline QFont BoldFont()
{
    QFont font;
    font.setBold(true);
    return font;
}

inline void CentreOnScreen(QWidget* form)
{
    FitWindow(form, form->size());
}

// The line that quotes what the board answered, under an error: "Answer from the board: SAM6A82". The
// boxes show plain text; the answer is shown as the log shows it (an echoed key masked, control
// characters escaped).
inline QString BoardAnswerLine(const QString& answer)
{
    return QCoreApplication::translate("SamFormKit", "Answer from the board: %1").arg(ShownLine(answer));
}

// Sleeps in a local event loop: replies and clicks are still handled, no CPU is used.
inline void Pause(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace SamFormKit
