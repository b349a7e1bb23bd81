/*
 * Puts up the program's message boxes, text prompt and file dialogs, or, in test mode, answers
 * them from a queue of expected boxes. A request for a box looks at one shared state record: with
 * test mode on it describes itself, takes the front expectation and returns the stored answer;
 * otherwise it builds a Qt dialog, runs it modally and translates the result. A test turns the
 * mode on, queues its expectations in the order the boxes will appear, runs the code and then
 * collects the failures. The state and the remembered folder are shared statics without a lock, so
 * everything here belongs on the GUI thread.
 */
#include "main/ui/UDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <deque>
#include <memory>
#include <utility>

namespace UDialogs {

namespace {

// What test mode keeps between calls. The queue is used up from the front, while failures and
// shown grow until they are taken. lastFileOptions is filled by file dialogs outside test mode
// too.
struct TTestState
{
    bool on = false;
    std::deque<TExpectedBox> queue;
    QStringList failures;
    QStringList shown;
    TFileDialogOptions lastFileOptions;
    std::function<QString()> openCheck;
};

// The folder of the last file chosen in a dialog that had no folder of its own.
QString& LastFolder()
{
    // Held in memory only, so the first such dialog of a run starts from the documents folder.
    static QString folder;
    return folder;
}

// Where a file dialog without a folder of its own starts: the last folder used while it still exists,
// else the user's documents folder (never the program's own folder, where a user may not write and
// the toolkit's plug-in folders are all there is to see), else the home folder.
QString StartFolder()
{
    // The folder may have been deleted, or its drive removed, since it was remembered; then the
    // search goes on below.
    if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir())
        return LastFolder();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

TTestState& State()
{
    // Made on first use, so a call from another unit's static initialisation already finds it
    // built.
    static TTestState state;
    return state;
}

QString TypeName(TMsgType type)
{
    // There is no default branch, so a compiler that checks enum switches can point out a new type
    // without a name here.
    switch (type) {
    case TMsgType::Information: return QStringLiteral("information");
    case TMsgType::Warning: return QStringLiteral("warning");
    case TMsgType::Error: return QStringLiteral("error");
    case TMsgType::Confirmation: return QStringLiteral("confirmation");
    }
    return {};
}

QString ButtonsName(TMsgButtons buttons)
{
    switch (buttons) {
    case TMsgButtons::OK: return QStringLiteral("OK");
    case TMsgButtons::YesNo: return QStringLiteral("YesNo");
    case TMsgButtons::YesNoCancel: return QStringLiteral("YesNoCancel");
    case TMsgButtons::OKCancel: return QStringLiteral("OKCancel");
    case TMsgButtons::AbortIgnore: return QStringLiteral("AbortIgnore");
    case TMsgButtons::CancelRetryIgnore: return QStringLiteral("CancelRetryIgnore");
    }
    return {};
}

QString KindName(TBoxKind kind)
{
    switch (kind) {
    case TBoxKind::Message: return QStringLiteral("message");
    case TBoxKind::Input: return QStringLiteral("input");
    case TBoxKind::OpenFile: return QStringLiteral("open-file");
    case TBoxKind::SaveFile: return QStringLiteral("save-file");
    }
    return {};
}

// Gives the one-line form used in the log and in failure texts. A message reads like
// "error|OK|Disk full", a prompt like "input|Name"; a file dialog has no text, so its line ends
// with the bar, as in "open-file|".
QString Describe(const TExpectedBox& box)
{
    if (box.kind == TBoxKind::Message)
        return TypeName(box.type) + QLatin1Char('|') + ButtonsName(box.buttons) + QLatin1Char('|') + box.text;
    return KindName(box.kind) + QLatin1Char('|') + box.text;
}

// The answer given when a box closes without a button, and in test mode when nothing matches.
TMsgResult SafeAnswer(TMsgButtons buttons)
{
    switch (buttons) {
    case TMsgButtons::OK: return TMsgResult::OK;
    case TMsgButtons::YesNo: return TMsgResult::No;
    case TMsgButtons::YesNoCancel: return TMsgResult::Cancel;
    case TMsgButtons::OKCancel: return TMsgResult::Cancel;
    // This set has neither Cancel nor No, so the answer that does not carry on is Abort.
    case TMsgButtons::AbortIgnore: return TMsgResult::Abort;
    case TMsgButtons::CancelRetryIgnore: return TMsgResult::Cancel;
    }
    return TMsgResult::Cancel;
}

// Takes the next expectation in test mode; records a failure when it does not match what appeared.
bool TakeExpected(const TExpectedBox& actual, TExpectedBox& expected)
{
    TTestState& st = State();
    // Logged before anything is checked, so unexpected and mismatched boxes appear in the log as
    // well.
    st.shown << Describe(actual);
    // A complaint from the check does not end the matching: the box still takes its expectation,
    // and one box can add two failures.
    if (st.openCheck) {
        if (const QString wrong = st.openCheck(); !wrong.isEmpty())
            st.failures << QStringLiteral("box opened while ") + wrong + QStringLiteral(": ") + Describe(actual);
    }
    if (st.queue.empty()) {
        st.failures << QStringLiteral("unexpected box: ") + Describe(actual);
        return false;
    }
    // The expectation is used up even when it does not match. With A and B queued, and C and then
    // B appearing, C fails against A and B still matches, so one wrong box does not shift all that
    // follow.
    expected = st.queue.front();
    st.queue.pop_front();
    // What is compared depends on the kind: a file dialog by its kind alone, an input box also by
    // its prompt, a message by text, type and buttons.
    const bool same = expected.kind == actual.kind &&
                      (actual.kind == TBoxKind::OpenFile || actual.kind == TBoxKind::SaveFile ||
                       expected.text == actual.text) &&
                      (actual.kind != TBoxKind::Message ||
                       (expected.type == actual.type && expected.buttons == actual.buttons));
    if (!same) {
        st.failures << QStringLiteral("expected box: ") + Describe(expected) + QStringLiteral("\n   but got: ") +
                           Describe(actual);
        return false;
    }
    return true;
}

QMessageBox::Icon IconOf(TMsgType type)
{
    switch (type) {
    case TMsgType::Information: return QMessageBox::Information;
    case TMsgType::Warning: return QMessageBox::Warning;
    case TMsgType::Error: return QMessageBox::Critical;
    case TMsgType::Confirmation: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgType type)
{
    switch (type) {
    case TMsgType::Information: return QCoreApplication::translate("UDialogs", "Information");
    case TMsgType::Warning: return QCoreApplication::translate("UDialogs", "Warning");
    case TMsgType::Error: return QCoreApplication::translate("UDialogs", "Error");
    case TMsgType::Confirmation: return QCoreApplication::translate("UDialogs", "Confirm");
    }
    return {};
}

// The program's texts use a lone CR as line break.
QString WithLineBreaks(const QString& text)
{
    // The CR LF pairs must go first; replacing single CRs first would turn "a\r\nb" into two line
    // breaks instead of one.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QWidget* ParentOr(QWidget* parent)
{
    // With no active window this is null as well, and the box opens without a parent.
    return parent ? parent : QApplication::activeWindow();
}

} // namespace

TMsgResult MessageDlg(const QString& text, TMsgType type, TMsgButtons buttons, QWidget* parent,
                      TMsgResult defaultButton)
{
    if (State().on) {
        TExpectedBox actual;
        actual.kind = TBoxKind::Message;
        // The text is compared as the caller gave it, before line breaks are converted, so an
        // expectation must hold "\r" wherever the caller's text does.
        actual.text = text;
        actual.type = type;
        actual.buttons = buttons;
        TExpectedBox expected;
        if (!TakeExpected(actual, expected))
            return SafeAnswer(buttons);
        // The expectation has already left the queue, so a box opened from inside this callback is
        // matched against the next one.
        if (expected.whileOpen)
            expected.whileOpen();
        return expected.answer;
    }

    // The box may have a parent that would keep it until the parent itself goes; the owner here
    // deletes it on return.
    std::unique_ptr<QMessageBox> owned(CreateMessageBox(text, type, buttons, parent, defaultButton));
    QMessageBox& box = *owned;
    box.exec();

    // Maps the clicked button back to the program's own result. When no standard button was
    // clicked, the default branch gives the same answer as an unmatched box in test mode.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return TMsgResult::OK;
    case QMessageBox::Cancel: return TMsgResult::Cancel;
    case QMessageBox::Yes: return TMsgResult::Yes;
    case QMessageBox::No: return TMsgResult::No;
    case QMessageBox::Abort: return TMsgResult::Abort;
    case QMessageBox::Retry: return TMsgResult::Retry;
    case QMessageBox::Ignore: return TMsgResult::Ignore;
    default: return SafeAnswer(buttons);
    }
}

// The first switch picks the buttons and their usual default, the second lets the caller's choice
// take its place. MessageDlg runs the box made here, so a change shows in both.
QMessageBox* CreateMessageBox(const QString& text, TMsgType type, TMsgButtons buttons, QWidget* parent,
                              TMsgResult defaultButton)
{
    auto* box = new QMessageBox(ParentOr(parent));
    box->setIcon(IconOf(type));
    box->setWindowTitle(CaptionOf(type));
    // Texts from the board, files and the user are data: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(WithLineBreaks(text));

    QMessageBox::StandardButtons set;
    QMessageBox::StandardButton def = QMessageBox::NoButton;
    switch (buttons) {
    case TMsgButtons::OK: set = QMessageBox::Ok; def = QMessageBox::Ok; break;
    case TMsgButtons::YesNo: set = QMessageBox::Yes | QMessageBox::No; def = QMessageBox::Yes; break;
    case TMsgButtons::YesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        def = QMessageBox::Yes;
        break;
    case TMsgButtons::OKCancel: set = QMessageBox::Ok | QMessageBox::Cancel; def = QMessageBox::Ok; break;
    case TMsgButtons::AbortIgnore: set = QMessageBox::Abort | QMessageBox::Ignore; def = QMessageBox::Abort; break;
    case TMsgButtons::CancelRetryIgnore:
        set = QMessageBox::Cancel | QMessageBox::Retry | QMessageBox::Ignore;
        def = QMessageBox::Retry;
        break;
    }
    switch (defaultButton) {
    case TMsgResult::OK: def = QMessageBox::Ok; break;
    case TMsgResult::Cancel: def = QMessageBox::Cancel; break;
    case TMsgResult::Yes: def = QMessageBox::Yes; break;
    case TMsgResult::No: def = QMessageBox::No; break;
    case TMsgResult::Abort: def = QMessageBox::Abort; break;
    case TMsgResult::Retry: def = QMessageBox::Retry; break;
    case TMsgResult::Ignore: def = QMessageBox::Ignore; break;
    case TMsgResult::None: break;
    }
    // The buttons must exist before the default is set, since Qt looks the default up among them.
    box->setStandardButtons(set);
    // A default outside the set is dropped, without going back to the usual one: YesNo with Cancel
    // asked for ends as NoButton, which leaves the choice to Qt.
    if (!(set & def))
        def = QMessageBox::NoButton;
    box->setDefaultButton(def);
    return box;
}

void ShowInfo(const QString& text, QWidget* parent)
{
    MessageDlg(text, TMsgType::Information, TMsgButtons::OK, parent);
}

void ShowWarning(const QString& text, QWidget* parent)
{
    MessageDlg(text, TMsgType::Warning, TMsgButtons::OK, parent);
}

void ShowError(const QString& text, QWidget* parent)
{
    MessageDlg(text, TMsgType::Error, TMsgButtons::OK, parent);
}

// value is both the preset text and the result. It is written only on acceptance, so after a
// cancel the caller still has what it passed in.
bool InputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent)
{
    if (State().on) {
        TExpectedBox actual;
        actual.kind = TBoxKind::Input;
        actual.text = prompt;
        TExpectedBox expected;
        // A box that does not match counts as cancelled, whatever its expectation says about
        // accept.
        if (!TakeExpected(actual, expected) || !expected.accept)
            return false;
        value = expected.value;
        return true;
    }
    std::unique_ptr<QInputDialog> box(CreateInputBox(caption, prompt, value, parent));
    if (box->exec() != QDialog::Accepted)
        return false;
    value = box->textValue();
    return true;
}

QInputDialog* CreateInputBox(const QString& caption, const QString& prompt, const QString& value, QWidget* parent)
{
    auto* box = new QInputDialog(ParentOr(parent));
    box->setWindowTitle(caption);
    box->setInputMode(QInputDialog::TextInput);
    box->setLabelText(WithLineBreaks(prompt));
    // QInputDialog offers no setter for its label's text format, so the label is looked up among
    // the children once its text is set. Plain text keeps a prompt that contains tags from being
    // shown as markup.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    box->setTextValue(value);
    return box;
}

// Common body of the open and save dialogs; save only changes the modes and the expected kind.
// fileName is left alone unless a file was chosen.
static bool RunFileDialog(bool save, const TFileDialogOptions& given, QString& fileName, QWidget* parent)
{
    // A dialog given neither a folder nor a file with its folder starts where the user was last.
    TFileDialogOptions options = given;
    // With no directory, "a.zcf" still counts as having no folder, while an absolute path brings
    // its own and is left to selectFile below.
    const bool ownFolder = options.directory.isEmpty() && !QFileInfo(options.fileName).isAbsolute();
    if (ownFolder)
        options.directory = StartFolder();
    // Recorded after the start folder is filled in and before the test branch, so a test sees the
    // folder the dialog would really open in.
    State().lastFileOptions = options;
    // Shared by the real and the test path. Only a dialog without its own folder moves the
    // remembered one, so a dialog aimed at a fixed folder does not change where others start.
    const auto chosen = [ownFolder, &fileName](const QString& name) {
        fileName = name;
        if (ownFolder)
            LastFolder() = QFileInfo(name).absolutePath();
        return true;
    };
    if (State().on) {
        TExpectedBox actual;
        actual.kind = save ? TBoxKind::SaveFile : TBoxKind::OpenFile;
        TExpectedBox expected;
        if (!TakeExpected(actual, expected) || !expected.accept)
            return false;
        return chosen(expected.value);
    }
    QFileDialog dialog(ParentOr(parent), options.caption, QString(), options.filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must allow a name that does not exist yet; opening takes one file that does.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // Qt's option is worded the other way round, hence the negation.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirmOverwrite);
    if (!options.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(options.defaultSuffix);
    // The folder is set before the file name, so that a bare name is preset within it.
    if (!options.directory.isEmpty())
        dialog.setDirectory(options.directory);
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    return chosen(dialog.selectedFiles().constFirst());
}

bool OpenFileName(const TFileDialogOptions& options, QString& fileName, QWidget* parent)
{
    return RunFileDialog(false, options, fileName, parent);
}

bool SaveFileName(const TFileDialogOptions& options, QString& fileName, QWidget* parent)
{
    return RunFileDialog(true, options, fileName, parent);
}

// Only flips the switch: the queue, failures and log stay as they are.
void SetTestMode(bool on)
{
    State().on = on;
}

bool TestMode()
{
    return State().on;
}

// The answer is not checked against the button set; it is handed to the caller as given. whileOpen
// may be empty.
void ExpectMessage(const QString& text, TMsgType type, TMsgButtons buttons, TMsgResult answer,
                   std::function<void()> whileOpen)
{
    TExpectedBox box;
    box.kind = TBoxKind::Message;
    box.text = text;
    box.type = type;
    box.buttons = buttons;
    box.answer = answer;
    box.whileOpen = std::move(whileOpen);
    State().queue.push_back(box);
}

void ExpectInput(const QString& prompt, bool accept, const QString& value)
{
    TExpectedBox box;
    box.kind = TBoxKind::Input;
    box.text = prompt;
    box.accept = accept;
    box.value = value;
    State().queue.push_back(box);
}

void ExpectOpenFile(bool accept, const QString& fileName)
{
    TExpectedBox box;
    box.kind = TBoxKind::OpenFile;
    box.accept = accept;
    box.value = fileName;
    State().queue.push_back(box);
}

void ExpectSaveFile(bool accept, const QString& fileName)
{
    TExpectedBox box;
    box.kind = TBoxKind::SaveFile;
    box.accept = accept;
    box.value = fileName;
    State().queue.push_back(box);
}

// Only reads the queue; the expectations stay in force.
QStringList PendingExpectations()
{
    QStringList out;
    for (const TExpectedBox& box : State().queue)
        out << Describe(box);
    return out;
}

// The check stays set until it is replaced; TakeFailures does not remove it.
void SetOpenCheck(std::function<QString()> check)
{
    State().openCheck = std::move(check);
}

// Adds a line for each expectation left over, so an empty result means that nothing mismatched and
// nothing is still waiting. The queue may be cleared only after PendingExpectations has read it.
QStringList TakeFailures()
{
    QStringList out = State().failures;
    for (const QString& pending : PendingExpectations())
        out << QStringLiteral("expected box never shown: ") + pending;
    State().failures.clear();
    State().queue.clear();
    return out;
}

// Lines are added in TakeExpected, so boxes really shown outside test mode leave none.
QStringList TakeShownLog()
{
    QStringList out = State().shown;
    State().shown.clear();
    return out;
}

TFileDialogOptions LastFileDialogOptions()
{
    return State().lastFileOptions;
}

} // namespace UDialogs
