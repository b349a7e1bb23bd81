#include "main/ui/UApplication.h"

#include "main/ui/UDialogs.h"

#include <QIconEngine>
#include <QPainter>
#include <QProxyStyle>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace {

// An icon made only when it is first drawn or measured. Copies share what was made.
class TDeferredIconEngine : public QIconEngine
{
public:
    explicit TDeferredIconEngine(std::function<QIcon()> make)
        : FMade(std::make_shared<TMade>(TMade{std::move(make), QIcon(), false}))
    {
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new TDeferredIconEngine(*this); }

private:
    struct TMade
    {
        std::function<QIcon()> make;
        QIcon icon;
        bool done;
    };
    const QIcon& Icon()
    {
        if (!FMade->done) {
            FMade->icon = FMade->make();
            FMade->done = true;
        }
        return FMade->icon;
    }
    std::shared_ptr<TMade> FMade;
};

// The platform's style, except that the menu bar's overflow arrow is read when it is first shown: the
// menu bar asks for it as it is made, and reading it loads every image format module on the way.
class TApplicationStyle : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        const QStyle* base = baseStyle();
        return QIcon(new TDeferredIconEngine([base, icon] { return base->standardIcon(icon); }));
    }
};

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setStyle(new TApplicationStyle);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        UDialogs::ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        UDialogs::ShowError(tr("An unexpected error occurred."));
    }
    return false;
}
