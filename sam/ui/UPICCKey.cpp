/*
 * Reads a SAM key entry into a form and writes it back once the user has unlocked it. Selecting a
 * number starts a delay timer whose timeout runs the read; a successful read fills the fields and
 * locks them. A typed Y or YES sets FEditable, and the write handler then checks the texts, asks
 * its questions and sends one line. RefreshControls derives the state of the buttons and fields
 * from the selection, FEditable and CanSend. Read and write await their reply inside an FOperation
 * scope, which makes CanSend false meanwhile.
 */
#include "sam/ui/UPICCKey.h"

#include "main/ui/UDialogs.h"
#include "main/UCommandText.h"
#include "main/UReaderLink.h"
#include "sam/ui/USamFormKit.h"
#include "sam/USamKeyEntry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

using namespace SamFormKit;

namespace {

constexpr std::chrono::milliseconds KThrottleDelay{500};
constexpr std::chrono::milliseconds KWriteTimeout{500};
constexpr QSize KClientSize{504, 461};
const QStringList KKeyFontFamilies{QStringLiteral("Courier New")};
constexpr int KKeyNoWidth = 100;
constexpr int KGridIndent = 20;
constexpr int KGridRowHeight = 25;
constexpr int KGridRows = 8;
constexpr int KGridLabelWidth = 75;
constexpr int KGridKeyWidth = 240;
// The widest text of the key number and version fields (a byte).
const QString KSmallEditWidest = QStringLiteral("255");
// Two hexadecimal digits for each key byte: 2 * 16 = 32 characters.
constexpr int KKeyTextLength = 2 * SamKey::KKeySize;
// The keys take rows 0 to 2 by their loop index, so the named rows start at 3; the last one, 7,
// makes KGridRows 8.
constexpr int KRowCek = 3;
constexpr int KRowClass = 4;
constexpr int KRowType = 5;
constexpr int KRowKeepIv = 6;
constexpr int KRowAllowDump = 7;

// A field sized by its layout, or, given the widest text it holds, by that text.
QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QString& widest = QString())
{
    auto* edit = widest.isEmpty() ? new QLineEdit(parent) : new TNumberEdit(widest, parent);
    edit->setObjectName(name);
    return edit;
}

QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setEditable(false);
    list->addItems(items);
    // Adding items to an empty list selects the first one; -1 takes that back, so an untouched
    // list counts as not chosen.
    list->setCurrentIndex(-1);
    return list;
}

// Caption left of the box.
QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setLayoutDirection(Qt::RightToLeft);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace

TFormPICCKey::TFormPICCKey(TReaderLink* link, QWidget* parent) : QDialog(parent), FLink(link)
{
    setObjectName(QStringLiteral("FormPICCKey"));
    FormCreate();
}

