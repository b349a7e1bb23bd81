#include "firmware/UBootLoader.h"

#include "firmware/UDownloadMark.h"
#include "main/USerialSetup.h"
#include "platform/UPlatformSleep.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <thread>

using namespace BootLoader;

namespace {

// The page a data record at address is written into.
constexpr std::int64_t PageOf(std::int64_t address)
{
    return address & ~std::int64_t(KPageSize - 1);
}

// True when a data record at address does not go into the page being filled from pageAddr (-1: none
// yet): the download programs that page first and starts the record's own. A record below the page
// (out of order) starts its own page too, so no offset in a page is negative.
constexpr bool StartsNewPage(std::int64_t pageAddr, std::int64_t address)
{
    return pageAddr < 0 || address - pageAddr < 0 || address - pageAddr >= KPageSize;
}

void AppendBigEndian(QByteArray& buf, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        buf.append(char((v >> (8 * i)) & 0xFF));
}

// The enter frame: the code, then the low byte of each of the tag's first 4 characters.
QByteArray EnterFrame(const QString& tag)
{
    QByteArray frame(1, char(KCmdEnter));
    for (QChar c : tag.left(4))
        frame.append(char(c.unicode() & 0xFF));
    return frame;
}

} // namespace

QString BootLoader::FrameLogLine(const QByteArray& frame)
{
    static const char digits[] = "0123456789ABCDEF";
    QString s;
    s.reserve(2 + 3 * frame.size());
    s += QLatin1String("> ");
    for (char c : frame) {
        const auto b = std::uint8_t(c);
        s += QLatin1Char(digits[b >> 4]);
        s += QLatin1Char(digits[b & 0x0F]);
        s += QLatin1Char(' ');
    }
    return s;
}

int BootLoader::PageCount(const QStringList& image)
{
    int pages = 0;
    std::int64_t pageAddr = -1;
    std::int64_t base = 0;
    THexRecord rec;
    for (const QString& line : image) {
        if (ParseHexRecord(line, base, rec) && rec.recordType == HEX_DATA && StartsNewPage(pageAddr, rec.address)) {
            ++pages;
            pageAddr = PageOf(rec.address);
        }
    }
    return pages;
}

QString BootLoader::ImageRefusal(const QStringList& image)
{
    int first = 0;
    int last = 0;
    if (!ImageSectors(image, first, last) || last <= 0xFF)
        return QString();
    return TBootLoader::tr("The image reaches sector %1; the boot loader can erase sectors up to 255 only, so the "
                           "image is not for this board. Nothing was sent.")
        .arg(last);
}

QString BootLoader::PhaseText(TDownloadPhase phase, int page, int pages)
{
    switch (phase) {
    case TDownloadPhase::Entering:
        return TBootLoader::tr("Entering the boot loader");
    case TDownloadPhase::Erasing:
        return TBootLoader::tr("Erasing");
    case TDownloadPhase::Writing:
        return TBootLoader::tr("Writing page %1 of %2").arg(page).arg(pages);
    case TDownloadPhase::Leaving:
        break;
    }
    return TBootLoader::tr("Leaving the boot loader");
}

QString BootLoader::ByteLogLine(std::uint8_t b)
{
    QString s = QStringLiteral("< %1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    if (b >= 0x20 && b <= 0x7F)
        s += QStringLiteral(" (") + QChar(b) + QLatin1Char(')');
    return s;
}

TBootLoader::TBootLoader(QObject* parent)
    : QObject(parent), CP1(this), Timer1(this), FEnterFrame(EnterFrame(KFirmwareTagPrefix))
{
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setSingleShot(true);
    Timer1.setTimerType(Qt::PreciseTimer);
    connect(&CP1, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError)
            FPortLost = true;
    });
}

TBootLoader::~TBootLoader() = default;

void TBootLoader::SetMainPort(const QString& portSystemName, int baud)
{
    FPortName = portSystemName;
    FMainBaud = baud;
}

bool TBootLoader::OpenPort(QString* error)
{
    FPortLost = false;
    FLineIdleSince = std::chrono::steady_clock::now();
    return OpenSerialPort(CP1, FPortName, FMainBaud, error);
}

