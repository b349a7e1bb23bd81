#pragma once

// The only door to message boxes, the input box and the file dialogs.
//
// Forms call these functions instead of QMessageBox, QInputDialog and QFileDialog. In tests a queue of
// expected boxes takes the place of the user: every box that appears must match the next queued
// expectation (text, type, buttons), and it is answered from the queue without showing anything. A box
// that appears with nothing queued, or that does not match, is recorded as a failure and answered with
// the safest choice, so a test fails instead of hanging.

#include <QString>
#include <QStringList>
#include <functional>

class QInputDialog;
class QMessageBox;
class QWidget;

namespace UDialogs {

enum class TMsgType { Information, Warning, Error, Confirmation };
enum class TMsgButtons { OK, YesNo, YesNoCancel, OKCancel, AbortIgnore, CancelRetryIgnore };
enum class TMsgResult { None, OK, Cancel, Yes, No, Abort, Retry, Ignore };

// A modal message box. Closing the box without a button counts as Cancel, No or OK (in that order of
// preference, whichever the button set has). defaultButton, when one of the set, replaces the usual
// default (Yes, OK, Abort or Retry).
TMsgResult MessageDlg(const QString& text, TMsgType type, TMsgButtons buttons, QWidget* parent = nullptr,
                      TMsgResult defaultButton = TMsgResult::None);

// Shorthands for the common boxes with a single OK button.
void ShowInfo(const QString& text, QWidget* parent = nullptr);
void ShowWarning(const QString& text, QWidget* parent = nullptr);
void ShowError(const QString& text, QWidget* parent = nullptr);

// A one-line input box. Returns false when cancelled; value holds the text typed otherwise.
bool InputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent = nullptr);

struct TFileDialogOptions
{
    QString caption;
    QString filter;           // Qt form: "ZOR config file (*.zcf);;All files (*)"
    QString defaultSuffix;    // added when the user types a name without an extension
    QString fileName;         // preset file name (may be empty)
    QString directory;        // folder the dialog starts in (empty, and no folder in fileName: the folder
                              // of the last file chosen in such a dialog, else the user's documents)
    bool confirmOverwrite = true;
};

// Returns false when cancelled; fileName holds the chosen path otherwise.
bool OpenFileName(const TFileDialogOptions& options, QString& fileName, QWidget* parent = nullptr);
bool SaveFileName(const TFileDialogOptions& options, QString& fileName, QWidget* parent = nullptr);

// ---- Test support --------------------------------------------------------------------------------------

enum class TBoxKind { Message, Input, OpenFile, SaveFile };

struct TExpectedBox
{
    TBoxKind kind = TBoxKind::Message;
    QString text;                       // message text or input prompt (compared exactly)
    TMsgType type = TMsgType::Information;
    TMsgButtons buttons = TMsgButtons::OK;
    TMsgResult answer = TMsgResult::OK; // for message boxes
    bool accept = true;                 // for input boxes and file dialogs: false = cancelled
    QString value;                      // typed text or chosen file name
    // For message boxes: run while the box stands open, before it is answered (a real box runs the event
    // loop meanwhile; a test drives it here to see what the window does under an open box).
    std::function<void()> whileOpen;
};

// Turns test mode on: from now on no box is ever shown; answers come from the queue.
void SetTestMode(bool on);
bool TestMode();

void ExpectMessage(const QString& text, TMsgType type, TMsgButtons buttons, TMsgResult answer,
                   std::function<void()> whileOpen = {});
void ExpectInput(const QString& prompt, bool accept, const QString& value = QString());
void ExpectOpenFile(bool accept, const QString& fileName = QString());
void ExpectSaveFile(bool accept, const QString& fileName = QString());

// Called as each box opens in test mode; a non-empty answer (what is wrong, e.g. "a board answer was
// awaited") is recorded as a failure. Empty function: no check.
void SetOpenCheck(std::function<QString()> check);

// Boxes still queued (expected but never shown) and mismatches seen so far, as readable lines.
// TakeFailures() clears both the failure list and the queue.
QStringList PendingExpectations();
QStringList TakeFailures();

// Every box shown (or answered from the queue) since the last call, as "type|buttons|text" lines.
QStringList TakeShownLog();

// The option record of the last file dialog asked for (tests check filter and default suffix).
TFileDialogOptions LastFileDialogOptions();

// The boxes as MessageDlg and InputQuery build them, not shown; the caller owns them.
QMessageBox* CreateMessageBox(const QString& text, TMsgType type, TMsgButtons buttons, QWidget* parent = nullptr,
                              TMsgResult defaultButton = TMsgResult::None);
QInputDialog* CreateInputBox(const QString& caption, const QString& prompt, const QString& value,
                             QWidget* parent = nullptr);

} // namespace UDialogs