void TFormPICCKey::FormCreate()
{
    ApplyFormStyle(this, tr("SAM PICC keys"), KClientSize);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(KFormBorder, KFormBorder, KFormBorder, KFormBorder);

    LabelKeyNo = new QLabel(tr("Key &number"), this);
    LabelKeyNo->setObjectName(QStringLiteral("LabelKeyNo"));
    layout->addWidget(LabelKeyNo);
    QStringList numbers;
    // The items run from 0 to 127 in order, so a list index is the entry number itself.
    // SelectedKeyNo relies on this.
    for (int n = 0; n < SamKey::KKeyEntryCount; ++n)
        numbers << QString::number(n);
    EditKeyNo = MakeList(this, "EditKeyNo", numbers);
    EditKeyNo->setMaxVisibleItems(10);
    EditKeyNo->setMinimumWidth(KKeyNoWidth);
    EditKeyNo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    LabelKeyNo->setBuddy(EditKeyNo);
    layout->addWidget(EditKeyNo);

    auto* readRow = new QHBoxLayout;
    btnGetKeyEntry = MakeButton(this, "btnGetKeyEntry", tr("&Get key entry"));
    btnEditKeyEntry = MakeButton(this, "btnEditKeyEntry", tr("&Edit key entry"));
    readRow->addWidget(btnGetKeyEntry);
    readRow->addWidget(btnEditKeyEntry);
    readRow->addStretch();
    layout->addLayout(readRow);

    GridPanel1 = new QWidget(this);
    GridPanel1->setObjectName(QStringLiteral("GridPanel1"));
    auto* grid = new QGridLayout(GridPanel1);
    grid->setContentsMargins(0, 0, 0, 0);
    // The version column takes what the form's width leaves.
    grid->setVerticalSpacing(0);
    grid->setColumnMinimumWidth(0, KGridLabelWidth);
    grid->setColumnMinimumWidth(1, KGridKeyWidth);
    grid->setColumnStretch(2, 1);
    for (int r = 0; r < KGridRows; ++r)
        grid->setRowMinimumHeight(r, KGridRowHeight);

    const QString keyLabels[SamKey::KKeyCount] = {tr("Key A"), tr("Key B"), tr("Key C")};
    for (int k = 0; k < SamKey::KKeyCount; ++k) {
        const QString letter = QString(QLatin1Char(char('A' + k)));
        grid->addWidget(new QLabel(keyLabels[k], GridPanel1), k, 0);
        EditKey[k] = MakeEdit(GridPanel1, QStringLiteral("EditKey") + letter);
        EditKey[k]->setMaxLength(KKeyTextLength);
        grid->addWidget(EditKey[k], k, 1);
        EditKeyVersion[k] = MakeEdit(GridPanel1, QStringLiteral("EditKeyVersion") + letter, KSmallEditWidest);
        grid->addWidget(EditKeyVersion[k], k, 2, Qt::AlignLeft);
    }
    grid->addWidget(new QLabel(tr("KeyNoCEK"), GridPanel1), KRowCek, 0);
    EditKeyNoCEK = MakeEdit(GridPanel1, QStringLiteral("EditKeyNoCEK"), KSmallEditWidest);
    EditKeyVCEK = MakeEdit(GridPanel1, QStringLiteral("EditKeyVCEK"), KSmallEditWidest);
    grid->addWidget(EditKeyNoCEK, KRowCek, 1, Qt::AlignLeft);
    grid->addWidget(EditKeyVCEK, KRowCek, 2, Qt::AlignLeft);

    grid->addWidget(new QLabel(tr("Key class"), GridPanel1), KRowClass, 0);
    // An item's position is its three-bit class code, used unchanged as the index when reading and
    // writing: PICC key is item 1, code 1. Each of the eight codes needs its item, the rfu ones
    // included.
    EditKeyClass = MakeList(GridPanel1, "EditKeyClass",
                            {tr("HOST key"), tr("PICC key"), tr("OffChange"), tr("rfu"), tr("OffCrypto"), tr("rfu"),
                             tr("rfu"), tr("rfu")});
    grid->addWidget(EditKeyClass, KRowClass, 1);
    grid->addWidget(new QLabel(tr("Key type"), GridPanel1), KRowType, 0);
    // Here too the index is the code, 0 to 6, with AES 128 at 4. Sorting or removing items would
    // change what is written.
    EditKeyType = MakeList(GridPanel1, "EditKeyType",
                           {tr("TDEA Desfire 4"), tr("TDEA ISO 10116 (16-bit CRC, 4-byte MAC)"), tr("MIFARE"),
                            tr("3TDEA ISO 10116"), tr("AES 128"), tr("AES 192"),
                            tr("TDEA ISO 10116 (32-bit CRC, 8-byte MAC)")});
    grid->addWidget(EditKeyType, KRowType, 1);
    chkKeepIV = MakeCheck(GridPanel1, "chkKeepIV", tr("Keep &IV"));
    chkAllowDump = MakeCheck(GridPanel1, "chkAllowDump", tr("Allow &dump"));
    // The boxes are laid out right to left, which would mirror a plain AlignLeft to the right
    // edge; AlignAbsolute keeps them at the left.
    grid->addWidget(chkKeepIV, KRowKeepIv, 0, 1, 2, Qt::AlignAbsolute | Qt::AlignLeft);
    grid->addWidget(chkAllowDump, KRowAllowDump, 0, 1, 2, Qt::AlignAbsolute | Qt::AlignLeft);

    auto* gridRow = new QHBoxLayout;
    gridRow->addSpacing(KGridIndent);
    gridRow->addWidget(GridPanel1, 1);
    layout->addLayout(gridRow);

    auto* changeRow = new QHBoxLayout;
    btnChangeKeyEntry = MakeButton(this, "btnChangeKeyEntry", tr("C&hange key entry"));
    changeRow->addWidget(btnChangeKeyEntry);
    changeRow->addStretch();
    layout->addLayout(changeRow);

    layout->addStretch(1);

    auto* closeRow = new QHBoxLayout;
    btnClose = MakeButton(this, "btnClose", tr("&Close"));
    closeRow->addStretch();
    closeRow->addWidget(btnClose);
    layout->addLayout(closeRow);

    ThrottleTimer = new QTimer(this);
    ThrottleTimer->setObjectName(QStringLiteral("ThrottleTimer"));
    ThrottleTimer->setSingleShot(true);
    ThrottleTimer->setInterval(KThrottleDelay);

    connect(EditKeyNo, &QComboBox::currentIndexChanged, this, &TFormPICCKey::EditKeyNoChange);
    connect(ThrottleTimer, &QTimer::timeout, this, &TFormPICCKey::ThrottleTimerTimer);
    connect(btnGetKeyEntry, &QPushButton::clicked, this, &TFormPICCKey::btnGetKeyEntryClick);
    connect(btnEditKeyEntry, &QPushButton::clicked, this, &TFormPICCKey::btnEditKeyEntryClick);
    connect(btnChangeKeyEntry, &QPushButton::clicked, this, &TFormPICCKey::btnChangeKeyEntryClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(FLink, &TReaderLink::openChanged, this, [this](bool open) {
        if (!open)
            ResetToInitial();
    });
    connect(&FOperation, &TBoardOperation::stateChanged, this, &TFormPICCKey::RefreshControls);
    connect(FLink, &TReaderLink::waitingChanged, this, &TFormPICCKey::RefreshControls);

    RefreshControls();
}

void TFormPICCKey::showEvent(QShowEvent* event)
{
    // The keys' fixed-width font is looked up when the dialog is first shown: loading it would cost every
    // start. Family only: the size follows the form's font.
    if (EditKey[0]->font().families() != KKeyFontFamilies) {
        QFont keyFont;
        keyFont.setFamilies(KKeyFontFamilies);
        keyFont.setStyleHint(QFont::Monospace);
        for (QLineEdit* edit : EditKey)
            edit->setFont(keyFont);
    }
    QDialog::showEvent(event);
    if (!event->spontaneous() && !FPlaced) {
        FPlaced = true;
        CentreOnScreen(this);
    }
}

void TFormPICCKey::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Closing by "Close", Esc or the title bar (not a minimised parent): the keys typed are forgotten.
    if (!event->spontaneous())
        ClearKeys();
}