void TBootLoader::ClosePort()
{
    Timer1.stop();
    if (CP1.isOpen())
        CP1.close();
}

bool TBootLoader::PortUsable() const
{
    return CP1.isOpen() && !FPortLost;
}

// Sleeps in a local event loop until a byte is waiting, the time-out passes or the port fails; returns
// the first waiting byte (consumed) or -1.
int TBootLoader::WaitForByte(std::chrono::milliseconds wait)
{
    Timer1.stop();
    if (wait.count() > 0) {
        Timer1.setInterval(wait);
        Timer1.start();
    }
    QEventLoop loop;
    connect(&Timer1, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&CP1, &QSerialPort::readyRead, &loop, &QEventLoop::quit);
    connect(&CP1, &QSerialPort::errorOccurred, &loop, &QEventLoop::quit);
    connect(&CP1, &QSerialPort::aboutToClose, &loop, &QEventLoop::quit);
    while (Timer1.isActive() && CP1.bytesAvailable() == 0 && PortUsable())
        loop.exec();
    Timer1.stop();
    // A byte that reached the driver by the deadline counts, even when the time-out was dispatched
    // before the port's notification.
    if (CP1.bytesAvailable() == 0 && PortUsable()) {
        CP1.waitForReadyRead(0);
        if (CP1.error() == QSerialPort::TimeoutError)
            CP1.clearError();
    }
    char c = 0;
    if (CP1.isOpen() && CP1.bytesAvailable() > 0 && CP1.getChar(&c))
        return std::uint8_t(c);
    return -1;
}

// The boot loader needs the line quiet for FramePause before each frame. The pause runs from the end of
// the previous exchange, so the time spent between frames (parsing the next record, progress, the log)
// is part of it instead of being added to it.
void TBootLoader::PauseBeforeFrame()
{
    std::this_thread::sleep_until(std::max(FLineIdleSince + KFramePause, std::chrono::steady_clock::now()));
}

bool TBootLoader::SendFrame(const QByteArray& frame, std::uint8_t ack, std::chrono::milliseconds wait, bool interactive)
{
    for (;;) {
        bool ok = ack == 0;
        FLastAnswer = -1;
        PauseBeforeFrame();
        // The frame goes out as soon as the pause ends; it is logged while the board takes it in, and the
        // line's quiet time starts when the acknowledgement is in, before it is logged: the log's time is
        // added to no pause.
        const bool usable = PortUsable();
        if (usable) {
            CP1.clearError();
            CP1.clear(QSerialPort::Input);
            if (CP1.write(frame) != frame.size())
                ok = false;
            CP1.flush();
        }
        emit logLine(FrameLogLine(frame));
        int b = -1;
        if (usable && ack != 0)
            b = WaitForByte(wait);
        FLineIdleSince = std::chrono::steady_clock::now();
        if (!usable) {
            ok = false;
        } else {
            if (b >= 0) {
                emit logLine(ByteLogLine(std::uint8_t(b)));
                FLastAnswer = b;
                ok = b == ack;
            }
            if (CP1.error() != QSerialPort::NoError || !PortUsable())
                ok = false;
        }
        // Once the boot loader is lost, a retry cannot reach it and a question would only repeat.
        if (ok || !interactive || FSpeedLost)
            return ok;

        TFailureAnswer answer;
        if (FErrorCount == 0) {
            emit logLine(QStringLiteral("silent retry"));
            if (CP1.isOpen() && CP1.baudRate() > KLoaderBaud && !SetBaudRate(KLoaderBaud)) {
                ++FErrorCount;
                return false;
            }
            answer = TFailureAnswer::Retry;
        } else {
            answer = onCommunicationFailure ? onCommunicationFailure() : TFailureAnswer::Cancel;
            FAnsweredCancel = FAnsweredCancel || answer == TFailureAnswer::Cancel;
        }
        ++FErrorCount;
        if (answer == TFailureAnswer::Ignore)
            ++FSkippedFrames;
        if (answer != TFailureAnswer::Retry)
            return answer == TFailureAnswer::Ignore;
    }
}

