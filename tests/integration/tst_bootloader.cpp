// The boot-loader engine against the simulated board through a real pty.

#include "firmware/UBootLoader.h"
#include "firmware/UHexRecord.h"
#include "tests/common/HexRecordLine.h"
#include "tests/common/SimFaults.h"
#include "tests/common/USimThread.h"

#include <QSerialPort>
#include <QtTest>
#include <deque>

namespace {

// Distinct bytes for a record, so a frame shows where its data came from.
QByteArray Bytes(int address, int count)
{
    // The step of 7 shares no factor with 128, so a record of up to 128 bytes repeats no value:
    // Bytes(0x2040, 16) starts 40 47 4E. The mask keeps each byte below 0x80, clear of the frame
    // codes from E0 up.
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b.append(char((address + i * 7) & 0x7F));
    return b;
}

// Each pair is a record's start address and byte count. The records keep the order given, even
// when addresses go down, and an empty list yields just the two framing lines.
QStringList Image(const QList<QPair<int, int>>& records)
{
    // Extended linear address record with upper half 0, so the 16-bit addresses in the data lines
    // are the full addresses. It takes index 0, which puts the first data record at index 1.
    QStringList lines{QStringLiteral(":020000040000FA")};
    for (const auto& r : records)
        lines << HexRecordLine(0, r.first, Bytes(r.first, r.second));
    lines << QStringLiteral(":00000001FF");
    return lines;
}

// Nothing is checked here; builtInImage compares the line count with 283, so an image that did not
// load shows up there.
QStringList BuiltIn()
{
    QStringList image;
    LoadFirmwareImage(true, QStringLiteral("FIRMWARE_ZOR100"), image, {});
    return image;
}

// Builds the expected page data frame: E4, offset and length as two bytes each, high byte first,
// then the data. Offset 0x40 with 16 bytes gives E4 00 40 00 10 and the data. The offset counts
// from the page the loader is filling, so it can exceed 0xFF.
QByteArray PageData(int offset, const QByteArray& data)
{
    QByteArray f = QByteArray::fromHex("E4");
    f.append(char(offset >> 8)).append(char(offset & 0xFF));
    f.append(char(data.size() >> 8)).append(char(data.size() & 0xFF));
    return f + data;
}

// Builds the expected program-page frame: E6, the page's start address in four bytes, high byte
// first, then the fixed 01 00. Page 0x2100 gives E6 00 00 21 00 01 00.
QByteArray ProgramPage(int page)
{
    QByteArray f = QByteArray::fromHex("E6");
    for (int s = 24; s >= 0; s -= 8)
        f.append(char((page >> s) & 0xFF));
    return f + QByteArray::fromHex("0100");
}

// Keeps the frames whose first byte is code, in the order received, repeats included. The cast
// matters where char is signed: 0xE4 would read as -28 and match nothing. A frame must not be
// empty, since at(0) is read unconditionally.
QList<QByteArray> Codes(const QList<QByteArray>& frames, quint8 code)
{
    QList<QByteArray> out;
    for (const QByteArray& f : frames)
        if (quint8(f.at(0)) == code)
            out << f;
    return out;
}

} // namespace

// Lets a list of faults travel through QVariant as a data column of failures and lostSpeedChange.
// The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<TSimFrameFault>)

class TestBootLoader : public QObject
{
    Q_OBJECT

    std::unique_ptr<TSimThread> sim;
    // Declared after sim and so destroyed before it, the same order cleanup uses.
    std::unique_ptr<TBootLoader> loader;
    QStringList log;
    // Replies the failure question will get, front first; a test fills it before Download.
    std::deque<TFailureAnswer> answers;
    // How often the loader asked, counted even when no reply was queued.
    int questions = 0;

