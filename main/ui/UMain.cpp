/*
 * Runs the main window: it builds the menu and controls, connects to a board through a port, shows
 * the board's version, and loads and saves the settings. The constructor makes the widgets first,
 * then connects the signals, then lets FormCreate fill the fields. Handlers change the state and
 * UpdateUI works out from it which controls are enabled or visible; signals from the link and the
 * running operation lead there too. Connecting waits for the board inside its handler while other
 * events still arrive, so a running wait is checked before a new exchange starts. Closing asks
 * about unsaved changes, closes the port and then writes the settings.
 */
#include "main/ui/UMain.h"

#include "base/USettingsKeys.h"
#include "config/UConfigBackup.h"
#include "config/UCryptFile.h"
#include "config/UReadEntry.h"
#include "config/USettingsFile.h"
#include "firmware/UDownloadMark.h"
#include "main/ui/UCompareDlg.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UFirstPaint.h"
#include "main/ui/UWindowFit.h"
#include "main/UBoardSession.h"
#include "main/USerialSetup.h"
#include "version/ui/USoftwareUpdate.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Time from the end of construction to the automatic update check. The timer can only fire from
// the message loop, so the check never delays the making of the window.
constexpr auto KAutoUpdateDelay = 1000ms;

// The port box reads the system's port list again each time it drops down: adapters come and go.
class TPortComboBox : public QComboBox
{
public:
    // Run before the list drops down, so that what it fills in is what the user sees. It may be
    // left empty.
    std::function<void()> beforePopup;
    using QComboBox::QComboBox;
    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

// Page selectors of at least 200 by 25 pixels that light up under the mouse. (A style sheet would do
// the same but costs a noticeable part of the start-up time.)
class TPageSelectors : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    // Raises each dimension on its own: a hint of 120 by 30 becomes 200 by 30, and one of 260 by
    // 20 becomes 260 by 25.
    QSize tabSizeHint(int index) const override
    {
        const QSize hint = QTabBar::tabSizeHint(index);
        return {std::max(hint.width(), 200), std::max(hint.height(), 25)};
    }
    void paintEvent(QPaintEvent* event) override
    {
        QTabBar::paintEvent(event);
        // The tab under the mouse is looked up at each paint instead of being stored, so the mouse
        // handlers below only need to ask for a repaint.
        const int hot = tabAt(mapFromGlobal(QCursor::pos()));
        // No tint off the tabs (tabAt gives -1), on the page already chosen, or when the mouse is
        // not over this widget.
        if (hot < 0 || hot == currentIndex() || !underMouse())
            return;
        QPainter painter(this);
        QColor tint = palette().color(QPalette::Highlight);
        // 60 of 255 is about a quarter opaque. The tint is laid over the finished tab, so the
        // caption must still show through.
        tint.setAlpha(60);
        painter.fillRect(tabRect(hot).adjusted(2, 2, -2, 0), tint);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        QTabBar::mouseMoveEvent(event);
        // Moving from one tab to the next must repaint both. These events arrive without a pressed
        // button only because TPageControl turns mouse tracking on.
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QTabBar::leaveEvent(event);
        // No more moves arrive once the mouse has left; without this repaint the last tint would
        // stay.
        update();
    }
};

// A class of its own because QTabWidget::setTabBar is protected. Qt wants the bar replaced before
// the first page is added, so it is done in the constructor.
class TPageControl : public QTabWidget
{
public:
    explicit TPageControl(QWidget* parent) : QTabWidget(parent)
    {
        auto* bar = new TPageSelectors(this);
        bar->setMouseTracking(true);
        setTabBar(bar);
    }
};

// Replaces the drop-down items and keeps the text the user typed or chose.
void ReplaceItems(QComboBox* box, const QStringList& items)
{
    // The text is saved first, because clearing the box and adding items both change it. With
    // "COM7" typed and only COM1 and COM3 found, the box still says COM7 afterwards.
    const QString text = box->currentText();
    // Listeners must not see the passing states: an empty text, then the first item of the new
    // list.
    box->blockSignals(true);
    box->clear();
    box->addItems(items);
    // Filling an empty box selects its first item; this undoes that before the saved text goes
    // back.
    box->setCurrentIndex(-1);
    box->setEditText(text);
    box->blockSignals(false);
}

QFont BoldFont(QFont f)
{
    f.setBold(true);
    return f;
}

// Takes "--port COM4" or "--port=COM4", and the first one found wins. A "--port" with nothing
// after it is passed over, and "--port=" gives an empty text, which the caller treats like no
// option at all.
QString PortFromArguments()
{
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--port") && i + 1 < args.size())
            return args.at(i + 1);
        // The 7 is the length of "--port=", so mid(7) is the part after the equals sign.
        if (args.at(i).startsWith(QLatin1String("--port=")))
            return args.at(i).mid(7);
    }
    return {};
}

} // namespace

