/*
 * Shows the communication log in a window with a find bar and a box for commands. Lines come in
 * through AppendLog, which keeps each as an entry with its raw bytes and adds its shown form to
 * the view; SetHexView rebuilds the view from those entries. Commands leave through btnSendClick
 * as the commandEntered signal, so the window does not touch the port itself and learns from
 * SetConnected whether a board is there. Old entries are dropped by count and by size, and
 * commands with key characters stay out of the history that Recall steps through.
 */
#include "main/ui/UComm.h"

#include "config/USafeFile.h"
#include "main/UCommandText.h"
#include "main/UGlobals.h"
#include "main/UReaderLink.h"
#include "main/ui/UDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int KMaxHistory = 100;
}

TFormComm::TFormComm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormComm"));
    setWindowTitle(tr("Communication"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MemoLog = new QPlainTextEdit(this);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    // Without wrapping a block takes one row whatever its length, so a scroll position means the
    // same line in the plain and the hex view. SetHexView relies on this to keep the place.
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The document drops its first blocks itself beyond the cap, without re-laying out the rest.
    MemoLog->setMaximumBlockCount(KMaxLines);
    MemoLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MemoLog, &QWidget::customContextMenuRequested, this, &TFormComm::ShowContextMenu);
    layout->addWidget(MemoLog, 1);

    // The find bar, shown by Ctrl+F.
    PanelFind = new QWidget(this);
    PanelFind->setObjectName(QStringLiteral("PanelFind"));
    auto* findRow = new QHBoxLayout(PanelFind);
    findRow->setContentsMargins(2, 2, 2, 0);
    auto* findLabel = new QLabel(tr("&Find:"), PanelFind);
    EditFind = new QLineEdit(PanelFind);
    EditFind->setObjectName(QStringLiteral("EditFind"));
    // The filter gives Enter, Shift+Enter and Esc their meaning in this box; see eventFilter.
    EditFind->installEventFilter(this);
    findLabel->setBuddy(EditFind);
    auto* btnFindPrevious = new QPushButton(tr("&Previous"), PanelFind);
    btnFindPrevious->setObjectName(QStringLiteral("btnFindPrevious"));
    auto* btnFindNext = new QPushButton(tr("&Next"), PanelFind);
    btnFindNext->setObjectName(QStringLiteral("btnFindNext"));
    LabelFindStatus = new QLabel(PanelFind);
    LabelFindStatus->setObjectName(QStringLiteral("LabelFindStatus"));
    auto* btnFindClose = new QToolButton(PanelFind);
    btnFindClose->setObjectName(QStringLiteral("btnFindClose"));
    btnFindClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    btnFindClose->setToolTip(tr("Close the find bar (Esc)"));
    btnFindClose->setAutoRaise(true);
    findRow->addWidget(findLabel);
    findRow->addWidget(EditFind, 1);
    findRow->addWidget(btnFindPrevious);
    findRow->addWidget(btnFindNext);
    findRow->addWidget(LabelFindStatus);
    findRow->addWidget(btnFindClose);
    layout->addWidget(PanelFind);
    PanelFind->hide();
    connect(btnFindNext, &QPushButton::clicked, this, [this] { FindNext(false); });
    connect(btnFindPrevious, &QPushButton::clicked, this, [this] { FindNext(true); });
    connect(btnFindClose, &QToolButton::clicked, this, &TFormComm::HideFind);
    // Typing searches on from where the last match began, so the match grows with the text.
    connect(EditFind, &QLineEdit::textEdited, this, [this] {
        QTextCursor c = MemoLog->textCursor();
        // A search starts behind the current selection. With "ab" selected, typing "c" would pass
        // over an "abc" at that very spot unless the caret first went back to its start.
        c.setPosition(c.selectionStart());
        MemoLog->setTextCursor(c);
        FindNext(false);
    });

    FActFind = new QAction(tr("&Find..."), this);
    FActFind->setObjectName(QStringLiteral("actFind"));
    FActFind->setShortcut(QKeySequence::Find);
    FActFind->setShortcutContext(Qt::WindowShortcut);
    connect(FActFind, &QAction::triggered, this, &TFormComm::ShowFind);
    addAction(FActFind);
    // F3 and Shift+F3 find again, or open the bar when there is nothing to find yet.
    for (const bool backward : {false, true}) {
        auto* again = new QAction(this);
        again->setShortcut(backward ? QKeySequence::FindPrevious : QKeySequence::FindNext);
        connect(again, &QAction::triggered, this, [this, backward] {
            if (EditFind->text().isEmpty())
                ShowFind();
            else
                FindNext(backward);
        });
        // A shortcut works only once a widget holds its action, so these are added to the window
        // although no menu shows them.
        addAction(again);
    }

    FActHex = new QAction(tr("Show bytes in &hex"), this);
    FActHex->setObjectName(QStringLiteral("actHex"));
    FActHex->setCheckable(true);
    // The action and CheckHex both lead to SetHexView, which sets the other one to match.
    connect(FActHex, &QAction::toggled, this, &TFormComm::SetHexView);

    PanelControls = new QWidget(this);
    PanelControls->setObjectName(QStringLiteral("PanelControls"));
    PanelControls->setMinimumHeight(30);
    auto* row = new QHBoxLayout(PanelControls);
    row->setContentsMargins(2, 2, 2, 2);
    EditCommand = new QLineEdit(PanelControls);
    EditCommand->setObjectName(QStringLiteral("EditCommand"));
    EditCommand->installEventFilter(this);
    btnSend = new QPushButton(tr("&Send"), PanelControls);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setMinimumWidth(80);
    btnSend->setDefault(true);
    CheckHex = new QCheckBox(tr("He&x"), PanelControls);
    CheckHex->setObjectName(QStringLiteral("CheckHex"));
    CheckHex->setToolTip(tr("Show the bytes of each line sent or received in hexadecimal, line ends included"));
    connect(CheckHex, &QCheckBox::toggled, this, &TFormComm::SetHexView);
    row->addWidget(EditCommand, 1);
    row->addWidget(btnSend);
    row->addWidget(CheckHex);
    layout->addWidget(PanelControls);
    connect(btnSend, &QPushButton::clicked, this, &TFormComm::btnSendClick);
    connect(EditCommand, &QLineEdit::returnPressed, this, &TFormComm::btnSendClick);

    resize(400, 400);
}

