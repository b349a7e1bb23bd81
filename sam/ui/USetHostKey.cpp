/*
 * Sets the SAM host authentication flags, selects the authentication key and shows the SAM status.
 * Setting flags, selecting a key and checking the status send a command and await its reply under
 * FOperation; the reads at opening, "Get" and the reset send without waiting. Status codes and
 * flags reach the form through SetStatus and SetAuthFlags, not through the click handlers.
 * FAwaitShown holds a bit for each opening read still unanswered, and CanSend needs it to be 0.
 * RefreshControls turns this state and the chosen key into what is visible and enabled.
 */
#include "sam/ui/USetHostKey.h"

#include "main/ui/UDialogs.h"
#include "main/UCommandText.h"
#include "main/UReaderLink.h"
#include "sam/ui/USamFormKit.h"
#include "sam/USamHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

using namespace SamFormKit;

namespace {

constexpr QSize KClientSize{564, 521};
constexpr int KGridIndent = 20;
constexpr int KGridRowHeight = 25;
constexpr int KGridLabelWidth = 120;
// The widest key version (a byte, in decimal).
const QString KKeyVersionWidest = QStringLiteral("255");
constexpr int KKeyVersionMaxLength = 32;
constexpr int KDebugPanelHeight = 35;
constexpr int KStatusButtonWidth = 125;
constexpr int KRowCustomKey = 1;
constexpr int KRowKeyVersion = 2;
// The reads made when the dialog opens ("QHA" and "QST"). Each is awaited until its answer comes; only a
// board that stays silent gives the buttons back after this time. It is well beyond the reply time, as a
// board busy with its SAM answers later: a "QST" sent meanwhile would be awaited the reply time only, and
// the first answer, coming after that, would be dropped as late.
constexpr std::chrono::milliseconds KShownAnswerLimit{3000};
// One bit for each opening read: both pending make 0x01 | 0x02 = 0x03, and each answer clears its
// own bit, in whichever order they come.
constexpr int KAwaitFlags = 0x01;
constexpr int KAwaitStatus = 0x02;

// Code 5 becomes "05" and 0x0B becomes "0B"; toUpper is needed because the conversion yields
// lower-case digits.
QString HexCode(int code)
{
    // Two digits at least; a negative code shows its 32-bit form, as FFFFFFFF for -1.
    return QStringLiteral("%1").arg(quint32(code), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

TFormSetHostKey::TFormSetHostKey(TReaderLink* link, QWidget* parent) : QDialog(parent), FLink(link)
{
    setObjectName(QStringLiteral("FormSetHostKey"));
    FormCreate();
}

void TFormSetHostKey::FormCreate()
{
    ApplyFormStyle(this, tr("Setup SAM host authentication"), KClientSize);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(KFormBorder, KFormBorder, KFormBorder, KFormBorder);

    LabelAuthSAM = new QLabel(tr("Enable SAM authentication"), this);
    LabelAuthSAM->setObjectName(QStringLiteral("LabelAuthSAM"));
    LabelAuthSAM->setFont(BoldFont());
    layout->addWidget(LabelAuthSAM);

    chkAuthSAM = new QCheckBox(tr("Enable &authentication"), this);
    chkAuthSAM->setObjectName(QStringLiteral("chkAuthSAM"));
    chkReaderKey = new QCheckBox(tr("Enable &reader-specific key"), this);
    chkReaderKey->setObjectName(QStringLiteral("chkReaderKey"));
    layout->addWidget(chkAuthSAM);
    layout->addWidget(chkReaderKey);

    auto* authButtons = new QHBoxLayout;
    btnSetAuth = MakeButton(this, "btnSetAuth", tr("&Set"));
    btnGetAuth = MakeButton(this, "btnGetAuth", tr("&Get"));
    authButtons->addWidget(btnSetAuth);
    authButtons->addWidget(btnGetAuth);
    authButtons->addStretch();
    layout->addLayout(authButtons);

    layout->addSpacing(KFormBorder);
    LabelTitle = new QLabel(tr("Select SAM authentication key"), this);
    LabelTitle->setObjectName(QStringLiteral("LabelTitle"));
    LabelTitle->setFont(BoldFont());
    layout->addWidget(LabelTitle);

    GridPanelKeySelect = new QWidget(this);
    GridPanelKeySelect->setObjectName(QStringLiteral("GridPanelKeySelect"));
    FKeyGrid = new QGridLayout(GridPanelKeySelect);
    FKeyGrid->setContentsMargins(0, 0, 0, 0);
    FKeyGrid->setVerticalSpacing(0);
    FKeyGrid->setColumnMinimumWidth(0, KGridLabelWidth);
    FKeyGrid->setColumnStretch(1, 1);
    FKeyGrid->setRowMinimumHeight(0, KGridRowHeight);
    GridPanelKeySelect->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    LabelKeySelect = new QLabel(tr("&Key select:"), GridPanelKeySelect);
    LabelKeySelect->setObjectName(QStringLiteral("LabelKeySelect"));
    EditKeySelect = new QComboBox(GridPanelKeySelect);
    EditKeySelect->setObjectName(QStringLiteral("EditKeySelect"));
    EditKeySelect->setEditable(false);
    EditKeySelect->setMaxVisibleItems(20);
    // SamHost::SelectorForIndex turns the position of an item into the selector that is sent, so
    // the order here must agree with it. The captions themselves are not examined.
    EditKeySelect->addItems({tr("Orvex"), tr("Wavelynx"), tr("Custom key")});
    EditKeySelect->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    LabelKeyCustom = new QLabel(tr("AES&128 key:"), GridPanelKeySelect);
    LabelKeyCustom->setObjectName(QStringLiteral("LabelKeyCustom"));
    EditKeyCustom = new QLineEdit(GridPanelKeySelect);
    EditKeyCustom->setObjectName(QStringLiteral("EditKeyCustom"));
    EditKeyCustom->setMaxLength(SamHost::KCustomKeyLength);
    // Accepts 0 to 32 digits, since a partly typed key must pass too; whether the key is complete
    // is tested in RefreshControls and again in btnSelectKeyClick. The edit owns the validator and
    // deletes it.
    EditKeyCustom->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,32}")), EditKeyCustom));
    LabelKeyVn = new QLabel(tr("Key &version:"), GridPanelKeySelect);
    LabelKeyVn->setObjectName(QStringLiteral("LabelKeyVn"));
    EditKeyVn = new TNumberEdit(KKeyVersionWidest, GridPanelKeySelect);
    EditKeyVn->setText(QStringLiteral("0"));
    EditKeyVn->setObjectName(QStringLiteral("EditKeyVn"));
    EditKeyVn->setMaxLength(KKeyVersionMaxLength);
    // No filter: a filter would drop what it does not take ("0x10" would become "010"); "Select key"
    // refuses a text that is no number in range instead.

    LabelKeySelect->setBuddy(EditKeySelect);
    LabelKeyCustom->setBuddy(EditKeyCustom);
    LabelKeyVn->setBuddy(EditKeyVn);
    FKeyGrid->addWidget(LabelKeySelect, 0, 0);
    FKeyGrid->addWidget(EditKeySelect, 0, 1, Qt::AlignLeft);
    FKeyGrid->addWidget(LabelKeyCustom, KRowCustomKey, 0);
    FKeyGrid->addWidget(EditKeyCustom, KRowCustomKey, 1);
    FKeyGrid->addWidget(LabelKeyVn, KRowKeyVersion, 0);
    FKeyGrid->addWidget(EditKeyVn, KRowKeyVersion, 1, Qt::AlignLeft);

    auto* gridRow = new QHBoxLayout;
    gridRow->addSpacing(KGridIndent);
    gridRow->addWidget(GridPanelKeySelect, 1);
    layout->addLayout(gridRow);

    auto* selectRow = new QHBoxLayout;
    btnSelectKey = MakeButton(this, "btnSelectKey", tr("Se&lect key"));
    selectRow->addWidget(btnSelectKey);
    selectRow->addStretch();
    layout->addLayout(selectRow);

    layout->addStretch(1);

    PanelDebug = new QWidget(this);
    PanelDebug->setObjectName(QStringLiteral("PanelDebug"));
    PanelDebug->setMinimumHeight(KDebugPanelHeight);
    auto* debugRow = new QHBoxLayout(PanelDebug);
    debugRow->setContentsMargins(0, 0, 0, 0);
    btnRSTNXP = MakeButton(PanelDebug, "btnRSTNXP", tr("R&eset SAM"));
    btnGetStatus = MakeButton(PanelDebug, "btnGetStatus", tr("Check SAM s&tatus"), KStatusButtonWidth);
    LabelQST = new QLabel(tr("« status »"), PanelDebug);
    LabelQST->setObjectName(QStringLiteral("LabelQST"));
    btnSetPICCKey = MakeButton(PanelDebug, "btnSetPICCKey", tr("&Picckey"));
    debugRow->addWidget(btnRSTNXP);
    debugRow->addWidget(btnGetStatus);
    debugRow->addWidget(LabelQST, 1);
    debugRow->addWidget(btnSetPICCKey);
    layout->addWidget(PanelDebug);

    auto* closeRow = new QHBoxLayout;
    btnClose = MakeButton(this, "btnClose", tr("&Close"));
    closeRow->addStretch();
    closeRow->addWidget(btnClose);
    layout->addLayout(closeRow);

    // toggled, unlike clicked, is also emitted when SetAuthFlags changes a box, so the form
    // follows the board's answer as well as the user.
    connect(chkAuthSAM, &QCheckBox::toggled, this, &TFormSetHostKey::OnUpdateUI);
    connect(chkReaderKey, &QCheckBox::toggled, this, &TFormSetHostKey::OnUpdateUI);
    connect(EditKeySelect, &QComboBox::currentIndexChanged, this, &TFormSetHostKey::OnUpdateUI);
    connect(EditKeyCustom, &QLineEdit::textChanged, this, &TFormSetHostKey::OnUpdateUI);
    connect(EditKeyVn, &QLineEdit::textChanged, this, &TFormSetHostKey::OnUpdateUI);
    connect(btnSetAuth, &QPushButton::clicked, this, &TFormSetHostKey::btnSetAuthClick);
    connect(btnGetAuth, &QPushButton::clicked, this, &TFormSetHostKey::btnGetAuthClick);
    connect(btnSelectKey, &QPushButton::clicked, this, &TFormSetHostKey::btnSelectKeyClick);
    connect(btnRSTNXP, &QPushButton::clicked, this, &TFormSetHostKey::btnRSTNXPClick);
    connect(btnGetStatus, &QPushButton::clicked, this, &TFormSetHostKey::btnGetStatusClick);
    connect(btnSetPICCKey, &QPushButton::clicked, this, &TFormSetHostKey::btnSetPICCKeyClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    // Gives up on opening reads that were not answered. The timer is not stopped when both answers
    // arrive: it then finds FAwaitShown already 0 and merely refreshes. The next showing on an
    // open link starts its time anew.
    FShownTimer = new QTimer(this);
    FShownTimer->setSingleShot(true);
    FShownTimer->setInterval(KShownAnswerLimit);
    connect(FShownTimer, &QTimer::timeout, this, [this] {
        FAwaitShown = 0;
        RefreshControls();
    });
    connect(FLink, &TReaderLink::waitingChanged, this, &TFormSetHostKey::RefreshControls);
    connect(&FOperation, &TBoardOperation::stateChanged, this, &TFormSetHostKey::RefreshControls);
    connect(FLink, &TReaderLink::openChanged, this, &TFormSetHostKey::OnOpenChanged);

    ClearKeySelection();
    RefreshControls();
}

void TFormSetHostKey::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as restoring a minimised window, must not go on to FormShow: that
    // would discard a half-typed key and query the board again.
    if (event->spontaneous())
        return;
    if (!FPlaced) {
        FPlaced = true;
        CentreOnScreen(this);
    }
    FormShow();
}

void TFormSetHostKey::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Closing by "Close", Esc or the title bar: a custom key typed here is not kept.
    if (!event->spontaneous())
        ClearKeySelection();
}

void TFormSetHostKey::FormShow()
{
    ClearKeySelection();
    RefreshControls();
    // Both reads are sent without Await, so the dialog does not hold up its own showing. The
    // answers arrive later in SetAuthFlags and SetStatus.
    FLink->SendCommand(QStringLiteral("QHA"));
    FLink->SendCommand(QStringLiteral("QST"));
    // The bits are set only on an open link. With no board to answer, they would keep the sending
    // buttons disabled for the full 3 seconds.
    if (FLink->IsOpen()) {
        FAwaitShown = KAwaitFlags | KAwaitStatus;
        FShownTimer->start();
        RefreshControls();
    }
}

void TFormSetHostKey::OnOpenChanged(bool open)
{
    if (!open)
        SamFormKit::ClearKeyEdit(EditKeyCustom); // a key typed for that board is not kept for the next one
    // Another board, or none: what the last one said is no longer this board's state.
    sam_authenticated = false;
    LabelQST->clear();
    // Answers still owed belong to the former connection. Their bits go together with the time
    // limit, so that neither blocks the buttons nor runs on into the next connection.
    FAwaitShown = 0;
    FShownTimer->stop();
    RefreshControls();
}

// Three kinds of waiting are joined here: this dialog's awaited command, the opening reads, which
// run without an operation, and any wait the link reports. The handlers test it again on entry,
// before they send.
bool TFormSetHostKey::CanSend() const
{
    return !FOperation.IsRunning() && FAwaitShown == 0 && !FLink->IsWaiting();
}

void TFormSetHostKey::OnUpdateUI()
{
    RefreshControls();
}

void TFormSetHostKey::RefreshControls()
{
    // Disabling the box does not untick it: its value is still passed to HostAuthLine, and it is
    // there again when authentication is switched back on.
    chkReaderKey->setEnabled(chkAuthSAM->isChecked());

    const int selector = SamHost::SelectorForIndex(EditKeySelect->currentIndex());
    const bool anySelected = selector != SamHost::KSelectorNone;
    const bool custom = selector == SamHost::KSelectorCustom;
    LabelKeyVn->setVisible(anySelected);
    EditKeyVn->setVisible(anySelected);
    LabelKeyCustom->setVisible(custom);
    EditKeyCustom->setVisible(custom);

    // Hidden rows take no room, so the grid is 25, 50 or 75 pixels high (more only when a large
    // font needs it).
    FKeyGrid->setRowMinimumHeight(KRowCustomKey, custom ? KGridRowHeight : 0);
    // With no key chosen only the first row counts, 25 pixels. A key other than the custom one
    // adds the version row, 25 + 25 = 50, and the custom key adds both rows, 75.
    FKeyGrid->setRowMinimumHeight(KRowKeyVersion, anySelected ? KGridRowHeight : 0);

    // While any answer is awaited, the buttons that send are shown disabled.
    const bool canSend = CanSend();
    // Only the length of a custom key is tested here, 31 of 32 digits keep the button disabled.
    // The version is left to the click, which can explain the refusal.
    btnSelectKey->setEnabled(canSend && anySelected &&
                             (!custom || EditKeyCustom->text().size() == SamHost::KCustomKeyLength));
    btnSetAuth->setEnabled(canSend);
    btnGetAuth->setEnabled(canSend);
    btnRSTNXP->setEnabled(canSend);
    btnGetStatus->setEnabled(canSend);
    btnSetPICCKey->setEnabled(canSend);
    // Key entries are offered only while the last status received says authenticated; any other
    // code hides the button again.
    btnSetPICCKey->setVisible(sam_authenticated);
}

// Run at creation, at each opening and at closing, so no selection or key passes from one use to
// the next. The key goes through ClearKeyEdit, which leaves no undo step holding it. Flags and
// status are not touched.
void TFormSetHostKey::ClearKeySelection()
{
    EditKeySelect->setCurrentIndex(-1);
    EditKeyVn->setText(QStringLiteral("0"));
    SamFormKit::ClearKeyEdit(EditKeyCustom);
}

QString TFormSetHostKey::StatusText(int statusCode) const
{
    switch (statusCode) {
    case 0x00:
        return tr("No SAM found");
    case 0x01:
        return tr("SAM OK");
    case 0x08:
        return tr("SAM check version");
    case 0x09:
        return tr("SAM APDU");
    case 0x0A:
        return tr("SAM check authentication");
    case 0x10:
        return tr("SAM OK: authenticated");
    case 0xF0:
        return tr("SAM error");
    case 0xF1:
        return tr("SAM error (wait retry)");
    default:
        break;
    }
    // Reached only by codes without a text of their own. 0x05 gives "SAM startup (05)", while 0x0B
    // lies outside the range and gives "unknown 0B".
    if (statusCode >= 0x02 && statusCode <= 0x07)
        return tr("SAM startup (%1)").arg(HexCode(statusCode));
    return tr("unknown %1").arg(HexCode(statusCode));
}

// Serves the opening read and later answers alike, as clearing a bit that is already clear changes
// nothing.
void TFormSetHostKey::SetStatus(int statusCode)
{
    FAwaitShown &= ~KAwaitStatus;
    sam_authenticated = statusCode == SamHost::KStatusAuthenticated;
    RefreshControls();
    LabelQST->setText(tr("Status = ") + StatusText(statusCode));
}

void TFormSetHostKey::SetAuthFlags(int flags)
{
    // Each box that changes refreshes the dialog through its toggled signal.
    chkAuthSAM->setChecked((flags & SamHost::KFlagAuthSam) != 0);
    chkReaderKey->setChecked((flags & SamHost::KFlagReaderKey) != 0);
    // Boxes that already match the flags emit no toggled signal. Without this refresh the buttons
    // could stay disabled although the last awaited answer has come.
    if (FAwaitShown & KAwaitFlags) {
        FAwaitShown &= ~KAwaitFlags;
        RefreshControls();
    }
}

void TFormSetHostKey::btnSetAuthClick()
{
    if (!CanSend())
        return;
    TReply reply;
    {
        // The operation lasts to the end of this block, so a second click during the wait is
        // refused by CanSend, and the messages appear after it is over.
        const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::SamCommand);
        FLink->SendCommand(SamHost::HostAuthLine(chkAuthSAM->isChecked(), chkReaderKey->isChecked()));
        reply = FLink->Await(QStringLiteral("SHA"), KReplyTimeout);
    }
    // A readable answer has set the boxes to the flags in force; any other leaves them as they are.
    if (reply.TimedOut())
        UDialogs::ShowError(TReaderLink::TimeoutMessage(QStringLiteral("SHA")), this);
    else if (reply.Received() && !SamHost::HostAuthAnswerReadable(reply.parts))
        UDialogs::ShowError(tr("Error: set host authentication failed") + QLatin1Char('\r') + BoardAnswerLine(reply.line),
                            this);
}