void TFormPICCKey::ClearKeys()
{
    for (QLineEdit* key : EditKey)
        SamFormKit::ClearKeyEdit(key);
}

void TFormPICCKey::ResetToInitial()
{
    ThrottleTimer->stop(); // no read of the last selection from the next board
    {
        // Without the blocker the change to -1 would reach EditKeyNoChange and start the timer
        // that was just stopped.
        const QSignalBlocker quiet(EditKeyNo);
        EditKeyNo->setCurrentIndex(-1);
    }
    FEditable = false; // the next board's entry is unlocked only after its own question
    ClearKeys();
    for (QLineEdit* version : EditKeyVersion)
        version->clear();
    EditKeyNoCEK->clear();
    EditKeyVCEK->clear();
    EditKeyClass->setCurrentIndex(-1);
    EditKeyType->setCurrentIndex(-1);
    chkKeepIV->setChecked(false);
    chkAllowDump->setChecked(false);
    RefreshControls();
}

// FOperation covers a command of this dialog until its scope ends; the link also reports waits
// begun elsewhere. The sending handlers ask again rather than rely on disabled buttons, as they
// are public slots and the timer calls one directly.
bool TFormPICCKey::CanSend() const
{
    return !FOperation.IsRunning() && !FLink->IsWaiting();
}