    // The frames the board received after the baud change, up to the leave frame.
    QList<QByteArray> PageFrames()
    {
        // Picks by frame code, so enter, erase, speed and leave frames drop out wherever they
        // occur, while repeated page frames stay in.
        QList<QByteArray> out;
        for (const QByteArray& f : sim->FramesSeen())
            if (quint8(f.at(0)) == 0xE4 || quint8(f.at(0)) == 0xE6)
                out << f;
        return out;
    }

private slots:
    // Qt Test runs this before each test function and each data row, so faults, flash contents and
    // queued answers do not carry over.
    void init()
    {
        sim = std::make_unique<TSimThread>();
        QVERIFY2(sim->IsOpen(), qPrintable(sim->Error()));
        loader = std::make_unique<TBootLoader>();
        loader->SetMainPort(sim->SlavePath(), 9600);
        log.clear();
        answers.clear();
        questions = 0;
        connect(loader.get(), &TBootLoader::logLine, this, [this](const QString& l) { log << l; });
        loader->onCommunicationFailure = [this] {
            ++questions;
            // An unplanned question is answered with Cancel, which lets the download end instead
            // of retrying on; hangUpDuringPages relies on this.
            if (answers.empty())
                return TFailureAnswer::Cancel;
            // Copied before the pop, because front() refers into the queue.
            const TFailureAnswer a = answers.front();
            answers.pop_front();
            return a;
        };
    }
    // The loader goes first, while the board it talks to still exists.
    void cleanup()
    {
        loader.reset();
        sim.reset();
    }

    void logLineFormats()
    {
        // The blank after the last byte is part of the format, and the log comparisons further
        // down depend on it.
        QCOMPARE(BootLoader::FrameLogLine(QByteArray::fromHex("E20109")), QStringLiteral("> E2 01 09 "));
        QCOMPARE(BootLoader::ByteLogLine(0xE3), QStringLiteral("< E3"));
        QCOMPARE(BootLoader::ByteLogLine(0x41), QStringLiteral("< 41 (A)"));
        // 1F and 20 sit on either side of the lowest code that is shown as a character as well.
        QCOMPARE(BootLoader::ByteLogLine(0x1F), QStringLiteral("< 1F"));
        QCOMPARE(BootLoader::ByteLogLine(0x20), QStringLiteral("< 20 ( )"));
    }

    // The whole download of the built-in image: every frame in order, the flash and the new version.
    void builtInImage()
    {
        // Differs from the ZOR129 expected at the end, so that reply can only pass if the version
        // changed with the download.
        sim->SetVersionText(QStringLiteral("ZOR120"));
        const QStringList image = BuiltIn();
        // 280 data records and three lines that carry no data.
        QCOMPARE(image.size(), 283);
        QCOMPARE(loader->Download(image), TDownloadResult::Completed);
        // The port must be free again, because the test opens the same path itself below.
        QVERIFY(!loader->Port().isOpen());

        const QList<QByteArray> cmds = sim->CommandsSeen();
        QCOMPARE(cmds.count(QByteArray("SBLZOR1")), 1);
        const QList<QByteArray> frames = sim->FramesSeen();
        // Enter, erase and speed frames, then 280 page data and 140 program-page frames, then
        // leave: 424 in all.
        QCOMPARE(frames.size(), 3 + 280 + 140 + 1);
        QCOMPARE(frames.at(0), QByteArray::fromHex("E05A4F5231"));
        QCOMPARE(frames.at(1), QByteArray::fromHex("E20109"));
        // The speed as four bytes, high byte first: 0x0001C200 is 115200.
        QCOMPARE(frames.at(2), QByteArray::fromHex("E80001C200"));
        QCOMPARE(frames.last(), QByteArray::fromHex("EA"));

        // Page data frames in record order, a program-page frame whenever the next record leaves the page.
        std::int64_t base = 0;
        THexRecord rec;
        std::uint8_t data[KHexMaxData];
        QList<QByteArray> expected;
        int page = -1;
        for (const QString& line : image) {
            if (!ParseHexRecord(line, base, rec, data) || rec.recordType != HEX_DATA)
                continue;
            // Clearing the low eight bits gives the start of the 256-byte page: 0x1080 belongs to
            // 0x1000.
            const int recPage = int(rec.address) & ~0xFF;
            // page is -1 until the first data record, when there is no page to program yet.
            if (page >= 0 && recPage != page)
                expected << ProgramPage(page);
            page = recPage;
            expected << PageData(int(rec.address) - page, QByteArray(reinterpret_cast<char*>(data), rec.count));
            // The flash now holds every data byte of the image.
            QCOMPARE(sim->FlashBytes(int(rec.address), rec.count),
                     QByteArray(reinterpret_cast<char*>(data), rec.count));
        }
        // No later record pushes the last page out, so its frame is added after the loop.
        expected << ProgramPage(page);
        // Drops the three opening frames and the leave frame, leaving 424 - 4 = 420 to compare one
        // by one.
        QCOMPARE(frames.mid(3, frames.size() - 4), expected);
        QCOMPARE(Codes(frames, 0xE4).size(), 280);
        QCOMPARE(Codes(frames, 0xE6).size(), 140);

        // The speed line comes after E9: the loader changes its own speed once the board has
        // acknowledged the frame at the old one.
        QCOMPARE(log.mid(0, 7), (QStringList{"> E0 5A 4F 52 31 ", "< E1", "> E2 01 09 ", "< E3", "> E8 00 01 C2 00 ",
                                             "< E9", "baud = 115200"}));
        // The SBL command reached the board, as checked above, but must not appear in the log.
        QVERIFY(!log.join(QLatin1Char('\n')).contains(QLatin1String("SBL")));
        QCOMPARE(log.last(), QStringLiteral("< EB"));
        QCOMPARE(loader->ErrorCount(), 0);

        // The board runs its new firmware: the version it reports is the flashed tag.
        QSerialPort port(sim->SlavePath());
        // Back to the speed of the line protocol; the 115200 applied to the boot loader session
        // alone.
        port.setBaudRate(9600);
        QVERIFY(port.open(QIODevice::ReadWrite));
        port.write("QVE\r\n");
        QByteArray reply;
        // The reply may arrive in pieces. Each poll appends what has come so far, and the event
        // loop runs between polls so the port can receive.
        QTRY_VERIFY_WITH_TIMEOUT((reply += port.readAll()).contains('\n'), 10000);
        QCOMPARE(reply, QByteArray("QVEZOR129\r\n"));
    }

