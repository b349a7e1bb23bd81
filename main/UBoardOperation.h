#pragma once

// What a window's board operation is doing: connecting, reading or writing the entries, comparing, the
// backup read before a write, a SAM command, a firmware download. Each window and dialog that talks to the board owns one, and
// its controls follow it instead of flags of their own: while an operation runs, the commands that send
// are off, the replies it awaits reach it as values (TReaderLink::Await), and a port lost meanwhile is
// told by the operation, once, together with what it did.

#include <QObject>

enum class TOperationKind
{
    None,
    Connect,
    ReadConfig,
    WriteConfig,
    Compare,
    BackupRead,
    SamCommand,
    FirmwareDownload,
};

enum class TOperationState
{
    Idle,    // nothing ran yet
    Running, // sending and awaiting answers
    Done,    // the last operation came to its end; it words its own result, error or not
};

class TBoardOperation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The running operation's span: it ends when the scope does. A scope begun while another operation runs is part of it (a write's backup read, the read a connect
    // offers) and changes nothing.
    class TScope
    {
    public:
        explicit TScope(TBoardOperation* owner) : FOwner(owner) {}
        TScope(TScope&& other) noexcept : FOwner(other.FOwner) { other.FOwner = nullptr; }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;
        TScope& operator=(TScope&&) = delete;
        ~TScope();

    private:
        TBoardOperation* FOwner;
    };

    [[nodiscard]] TScope Begin(TOperationKind kind);

    bool IsRunning() const { return FState == TOperationState::Running; }
    TOperationKind Kind() const { return FKind; }
    TOperationState State() const { return FState; }

signals:
    void stateChanged(TOperationState state);

private:
    void Finish();

    TOperationKind FKind = TOperationKind::None;
    TOperationState FState = TOperationState::Idle;
};