int TFormPICCKey::SelectedKeyNo() const
{
    return EditKeyNo->currentIndex();
}

// Entry 0 gives editable = false whatever FEditable holds, because the first writable entry is 1;
// so does -1, no selection. FEditable alone decides which of the edit and change buttons is
// visible.
void TFormPICCKey::RefreshControls()
{
    const int keyNo = SelectedKeyNo();
    const bool anySelected = keyNo >= 0;
    const bool editable = keyNo >= SamKey::KFirstWritableEntry && FEditable;
    // While a command waits for its reply (this dialog's or another window's), the buttons that send are
    // shown disabled.
    const bool idle = CanSend();
    btnGetKeyEntry->setEnabled(anySelected && idle);
    btnEditKeyEntry->setVisible(!FEditable);
    btnEditKeyEntry->setEnabled(anySelected && idle);
    btnChangeKeyEntry->setVisible(FEditable);
    btnChangeKeyEntry->setEnabled(editable && idle);
    for (int k = 0; k < SamKey::KKeyCount; ++k) {
        EditKey[k]->setEnabled(editable);
        EditKeyVersion[k]->setEnabled(editable);
    }
    EditKeyNoCEK->setEnabled(editable);
    EditKeyVCEK->setEnabled(editable);
    EditKeyClass->setEnabled(editable);
    EditKeyType->setEnabled(editable);
    chkKeepIV->setEnabled(editable);
    chkAllowDump->setEnabled(editable);
}

// Starting a running timer begins its 500 ms anew: moving from entry 3 to 9 in quicker steps
// leaves one read, that of 9.
void TFormPICCKey::EditKeyNoChange()
{
    // Scrolling through the list reads only the entry it stops at.
    ThrottleTimer->start();
}

// Shares the button's handler, so a timed read fills and locks the form in the same way. A busy
// link only postpones it: the check is repeated every 500 ms, and the entry read is the one
// selected by then.
void TFormPICCKey::ThrottleTimerTimer()
{
    if (!CanSend()) {
        // A command still waits for its answer: read once it is done.
        ThrottleTimer->start();
        return;
    }
    ThrottleTimer->stop();
    btnGetKeyEntryClick();
    // The read returns early without its own refresh when it fails, yet the new selection must
    // still set the buttons and fields.
    RefreshControls();
}