    // Silent first retry, later failures asking, and what each answer leads to.
    void failures_data()
    {
        QTest::addColumn<QList<TSimFrameFault>>("faults");
        QTest::addColumn<QList<int>>("replies"); // TFailureAnswer values, in order
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("asked");
        // Whether the log must show a drop to 9600. The erase rows expect none, since they fail
        // before the speed was raised.
        QTest::addColumn<bool>("pagesAt9600");

        const auto missing = TSimFrameFault::MissingAck;
        const auto wrong = TSimFrameFault::WrongAck;
        const int retry = int(TFailureAnswer::Retry);
        const int ignore = int(TFailureAnswer::Ignore);
        const int cancel = int(TFailureAnswer::Cancel);
        QTest::newRow("erase once: silent")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE2, 1)} << QList<int>{} << true << 0 << false;
        // The ordinal counts frames with that code, repeats included: the second E2 is the silent
        // retry of the first, so losing both leads to one question.
        QTest::newRow("erase twice: retry")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE2, 1), FrameFault(missing, 0xE2, 2)} << QList<int>{retry}
            << true << 1 << false;
        QTest::newRow("erase twice: cancel")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE2, 1), FrameFault(missing, 0xE2, 2)} << QList<int>{cancel}
            << false << 1 << false;
        QTest::newRow("wrong ack: silent")
            << QList<TSimFrameFault>{FrameFault(wrong, 0xE2, 1)} << QList<int>{} << true << 0 << false;
        QTest::newRow("page once: silent, back to 9600")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE4, 3)} << QList<int>{} << true << 0 << true;
        // Frame 4 is the repeat of frame 3. Ignore moves on to the next record, and the download
        // still counts as completed.
        QTest::newRow("page twice: ignore")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE4, 3), FrameFault(missing, 0xE4, 4)} << QList<int>{ignore}
            << true << 1 << true;
        // E4 number 2 uses up the silent retry and is repeated as number 3. Records 0x2100 and
        // 0x2180 are then 4 and 5. The program frame for page 0x2100 is E6 number 2 and asks
        // first; record 0x2200 is E4 number 6 and asks second.
        QTest::newRow("later failure asks again")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE4, 2), FrameFault(wrong, 0xE4, 6),
                                     FrameFault(missing, 0xE6, 2)}
            << QList<int>{retry, retry} << true << 2 << true;
        QTest::newRow("program page: cancel")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE6, 1), FrameFault(missing, 0xE6, 2)} << QList<int>{cancel}
            << false << 1 << true;
    }
    void failures()
    {
        QFETCH(QList<TSimFrameFault>, faults);
        QFETCH(QList<int>, replies);
        QFETCH(bool, completed);
        QFETCH(int, asked);
        QFETCH(bool, pagesAt9600);
        for (const TSimFrameFault& f : faults)
            sim->AddFrameFault(f);
        // The column holds plain ints, turned back into the enum here in the order they will be
        // used.
        for (int r : replies)
            answers.push_back(TFailureAnswer(r));
        // Three pages of two records each.
        const QStringList image = Image({{0x2000, 64}, {0x2080, 64}, {0x2100, 64}, {0x2180, 64}, {0x2200, 64}});

        QCOMPARE(loader->Download(image) == TDownloadResult::Completed, completed);
        QCOMPARE(questions, asked);
        // A leftover reply would mean the loader asked less often than the row planned.
        QVERIFY(answers.empty());
        // One silent retry per download, not per frame, whichever row runs.
        QCOMPARE(log.count(QStringLiteral("silent retry")), 1);
        QCOMPARE(log.contains(QStringLiteral("baud = 9600")), pagesAt9600);
        // The leave frame goes out after a cancel too, so the board is not left in its boot
        // loader.
        QCOMPARE(sim->FramesSeen().last(), QByteArray::fromHex("EA"));
        QVERIFY(!loader->Busy());
        QVERIFY(!loader->Port().isOpen());
    }

    // After the failure box is cancelled on a program-page frame, the record's page data frame still
    // goes once, then the current page is programmed without retry, then the leave frame.
    void cancelledProgramPageEndsTheLoop()
    {
        sim->AddFrameFault(FrameFault(TSimFrameFault::MissingAck, 0xE6, 1));
        sim->AddFrameFault(FrameFault(TSimFrameFault::MissingAck, 0xE6, 2));
        // Hits the closing program frame, showing that its failure brings neither a repeat nor a
        // second question.
        sim->AddFrameFault(FrameFault(TSimFrameFault::MissingAck, 0xE6, 3));
        answers = {TFailureAnswer::Cancel};
        QCOMPARE(loader->Download(Image({{0x2000, 16}, {0x2100, 16}, {0x2200, 16}})), TDownloadResult::Failed);
        const QList<QByteArray> frames = PageFrames();
        QCOMPARE(frames.size(), 5);
        QCOMPARE(frames.at(0), PageData(0, Bytes(0x2000, 16)));
        QCOMPARE(frames.at(1), ProgramPage(0x2000)); // silent retry follows (at 9600)
        QCOMPARE(frames.at(2), ProgramPage(0x2000)); // the box: Cancel
        // Offset 0x100, because page 0x2000 was never acknowledged and is still the current one:
        // 0x2100 - 0x2000. Record 0x2200 is not sent at all.
        QCOMPARE(frames.at(3), PageData(0x100, Bytes(0x2100, 16)));
        QCOMPARE(frames.at(4), ProgramPage(0x2000));
        QCOMPARE(questions, 1);
    }

    // Page layout of images whose records do not fill whole pages in order.
    void pages_data()
    {
        QTest::addColumn<QStringList>("image");
        QTest::addColumn<QList<QByteArray>>("frames");

        // The last record ends exactly at 0x2100 without crossing, so one program frame is enough.
        QTest::newRow("within one page") << Image({{0x2000, 16}, {0x2040, 16}, {0x20F0, 16}})
                                         << QList<QByteArray>{PageData(0, Bytes(0x2000, 16)),
                                                              PageData(0x40, Bytes(0x2040, 16)),
                                                              PageData(0xF0, Bytes(0x20F0, 16)), ProgramPage(0x2000)};
        // The start address alone decides the page. The record at 0x20C0 runs to 0x213F yet goes
        // out whole at offset 0xC0 of page 0x2000; the one at 0x2140 then opens page 0x2100.
        QTest::newRow("record crossing a page boundary")
            << Image({{0x2000, 128}, {0x20C0, 128}, {0x2140, 16}})
            << QList<QByteArray>{PageData(0, Bytes(0x2000, 128)), PageData(0xC0, Bytes(0x20C0, 128)),
                                 ProgramPage(0x2000), PageData(0x40, Bytes(0x2140, 16)), ProgramPage(0x2100)};
        QTest::newRow("gap of one page") << Image({{0x2000, 16}, {0x2100, 16}})
                                         << QList<QByteArray>{PageData(0, Bytes(0x2000, 16)), ProgramPage(0x2000),
                                                              PageData(0, Bytes(0x2100, 16)), ProgramPage(0x2100)};
        // The untouched pages 0x2100 and 0x2200 get no program frame.
        QTest::newRow("gap of pages, record inside its page")
            << Image({{0x2010, 16}, {0x2330, 16}})
            << QList<QByteArray>{PageData(0x10, Bytes(0x2010, 16)), ProgramPage(0x2000),
                                 PageData(0x30, Bytes(0x2330, 16)), ProgramPage(0x2300)};
        // Any change of page triggers programming, not just a move upwards.
        QTest::newRow("record below the current page")
            << Image({{0x2100, 16}, {0x2000, 16}})
            << QList<QByteArray>{PageData(0, Bytes(0x2100, 16)), ProgramPage(0x2100), PageData(0, Bytes(0x2000, 16)),
                                 ProgramPage(0x2000)};
    }
    void pages()
    {
        QFETCH(QStringList, image);
        QFETCH(QList<QByteArray>, frames);
        QCOMPARE(loader->Download(image), TDownloadResult::Completed);
        // Index 1 is the erase frame, right after enter, and it is the same for all rows.
        QCOMPARE(sim->FramesSeen().at(1), QByteArray::fromHex("E20202"));
        QCOMPARE(PageFrames(), frames);
    }

    void enterGivesUpAfterNineAttempts()
    {
        TSimFrameFault f = FrameFault(TSimFrameFault::MissingAck, 0xE0, 1);
        // The fault applies to every enter frame from the first on, so no attempt gets through.
        f.always = true;
        sim->AddFrameFault(f);
        QCOMPARE(loader->Download(Image({{0x2000, 16}})), TDownloadResult::Failed);
        QCOMPARE(log.count(QStringLiteral("> E0 5A 4F 52 31 ")), 9);
        // Leave is sent, and answered, even though enter was never acknowledged.
        QCOMPARE(log.mid(log.size() - 2), (QStringList{"> EA ", "< EB"}));
        QCOMPARE(Codes(sim->FramesSeen(), 0xE2).size(), 0);
        QCOMPARE(questions, 0);
    }

    // With just the address and end lines, the session is enter and leave: no erase frame, so the
    // flash keeps its contents.
    void imageWithoutDataIsNotErased()
    {
        QCOMPARE(loader->Download(Image({})), TDownloadResult::Failed);
        QCOMPARE(sim->FramesSeen(), (QList<QByteArray>{QByteArray::fromHex("E05A4F5231"), QByteArray::fromHex("EA")}));
    }

    void cancelDuringPages()
    {
        connect(loader.get(), &TBootLoader::progress, this, [this](int position, int) {
            // Runs inside Download, while the signal is being emitted; the cancel takes effect
            // after the current record.
            if (position == 50)
                loader->RequestCancel();
        });
        const QStringList image = BuiltIn();
        QCOMPARE(loader->Download(image), TDownloadResult::Failed);
        // Lines 1..50 hold data records 1..50: the 50th is the last sent; its page is programmed.
        const QList<QByteArray> frames = PageFrames();
        QCOMPARE(Codes(frames, 0xE4).size(), 50);
        // With two records to a page from 0x1000, record 50 lies in page index (50 - 1) / 2 = 24,
        // which is 0x2800.
        QCOMPARE(frames.last(), ProgramPage(0x1000 + 0x100 * 24));
        QCOMPARE(sim->FramesSeen().last(), QByteArray::fromHex("EA"));
        // A requested cancel is not a communication failure, so nothing is asked.
        QCOMPARE(questions, 0);
        QVERIFY(!loader->Busy());
    }

    void hangUpDuringPages()
    {
        sim->AddFrameFault(FrameFault(TSimFrameFault::HangUp, 0xE4, 20));
        QList<bool> busy;
        connect(loader.get(), &TBootLoader::busyChanged, this, [&busy](bool b) { busy << b; });
        QCOMPARE(loader->Download(BuiltIn()), TDownloadResult::Failed);
        QCOMPARE(questions, 1); // the silent retry, then the box (answered Cancel)
        // Busy goes on and off once for the whole download; the retry does not toggle it.
        QCOMPARE(busy, (QList<bool>{true, false}));
        QVERIFY(!loader->Port().isOpen());
        // The leave frame is still attempted and logged, but no EB can follow it.
        QCOMPARE(log.last(), QStringLiteral("> EA "));
    }

    // The acknowledgement of a speed change lost on the wire: the board may have switched while the
    // tool heard nothing. Whatever happened, the download ends without asking, says what went wrong
    // when it failed, and the board takes the next download.
    void lostSpeedChange_data()
    {
        QTest::addColumn<QList<TSimFrameFault>>("faults");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("logged"); // a log line the download must show
        QTest::addColumn<QString>("error");

        const auto lost = TSimFrameFault::LostAck;
        const auto missing = TSimFrameFault::MissingAck;
        // The first enter frame opens the session and must succeed; the later ones are the
        // loader's probes for the speed the board now listens at.
        TSimFrameFault probesUnanswered = FrameFault(missing, 0xE0, 2); // every enter frame after the first
        probesUnanswered.always = true;
        const QString stopped = QStringLiteral("Download failed: the boot loader stopped answering after the line "
                                               "speed was changed (no answer at %1 or %2 baud). The board has left "
                                               "its boot loader; download the firmware again.");

        QTest::newRow("board switched to 115200")
            << QList<TSimFrameFault>{FrameFault(lost, 0xE8, 1)} << true << "baud = 115200" << QString();
        // The lost page acknowledgement makes the loader return to 9600, and that is the second E8
        // frame of the session.
        QTest::newRow("board switched back to 9600 for a retry")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE4, 3), FrameFault(lost, 0xE8, 2)} << true << "baud = 9600"
            << QString();
        QTest::newRow("board answers at neither speed")
            << QList<TSimFrameFault>{FrameFault(lost, 0xE8, 1), probesUnanswered} << false
            << "no answer at 115200 or 9600 baud" << stopped.arg(115200).arg(9600);
        // The two speeds swap places in the texts: the one just switched to is named first, then
        // the previous one.
        QTest::newRow("neither speed after the retry's switch")
            << QList<TSimFrameFault>{FrameFault(missing, 0xE4, 3), FrameFault(lost, 0xE8, 2), probesUnanswered} << false
            << "no answer at 9600 or 115200 baud" << stopped.arg(9600).arg(115200);
    }
    void lostSpeedChange()
    {
        QFETCH(QList<TSimFrameFault>, faults);
        QFETCH(bool, completed);
        QFETCH(QString, logged);
        QFETCH(QString, error);
        for (const TSimFrameFault& f : faults)
            sim->AddFrameFault(f);
        const QList<QPair<int, int>> records{{0x2000, 64}, {0x2080, 64}, {0x2100, 64}, {0x2180, 64}, {0x2200, 64}};
        const QStringList image = Image(records);

        QString message;
        QCOMPARE(loader->Download(image, &message) == TDownloadResult::Completed, completed);
        // A completed download must leave the message empty, as the rows' empty QString demands.
        QCOMPARE(message, error);
        QVERIFY2(log.contains(logged), qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(questions, 0);
        QVERIFY(!loader->Port().isOpen());
        if (completed) {
            // Silent retries are the only errors counted here. A lost speed acknowledgement that
            // the probes resolve adds none, so the first row expects 0.
            QCOMPARE(loader->ErrorCount(), log.count(QStringLiteral("silent retry")));
            for (const auto& r : records)
                QCOMPARE(sim->FlashBytes(r.first, r.second), Bytes(r.first, r.second));
        }

        // The board runs its firmware again, at its own speed, and takes a second download.
        bool lineMode = false;
        // The lambda has to be finished when Board returns, since lineMode is read straight after.
        // Clearing the faults stops the "always" one from spoiling the second download.
        sim->Board([&lineMode](TSimBoard& b) {
            lineMode = b.Mode() == TSimBoard::EMode::Line && b.ListenBaud() == b.LineBaud();
            b.ClearFaults();
            // Blanks 0x2000 to 0x22FF, the three pages used, so the final comparison cannot pass
            // on bytes left from the first download.
            b.SetFlashBytes(0x2000, QByteArray(0x300, '\xFF'));
        });
        QVERIFY(lineMode);
        log.clear();
        QString second;
        QCOMPARE(loader->Download(image, &second), TDownloadResult::Completed);
        QVERIFY(second.isEmpty());
        for (const auto& r : records)
            QCOMPARE(sim->FlashBytes(r.first, r.second), Bytes(r.first, r.second));
    }

    void portThatCannotOpen()
    {
        // Replaces the port set in init; the simulated board plays no part here.
        loader->SetMainPort(QStringLiteral("/nonexistent/ttyZOR"), 9600);
        QString error;
        QCOMPARE(loader->Download(Image({{0x2000, 16}}), &error), TDownloadResult::PortError);
        QVERIFY(!error.isEmpty());
        // No frame was sent and no speed set, so the reason reaches the caller through the error
        // text alone.
        QVERIFY(log.isEmpty());
    }
};

// Provides a QCoreApplication, whose event loop the serial port and the polling checks need,
// without any GUI.
QTEST_GUILESS_MAIN(TestBootLoader)
#include "tst_bootloader.moc"
