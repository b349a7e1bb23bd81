#pragma once

// The communication log window: every line sent to and received from the board, time-stamped, and a
// command line for raw commands. It holds no link: the program block feeds it the log lines and sends
// what it emits.

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFormComm : public QWidget
{
    Q_OBJECT
public:
    explicit TFormComm(QWidget* parent = nullptr);

    static constexpr int KMaxLines = 10000;

    QPlainTextEdit* MemoLog = nullptr;
    QWidget* PanelControls = nullptr;
    QLineEdit* EditCommand = nullptr;
    QPushButton* btnSend = nullptr;

public slots:
    // Adds "yyyy-mm-dd hh:nn:ss:zzz <s>" at the bottom; the oldest lines go beyond 10000.
    void AppendLog(const QString& s);
    void btnSendClick();
    // The link's state: while it is closed, Send is disabled and Enter says that nothing was sent. A
    // window that is never told counts as connected.
    void SetConnected(bool connected);
    // Asks for a file name and writes the log to it.
    void SaveLog();

signals:
    // The command line as typed, on Send or Enter (also when empty).
    void commandEntered(const QString& line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowContextMenu(const QPoint& pos);
    void Recall(int step);

    QStringList FHistory;    // commands sent, oldest first
    int FHistoryPos = 0;     // FHistory.size() while not browsing
    bool FConnected = true;
};
