/*
 * Runs the window that sends a built-in or chosen HEX image to the board. A click on Download goes
 * through btnDownloadClick to RunDownload, which loads the selected image into MyFile, hands it to
 * FLoader and shows one box worded by the outcome functions. The window goes on handling events
 * meanwhile, so two states guard it: FOperation runs from the click to the last message, and
 * FLoader.Busy() covers the writing of the pages. RefreshControls derives the controls from both,
 * and a close asked for too early is remembered in FCloseRequested until the operation has ended.
 */
#include "firmware/ui/UDFU.h"

#include "config/USettingsFile.h"
#include "firmware/UDownloadMark.h"
#include "firmware/UFirmwareOutcome.h"
#include "main/ui/UDialogs.h"
#include "main/ui/UWindowFit.h"
#include "version/UVersionInfo.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace UDialogs;

namespace {
constexpr int KMargin = 30;
constexpr int KClientWidth = 484;
constexpr int KClientHeight = 361;
const QString KSettingsKeyFile = QStringLiteral("file");

QFont MemoFont()
{
    // The style hint lets Qt pick another fixed-width font where this family is not installed.
    // Each call builds an equal font, which SetCommsVisible relies on when it compares.
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    return mono;
}
} // namespace

TFormDFU::TFormDFU(TImageCheck check, QWidget* parent) : QDialog(parent)
{
    // This name is also the settings section in GetSettings and PutSettings; changing it would
    // lose the stored file path.
    setObjectName(QStringLiteral("FormDFU"));
    setWindowTitle(tr("Firmware update"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(16);
    setFont(f);
    // The controls must exist before the connections below, which use Memo1 and ProgressBar1.
    CreateControls();
    FitWindow(this, QSize(KClientWidth, KClientHeight));

    connect(&FLoader, &TBootLoader::logLine, Memo1, &QPlainTextEdit::appendPlainText);
    connect(&FLoader, &TBootLoader::progress, this, [this](int position, int maximum) {
        // A maximum of 0 together with the minimum of 0 would turn the bar into Qt's endless busy
        // indicator, so it is kept at 1 or more.
        ProgressBar1->setMaximum(std::max(maximum, 1));
        ProgressBar1->setValue(position);
    });
    // The bar names the step; while the pages are written it also shows the share of the image sent.
    connect(&FLoader, &TBootLoader::phaseChanged, this, [this](TDownloadPhase phase, int page, int pages) {
        const QString text = BootLoader::PhaseText(phase, page, pages);
        // QProgressBar replaces %p with the percentage itself: position 50 of 200 shows 25% after
        // the step's name.
        ProgressBar1->setFormat(phase == TDownloadPhase::Writing ? text + QStringLiteral(" \u2013 %p%") : text);
        RefreshControls();
    });
    connect(&FLoader, &TBootLoader::busyChanged, this, &TFormDFU::RefreshControls);
    connect(&FOperation, &TBoardOperation::stateChanged, this, &TFormDFU::RefreshControls);
    // The loader needs an answer back, so this is a callback with a return value and not a signal.
    FLoader.onCommunicationFailure = [this] { return AskCommunicationFailure(); };
    FLoader.SetKeepsIncompleteMark(true);

    // The built-in images, listed when their version number is known.
    for (int k = 1; k <= BuiltInFirmwareCount(); ++k) {
        const int vn = RecommendedVersion(k);
        if (vn <= 0)
            continue;
        // The box and MyFirmwareResource grow together, so an index in one is valid in the other
        // even when an image is left out: with image 1 unlisted, image 2 is entry 0 in both.
        EditSelectFile->addItem(BuiltInFirmwareName(k) + QLatin1Char(' ') + Version2String(vn));
        // Only the bare name is kept, for example FIRMWARE_ZOR100, because FirmwareResourcePath
        // puts the folder and ".hex" around it again.
        MyFirmwareResource << QFileInfo(BuiltInFirmwareResource(k)).completeBaseName();
    }
    // The browse entry must stay last: GetSelectedFile and RefreshControls recognise it by its
    // position, count() - 1.
    EditSelectFile->addItem(tr("Browse for other firmware file"));
    EditSelectFile->setCurrentIndex(0);
    // Connected after the list is filled, so that filling it does not call the slot; the
    // RefreshControls at the end sets the first state.
    connect(EditSelectFile, &QComboBox::currentIndexChanged, this, &TFormDFU::DoUpdateUI);

    // The check can open a message box from inside the constructor, before the window is shown.
    // With another value it is left to a later call of CheckBuiltInImage.
    if (check == TImageCheck::Now)
        CheckBuiltInImage();
    RefreshControls();
}

void TFormDFU::CheckBuiltInImage()
{
    // The result of the load is not used: the point is the message LoadFirmware shows for a bad or
    // incompatible image. RunDownload loads the image again before sending it.
    bool fromResource = false;
    QString name;
    GetSelectedFile(fromResource, name);
    LoadFirmware(fromResource, name);
    RefreshControls();
}

TFormDFU::~TFormDFU() = default;

bool TFormDFU::FirmwareIncomplete() const
{
    // Marks are looked up by port name; without a port there is nothing to look up and the answer
    // is false.
    return !FLoader.PortSystemName().isEmpty() && IncompleteDownloadSince(FLoader.PortSystemName()).has_value();
}

void TFormDFU::CreateControls()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(KMargin, 12, KMargin, 0);
    top->setSpacing(8);

    LabelFile = new QLabel(tr("&Firmware file:"), this);
    LabelFile->setObjectName(QStringLiteral("LabelFile"));
    top->addWidget(LabelFile);

    EditSelectFile = new QComboBox(this);
    EditSelectFile->setObjectName(QStringLiteral("EditSelectFile"));
    EditSelectFile->setEditable(false);
    EditSelectFile->setMaxVisibleItems(10);
    EditSelectFile->setMinimumHeight(25);
    LabelFile->setBuddy(EditSelectFile);
    top->addWidget(EditSelectFile);

    PanelBrowseFile = new QWidget(this);
    PanelBrowseFile->setObjectName(QStringLiteral("PanelBrowseFile"));
    auto* browseRow = new QHBoxLayout(PanelBrowseFile);
    browseRow->setContentsMargins(0, 0, 0, 0);
    browseRow->setSpacing(4);
    EditBrowseFile = new QLineEdit(PanelBrowseFile);
    EditBrowseFile->setObjectName(QStringLiteral("EditBrowseFile"));
    // The completion's file model watches the file system from a thread of its own and looks up icons:
    // it is made when the box first takes the focus, before anything can be typed into it.
    EditBrowseFile->installEventFilter(this);
    btnBrowseFile = new QPushButton(tr("&Browse..."), PanelBrowseFile);
    btnBrowseFile->setObjectName(QStringLiteral("btnBrowseFile"));
    btnBrowseFile->setFixedWidth(100);
    btnBrowseFile->setAutoDefault(false);
    connect(btnBrowseFile, &QPushButton::clicked, this, &TFormDFU::BrowseClick);
    browseRow->addWidget(EditBrowseFile, 1);
    browseRow->addWidget(btnBrowseFile);
    top->addWidget(PanelBrowseFile);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    top->addWidget(ProgressBar1);

    PanelShowComms = new QFrame(this);
    PanelShowComms->setObjectName(QStringLiteral("PanelShowComms"));
    PanelShowComms->setFixedHeight(20);
    PanelShowComms->setToolTip(tr("Double-click (or Ctrl+L) to show the communication"));
    PanelShowComms->installEventFilter(this);
    top->addWidget(PanelShowComms);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setToolTip(tr("Double-click (or Ctrl+L) to hide the communication"));
    // Mouse events of a scroll area arrive at its viewport, so a filter on the memo itself would
    // miss the double-click.
    Memo1->viewport()->installEventFilter(this);
    Memo1->hide();
    top->addWidget(Memo1, 1);
    // While the memo is hidden this spacer takes the spare height and keeps the controls at the
    // top. A visible memo takes it instead, through its stretch of 1.
    top->addStretch(0);

    PanelButtons = new QWidget(this);
    PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
    PanelButtons->setFixedHeight(50);
    auto* buttons = new QHBoxLayout(PanelButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    btnDownload = new QPushButton(tr("&Download"), PanelButtons);
    btnDownload->setObjectName(QStringLiteral("btnDownload"));
    btnDownload->setFixedSize(120, 40);
    btnCancel = new QPushButton(tr("&Cancel"), PanelButtons);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFixedSize(120, 37);
    btnExit = new QPushButton(tr("E&xit"), PanelButtons);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setFixedSize(120, 37);
    // Push buttons in a dialog are auto-default: Enter typed in the path box could otherwise press
    // one of them and even start a download.
    for (QPushButton* b : {btnDownload, btnCancel, btnExit})
        b->setAutoDefault(false);
    buttons->addWidget(btnDownload);
    buttons->addStretch(1);
    // RefreshControls shows just one of these two at a time, so they share the place at the right
    // edge.
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnExit);
    top->addWidget(PanelButtons);

    connect(btnDownload, &QPushButton::clicked, this, &TFormDFU::btnDownloadClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFormDFU::btnCancelClick);
    connect(btnExit, &QPushButton::clicked, this, &TFormDFU::btnExitClick);

    // The communication strip without the mouse: the same key as the main window's log.
    auto* toggleComms = new QAction(this);
    toggleComms->setObjectName(QStringLiteral("actShowComms"));
    toggleComms->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // isHidden() tells the memo's own state, whereas isVisible() would also be false while the
    // window itself is not on screen.
    connect(toggleComms, &QAction::triggered, this, [this] { SetCommsVisible(Memo1->isHidden()); });
    // The action is in no menu; adding it to the window is what makes its shortcut work.
    addAction(toggleComms);
}

void TFormDFU::GetSettings(const TSettingsFile& settings)
{
    MyFileName = settings.ReadString(objectName(), KSettingsKeyFile, QString());
    EditBrowseFile->setText(MyFileName);
}

void TFormDFU::PutSettings(TSettingsFile& settings)
{
    // The text of the box is saved, not MyFileName, because RunDownload puts a resource name there
    // when a built-in image is selected.
    settings.WriteString(objectName(), KSettingsKeyFile, EditBrowseFile->text());
}

void TFormDFU::SetMainPort(const QString& portSystemName, int baud)
{
    FLoader.SetMainPort(portSystemName, baud);
}

void TFormDFU::GetSelectedFile(bool& fromResource, QString& name) const
{
    name = EditBrowseFile->text();
    const int index = EditSelectFile->currentIndex();
    // With 3 built-in images the box has 4 entries: 0 to 2 are resources and 3 is the browse
    // entry. No selection (-1) also falls back to the typed path.
    fromResource = index >= 0 && index < EditSelectFile->count() - 1;
    if (fromResource)
        name = MyFirmwareResource.value(index);
}

// Fills MyFile and returns true only when it holds an image to send; after any other result it is
// empty. On false the user has already seen a message or declined the image, so callers add none.
bool TFormDFU::LoadFirmware(bool fromResource, const QString& name)
{
    // Asked by LoadFirmwareImage only when the tag lacks the expected prefix. Any answer but OK
    // declines the image.
    const auto acceptIncompatible = [this] {
        return MessageDlg(tr("Incompatible firmware file.\rUsing this file may be harmful to your device.\r\r"
                             "Do you want to use it anyway?\r\r"),
                          TMsgType::Warning, TMsgButtons::OKCancel, this, TMsgResult::Cancel) == TMsgResult::OK;
    };
    QString error;
    switch (LoadFirmwareImage(fromResource, name, MyFile, acceptIncompatible, &error)) {
    case TLoadResult::Ok:
        return true;
    // A missing file, a folder and an empty path end here too, not only a damaged record.
    case TLoadResult::Invalid:
        ShowError(tr("Invalid file format (%1)").arg(QDir::toNativeSeparators(name)), this);
        return false;
    case TLoadResult::Declined:
        return false;
    case TLoadResult::ReadError:
        ShowError(error, this);
        return false;
    }
    return false;
}

// Works from the current state alone, so it may be called at any time and as often as needed.
// While the boot loader is being entered, busy is false and downloading true: the bar and Exit are
// visible, but Download and the file choice are disabled.
void TFormDFU::RefreshControls()
{
    const bool busy = FLoader.Busy(); // writing the pages: Cancel takes Exit's place
    // From the click to its last message no other download starts, and the image stays as chosen.
    const bool downloading = FOperation.IsRunning();
    ProgressBar1->setVisible(busy || downloading);
    btnCancel->setVisible(busy);
    btnExit->setVisible(!busy);
    btnDownload->setEnabled(!downloading);
    EditSelectFile->setEnabled(!downloading);
    PanelBrowseFile->setEnabled(!downloading);
    PanelBrowseFile->setVisible(EditSelectFile->currentIndex() == EditSelectFile->count() - 1);
}

// A new selection changes only what is visible; the image is read when Download is clicked.
void TFormDFU::DoUpdateUI()
{
    RefreshControls();
}

void TFormDFU::BrowseClick()
{
    TFileDialogOptions options;
    // The maker's own image (FIRMWARE_ZOR100.hex) and renamed files are HEX files too.
    options.filter = tr("Firmware files (ZOR*.hex);;Intel HEX files (*.hex);;All files (*)");
    options.defaultSuffix = QStringLiteral("hex");
    options.fileName = EditBrowseFile->text();
    options.confirmOverwrite = false;
    QString fileName;
    // A cancelled dialog leaves the path as it was.
    if (OpenFileName(options, fileName, this))
        EditBrowseFile->setText(QDir::toNativeSeparators(fileName));
}

TFailureAnswer TFormDFU::AskCommunicationFailure()
{
    // Called by the loader in the middle of a download, which goes on according to the answer.
    // Ignore leads to skipped frames, which this window still reports as completed.
    switch (MessageDlg(tr("Communication failure"), TMsgType::Error, TMsgButtons::CancelRetryIgnore, this)) {
    case TMsgResult::Retry:
        return TFailureAnswer::Retry;
    case TMsgResult::Ignore:
        return TFailureAnswer::Ignore;
    // Cancel and every other way of leaving the box stop the download; writing goes on only after
    // an explicit Retry or Ignore.
    default:
        return TFailureAnswer::Cancel;
    }
}

void TFormDFU::btnDownloadClick()
{
    // Events are handled during a download, so a second start could arrive while the first is
    // still on the stack.
    if (FOperation.IsRunning())
        return;
    FCloseRequested = false;
    // The download has its own method so that its operation scope has ended on return.
    // RefreshControls then enables the controls again, and reject() below finds nothing running
    // and can close.
    RunDownload();
    RefreshControls();

    // Exit or the close box used while the boot loader was entered or erased: close now.
    if (FCloseRequested) {
        FCloseRequested = false;
        reject();
    }
}

void TFormDFU::RunDownload()
{
    // The scope must be held in a named variable: a temporary would end the operation at once. It
    // lasts through the early return and the message boxes, so no other download can start behind
    // a box.
    const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::FirmwareDownload);
    // The loader keeps counting across downloads, so without this the facts would include errors
    // of an earlier one.
    FLoader.ResetErrorCount();
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    // An empty format hides the percentage until phaseChanged names the first step.
    ProgressBar1->setFormat(QString());

    bool fromResource = false;
    GetSelectedFile(fromResource, MyFileName);
    // The image is loaded anew for each download, so a file changed on disk since the last one is
    // sent in its present form.
    if (!LoadFirmware(fromResource, MyFileName))
        return;
    QString error;
    const TDownloadResult result = FLoader.Download(MyFile, &error);
    RefreshControls(); // the window as it is now, before any message
    // The facts are taken right after Download, while the loader still describes this run.
    const TFirmwareMessage message =
        FirmwareWindowMessage(DecideFirmwareOutcome(DownloadFacts(result, error, FLoader)), FLoader.PortSystemName());
    if (message.success)
        ShowInfo(message.text, this);
    else
        ShowError(message.text, this);
}

