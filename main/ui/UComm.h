#pragma once

// The communication log window: every line sent to and received from the board, time-stamped, and a
// command line for raw commands. It holds no link: the program block feeds it the log lines and sends
// what it emits. Each line sent or received can also be shown as the bytes that crossed the wire, in
// hexadecimal; Ctrl+F finds text in the log.

#include <QByteArray>
#include <QStringList>
#include <QWidget>
#include <deque>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFormComm : public QWidget
{
    Q_OBJECT
public:
    explicit TFormComm(QWidget* parent = nullptr);

    static constexpr int KMaxLines = 10000;
    // The log also stops at this many bytes of text, the oldest lines going first, and shows a line of
    // more than KMaxShownChars characters shortened: a board sending huge lines must not fill memory.
    static constexpr qsizetype KMaxLogBytes = qsizetype(8) << 20;
    static constexpr qsizetype KMaxShownChars = 2000;

    QPlainTextEdit* MemoLog = nullptr;
    QWidget* PanelControls = nullptr;
    QLineEdit* EditCommand = nullptr;
    QPushButton* btnSend = nullptr;
    QCheckBox* CheckHex = nullptr;
    QWidget* PanelFind = nullptr;
    QLineEdit* EditFind = nullptr;
    QLabel* LabelFindStatus = nullptr;

    bool HexView() const { return FHexView; }

public slots:
    // Adds "yyyy-mm-dd hh:nn:ss:zzz <s>" at the bottom; the oldest lines go beyond 10000 (or beyond
    // KMaxLogBytes). bytes: what crossed the wire with the line, shown in the hexadecimal view.
    void AppendLog(const QString& s, const QByteArray& bytes = QByteArray());
    // Shows each line with the bytes that came with it, in hexadecimal, or the text alone.
    void SetHexView(bool on);
    // Shows the find bar, its text selected for typing.
    void ShowFind();
    // Selects the next (or previous) place of the find bar's text, going round the log's end once;
    // false, and "Not found" in the bar, when there is none.
    bool FindNext(bool backward = false);
    void btnSendClick();
    // The link's state: while it is closed, Send is disabled and Enter says that nothing was sent. A
    // window that is never told counts as connected.
    void SetConnected(bool connected);
    // Asks for a file name and writes the log to it (never through a link at that name).
    void SaveLog();

signals:
    // The command line as typed, on Send or Enter (also when empty).
    void commandEntered(const QString& line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TLogEntry
    {
        QString line;     // time-stamped
        QByteArray bytes; // as it crossed the wire; empty for lines of the program's own
    };

    void ShowContextMenu(const QPoint& pos);
    void Recall(int step);
    QString Shown(const TLogEntry& entry) const;
    // Puts the caret at the start of the newest line, so that the view follows it.
    void FollowNewest();
    void HideFind();

    static qsizetype EntryBytes(const TLogEntry& entry);

    std::deque<TLogEntry> FEntries; // what the view shows, the newest KMaxLines
    qsizetype FEntryBytes = 0;      // their size, for KMaxLogBytes
    bool FHexView = false;
    QAction* FActHex = nullptr;
    QAction* FActFind = nullptr;

    QStringList FHistory;    // commands sent, oldest first
    int FHistoryPos = 0;     // FHistory.size() while not browsing
    bool FConnected = true;
};
