#pragma once

// Look and behaviour shared by the two SAM dialogs. Header only: the dialogs are its only users.

#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>

namespace SamFormKit {

constexpr int FORM_BORDER = 10;
constexpr int FONT_PIXELS = 11;
constexpr int BUTTON_HEIGHT = 29;
constexpr int STANDARD_BUTTON_WIDTH = 100;

// Caption, font, title-bar buttons (system menu and close only) and client size.
inline void ApplyFormStyle(QDialog* form, const QString& caption, QSize clientSize)
{
    form->setWindowTitle(caption);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(FONT_PIXELS);
    form->setFont(font);
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
    form->resize(clientSize);
}

// A button of at least the given size that grows with its caption; Enter never presses it by itself.
inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text,
                               int width = STANDARD_BUTTON_WIDTH, int height = BUTTON_HEIGHT)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(width, height);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setAutoDefault(false);
    return button;
}

inline QFont BoldFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    return font;
}

inline void CentreOnScreen(QWidget* form)
{
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = form->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    form->move(frame.topLeft());
}

// Sleeps in a local event loop: replies and clicks are still handled, no CPU is used.
inline void Pause(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace SamFormKit
