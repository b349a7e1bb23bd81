#pragma once

// The program block: the application title, the recommended firmware versions, every window created
// once in its fixed order, and the wiring between them. main() runs it; tests, the start-up benchmark
// and the screenshot tool build the same program in-process.

#include <functional>
#include <memory>

class TBoardSession;
class TFormAbout;
class TFormComm;
class TFormConfirmDlg;
class TFormDFU;
class TFormMain;
class TFormPICCKey;
class TFormSetHostKey;

class TProgram
{
public:
    struct TOptions
    {
        // Replaces the software update check (tests and benchmarks run without the network).
        std::function<void(bool manual)> runSoftwareUpdate;
    };

    TProgram();
    explicit TProgram(TOptions options);
    ~TProgram();

    // Shows the main window and runs the message loop until the main window closes.
    int Run();

    TFormDFU& FormDFU() const { return *FFormDFU; }
    TFormMain& FormMain() const { return *FFormMain; }
    TFormSetHostKey& FormSetHostKey() const { return *FFormSetHostKey; }
    TFormAbout& FormAbout() const { return *FFormAbout; }
    TFormComm& FormComm() const { return *FFormComm; }
    TFormPICCKey& FormPICCKey() const { return *FFormPICCKey; }

private:
    // The session with the board: its link and router serve every window, so it outlives them all.
    std::unique_ptr<TBoardSession> FSession;
    std::unique_ptr<TFormDFU> FFormDFU;
    std::unique_ptr<TFormMain> FFormMain;
    std::unique_ptr<TFormSetHostKey> FFormSetHostKey;
    std::unique_ptr<TFormAbout> FFormAbout;
    std::unique_ptr<TFormConfirmDlg> FFormConfirmDlg;
    std::unique_ptr<TFormComm> FFormComm;
    std::unique_ptr<TFormPICCKey> FFormPICCKey;
};