// The session is kept by reference and must outlive the window. The order of the steps matters:
// the slots and FormCreate use the widgets, so the widgets are built first.
TFormMain::TFormMain(TBoardSession& session, TFormMainPeers peers, QWidget* parent)
    : QMainWindow(parent), FPeers(std::move(peers)), FSession(session), FLink(&session.Link())
{
    setObjectName(QStringLiteral("FormMain"));
    // Gives this one peer a default, so its callers need no check; the other peers may be empty
    // and are tested before each call.
    if (!FPeers.runSoftwareUpdate)
        FPeers.runSoftwareUpdate = [this](bool manual) { RunSoftwareUpdate(manual, this); };

    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    // Set before the layout is built, because the bold captions there are derived from the
    // window's font.
    setFont(f);

    BuildMenu();
    BuildLayout();

    connect(&session.Router(), &TReplyRouter::versionReceived, this, &TFormMain::OnVersionReceived);
    connect(&session.Router(), &TReplyRouter::entryReceived, this, &TFormMain::FillEntry);
    connect(FLink, &TReaderLink::openChanged, this, [this] { UpdateUI(); });
    connect(FLink, &TReaderLink::waitingChanged, this, [this] { UpdateUI(); });
    connect(FLink, &TReaderLink::portLost, this, &TFormMain::OnPortLost);
    // An operation's start and end change what may be clicked, just as the link's own signals do.
    connect(&FOperation, &TBoardOperation::stateChanged, this, [this] { UpdateUI(); });

    AutoUpdateTimer.setSingleShot(true);
    AutoUpdateTimer.setInterval(KAutoUpdateDelay);
    connect(&AutoUpdateTimer, &QTimer::timeout, this, &TFormMain::AutoUpdateTimerTimer);

    FormCreate();
}

TFormMain::~TFormMain()
{
    // The scan thread holds a pointer to this window, so it must have ended before the window
    // goes. A result it has already queued is dropped by Qt together with the receiver. The
    // pointer is null when the scan never started.
    if (FPortScan) {
        FPortScan->wait();
        delete FPortScan;
    }
    // The session outlives the window: nothing of it may reach the window any more.
    FLink->disconnect(this);
    FSession.Router().disconnect(this);
}