// The parsed reply holds versions, the numbers of the change-entry key and settings but no key
// values, so the key fields are not touched. A timeout or an unreadable answer leaves the fields
// and FEditable as they were.
void TFormPICCKey::btnGetKeyEntryClick()
{
    const int keyNo = SelectedKeyNo();
    if (!CanSend() || keyNo < 0)
        return;
    TReply reply;
    {
        // The inner block ends the operation before a message box opens; until then CanSend is
        // false and a second press does nothing.
        const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::SamCommand);
        FLink->SendCommand(SamKey::GetKeyEntryLine(keyNo));
        reply = FLink->Await(QStringLiteral("SAM"), KReplyTimeout);
    }
    if (reply.TimedOut())
        UDialogs::ShowError(TReaderLink::TimeoutMessage(QStringLiteral("SAM")), this);
    if (!reply.Received())
        return;
    SamKey::TKeyEntryInfo info;
    if (!SamKey::ParseKeyEntryReply(reply.line, info)) {
        UDialogs::ShowError(tr("Error: get key entry failed") + QLatin1Char('\r') + BoardAnswerLine(reply.line), this);
        return;
    }
    for (int k = 0; k < SamKey::KKeyCount; ++k)
        EditKeyVersion[k]->setText(QString::number(info.version[k]));
    EditKeyNoCEK->setText(QString::number(info.keyNoCEK));
    EditKeyVCEK->setText(QString::number(info.keyVCEK));
    // Type code 7 has no item: the list is left without selection.
    EditKeyType->setCurrentIndex(info.KeyType() < SamKey::KKeyTypeCount ? info.KeyType() : -1);
    // A SET value of 0x24, for example, gives type (0x24 >> 3) & 7 = 4, AES 128, and its bit 0x04
    // ticks this box.
    chkKeepIV->setChecked(info.KeepIV());
    chkAllowDump->setChecked(info.AllowDump());
    // The mask leaves 0 to 7 and the list has eight items, so no range test is needed. ExtSET 0x09
    // gives class 1, PICC key, and its bit 0x08 allows the dump.
    EditKeyClass->setCurrentIndex(info.KeyClass());
    // A successful read locks the form again, so consent given for an earlier entry does not carry
    // over to the one now shown.
    FEditable = false;
    RefreshControls();
}

// Sends nothing to the board, it only opens the fields. The answer is compared whole and without
// regard to case: "y" and "Yes" unlock, "yeah" does not, and a cancelled question leaves FEditable
// unchanged.
void TFormPICCKey::btnEditKeyEntryClick()
{
    const int keyNo = SelectedKeyNo();
    if (keyNo < SamKey::KFirstWritableEntry) {
        UDialogs::ShowError(tr("Error: key 0 cannot be changed"), this);
    } else {
        QString answer;
        const QString prompt = tr("Are you sure to edit key entry %1?\r\rEnter Y(es) to continue.").arg(keyNo);
        if (UDialogs::InputQuery(QGuiApplication::applicationDisplayName(), prompt, answer, this)) {
            const QString upper = answer.toUpper();
            if (upper == QLatin1String("Y") || upper == QLatin1String("YES"))
                FEditable = true;
        }
    }
    RefreshControls();
}

