#include "main/ui/UComm.h"

#include "main/UGlobals.h"
#include "main/ui/UDialogs.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCursor>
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
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The document drops its first blocks itself beyond the cap, without re-laying out the rest.
    MemoLog->setMaximumBlockCount(KMaxLines);
    MemoLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MemoLog, &QWidget::customContextMenuRequested, this, &TFormComm::ShowContextMenu);
    layout->addWidget(MemoLog, 1);

    PanelControls = new QWidget(this);
    PanelControls->setObjectName(QStringLiteral("PanelControls"));
    PanelControls->setMinimumHeight(30);
    auto* row = new QHBoxLayout(PanelControls);
    row->setContentsMargins(2, 2, 2, 2);
    EditCommand = new QLineEdit(PanelControls);
    EditCommand->setObjectName(QStringLiteral("EditCommand"));
    EditCommand->installEventFilter(this);
    btnSend = new QPushButton(tr("Send"), PanelControls);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setMinimumWidth(80);
    btnSend->setDefault(true);
    row->addWidget(EditCommand, 1);
    row->addWidget(btnSend);
    layout->addWidget(PanelControls);
    connect(btnSend, &QPushButton::clicked, this, &TFormComm::btnSendClick);
    connect(EditCommand, &QLineEdit::returnPressed, this, &TFormComm::btnSendClick);

    resize(400, 400);
}

void TFormComm::AppendLog(const QString& s)
{
    // Whoever reads older lines keeps their place; otherwise the view follows the newest line with the
    // caret at its start, so it never scrolls sideways past the time stamps.
    const QScrollBar* scroll = MemoLog->verticalScrollBar();
    const bool following = scroll->value() == scroll->maximum();
    MemoLog->appendPlainText(FormatLogLine(s));
    if (following && !MemoLog->textCursor().hasSelection()) {
        QTextCursor caret = MemoLog->textCursor();
        caret.movePosition(QTextCursor::End);
        caret.movePosition(QTextCursor::StartOfBlock);
        MemoLog->setTextCursor(caret);
    }
}

void TFormComm::SetConnected(bool connected)
{
    FConnected = connected;
    btnSend->setEnabled(connected);
    EditCommand->setPlaceholderText(connected ? QString() : tr("Not connected"));
}

void TFormComm::btnSendClick()
{
    if (!FConnected) {
        UDialogs::ShowWarning(tr("Not connected: the command was not sent. Connect to a board first."), this);
        return;
    }
    const QString cmd = EditCommand->text();
    emit commandEntered(cmd);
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
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormComm::ShowContextMenu(const QPoint& pos)
{
    QMenu* menu = MemoLog->createStandardContextMenu(pos);
    menu->addSeparator();
    menu->addAction(tr("Save log..."), this, &TFormComm::SaveLog);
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
    if (!UDialogs::SaveFileName(options, fileName, this))
        return;
    QSaveFile file(fileName);
    QByteArray text = MemoLog->toPlainText().toUtf8();
    if (!text.isEmpty())
        text.append('\n');
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        UDialogs::ShowError(tr("Cannot write %1: %2").arg(fileName, file.errorString()), this);
}