// Not awaited: the answer sets the boxes through SetAuthFlags, and a silent board brings no
// message here.
void TFormSetHostKey::btnGetAuthClick()
{
    if (!CanSend())
        return;
    FLink->SendCommand(QStringLiteral("QHA"));
}

void TFormSetHostKey::btnSelectKeyClick()
{
    if (!CanSend())
        return;
    const int selector = SamHost::SelectorForIndex(EditKeySelect->currentIndex());
    QString key = EditKeyCustom->text();
    // Wipes this copy of the key on every way out, the early returns included. It is declared
    // after key and so destroyed before it, while the text still exists; wipeLine below follows
    // the same rule.
    const TWipeOnExit wipeKey(key);
    // Same rule as the button's enabled state.
    if (selector == SamHost::KSelectorNone ||
        (selector == SamHost::KSelectorCustom && key.size() != SamHost::KCustomKeyLength))
        return;
    // The board keeps the version in one byte: a larger number would make the line longer than the
    // board expects, so it is refused here.
    const std::optional<int> version = SamHost::KeyVersionValue(EditKeyVn->text());
    // 256 or a text that is no number gives no value: nothing is sent, and the focus returns to
    // the field once the message is closed.
    if (!version) {
        UDialogs::ShowError(
            tr("Error: key version invalid (must be in range from %1 to %2)").arg(0).arg(SamHost::KMaxKeyVersion),
            this);
        EditKeyVn->setFocus();
        return;
    }
    TReply reply;
    QString line = SamHost::KeySelectLine(selector, *version, key);
    const TWipeOnExit wipeLine(line);
    {
        const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::SamCommand);
        FLink->SendCommand(line); // the link masks the key in the log
        reply = FLink->Await(QStringLiteral("SKA"), KReplyTimeout);
    }
    if (reply.TimedOut())
        UDialogs::ShowError(TReaderLink::TimeoutMessage(QStringLiteral("SKA")), this);
    if (!reply.Received())
        return;
    if (SamHost::KeySelectAnswerReadable(reply.parts))
        UDialogs::ShowInfo(tr("Key select successful"), this);
    else
        UDialogs::ShowError(tr("Error: key select failed") + QLatin1Char('\r') + BoardAnswerLine(reply.line), this);
}