// Makes the actions, then their shortcuts. Whether a board command is enabled is left to UpdateUI,
// which the constructor reaches later through FormCreate.
void TFormMain::BuildMenu()
{
    mnuFile = menuBar()->addMenu(tr("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFileNew = mnuFile->addAction(tr("&New"), this, &TFormMain::mnuFileNewClick);
    mnuFileOpen = mnuFile->addAction(tr("&Open"), this, &TFormMain::mnuFileOpenClick);
    mnuFileSave = mnuFile->addAction(tr("&Save"), this, &TFormMain::mnuFileSaveClick);
    mnuFileSaveAs = mnuFile->addAction(tr("Save &as ..."), this, &TFormMain::mnuFileSaveAsClick);
    mnuFile->addSeparator();
    mnuFileCompare = mnuFile->addAction(tr("&Compare with board"), this, &TFormMain::btnCompareClick);
    mnuFileOpenBackup = mnuFile->addAction(tr("Open &backup..."), this, &TFormMain::mnuFileOpenBackupClick);
    mnuFile->addSeparator();
    mnuExit = mnuFile->addAction(tr("E&xit"), this, &TFormMain::mnuExitClick);

    mnuView = menuBar()->addMenu(tr("&View"));
    mnuView->setObjectName(QStringLiteral("mnuView"));
    mnuViewDesfire = mnuView->addAction(tr("&Desfire configuration"), this, &TFormMain::mnuViewDesfireClick);
    mnuView->addSeparator();
    mnuViewComm = mnuView->addAction(tr("Communication &log"), this, &TFormMain::mnuViewCommClick);
    mnuViewDesfire->setCheckable(true);
    mnuViewComm->setCheckable(true);
    // The ticks are not kept up to date while the menu is closed; they are set from the real
    // visibility just before it opens.
    connect(mnuView, &QMenu::aboutToShow, this, &TFormMain::mnuViewClick);

    mnuOptions = menuBar()->addMenu(tr("&Options"));
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    mnuSoftwareUpdate = mnuOptions->addAction(tr("Check for software &update"), this, &TFormMain::mnuSoftwareUpdateClick);
    mnuOptions->addSeparator();
    mnuFirmwareUpdate = mnuOptions->addAction(tr("&Firmware update"), this, &TFormMain::mnuFirmwareUpdateClick);

    mnuHelp = menuBar()->addMenu(tr("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuAbout = mnuHelp->addAction(tr("&About ..."), this, &TFormMain::mnuAboutClick);

    // The platform's own keys where it has them; Windows has none for Save as and Exit.
    const auto standard = [](QAction* action, QKeySequence::StandardKey key, const QKeySequence& otherwise) {
        // A platform may bind several keys to one command, and the action then takes them all. The
        // fixed key counts only where the list is empty.
        const QList<QKeySequence> keys = QKeySequence::keyBindings(key);
        if (keys.isEmpty())
            action->setShortcut(otherwise);
        else
            action->setShortcuts(keys);
    };
    standard(mnuFileNew, QKeySequence::New, QKeySequence(Qt::CTRL | Qt::Key_N));
    standard(mnuFileOpen, QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O));
    standard(mnuFileSave, QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S));
    standard(mnuFileSaveAs, QKeySequence::SaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    standard(mnuExit, QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Keys a text field does not take for itself on any platform.
    mnuFileCompare->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    mnuFileOpenBackup->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    mnuFirmwareUpdate->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    mnuViewComm->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // From the log window too, so the same key hides it again.
    mnuViewComm->setShortcutContext(Qt::ApplicationShortcut);

    mnuFileNew->setObjectName(QStringLiteral("mnuFileNew"));
    mnuFileOpen->setObjectName(QStringLiteral("mnuFileOpen"));
    mnuFileSave->setObjectName(QStringLiteral("mnuFileSave"));
    mnuFileSaveAs->setObjectName(QStringLiteral("mnuFileSaveAs"));
    mnuFileCompare->setObjectName(QStringLiteral("mnuFileCompare"));
    mnuFileOpenBackup->setObjectName(QStringLiteral("mnuFileOpenBackup"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));
    mnuViewDesfire->setObjectName(QStringLiteral("mnuViewDesfire"));
    mnuViewComm->setObjectName(QStringLiteral("mnuViewComm"));
    mnuSoftwareUpdate->setObjectName(QStringLiteral("mnuSoftwareUpdate"));
    mnuFirmwareUpdate->setObjectName(QStringLiteral("mnuFirmwareUpdate"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
}

// Builds the client area from top to bottom: port strip, version row, host key button and the
// read-entry panel. What depends on a connection gets its final state from UpdateUI.
void TFormMain::BuildLayout()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(4);

    LabelCommunication = new QLabel(tr("Co&mmunication"), central);
    LabelCommunication->setObjectName(QStringLiteral("LabelCommunication"));
    LabelCommunication->setFont(BoldFont(font()));
    outer->addWidget(LabelCommunication);

    // Port strip: port box filling the width, baud box, Connect, Disconnect.
    PanelPort = new QWidget(central);
    PanelPort->setObjectName(QStringLiteral("PanelPort"));
    PanelPort->setMinimumHeight(35);
    auto* portRow = new QHBoxLayout(PanelPort);
    portRow->setContentsMargins(0, 0, 0, 0);
    auto* portBox = new TPortComboBox(PanelPort);
    // Opening the drop-down reads the ports at once on the GUI thread, so the list is fresh even
    // if the scan at start-up has not finished.
    portBox->beforePopup = [this] { ReadComPortsList(); };
    EditPort = portBox;
    EditPort->setObjectName(QStringLiteral("EditPort"));
    EditPort->setEditable(true);
    // Without this, Enter would add the typed text to the list as a new item.
    EditPort->setInsertPolicy(QComboBox::NoInsert);
    // These items stand only until a port list arrives; ApplyComPortsList then replaces them all,
    // the last one included.
    EditPort->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
                        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
                        QStringLiteral("hostname:port")});
    // Adding the items has selected the first one; the box is emptied so that no port looks chosen
    // before the settings are read.
    EditPort->setEditText(QString());
    EditBaud = new QComboBox(PanelPort);
    EditBaud->setObjectName(QStringLiteral("EditBaud"));
    EditBaud->setEditable(true);
    EditBaud->setInsertPolicy(QComboBox::NoInsert);
    EditBaud->addItems({QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                        QStringLiteral("57600"), QStringLiteral("115200")});
    EditBaud->setEditText(QStringLiteral("9600"));
    EditBaud->setFixedWidth(100);
    btnConnect = new QPushButton(tr("&Connect"), PanelPort);
    btnConnect->setObjectName(QStringLiteral("btnConnect"));
    btnConnect->setMinimumWidth(80);
    btnConnect->setDefault(true);
    btnDisconnect = new QPushButton(tr("&Disconnect"), PanelPort);
    btnDisconnect->setObjectName(QStringLiteral("btnDisconnect"));
    btnDisconnect->setMinimumWidth(80);
    btnDisconnect->setEnabled(false);
    portRow->addWidget(EditPort, 1);
    portRow->addWidget(EditBaud);
    portRow->addWidget(btnConnect);
    portRow->addWidget(btnDisconnect);
    outer->addWidget(PanelPort);
    // Lets the label's underlined letter move the focus to the port box, so it can be set only
    // once that box exists.
    LabelCommunication->setBuddy(EditPort);
    connect(btnConnect, &QPushButton::clicked, this, &TFormMain::btnConnectClick);
    connect(btnDisconnect, &QPushButton::clicked, this, &TFormMain::btnDisconnectClick);
    // Connect is the window's default button: Enter in the port or baud box presses it.
    for (QComboBox* box : {EditPort, EditBaud})
        connect(box->lineEdit(), &QLineEdit::returnPressed, btnConnect, &QPushButton::click);

    PanelVersion = new QWidget(central);
    PanelVersion->setObjectName(QStringLiteral("PanelVersion"));
    auto* versionRow = new QHBoxLayout(PanelVersion);
    versionRow->setContentsMargins(0, 0, 0, 0);
    btnFirmwareUpdate = new QPushButton(tr("Firmware &update"), PanelVersion);
    btnFirmwareUpdate->setObjectName(QStringLiteral("btnFirmwareUpdate"));
    btnFirmwareUpdate->setMinimumWidth(150);
    LabelVersion = new QLabel(QStringLiteral("<version>"), PanelVersion);
    LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
    // The text comes from the board's reply, so it is shown character by character and not read as
    // markup.
    LabelVersion->setTextFormat(Qt::PlainText);
    versionRow->addWidget(btnFirmwareUpdate);
    versionRow->addWidget(LabelVersion, 1);
    outer->addWidget(PanelVersion);
    connect(btnFirmwareUpdate, &QPushButton::clicked, this, &TFormMain::mnuFirmwareUpdateClick);

    PanelButtons = new QWidget(central);
    PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
    auto* buttonsRow = new QHBoxLayout(PanelButtons);
    buttonsRow->setContentsMargins(0, 0, 0, 0);
    btnSetHostKey = new QPushButton(tr("&SAM host authentication"), PanelButtons);
    btnSetHostKey->setObjectName(QStringLiteral("btnSetHostKey"));
    btnSetHostKey->setMinimumWidth(150);
    buttonsRow->addWidget(btnSetHostKey);
    buttonsRow->addStretch(1);
    outer->addWidget(PanelButtons);
    connect(btnSetHostKey, &QPushButton::clicked, this, &TFormMain::btnSetHostKeyClick);

    // Read-entry panel: three pages and the Write/Read strip.
    PanelDesfire = new QWidget(central);
    PanelDesfire->setObjectName(QStringLiteral("PanelDesfire"));
    auto* desfire = new QVBoxLayout(PanelDesfire);
    desfire->setContentsMargins(0, 0, 0, 0);
    LabelDesfire = new QLabel(tr("Desfire configuration"), PanelDesfire);
    LabelDesfire->setObjectName(QStringLiteral("LabelDesfire"));
    LabelDesfire->setFont(BoldFont(font()));
    desfire->addWidget(LabelDesfire);
    PageControl1 = new TPageControl(PanelDesfire);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // Entries are numbered from 1 on the screen and in the object names, while FEntries counts
    // from 0. BuildEntryPage fills the matching element, so the loop over FEntries below must come
    // after this one.
    for (int n = 1; n <= KReadEntryCount; ++n) {
        // A screen too low for every field (a laptop at 200 %) scrolls the page instead of cutting it.
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("ScrollEntry%1").arg(n));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields, which scroll into view
        // The page grows with the area and is scrolled only when the area falls below the page's
        // minimum size.
        scroll->setWidgetResizable(true);
        scroll->setWidget(BuildEntryPage(n));
        PageControl1->addTab(scroll, tr("Read entry %1").arg(n));
    }
    // Enter in a field presses the default button, as in a dialog: Connect while it is offered. Every
    // change of a field updates the caption's mark.
    for (const TReadEntryControls& c : FEntries) {
        for (QLineEdit* edit :
             {c.EditAID, c.EditCardKeyNo, c.EditSAMKeyNo, c.EditSAMKeyVn, c.EditFileNo, c.EditOffset, c.EditLength}) {
            // click() does nothing on a disabled button, so Enter in a field has no effect while
            // the port is open.
            connect(edit, &QLineEdit::returnPressed, btnConnect, &QPushButton::click);
            connect(edit, &QLineEdit::textChanged, this, &TFormMain::UpdateModified);
        }
        // A check box and a list report changes through other signals than a text field; a control
        // connected to none of them would change without the mark following.
        connect(c.chkEnable, &QCheckBox::toggled, this, &TFormMain::UpdateModified);
        for (QComboBox* list : {c.EditAuthMode, c.EditKeyDiv, c.EditFileMode, c.EditDataFmt})
            connect(list, &QComboBox::currentIndexChanged, this, &TFormMain::UpdateModified);
    }
    desfire->addWidget(PageControl1, 1);
    auto* entryButtons = new QHBoxLayout;
    btnWrite = new QPushButton(tr("&Write config"), PanelDesfire);
    btnWrite->setObjectName(QStringLiteral("btnWrite"));
    btnWrite->setMinimumWidth(100);
    btnRead = new QPushButton(tr("&Read config"), PanelDesfire);
    btnRead->setObjectName(QStringLiteral("btnRead"));
    btnRead->setMinimumWidth(100);
    btnCompare = new QPushButton(tr("Compare with &board"), PanelDesfire);
    btnCompare->setObjectName(QStringLiteral("btnCompare"));
    btnCompare->setMinimumWidth(100);
    btnCompare->setToolTip(tr("Reads the board's entries and shows where they differ from the fields; "
                              "writes nothing"));
    entryButtons->addWidget(btnWrite);
    entryButtons->addWidget(btnRead);
    entryButtons->addWidget(btnCompare);
    entryButtons->addStretch(1);
    desfire->addLayout(entryButtons);
    outer->addWidget(PanelDesfire, 1);
    // Takes the spare height while PanelDesfire is hidden, which keeps the rows at the top. With
    // the panel shown, its stretch of 1 wins over this 0.
    outer->addStretch(0);
    connect(btnWrite, &QPushButton::clicked, this, &TFormMain::btnWriteClick);
    connect(btnRead, &QPushButton::clicked, this, &TFormMain::btnReadClick);
    connect(btnCompare, &QPushButton::clicked, this, &TFormMain::btnCompareClick);

    setCentralWidget(central);
}

// Builds the page for entry n, counted from 1, and stores its controls in FEntries[n - 1]: for n =
// 2 the second element is filled and the names end in 2, as in "chkEnable2". The page has no
// parent yet; the caller's scroll area takes it over.
QWidget* TFormMain::BuildEntryPage(int n)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet%1").arg(n));
    auto* form = new QFormLayout(page);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // A reference, so the assignments at the end land in the window's own table.
    TReadEntryControls& c = FEntries[std::size_t(n - 1)];

    auto name = [n](const char* base) { return QLatin1String(base) + QString::number(n); };
    // Rows appear in the order of the calls below. The label text is looked up by field and
    // translated in the context "TFormMain", so translations must be filed under that name.
    auto addRow = [&](TReadEntryField field, QWidget* control) {
        auto* label = new QLabel(QCoreApplication::translate("TFormMain", FieldLabel(field)), page);
        label->setMinimumWidth(200);
        label->setMinimumHeight(25);
        control->setMinimumHeight(23);
        form->addRow(label, control);
    };
    auto makeList = [&](TReadEntryField field, const char* base) {
        auto* box = new QComboBox(page);
        box->setObjectName(name(base));
        box->setEditable(false);
        // Items go in as FieldItems lists them, so an index means the same choice in every
        // language, though the shown text differs.
        for (const char* item : FieldItems(field))
            box->addItem(QCoreApplication::translate("TFormMain", item));
        // Undoes the selection of the first item, so the list shows no choice until something sets
        // one.
        box->setCurrentIndex(-1);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMinimumWidth(120);
        addRow(field, box);
        return box;
    };
    auto makeText = [&](TReadEntryField field, const char* base) {
        // No length limit: a limit would drop what is typed beyond it, while the write refuses, naming the
        // field, a text that does not fit the line.
        auto* edit = new QLineEdit(page);
        edit->setObjectName(name(base));
        edit->setMinimumWidth(120);
        addRow(field, edit);
        return edit;
    };

    c.chkEnable = new QCheckBox(page);
    c.chkEnable->setObjectName(name("chkEnable"));
    addRow(REF_ENABLE, c.chkEnable);
    c.EditAuthMode = makeList(REF_AUTHMODE, "EditAuthMode");
    c.EditAID = makeText(REF_AID, "EditAID");
    c.EditCardKeyNo = makeText(REF_CARDKEYNO, "EditCardKeyNo");
    c.EditSAMKeyNo = makeText(REF_SAMKEYNO, "EditSAMKeyNo");
    c.EditSAMKeyVn = makeText(REF_SAMKEYVN, "EditSAMKeyVn");
    c.EditKeyDiv = makeList(REF_KEYDIV, "EditKeyDiv");
    c.EditFileMode = makeList(REF_FILEMODE, "EditFileMode");
    c.EditFileNo = makeText(REF_FILENO, "EditFileNo");
    c.EditOffset = makeText(REF_OFFSET, "EditOffset");
    c.EditLength = makeText(REF_LENGTH, "EditLength");
    c.EditDataFmt = makeList(REF_DATAFMT, "EditDataFmt");
    return page;
}

// Sets the start state in an order that counts: the version details give the path of the settings
// file, defaults come before the stored settings, and the command line comes after them.
void TFormMain::FormCreate()
{
    VersInfo = std::make_unique<TVersionInfo>();
    setWindowTitle(QApplication::applicationName());
    Init_Globals();
    ClearConfig();
    MarkClean();
    // The default; LoadSettings changes it only if the file holds a number for it.
    FAutoUpdateCheck = true;
    const QString product = VersInfo->ProductName();
    // The name is appended directly, so the folder has to come with its closing separator.
    FInifileName = GetAppDataFolder(VersInfo->CompanyName(), product, true) + product +
                   QStringLiteral(".ini");
    LoadSettings(FInifileName);
    const QString portArg = PortFromArguments();
    // Comes after LoadSettings, so the argument wins over the stored port. SaveSettings takes the
    // box's text at close, so this port is then handed on to the settings unless the user changes
    // it.
    if (!portArg.isEmpty())
        EditPort->setEditText(portArg);
    FHaveComPortsList = false;
    FComPortsList.clear();
    // Probing the system's ports takes tens of milliseconds: it starts once the window is on the screen and
    // runs beside it. A drop-down before the list arrives reads it at once anyway.
    RunAfterFirstPaint(this, [this] {
        // The thread only lists the ports and touches no widget. The list travels back by a queued
        // call, which runs on the window's own thread. The destructor deletes the thread object.
        FPortScan = QThread::create([this] {
            const QStringList ports = ListSerialPorts();
            QMetaObject::invokeMethod(
                this, [this, ports] { ApplyComPortsList(ports); }, Qt::QueuedConnection);
        });
        FPortScan->start();
    });
    // The read-entry panel appears later, from the View menu or when the user agrees to read the
    // settings after connecting.
    PanelDesfire->hide();
    PageControl1->setCurrentIndex(0);
    if (FAutoUpdateCheck)
        AutoUpdateTimer.start();

    // The 731 leaves out the menu bar, so its height is added: with a bar of 22 the window is
    // asked to be 974 by 753.
    FitWindow(this, QSize(974, 731 + menuBar()->sizeHint().height()));
}

// Forgets what is known of the last board, at start and again at each attempt to connect. The
// configuration file's name goes too, so the caption no longer shows it. FFirmwareIncomplete is
// not touched here; btnConnectClick sets it after each successful opening.
void TFormMain::Init_Globals()
{
    FCP1OK = false;
    FZORVN = 0;
    FNotZor = false;
    FNotZorVersion.clear();
    FBoardVersion.clear();
    FConfigFilename.clear();
    UpdateUI();
}

// Derives the window's controls from the current state and keeps no record of earlier calls, so it
// can be called after any change and as often as needed. A new state flag that affects a control
// belongs here, not in a handler.
void TFormMain::UpdateUI()
{
    const bool open = FLink->IsOpen();
    // While a wait runs, the commands that start another exchange are held back (see btnConnectClick).
    const bool idle = !FLink->IsWaiting() && !FOperation.IsRunning();
    QString caption = QApplication::applicationName();
    if (!FConfigFilename.isEmpty())
        caption += QStringLiteral(" [") + QDir::toNativeSeparators(FConfigFilename) + QLatin1Char(']');
    // Qt puts its modified mark where the "[*]" stands, or nothing while the window is unmodified.
    // The title must carry it before UpdateModified runs.
    setWindowTitle(caption + QStringLiteral("[*]"));
    UpdateModified();
    btnConnect->setEnabled(!open && idle);
    // Only a button that Enter can press looks like the default one.
    btnConnect->setDefault(!open);
    EditPort->setEnabled(!open);
    EditBaud->setEnabled(!open);
    // Held back during a wait as well, so the port is not closed by this button in the middle of
    // an exchange.
    btnDisconnect->setEnabled(open && idle);
    // Offered when the recommended version is higher than the board's, or after an incomplete
    // download whatever the version. FZORVN is 0 until a version is accepted, so with a
    // recommended 120 an open port without a known version shows the button too.
    btnFirmwareUpdate->setVisible(open && (RecommendedVersion(1) > FZORVN || FFirmwareIncomplete));
    btnFirmwareUpdate->setEnabled(idle);
    mnuFirmwareUpdate->setEnabled(open && idle);
    PanelButtons->setVisible(FCP1OK);
    btnSetHostKey->setEnabled(open);
    btnWrite->setEnabled(open && idle);
    btnRead->setEnabled(open && idle);
    // A board that is no ZOR board is told so on a click, as on "Write config" and "Read config".
    const bool canCompare = open && idle && (CanReadEntries() || FNotZor);
    btnCompare->setEnabled(canCompare);
    // The button, the menu item and the compare window, if there is one, must agree, so all take
    // the same flag.
    mnuFileCompare->setEnabled(canCompare);
    if (FFormCompare)
        FFormCompare->SetCanCompare(canCompare);
}

// The box can be edited, so its text may be no speed at all; the default is used then, and the box
// keeps what was typed.
int TFormMain::SelectedBaudRate() const
{
    return ParseBaudRate(EditBaud->currentText()).value_or(KDefaultBaudRate);
}

void TFormMain::LoadSettings(const QString& fileName)
{
    const TSettingsFile ini(fileName);
    const QString section = QLatin1String(KSettingsSection);
    // The same rule as zorcfg's: a stored speed that is no positive whole number gives the default.
    const TPortSettings port = ReadPortSettings(ini);
    // An empty stored port leaves the box as it is.
    if (!port.Port.isEmpty())
        EditPort->setEditText(port.Port);
    EditBaud->setEditText(QString::number(port.Baud));
    int autoValue = 0;
    // A missing or non-numeric entry leaves the flag alone; 0 turns the check off, and any other
    // number, such as 5, turns it on.
    if (TryStrToInt(ini.ReadString(section, QStringLiteral("autoupdatecheck"), QString()), autoValue))
        FAutoUpdateCheck = autoValue != 0;
    FBackupCount = BackupCountSetting(ini);
    FConfigPassphrase = ConfigPassphraseSetting(fileName);
    // The peer reads its values from the same opened file, so it needs no path of its own.
    if (FPeers.getDfuSettings)
        FPeers.getDfuSettings(ini);
}

void TFormMain::SaveSettings(const QString& fileName)
{
    // Read again at close, so what was edited in the file meanwhile stays; only values that differ from
    // the file's are written.
    TSettingsFile ini(fileName);
    const QString section = QLatin1String(KSettingsSection);
    // Stores the speed that would be used, not the text: something unusable in the box is saved as
    // the default speed.
    WritePortSettings(ini, {EditPort->currentText(), SelectedBaudRate()});
    // Any other number than 0 reads as on: such a value already says what the program would write.
    int storedAuto = 0;
    const QString autoKey = QStringLiteral("autoupdatecheck");
    // Writes only if the entry is missing, is no number, or means the opposite of the flag. With
    // the flag on, a stored 5 stays 5, while a stored 0 becomes 1.
    if (!TryStrToInt(ini.ReadString(section, autoKey, QString()), storedAuto) || (storedAuto != 0) != FAutoUpdateCheck)
        ini.WriteString(section, autoKey, FAutoUpdateCheck ? QStringLiteral("1") : QStringLiteral("0"));
    // Written back so the setting can be found and changed in the file.
    ini.WriteString(section, QLatin1String(KConfigPassphraseKey), FConfigPassphrase);
    // Must come before Save, so that the peer's values go out in the same write.
    if (FPeers.putDfuSettings)
        FPeers.putDfuSettings(ini);
    QString error;
    ini.Save(error); // a settings file that cannot be written is not reported
}

// Lists the ports on the calling thread and so holds up the window briefly; it serves the
// drop-down, which needs the list at once.
void TFormMain::ReadComPortsList()
{
    ApplyComPortsList(ListSerialPorts());
}

// Takes the list from the scan at start-up or from a drop-down; whichever comes later replaces the
// earlier one as a whole. The text in the box survives, so a late scan does not disturb someone
// typing.
void TFormMain::ApplyComPortsList(const QStringList& ports)
{
    FHaveComPortsList = true;
    FComPortsList = ports;
    ReplaceItems(EditPort, FComPortsList);
}

void TFormMain::btnConnectClick()
{
    // Connecting runs a wait; a click that arrives during another wait is ignored rather than nested.
    if (FLink->IsOpen() || FLink->IsWaiting())
        return;
    // Clears the last board's state before the opening, so a failed attempt leaves none of it
    // behind.
    Init_Globals();
    const int baud = SelectedBaudRate();
    const QString portText = EditPort->currentText();
    QString reason;
    // A port that does not open ends the attempt here; reason holds what is shown to the user.
    if (FSession.Open(portText, baud, &reason) != TBoardSession::TOpenResult::Opened) {
        ShowConnectFailure(reason);
        UpdateUI();
        return;
    }
    // Looked up by the system's name of the port, which the link has once it is open. It is
    // fetched before the handshake because UpdateUI already uses it during the wait.
    FFirmwareIncomplete = IncompleteDownloadSince(FLink->PortSystemName()).has_value();
    THandshake handshake;
    {
        // The scope marks the operation as running only up to the closing brace. It has to end
        // before a box opens: a port lost under an open box is then reported by OnPortLost, which
        // stays silent while an operation waits.
        const TBoardOperation::TScope run = FOperation.Begin(TOperationKind::Connect);
        handshake = FSession.Handshake();
    }
    const QString& version = handshake.versionText;
    const int vn = handshake.version;
    // A lost port is handled before the result is looked at. OnPortLost has left this message to
    // the handler, so the loss is told once.
    if (handshake.reply.portLost) {
        ShowConnectFailure(handshake.reply.lossReason);
    } else {
        switch (handshake.result) {
        case THandshakeResult::NoReply:
            // The port stays open; a port closed meanwhile (Disconnect) was the user's own doing.
            if (handshake.reply.TimedOut())
                UDialogs::ShowError(TReaderLink::TimeoutMessage(QStringLiteral("QVE")), this);
            break;
        case THandshakeResult::NotZor:
            // Set before the message and kept while the port stays open: UpdateUI leaves the
            // compare command enabled for such a board, so a click can repeat the refusal.
            FNotZor = true;
            FNotZorVersion = version;
            RefuseNotZor(); // the same message as later clicks on the board's commands
            break;
        case THandshakeResult::BelowRecommended:
            FCP1OK = true;
            FZORVN = vn;
            // Brings the controls up to date before the modal warning, so the window behind it
            // already shows the connection.
            UpdateUI();
            UDialogs::ShowWarning(TBoardSession::UpdateRecommendedText(), this);
            break;
        case THandshakeResult::Ok:
            FCP1OK = true;
            FZORVN = vn;
            UpdateUI();
            // A board whose download stopped half-way is not offered as if it were fine.
            if (FFirmwareIncomplete) {
                UDialogs::ShowWarning(tr("Warning: the last firmware download did not complete, so the board's "
                                         "firmware is incomplete.\rDownload it again (Firmware update) before the "
                                         "board is used."),
                                      this);
                break;
            }
            // Only a board with a sufficient version and a complete download reaches this
            // question.
            if (UDialogs::MessageDlg(tr("Connected to ") + portText + tr("\rRead settings from ZOR ?"),
                                     UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo,
                                     this) == UDialogs::TMsgResult::Yes) {
                // Shown before the reading starts, so the user can watch the fields being filled.
                PanelDesfire->show();
                btnReadClick();
            }
            break;
        }
    }
    // Covers the results that did not refresh the window themselves, and any change made while a
    // box was open.
    UpdateUI();
}

// Also called on closing the window and before a firmware update, so it must cope with a port that
// is already closed.
void TFormMain::btnDisconnectClick()
{
    if (!FLink->IsOpen()) {
        FLink->Close(); // resets the exchange state only
        return;
    }
    // Cleared before the port closes, so that an UpdateUI set off by the link's signal already
    // hides the panel that depends on it.
    FCP1OK = false;
    FLink->Close();
    UpdateUI();
}

void TFormMain::ShowConnectFailure(const QString& reason)
{
    // The system's reason (no such device, permission denied, busy) on a line of its own.
    QString text = tr("Error: failed to connect");
    // A blank reason adds no empty line. With the reason "busy" the box shows two lines, as
    // UDialogs turns the CR into a line break.
    if (!reason.trimmed().isEmpty())
        text += QLatin1Char('\r') + reason.trimmed();
    UDialogs::ShowError(text, this);
}

// Makes sure a loss is told once and not in the middle of a wait: by the handler of this window's
// own operation, by a box after another dialog's wait has ended, or straight away when nothing is
// waiting.
void TFormMain::OnPortLost()
{
    FCP1OK = false;
    UpdateUI();
    if (FLink->IsWaiting()) {
        // This window's operation sees the loss as its wait's end and tells it, with what it did.
        if (FOperation.IsRunning())
            return;
        // A dialog's command is waiting: its wait ends first, then the box opens.
        QMetaObject::invokeMethod(
            this, [this] { UDialogs::ShowError(LostConnectionText(), this); }, Qt::QueuedConnection);
        return;
    }
    UDialogs::ShowError(LostConnectionText(), this);
}

QString TFormMain::LostConnectionText() const
{
    return tr("Error: connection to %1 lost").arg(FLink->PortLabel());
}

void TFormMain::OnVersionReceived(const QString& payload)
{
    // The label gets the readable form, while FBoardVersion keeps the payload as received.
    LabelVersion->setText(GetFriendlyVersionString(payload));
    FBoardVersion = payload;
}

void TFormMain::btnSetHostKeyClick()
{
    if (FPeers.showSetHostKey)
        FPeers.showSetHostKey();
}

// Goes through closeEvent, so Exit asks about unsaved changes just as the window's own close
// button does.
void TFormMain::mnuExitClick()
{
    close();
}

void TFormMain::mnuViewClick()
{
    mnuViewDesfire->setChecked(PanelDesfire->isVisible());
    // The peer may be missing or may return no window; the item is then shown without a tick.
    QWidget* comm = FPeers.commWindow ? FPeers.commWindow() : nullptr;
    mnuViewComm->setChecked(comm && comm->isVisible());
}

void TFormMain::mnuViewDesfireClick()
{
    // Goes by the panel's real visibility and not by the item's tick, which Qt has already flipped
    // when this runs.
    PanelDesfire->setVisible(!PanelDesfire->isVisible());
}

void TFormMain::mnuViewCommClick()
{
    QWidget* comm = FPeers.commWindow ? FPeers.commWindow() : nullptr;
    if (!comm)
        return;
    if (comm->isVisible()) {
        comm->hide();
        return;
    }
    // Right of the main window, as high as it; pulled back left (and kept whole) where the screen ends.
    const QRect main = frameGeometry();
    // QRect's right edge is its last pixel, so one is added: a frame from 100 with a width of 980
    // ends at 1079 and the log starts at 1080. The log keeps its own width.
    FitWindow(comm, QSize(comm->width(), geometry().height()), main.topRight() + QPoint(1, 0));
    comm->show();
    comm->raise();
}

void TFormMain::mnuAboutClick()
{
    if (FPeers.showAbout)
        FPeers.showAbout();
}

void TFormMain::mnuFirmwareUpdateClick()
{
    if (FLink->IsWaiting())
        return;
    // The port is released first, so that the firmware window can open it itself. Its name and
    // speed are read from the link after the closing, so the link has to keep them.
    btnDisconnectClick();
    if (FPeers.runFirmwareWindow)
        FPeers.runFirmwareWindow(FLink->PortSystemName(), FLink->BaudRate());
    // Connects anew, which repeats the handshake and the check for an incomplete download; both
    // may differ after the firmware window.
    btnConnectClick();
}

void TFormMain::mnuSoftwareUpdateClick()
{
    // Called without a check, since the constructor has made sure that this peer is set. The true
    // tells it that the user asked; the timer passes false.
    FPeers.runSoftwareUpdate(true);
}

void TFormMain::AutoUpdateTimerTimer()
{
    AutoUpdateTimer.stop();
    FPeers.runSoftwareUpdate(false);
}

// If QuerySaveChanges returns false, the window stays open with the port and settings untouched.
// Otherwise formClosed is emitted last, so its listeners find the port closed and the settings
// already dealt with.
void TFormMain::closeEvent(QCloseEvent* event)
{
    if (!QuerySaveChanges()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    emit formClosed();
}

void TFormMain::FormClose()
{
    btnDisconnectClick();
    // A settings file that cannot be written is not worth a message at close; the old one stays.
    SaveSettings(FInifileName);
}
