#pragma once

// Reaching a window's controls the way a user does: by object name, clicking buttons, choosing menu
// commands and opening menus. A disabled button or command does nothing, as on the screen.

#include "main/ui/UMain.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>

// The control named name; a missing one ends the test run at once with its name.
template <typename T> T* FindControl(const QObject& window, const QString& name)
{
    T* control = window.findChild<T*>(name);
    if (!control)
        qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return control;
}

inline void ClickButton(const QObject& window, const char* name)
{
    FindControl<QAbstractButton>(window, QLatin1String(name))->click();
}

inline void TriggerAction(const QObject& window, const char* name)
{
    FindControl<QAction>(window, QLatin1String(name))->trigger();
}

// Drops the menu down and closes it again: what the menu does before it shows (ticks) has run.
inline void OpenMenu(const QObject& window, const char* name)
{
    auto* menu = FindControl<QMenu>(window, QLatin1String(name));
    menu->popup(QPoint(0, 0));
    menu->hide();
}

// The controls of read entry n (1..3) of the main window.
inline TReadEntryControls EntryControls(const QObject& form, int n)
{
    const QString number = QString::number(n);
    auto list = [&](const char* base) { return FindControl<QComboBox>(form, QLatin1String(base) + number); };
    auto text = [&](const char* base) { return FindControl<QLineEdit>(form, QLatin1String(base) + number); };
    TReadEntryControls c;
    c.chkEnable = FindControl<QCheckBox>(form, QStringLiteral("chkEnable") + number);
    c.EditAuthMode = list("EditAuthMode");
    c.EditAID = text("EditAID");
    c.EditCardKeyNo = text("EditCardKeyNo");
    c.EditSAMKeyNo = text("EditSAMKeyNo");
    c.EditSAMKeyVn = text("EditSAMKeyVn");
    c.EditKeyDiv = list("EditKeyDiv");
    c.EditFileMode = list("EditFileMode");
    c.EditFileNo = text("EditFileNo");
    c.EditOffset = text("EditOffset");
    c.EditLength = text("EditLength");
    c.EditDataFmt = list("EditDataFmt");
    return c;
}