// Sends the reset and returns. The status label and the "Picckey" button keep their state until a
// new status arrives or the link opens or closes.
void TFormSetHostKey::btnRSTNXPClick()
{
    if (!CanSend())
        return;
    FLink->SendCommand(QStringLiteral("RSTNXP"));
}

void TFormSetHostKey::btnGetStatusClick()
{
    if (!CanSend())
        return;
    // Failures are noted inside the block and reported after it, when the operation has ended and
    // the buttons are no longer held by it.
    QString unreadable;
    bool timedOut = false;
    {
        const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::SamCommand);
        int queries = 0;
        int code = 0;
        // Asks at least once and repeats while the SAM reports an intermediate state. Readable
        // answers are counted before the test, so at most KMaxStatusQueries commands are sent. A
        // timeout or an unreadable answer leaves by break, skipping both pause and test. The label
        // is not written here: that is the work of SetStatus.
        do {
            FLink->SendCommand(QStringLiteral("QST"));
            const TReply reply = FLink->Await(QStringLiteral("QST"), KReplyTimeout);
            timedOut = reply.TimedOut();
            if (!reply.Received())
                break;
            const std::optional<int> replyCode = SamHost::StatusCodeOfReply(reply.parts);
            if (!replyCode) {
                unreadable = reply.line;
                break;
            }
            code = *replyCode;
            ++queries;
            // The pause runs an event loop, so clicks are handled during it. The operation is
            // still running then, which makes CanSend false and keeps another command of this
            // dialog from mixing with the queries.
            Pause(SamHost::KStatusPollPause);
        } while (SamHost::IsIntermediateStatus(code) && queries < SamHost::KMaxStatusQueries);
    }
    if (timedOut)
        UDialogs::ShowError(TReaderLink::TimeoutMessage(QStringLiteral("QST")), this);
    if (!unreadable.isEmpty())
        UDialogs::ShowError(
            tr("Error: the SAM status could not be read") + QLatin1Char('\r') + BoardAnswerLine(unreadable), this);
}

// Only announces the request; showing the key-entry dialog is left to whoever is connected to the
// signal. While an answer is awaited nothing is emitted.
void TFormSetHostKey::btnSetPICCKeyClick()
{
    if (!CanSend())
        return;
    emit picckeyRequested();
}