void TFormComm::AppendLog(const QString& s, const QByteArray& bytes)
{
    // The entry keeps the whole line and its bytes, and shortening happens only in Shown, so
    // switching the view later loses nothing.
    FEntries.push_back({FormatLogLine(s), bytes});
    FEntryBytes += EntryBytes(FEntries.back());
    if (FEntries.size() > std::size_t(KMaxLines)) {
        FEntryBytes -= EntryBytes(FEntries.front());
        FEntries.pop_front(); // the document drops its first block itself
    }
    // Beyond the byte cap the oldest lines go from the view as well.
    while (FEntryBytes > KMaxLogBytes && FEntries.size() > 1) {
        FEntryBytes -= EntryBytes(FEntries.front());
        FEntries.pop_front();
        QTextCursor first(MemoLog->document());
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    // Whoever reads older lines keeps their place; otherwise the view follows the newest line with the
    // caret at its start, so it never scrolls sideways past the time stamps.
    const QScrollBar* scroll = MemoLog->verticalScrollBar();
    // Read before the append, which can raise the maximum and so change the answer.
    const bool following = scroll->value() == scroll->maximum();
    MemoLog->appendPlainText(Shown(FEntries.back()));
    // Moving the caret would drop a selection, so the view stays put while text is marked for
    // copying.
    if (following && !MemoLog->textCursor().hasSelection())
        FollowNewest();
}

void TFormComm::FollowNewest()
{
    QTextCursor caret = MemoLog->textCursor();
    caret.movePosition(QTextCursor::End);
    caret.movePosition(QTextCursor::StartOfBlock);
    MemoLog->setTextCursor(caret);
}

qsizetype TFormComm::EntryBytes(const TLogEntry& entry)
{
    // Two bytes for each UTF-16 unit plus the raw bytes: a line of 20 characters with 10 bytes
    // counts 50. The same sum is added when an entry comes and taken off when it goes, so an entry
    // must not change in between or FEntryBytes drifts.
    return entry.line.size() * qsizetype(sizeof(QChar)) + entry.bytes.size();
}

QString TFormComm::Shown(const TLogEntry& entry) const
{
    // Entries without bytes, such as "Connect...", look the same in both views.
    if (!FHexView || entry.bytes.isEmpty())
        return ShortenForDisplay(entry.line, KMaxShownChars);
    // The bytes of "QVE" with its line end are added as " | 51 56 45 0D 0A". The limit counts text
    // and bytes together.
    return ShortenForDisplay(entry.line + QStringLiteral(" | ") + QString::fromLatin1(entry.bytes.toHex(' ').toUpper()),
                             KMaxShownChars);
}

void TFormComm::SetHexView(bool on)
{
    {
        // Setting either control would emit toggled and call this method again, so both are
        // silenced. This comes before the early return, so the two controls agree even when the
        // view does not change.
        const QSignalBlocker blockBox(CheckHex);
        const QSignalBlocker blockAction(FActHex);
        CheckHex->setChecked(on);
        FActHex->setChecked(on);
    }
    if (on == FHexView)
        return;
    FHexView = on;
    // One line per entry in either view, so the reader keeps the place (the scroll bar counts lines).
    QScrollBar* scroll = MemoLog->verticalScrollBar();
    const bool following = scroll->value() == scroll->maximum();
    // Taken before setPlainText(), which replaces the document and loses the scroll position.
    const int top = scroll->value();
    QStringList lines;
    lines.reserve(qsizetype(FEntries.size()));
    for (const TLogEntry& entry : FEntries)
        lines << Shown(entry);
    MemoLog->setPlainText(lines.join(QLatin1Char('\n')));
    if (following) {
        FollowNewest();
        // AppendLog follows new lines only while the bar is at its maximum, so the bar is put
        // there explicitly.
        scroll->setValue(scroll->maximum());
    } else {
        scroll->setValue(top);
    }
}

void TFormComm::ShowFind()
{
    PanelFind->show();
    EditFind->setFocus(Qt::ShortcutFocusReason);
    EditFind->selectAll();
}

void TFormComm::HideFind()
{
    PanelFind->hide();
    // Clears an old "Not found" before the bar is next opened. The search text stays, so F3 goes
    // on searching while the bar is hidden.
    LabelFindStatus->clear();
    MemoLog->setFocus(Qt::OtherFocusReason);
}

bool TFormComm::FindNext(bool backward)
{
    const QString text = EditFind->text();
    bool found = false;
    if (!text.isEmpty()) {
        const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
        found = MemoLog->find(text, flags);
        if (!found) {
            // Once round the end (or the start).
            const QTextCursor before = MemoLog->textCursor();
            QTextCursor from = before;
            from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
            // The second search covers the whole log from the far end, so it can also find the
            // current match again when that is the only one.
            MemoLog->setTextCursor(from);
            found = MemoLog->find(text, flags);
            // The caret was moved for the second search; a failed search must not cost the reader
            // their place.
            if (!found)
                MemoLog->setTextCursor(before);
        }
    }
    LabelFindStatus->setText(found || text.isEmpty() ? QString() : tr("Not found"));
    return found;
}

void TFormComm::SetConnected(bool connected)
{
    FConnected = connected;
    btnSend->setEnabled(connected);
    EditCommand->setPlaceholderText(connected ? QString() : tr("Not connected"));
}

void TFormComm::btnSendClick()
{
    // The button is disabled while not connected, but Enter in EditCommand still gets here.
    if (!FConnected) {
        UDialogs::ShowWarning(tr("Not connected: the command was not sent. Connect to a board first."), this);
        return;
    }
    QString cmd = EditCommand->text();
    // A CR or LF would make the line several commands at the board, the log showing them as one.
    if (const QString error = CommandLineError(cmd); !error.isEmpty()) {
        UDialogs::ShowError(error, this);
        return;
    }
    // Emitted before the key check, because that branch wipes cmd.
    emit commandEntered(cmd);
    // A line with key characters is forgotten at once: not kept for recall, not left in the box.
    if (KeyLogMask(cmd).length > 0) {
        EditCommand->setText(QString()); // unlike clear(), leaves nothing to undo
        WipeString(cmd);
        // Puts recall behind the newest kept command, so the next Up brings that one back.
        FHistoryPos = int(FHistory.size());
        return;
    }
    // Only a direct repeat is left out: A, A, B, A is kept as A, B, A. The 101st command pushes
    // out the oldest.
    if (!cmd.isEmpty() && (FHistory.isEmpty() || FHistory.last() != cmd)) {
        FHistory << cmd;
        if (FHistory.size() > KMaxHistory)
            FHistory.removeFirst();
    }
    FHistoryPos = int(FHistory.size());
    // The next keystroke replaces the text; Enter sends the same command again.
    EditCommand->selectAll();
}

void TFormComm::Recall(int step)
{
    if (FHistory.isEmpty())
        return;
    // Position size() is the empty line after the newest command. With three commands, Up goes
    // from 3 to 2, the newest, and a Down at 3 stays at 3 and leaves typed text alone. Typed text
    // that was not sent is not kept: Up replaces it, and coming back down to 3 empties the box.
    const int pos = std::clamp(FHistoryPos + step, 0, int(FHistory.size()));
    if (pos == FHistoryPos)
        return;
    FHistoryPos = pos;
    EditCommand->setText(pos < FHistory.size() ? FHistory.at(pos) : QString());
    EditCommand->selectAll();
}

bool TFormComm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == EditCommand && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Recall(key == Qt::Key_Up ? -1 : 1);
            // True consumes the key, so the line edit does not act on it as well.
            return true;
        }
    }
    if (watched == EditFind && event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the keypad; with Shift either
        // searches backwards.
        if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) {
            FindNext(keyEvent->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        if (keyEvent->key() == Qt::Key_Escape) {
            HideFind();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormComm::ShowContextMenu(const QPoint& pos)
{
    // A new menu is made for each request and belongs to the caller, hence the delete below.
    // FActFind and FActHex are owned by the window and outlive it.
    QMenu* menu = MemoLog->createStandardContextMenu(pos);
    menu->addSeparator();
    menu->addAction(FActFind);
    menu->addAction(FActHex);
    menu->addAction(tr("&Save log..."), this, &TFormComm::SaveLog);
    menu->exec(MemoLog->viewport()->mapToGlobal(pos));
    delete menu;
}

void TFormComm::SaveLog()
{
    UDialogs::TFileDialogOptions options;
    options.caption = tr("Save log");
    options.filter = tr("Text files (*.txt);;All files (*)");
    options.defaultSuffix = QStringLiteral("txt");
    QString fileName;
    // False ends the save before anything is written.
    if (!UDialogs::SaveFileName(options, fileName, this))
        return;
    // Saves the text as the view shows it: with bytes in hex view, with long lines shortened, and
    // without lines already dropped.
    QByteArray text = MemoLog->toPlainText().toUtf8();
    if (!text.isEmpty())
        text.append('\n');
    // The folder may be shared: a link planted at the name is refused, never written through; a new file is
    // owner-only, as the lines hold the entries read.
    QString error;
    if (!ReplaceFileNoFollow(fileName, text, error, true))
        UDialogs::ShowError(error, this);
}