void TFormDFU::btnCancelClick()
{
    // Once a cancel is pending, another click does not ask again.
    if (FLoader.CancelRequested())
        return;
    // The request does not end the download here: Download returns later and RunDownload shows the
    // result. A cancel that comes after the last page still counts as cancelled.
    if (MessageDlg(tr("Are you sure to abort ?"), TMsgType::Confirmation, TMsgButtons::YesNo, this) == TMsgResult::Yes)
        FLoader.RequestCancel();
}

void TFormDFU::btnExitClick()
{
    // QDialog's close event calls reject(), so Exit, the close box and Esc all pass through the
    // same checks there.
    close();
}

void TFormDFU::reject()
{
    if (!FormCloseQuery())
        return;
    // RunDownload is still on the stack and uses this window, so the close is only noted.
    // btnDownloadClick calls reject() again once the operation has ended.
    if (FOperation.IsRunning()) {
        FCloseRequested = true;
        return;
    }
    QDialog::reject();
}

void TFormDFU::SetCommsVisible(bool visible)
{
    // The memo's font is looked up when the memo is first shown: finding and loading it costs every start
    // time for a strip most downloads never open.
    if (visible && Memo1->font() != MemoFont())
        Memo1->setFont(MemoFont());
    // The memo and the strip swap places: one is hidden whenever the other is shown, so there is
    // always something to double-click.
    Memo1->setVisible(visible);
    PanelShowComms->setVisible(!visible);
}

bool TFormDFU::eventFilter(QObject* watched, QEvent* event)
{
    // Focus comes and goes many times; the test for a completer makes the model only once. The
    // event is passed on below, so the box takes the focus as usual.
    if (watched == EditBrowseFile && event->type() == QEvent::FocusIn && !EditBrowseFile->completer()) {
        // The completer belongs to the line edit and the model to the completer, so both go when
        // the box is destroyed.
        auto* completer = new QCompleter(EditBrowseFile);
        auto* files = new QFileSystemModel(completer);
        // The file model reads nothing until a root path is set; the empty path stands for the
        // whole file system.
        files->setRootPath(QString());
        completer->setModel(files);
        EditBrowseFile->setCompleter(completer);
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == PanelShowComms) {
            SetCommsVisible(true);
            // Returning true consumes the double-click; in the memo this also keeps it from
            // selecting a word.
            return true;
        }
        if (watched == Memo1->viewport()) {
            SetCommsVisible(false);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
