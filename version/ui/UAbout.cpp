/*
 * Builds a fixed-size modal About box, fills its labels from the program's version data and the
 * settings file, and closes it on a click or key. The constructor creates the widgets, routes
 * their events through eventFilter and ends with FormCreate, which needs the labels to exist.
 * Clicks arrive through that filter and keys through keyPressEvent; both lead to CloseClick,
 * except that a click on the address goes to lblWebsiteClick and leaves the box open.
 */
#include "version/ui/UAbout.h"

#include "config/USettingsFile.h"
#include "main/UGlobals.h"
#include "main/ui/UWindowFit.h"
#include "version/ui/USoftwareUpdate.h"
#include "version/UInstallerLaunch.h"
#include "version/UVersionUpdate.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

constexpr int KClientWidth = 400;
constexpr int KClientHeight = 300;
constexpr int KBannerHeight = 100;
constexpr int KLeftStrip = 20;
constexpr int KLineHeight = 20;

// Plain text keeps whatever the version data or the settings file holds from being read as markup.
// The height is fixed, so wrapped text does not push the rows below it down.
QLabel* MakeLabel(QWidget* parent, const char* name, int height)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedHeight(height);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QFrame* MakePanel(QWidget* parent, const char* name, const QColor& colour)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    // A child widget paints no background of its own by default; without this the colour set below
    // would not show.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, colour);
    panel->setPalette(pal);
    return panel;
}

} // namespace

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(tr("About . . ."));
    setFixedSize(KClientWidth, KClientHeight);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x00, 0x8A, 0xCC));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    QFont base(QStringLiteral("MS Sans Serif"));
    base.setPixelSize(13); // pixels: the box keeps its size whatever the screen's text size
    setFont(base);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, KClientWidth, KBannerHeight);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAttribute(Qt::WA_TranslucentBackground);

    PanelLeft = MakePanel(this, "PanelLeft", QColor(0x00, 0x8A, 0xCC));
    PanelLeft->setGeometry(0, KBannerHeight, KLeftStrip, KClientHeight - KBannerHeight);

    PanelMain = MakePanel(this, "PanelMain", QColor(0x00, 0x8A, 0xCF));
    PanelMain->setGeometry(KLeftStrip, KBannerHeight, KClientWidth - KLeftStrip, KClientHeight - KBannerHeight);
    auto* layout = new QVBoxLayout(PanelMain);
    // The rows exactly fill the panel: 200 high less two margins of 10 leaves 180, and the rows
    // take 65 + 15 + 5 * 20 = 180. A taller or additional row therefore needs a larger
    // KClientHeight.
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);

    lblProductName = MakeLabel(PanelMain, "lblProductName", 65);
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(27);
    title.setBold(true);
    lblProductName->setFont(title);

    PanelSeparator = new QFrame(PanelMain);
    PanelSeparator->setObjectName(QStringLiteral("PanelSeparator"));
    PanelSeparator->setFixedHeight(15);
    PanelOrange = MakePanel(PanelSeparator, "PanelOrange", QColor(0xFF, 0x6C, 0x37));
    // Placed by hand because PanelSeparator has no layout: a bar 4 high at the top of a row 15
    // high, the rest being the gap.
    PanelOrange->setGeometry(0, 0, 75, 4);

    lblFileDescription = MakeLabel(PanelMain, "lblFileDescription", KLineHeight);
    Label2 = MakeLabel(PanelMain, "Label2", KLineHeight);
    lblProductVersion = MakeLabel(PanelMain, "lblProductVersion", KLineHeight);
    lblCopyright = MakeLabel(PanelMain, "lblCopyright", KLineHeight);
    lblWebsite = MakeLabel(PanelMain, "lblWebsite", KLineHeight);
    lblWebsite->setCursor(Qt::PointingHandCursor);

    layout->addWidget(lblProductName);
    layout->addWidget(PanelSeparator);
    layout->addWidget(lblFileDescription);
    layout->addWidget(Label2);
    layout->addStretch(1);
    layout->addWidget(lblProductVersion);
    layout->addWidget(lblCopyright);
    layout->addWidget(lblWebsite);

    // The banner and the two panels cover the whole client area, so clicks land on these children
    // and the filter has to sit on them, not on the dialog.
    for (QWidget* w :
         {static_cast<QWidget*>(Image1), static_cast<QWidget*>(PanelLeft), static_cast<QWidget*>(PanelMain),
          static_cast<QWidget*>(lblProductName), static_cast<QWidget*>(PanelSeparator),
          static_cast<QWidget*>(PanelOrange), static_cast<QWidget*>(lblFileDescription), static_cast<QWidget*>(Label2),
          static_cast<QWidget*>(lblProductVersion), static_cast<QWidget*>(lblCopyright),
          static_cast<QWidget*>(lblWebsite)})
        w->installEventFilter(this);

    FitWindow(this, size());
    FormCreate();
}

void TFormAbout::showEvent(QShowEvent* event)
{
    // The banner is decoded when the box is first shown: nothing needs it before.
    if (Image1->pixmap().isNull()) {
        // A failed load leaves the label's pixmap null, so the next show tries again. Scaling
        // keeps the proportions: an image of 800 x 100 would become 400 x 50, centred by the
        // label.
        const QPixmap banner(QStringLiteral(":/images/about-banner.png"), "PNG");
        if (!banner.isNull())
            Image1->setPixmap(
                banner.scaled(KClientWidth, KBannerHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    QDialog::showEvent(event);
}

void TFormAbout::FormCreate()
{
    lblFileDescription->setText(VersInfo.FileDescription());
    lblProductName->setText(VersInfo.ProductName());
    lblProductVersion->setText(tr("Version: ") + VersInfo.ProductVersion());
    lblCopyright->setText(VersInfo.LegalCopyRight());
    lblWebsite->setText(LoadUpdateSettings(SettingsFilePath(false)).WebSiteAddress);
}

int TFormAbout::GetProductVersion() const
{
    bool ok = false;
    // Removing the points joins the digits, so "1.3.2" gives 132, while "1.3b" fails to convert
    // and gives 0.
    const int value = VersInfo.ProductVersion().remove(QLatin1Char('.')).toInt(&ok);
    return ok ? value : 0;
}

QString TFormAbout::GetProductVersionString() const
{
    return QStringLiteral("v") + VersInfo.ProductVersion();
}

void TFormAbout::CloseClick()
{
    close();
}

void TFormAbout::lblWebsiteClick()
{
    // Only a web address goes to the shell: the setting must not be able to open a program or a file.
    const QUrl url(lblWebsite->text().trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return;
    UseDesktopShell();
    ShellOpen(url);
}

void TFormAbout::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        // A modifier pressed alone leaves the box open; other keys, Escape included, take the
        // default branch.
        QDialog::keyPressEvent(event);
        return;
    default:
        event->accept();
        CloseClick();
    }
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == lblWebsite)
            lblWebsiteClick();
        else
            CloseClick();
        // Consuming the release stops it from passing on to the parent: a click on the address
        // would otherwise reach PanelMain, whose filter closes the box.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
