#pragma once

// The SAM dialogs wired to a simulated board over a real pty, as the program wires them.

#include "main/ui/UDialogs.h"
#include "main/UReaderLink.h"
#include "main/UReplyRouter.h"
#include "sam/ui/UPICCKey.h"
#include "sam/ui/USetHostKey.h"
#include "tests/common/USimServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

constexpr int KRigTimeoutMs = 10000; // generous: the machine is shared

struct TSamRig
{
    TSimServer server;
    TReaderLink link;
    TReplyRouter router;
    TFormSetHostKey host{&link};
    TFormPICCKey keys{&link};
    QStringList log;

    TSamRig()
    {
        QObject::connect(&link, &TReaderLink::logLine, [this](const QString& s) { log << s; });
        QObject::connect(&link, &TReaderLink::lineReceived, &router, &TReplyRouter::RouteReply);
        QObject::connect(&router, &TReplyRouter::hostAuthFlagsReceived, &host, &TFormSetHostKey::SetAuthFlags);
        QObject::connect(&router, &TReplyRouter::samStatusReceived, &host, &TFormSetHostKey::SetStatus);
        QObject::connect(&host, &TFormSetHostKey::picckeyRequested, &keys, &QWidget::show);
        // A command decides and words its result once its wait is over: no box opens inside a wait.
        UDialogs::SetOpenCheck([this] {
            return link.IsWaiting() ? QStringLiteral("an answer of the board was awaited") : QString();
        });
    }
    ~TSamRig()
    {
        host.hide();
        keys.hide();
        link.Close();
        UDialogs::SetOpenCheck({});
    }

    bool Open()
    {
        QString error;
        if (!server.Open(&error)) {
            qWarning("sim: %s", qPrintable(error));
            return false;
        }
        link.SetupPort(server.SlavePath(), TSimBoard::KDefaultBaud);
        if (!link.Open(&error)) {
            qWarning("link: %s", qPrintable(error));
            return false;
        }
        return true;
    }

    TSimBoard& Board() { return server.Board(); }

    // Command lines the board took, as text.
    QStringList Commands() const
    {
        QStringList out;
        for (const QByteArray& c : server.Board().CommandsSeen())
            out << QString::fromLatin1(c);
        return out;
    }
    // The last command line beginning with prefix; empty when there was none.
    QString LastCommand(const QString& prefix) const
    {
        const QStringList all = Commands();
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (it->startsWith(prefix))
                return *it;
        return QString();
    }
    int CountCommands(const QString& prefix) const
    {
        int n = 0;
        for (const QString& c : Commands())
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // A line beginning with rxPrefix was received after the last time sent was sent.
    bool ReplyLoggedAfter(const QString& sent, const QString& rxPrefix) const
    {
        const int tx = int(log.lastIndexOf(QStringLiteral("Tx: ") + sent));
        if (tx < 0)
            return false;
        for (int i = tx + 1; i < log.size(); ++i)
            if (log.at(i).startsWith(QStringLiteral("Rx: ") + rxPrefix))
                return true;
        return false;
    }

    template <typename T> T* Find(QWidget& form, const char* name)
    {
        T* w = form.findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
};

// Every box that was expected was shown, and nothing else.
#define SAM_VERIFY_BOXES()                                                                                          \
    do {                                                                                                            \
        const QStringList failures = UDialogs::TakeFailures();                                                      \
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));                                 \
    } while (false)

// The font sizes a dialog's layout is checked at: the usual one and twice that (200 % scaling).
inline void AddPixelSizeRows()
{
    QTest::addColumn<int>("pixels");
    QTest::newRow("11 px") << 11;
    QTest::newRow("22 px (200 %)") << 22;
}

// The sizes above and 300 %, where 50 pixels hold no three digits of any usual font.
inline void AddNumberFieldRows()
{
    AddPixelSizeRows();
    QTest::newRow("33 px (300 %)") << 33;
}

inline void SetPixelSize(QWidget& form, int pixels)
{
    QFont font = form.font();
    font.setPixelSize(pixels);
    form.setFont(font);
}

// Every visible control lies inside the form, at least at its minimum size, and overlaps no other.
inline QString LayoutFault(QWidget& form)
{
    QList<QWidget*> controls;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        const bool leaf = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w);
        // Skip the inner parts of composite controls (a combo box's line edit, say).
        const bool inner = qobject_cast<QComboBox*>(w->parentWidget()) != nullptr;
        if (leaf && !inner && w->isVisible())
            controls << w;
    }
    for (int i = 0; i < controls.size(); ++i) {
        QWidget* w = controls[i];
        const QRect r(w->mapTo(&form, QPoint(0, 0)), w->size());
        if (!form.rect().contains(r))
            return QStringLiteral("%1 outside the form").arg(w->objectName() + w->metaObject()->className());
        const QSize min = w->minimumSizeHint();
        if (r.width() < min.width() || r.height() < min.height())
            return QStringLiteral("%1 smaller than its minimum (%2x%3 < %4x%5)")
                .arg(w->objectName() + w->metaObject()->className())
                .arg(r.width())
                .arg(r.height())
                .arg(min.width())
                .arg(min.height());
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget* o = controls[j];
            const QRect q(o->mapTo(&form, QPoint(0, 0)), o->size());
            if (r.intersects(q))
                return QStringLiteral("%1 overlaps %2")
                    .arg(w->objectName() + w->metaObject()->className(), o->objectName() + o->metaObject()->className());
        }
    }
    return QString();
}

// The field shows text whole: with the cursor after its last character the first is still in view (a field too
// narrow scrolls it out). The field scrolls when it paints.
inline bool ShowsWhole(QLineEdit& edit, const QString& text)
{
    edit.setText(text);
    edit.setCursorPosition(int(text.size()));
    edit.repaint();
    return edit.cursorPositionAt(QPoint(0, edit.height() / 2)) == 0;
}

// The form's layout is tidy (see LayoutFault). It follows a change when its posted request is handled:
// wait for it to settle.
#define SAM_VERIFY_TIDY_LAYOUT(form)                                                                                   \
    do {                                                                                                               \
        QString fault;                                                                                                 \
        QVERIFY2(QTest::qWaitFor([&] { return (fault = LayoutFault(form)).isEmpty(); }, KRigTimeoutMs),                \
                 qPrintable(fault));                                                                                   \
    } while (false)