// The line is built and sent only after the final Yes. Each return before that leaves the SAM
// entry untouched, so a new check belongs above that question.
void TFormPICCKey::btnChangeKeyEntryClick()
{
    if (!CanSend())
        return;
    SamKey::TKeyEntryInput input;
    input.keyNo = SelectedKeyNo();
    if (!SamKey::IsWritableEntry(input.keyNo)) {
        UDialogs::ShowError(tr("Error: key number invalid (must be in range from %1 to %2)")
                                .arg(SamKey::KFirstWritableEntry)
                                .arg(SamKey::KLastEntry),
                            this);
        return;
    }
    for (int k = 0; k < SamKey::KKeyCount; ++k) {
        input.key[k] = EditKey[k]->text();
        input.version[k] = EditKeyVersion[k]->text();
    }
    input.keyNoCEK = EditKeyNoCEK->text();
    input.keyVCEK = EditKeyVCEK->text();
    // A key whose version does not fit its byte would go as zeros: refused, like the host key's version.
    if (const int k = SamKey::KeyWithInvalidVersion(input); k >= 0) {
        const QString names[SamKey::KKeyCount] = {tr("Key A version"), tr("Key B version"), tr("Key C version")};
        UDialogs::ShowError(
            tr("Error: key version invalid (must be in range from %1 to %2)").arg(0).arg(SamKey::KMaxVersion) +
                QLatin1Char('\r') + tr("Field: %1, \"%2\"").arg(names[k], input.version[k]),
            this);
        EditKeyVersion[k]->setFocus();
        return;
    }
    // Takes what is valid and flags what must be emptied. A text of 30 hexadecimal digits, for
    // instance, gives 15 bytes instead of 16, so that key is not taken and is left out of the
    // write.
    SamKey::TKeyEntryWrite write = SamKey::TakeKeyValues(input);
    for (int k = 0; k < SamKey::KKeyCount; ++k) {
        if (write.clearKey[k])
            SamFormKit::ClearKeyEdit(EditKey[k]);
    }
    if (write.clearCEK) {
        EditKeyNoCEK->clear();
        EditKeyVCEK->clear();
    }

    input.keyClass = EditKeyClass->currentIndex();
    if (input.keyClass < 0) {
        UDialogs::ShowError(tr("Select key class"), this);
        EditKeyClass->setFocus();
        return;
    }
    // The question comes only for a class whose caption lacks PICC. Abort returns with nothing
    // sent, while Ignore goes on with the chosen class.
    if (!EditKeyClass->currentText().toUpper().contains(QLatin1String("PICC")) &&
        UDialogs::MessageDlg(tr("WARNING: Key class typically should be PICC key!"), UDialogs::TMsgType::Warning,
                             UDialogs::TMsgButtons::AbortIgnore, this) == UDialogs::TMsgResult::Abort) {
        EditKeyClass->setFocus();
        return;
    }

    input.keyType = EditKeyType->currentIndex();
    if (input.keyType < 0) {
        EditKeyType->setFocus();
        UDialogs::ShowError(tr("Select key type"), this);
        return;
    }
    if (!EditKeyType->currentText().toUpper().contains(QLatin1String("AES 128")) &&
        UDialogs::MessageDlg(tr("WARNING: Key type typically should be AES 128!"), UDialogs::TMsgType::Warning,
                             UDialogs::TMsgButtons::AbortIgnore, this) == UDialogs::TMsgResult::Abort) {
        EditKeyType->setFocus();
        return;
    }

    // The ProMas key bits choose the wording. It starts as 0x02 | 0x01 = 0x03, and 0x03 & 0xE0 = 0
    // asks about an update of settings and versions. With key A taken, bit 0x80 is set as well and
    // the user is warned that the entry will be overwritten.
    const QString question = write.AnyKeyTaken()
                                 ? tr("WARNING: key entry %1 will be overwritten!\r\rAre you sure?").arg(input.keyNo)
                                 : tr("Update key entry %1\r\rAre you sure?").arg(input.keyNo);
    if (UDialogs::MessageDlg(question, UDialogs::TMsgType::Confirmation, UDialogs::TMsgButtons::YesNo, this) !=
        UDialogs::TMsgResult::Yes) {
        RefreshControls();
        return;
    }

    input.keepIV = chkKeepIV->isChecked();
    input.allowDump = chkAllowDump->isChecked();
    SamKey::SetEntrySettings(write, input);

    TReply reply;
    {
        const TBoardOperation::TScope operation = FOperation.Begin(TOperationKind::SamCommand);
        QString line = SamKey::ChangeKeyEntryLine(write);
        // Declared after line, so it is destroyed first, while the text holding the keys still
        // exists. Turning the two declarations round would break this.
        const TWipeOnExit wipeLine(line);
        FLink->SendCommand(line); // the link masks the keys in the log
        reply = FLink->Await(QStringLiteral("SAM"), KWriteTimeout);
    }
    if (reply.TimedOut())
        UDialogs::ShowError(TReaderLink::TimeoutMessage(QStringLiteral("SAM")), this);
    // Only a bare 9000 locks the form again; after any other answer or none, the fields stay open
    // for another try.
    if (reply.Received() && SamKey::ChangeKeyEntrySucceeded(reply.line)) {
        FEditable = false;
        UDialogs::ShowInfo(tr("OK, key change successful"), this);
    } else if (reply.Received()) {
        UDialogs::ShowError(tr("Error: key change failed") + QLatin1Char('\r') + BoardAnswerLine(reply.line), this);
    } else {
        UDialogs::ShowError(tr("Error: key change failed"), this);
    }
    RefreshControls();
}