bool TBootLoader::EnterBootLoader(const QString& tag)
{
    const QString tag4 = tag.left(4);
    const QByteArray startLine = QByteArrayLiteral("SBL") + tag4.toLatin1() + QByteArrayLiteral("\r\n");
    txbuf = EnterFrame(tag4);
    FEnterFrame = txbuf;
    emit phaseChanged(TDownloadPhase::Entering, 0, 0);

    for (int attempt = 1; attempt <= KEnterAttempts; ++attempt) {
        if (PortUsable()) {
            CP1.write(startLine);
            CP1.flush();
        }
        // The running firmware needs this long to hand over to its boot loader.
        std::this_thread::sleep_for(KStartLinePause);
        if (CP1.isOpen())
            CP1.setBaudRate(KLoaderBaud);
        FLineIdleSince = std::chrono::steady_clock::now();
        if (SendFrame(txbuf, KCmdEnter + 1, KEnterTimeout, false))
            return true;
    }
    return false;
}

bool TBootLoader::EraseSectors()
{
    int first = 0;
    int last = 0;
    // The frame carries sector numbers as single bytes: an image reaching beyond sector 255 cannot be
    // erased correctly, so it is not erased at all.
    if (!ImageSectors(MyFile, first, last) || last > 0xFF)
        return false;
    txbuf.clear();
    txbuf.append(char(KCmdErase));
    txbuf.append(char(first));
    txbuf.append(char(last));
    emit phaseChanged(TDownloadPhase::Erasing, 0, 0);
    // Marked before the firmware is touched: a program killed from here on still leaves the mark.
    if (FKeepsMark)
        MarkIncompleteDownload(FPortName);
    FEraseSent = true;
    return SendFrame(txbuf, KCmdErase + 1, KEraseTimeout, true);
}

bool TBootLoader::SetBaudRate(int baud)
{
    const int oldBaud = CP1.baudRate();
    QByteArray frame;
    frame.append(char(KCmdSetBaud));
    AppendBigEndian(frame, std::uint32_t(baud), 4);
    if (SendFrame(frame, KCmdSetBaud + 1, KBaudTimeout, false)) {
        emit logLine(QStringLiteral("baud = %1").arg(baud));
        CP1.setBaudRate(baud);
        return true;
    }
    // A wrong byte came at the old speed, so the board did not switch; a failed port tells nothing.
    if (FLastAnswer >= 0 || !PortUsable() || baud == oldBaud)
        return true;
    // No answer at all: the board may have switched and lost its acknowledgement on the way. An enter
    // frame changes nothing in a boot loader already entered, so it tells which speed the board hears.
    if (AnswersAt(baud)) {
        emit logLine(QStringLiteral("baud = %1").arg(baud));
        return true;
    }
    if (AnswersAt(oldBaud))
        return true;
    emit logLine(QStringLiteral("no answer at %1 or %2 baud").arg(baud).arg(oldBaud));
    FSpeedLost = true;
    FLostBauds[0] = baud;
    FLostBauds[1] = oldBaud;
    return false;
}

// Sets the port to baud and sends the enter frame; true when the boot loader acknowledged it.
bool TBootLoader::AnswersAt(int baud)
{
    if (!PortUsable())
        return false;
    CP1.setBaudRate(baud);
    return SendFrame(FEnterFrame, KCmdEnter + 1, KBaudTimeout, false);
}

QByteArray TBootLoader::ProgramPageFrame(std::int64_t pageAddr) const
{
    QByteArray frame;
    frame.append(char(KCmdProgramPage));
    AppendBigEndian(frame, std::uint32_t(pageAddr), 4);
    AppendBigEndian(frame, KPageSize, 2);
    return frame;
}

