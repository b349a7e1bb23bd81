#pragma once

// The boot-loader dialogue of a firmware download: a start line to the running firmware, then short
// binary frames each answered by one acknowledgement byte (the frame's code plus 1).
//
// Everything runs in the caller's thread. Waiting for an acknowledgement sleeps in a local event loop,
// so a window stays responsive (progress, log, Cancel) while the frames go out.

#include "firmware/UHexRecord.h"
#include "main/UGlobals.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>

enum class TFailureAnswer
{
    Cancel,
    Retry,
    Ignore
};

enum class TDownloadResult
{
    Completed, // every page written and acknowledged, or taken as such (see SkippedFrames)
    Failed,    // no boot loader, erase failed, a frame finally failed, or cancelled
    PortError, // the port could not be opened; nothing was sent
    Refused,   // the image cannot be downloaded (ImageRefusal); nothing was sent
};

// The steps of a download, as the progress shows them.
enum class TDownloadPhase
{
    Entering, // start line and enter frames
    Erasing,
    Writing, // page N of M
    Leaving,
};

namespace BootLoader {
using std::chrono::milliseconds;
constexpr milliseconds KFramePause{10};      // before every frame, without processing events
constexpr milliseconds KStartLinePause{100}; // after every start line, without processing events
constexpr milliseconds KEnterTimeout{100};
constexpr milliseconds KEraseTimeout{1000};
constexpr milliseconds KPageDataTimeout{200};
constexpr milliseconds KProgramPageTimeout{500};
constexpr milliseconds KBaudTimeout{500};
constexpr milliseconds KLeaveTimeout{500};
constexpr int KEnterAttempts = 9;
constexpr int KLoaderBaud = 9600; // the boot loader listens at this rate after the start line
constexpr int KDownloadBaud = 115200;
constexpr int KPageSize = 256;

// The number of program-page frames a download of the image sends.
int PageCount(const QStringList& image);
// Why the image cannot be downloaded, empty when it can: the erase frame names sectors in one byte, so
// an image reaching past sector 255 (which also holds every address that does not fit the page
// frames' 32 bits) could not be erased.
QString ImageRefusal(const QStringList& image);

constexpr std::uint8_t KCmdEnter = 0xE0;
constexpr std::uint8_t KCmdErase = 0xE2;
constexpr std::uint8_t KCmdPageData = 0xE4;
constexpr std::uint8_t KCmdProgramPage = 0xE6;
constexpr std::uint8_t KCmdSetBaud = 0xE8;
constexpr std::uint8_t KCmdLeave = 0xEA;

// "Entering the boot loader", "Erasing", "Writing page 3 of 140", "Leaving the boot loader".
QString PhaseText(TDownloadPhase phase, int page = 0, int pages = 0);

// Log line of a frame sent: "> " and every byte as two hexadecimal digits and a blank.
QString FrameLogLine(const QByteArray& frame);
// Log line of a byte received: "< " and the byte; a printable one is followed by " (c)".
QString ByteLogLine(std::uint8_t b);
} // namespace BootLoader

class TBootLoader : public QObject
{
    Q_OBJECT
public:
    explicit TBootLoader(QObject* parent = nullptr);
    ~TBootLoader() override;

    // The main window's port and baud rate; the port is opened with these for each download.
    void SetMainPort(const QString& portSystemName, int baud);
    QString PortSystemName() const { return FPortName; }

    // The whole download of a loaded image (blank records removed): open the port, enter the boot
    // loader, erase, raise the baud rate, write the pages, leave, close the port. A call made while a
    // download runs returns Failed at once. error receives the reason of a PortError, and of a Failed
    // download whose boot loader no longer answered after a change of line speed (see SetBaudRate), and
    // of a Refused image.
    TDownloadResult Download(const QStringList& image, QString* error = nullptr);
    // After a download that did not complete: whether the erase frame went out, so the board's firmware
    // is incomplete now; and whether the user (or the failure policy) cancelled it.
    bool FirmwareTouched() const { return FEraseSent; }
    bool Cancelled() const { return MyCancel || FAnsweredCancel; }
    // Frames that failed and were taken as acknowledged (answer Ignore): a Completed download with any
    // is incomplete all the same.
    int SkippedFrames() const { return FSkippedFrames; }
    // Whether the port was lost (hung up, unplugged) during the last download.
    bool PortLost() const { return FPortLost; }

    // Keeps the mark of an incomplete download for the port (UDownloadMark): set as the erase goes
    // out, removed when a download completes without skipped frames. Off by default.
    void SetKeepsIncompleteMark(bool on) { FKeepsMark = on; }

    bool Busy() const { return MyBusy; } // writing the pages
    // Asks the page loop to stop after the line it is sending; the last page is still programmed.
    void RequestCancel() { MyCancel = true; }
    bool CancelRequested() const { return MyCancel; }
    int ErrorCount() const { return FErrorCount; }

    // Asked when an interactive frame fails for the second time or later in a download. Unset, the
    // answer is Cancel.
    std::function<TFailureAnswer()> onCommunicationFailure;

    void ResetErrorCount() { FErrorCount = 0; }

    const QSerialPort& Port() const { return CP1; }

signals:
    void logLine(const QString& text);
    void progress(int position, int maximum);
    // The download moved to another step, or (Writing) to another page: page 1..pages.
    void phaseChanged(TDownloadPhase phase, int page, int pages);
    void busyChanged(bool busy);

private:
    // The steps of Download.
    bool OpenPort(QString* error = nullptr);
    void ClosePort();
    bool SendFrame(const QByteArray& frame, std::uint8_t ack, std::chrono::milliseconds wait, bool interactive);
    bool EnterBootLoader(const QString& tag);
    bool EraseSectors();
    // Asks the boot loader to listen at baud and follows with the port. Without any answer the board may
    // have switched and lost its acknowledgement on the way, so it is asked at the new speed, then at
    // the old one, which it listens at. Returns false only when it answers at neither: the boot loader
    // is lost, no frame is retried or asked about any more, and the leave frame goes at both speeds.
    bool SetBaudRate(int baud);
    bool WriteImage();
    void LeaveBootLoader();

    bool PortUsable() const;
    int WaitForByte(std::chrono::milliseconds wait);
    void PauseBeforeFrame();
    QByteArray ProgramPageFrame(std::int64_t pageAddr) const;
    bool AnswersAt(int baud);

    QSerialPort CP1;
    QTimer Timer1; // the acknowledgement time-out: one interval per wait
    QString FPortName;
    int FMainBaud = KDefaultBaudRate;
    bool FPortLost = false;
    std::chrono::steady_clock::time_point FLineIdleSince; // end of the last exchange on the line
    bool FRunning = false;
    int FLastAnswer = -1;       // the byte that answered the last frame sent, -1 for none
    QByteArray FEnterFrame;     // the last enter frame sent, also the probe of the boot loader's speed
    bool FSpeedLost = false;    // the boot loader answered at neither speed after a change
    int FLostBauds[2] = {0, 0}; // the speeds it was looked for at: the new one, the old one
    bool FLeftAfterLoss = false;
    bool FEraseSent = false;
    bool FAnsweredCancel = false;
    int FSkippedFrames = 0;
    bool FKeepsMark = false;

    QStringList MyFile;
    std::int64_t MyBase = 0;
    bool MyBusy = false;
    bool MyCancel = false;
    int FErrorCount = 0;
    QByteArray txbuf;
};