bool TBootLoader::WriteImage()
{
    const int lines = MyFile.size();
    emit progress(0, lines);
    MyBase = 0;
    MyBusy = true;
    MyCancel = false;
    emit busyChanged(true);

    std::int64_t pageAddr = -1;
    bool ok = true;
    std::uint8_t data[KHexMaxData];
    const int pages = PageCount(MyFile);
    int page = 0;
    for (int i = 0; i < lines; ++i) {
        emit progress(i, lines);
        QCoreApplication::processEvents();

        THexRecord rec;
        if (ParseHexRecord(MyFile.at(i), MyBase, rec, data) && rec.recordType == HEX_DATA) {
            if (StartsNewPage(pageAddr, rec.address)) {
                // The page written so far is programmed before the record's own page is started.
                if (pageAddr >= 0 &&
                    !SendFrame(ProgramPageFrame(pageAddr), KCmdProgramPage + 1, KProgramPageTimeout, ok))
                    ok = false;
                if (ok) {
                    pageAddr = PageOf(rec.address);
                    emit phaseChanged(TDownloadPhase::Writing, ++page, pages);
                }
            }
            const std::int64_t offset = rec.address - pageAddr;
            txbuf.clear();
            txbuf.append(char(KCmdPageData));
            AppendBigEndian(txbuf, std::uint32_t(offset), 2);
            AppendBigEndian(txbuf, std::uint32_t(rec.count), 2);
            txbuf.append(reinterpret_cast<const char*>(data), rec.count);
            if (!SendFrame(txbuf, KCmdPageData + 1, KPageDataTimeout, ok))
                ok = false;
        }
        if (!ok || MyCancel)
            break;
    }
    // The last page counts like any other: a failure there leaves the image incomplete.
    if (pageAddr >= 0 && !SendFrame(ProgramPageFrame(pageAddr), KCmdProgramPage + 1, KProgramPageTimeout, ok))
        ok = false;

    MyBusy = false;
    emit progress(0, lines);
    emit busyChanged(false);
    return ok && !MyCancel;
}

void TBootLoader::LeaveBootLoader()
{
    emit phaseChanged(TDownloadPhase::Leaving, 0, 0);
    txbuf = QByteArray(1, char(KCmdLeave));
    if (!FSpeedLost) {
        SendFrame(txbuf, KCmdLeave + 1, KLeaveTimeout, false);
        return;
    }
    // The boot loader's speed is unknown: the leave frame goes at both, so that a board still listening
    // at one of them runs its firmware again and can be flashed again.
    FLeftAfterLoss = false;
    for (const int baud : FLostBauds) {
        if (CP1.isOpen())
            CP1.setBaudRate(baud);
        if (SendFrame(txbuf, KCmdLeave + 1, KLeaveTimeout, false)) {
            FLeftAfterLoss = true;
            break;
        }
    }
}

TDownloadResult TBootLoader::Download(const QStringList& image, QString* error)
{
    if (FRunning)
        return TDownloadResult::Failed;
    FErrorCount = 0;
    FSpeedLost = false;
    FEraseSent = false;
    FAnsweredCancel = false;
    FSkippedFrames = 0;
    MyCancel = false;
    if (const QString refusal = ImageRefusal(image); !refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return TDownloadResult::Refused;
    }
    FRunning = true;
    MyFile = image;
    // Every frame waits out a pause first: the pauses end when they are due, not at the system's next tick.
    const TPreciseSleeps preciseSleeps;

    TDownloadResult result = TDownloadResult::Failed;
    if (!OpenPort(error)) {
        result = TDownloadResult::PortError;
    } else {
        bool done = false;
        if (EnterBootLoader(KFirmwareTagPrefix) && EraseSectors()) {
            const bool reachable = CP1.baudRate() >= KDownloadBaud || SetBaudRate(KDownloadBaud);
            done = reachable && WriteImage();
        }
        LeaveBootLoader();
        result = done ? TDownloadResult::Completed : TDownloadResult::Failed;
        if (done && FSkippedFrames == 0 && FKeepsMark)
            ClearIncompleteDownload(FPortName);
        if (FSpeedLost && error) {
            *error = tr("Download failed: the boot loader stopped answering after the line speed was changed "
                        "(no answer at %1 or %2 baud).")
                         .arg(FLostBauds[0])
                         .arg(FLostBauds[1]);
            *error += QLatin1Char(' ') + (FLeftAfterLoss
                                              ? tr("The board has left its boot loader; download the firmware again.")
                                              : tr("Switch the board off and on, then download the "
                                                   "firmware again."));
        }
    }
    ClosePort();
    FRunning = false;
    return result;
}
