// The simulated board's protocol machine, without any I/O.

#include "sim/USimBoard.h"
#include "sim/USimOptions.h"

#include <QTest>

namespace {

// A fresh board listens at this speed, and so does the boot loader, so a test that leaves the line
// speed alone can use it in both modes.
constexpr int KBaud = 9600;

// Needed for frames with zero bytes in them, such as E80001C200, which a plain C string would end
// at the first zero.
QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Every line gets CR LF, the last one too, which is also how the board ends its answers. So the
// same helper builds both input and expected output.
QByteArray Lines(const QList<QByteArray>& lines)
{
    QByteArray joined;
    for (const QByteArray& l : lines)
        joined += l + "\r\n";
    return joined;
}

// A failed QCOMPARE in here leaves this helper only: the test is marked as failed, but the caller
// goes on with its next line.
void EnterBootLoader(TSimBoard& board)
{
    // The start line goes out at whatever speed the board has now, so this also works after
    // SetLineBaud. Afterwards the board listens at the boot loader's speed, and callers must send
    // their frames at that.
    board.Feed("SBLZOR1\r\n", board.ListenBaud());
    QCOMPARE(board.Mode(), TSimBoard::EMode::BootLoader);
    QCOMPARE(board.ListenBaud(), TSimBoard::KBootLoaderBaud);
}

// Page data frame: offset, count, data.
QByteArray PageData(int offset, const QByteArray& data)
{
    // Offset and count are two bytes each, high byte first. Eight bytes at offset D0 give E4 00 D0
    // 00 08 and the data; a count of 300 is sent as 01 2C.
    QByteArray f("\xE4");
    f.append(char(offset >> 8)).append(char(offset));
    f.append(char(data.size() >> 8)).append(char(data.size()));
    return f + data;
}

// The address takes four bytes, high byte first, and the size is fixed at 0100, one page of 256
// bytes. For 0x1000 the frame is E6 00 00 10 00 01 00.
QByteArray ProgramPage(quint32 address)
{
    QByteArray f("\xE6");
    for (int shift = 24; shift >= 0; shift -= 8)
        f.append(char(address >> shift));
    return f + Hex("0100");
}

// A ChangeKeyEntry line for entry kk with ProMas pm and the 61 data bytes.
QByteArray ChangeKeyEntry(int kk, int proMas, const QByteArray& data)
{
    // Entry 9 with ProMas 83 gives SAM80C109833D and then 122 digits. The length 3D, 61 bytes, is
    // fixed and not taken from the data, so the caller must pass exactly 61 bytes or the board
    // refuses the line.
    return "SAM80C1" + QByteArray::number(kk, 16).rightJustified(2, '0').toUpper() +
           QByteArray::number(proMas, 16).rightJustified(2, '0').toUpper() + "3D" + data.toHex().toUpper();
}

} // namespace

// Each test has its own board and plays the tool: it hands over bytes with the line speed they are
// sent at. Feed gives back the answer bytes, while Input gives the same with delay and hang-up for
// tests of timing and faults. What leaves no trace in the answer is checked through the event log,
// the flash content or the stored entries.
class TestSimBoard : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the lines sent to a fresh board, the bytes it answers.
    void lineProtocol_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // An entry is 14 bytes, sent as 28 hexadecimal digits. The rows below cut, lengthen or
        // spoil this one valid text, so each is wrong in one respect only.
        const QByteArray fields = "0101F51234010A00020202001001";
        const QByteArray zeros(28, '0');

        QTest::newRow("version") << Lines({"QVE"}) << Lines({"QVEZOR129"});
        // Command letters must be upper case, although the hexadecimal digits behind them may be
        // in either case, as a row further down shows.
        QTest::newRow("lower-case command unknown") << Lines({"qve"}) << QByteArray();
        QTest::newRow("unknown line") << Lines({"HELLO"}) << QByteArray();
        QTest::newRow("write entry") << Lines({"SRE01" + fields}) << Lines({"SRE01" + fields});
        QTest::newRow("write then read") << Lines({"SRE03" + fields, "QRE03"})
                                         << Lines({"SRE03" + fields, "QRE03" + fields});
        QTest::newRow("lower-case hex taken, answered upper")
            << Lines({"SRE02" + fields.toLower(), "QRE02"}) << Lines({"SRE02" + fields, "QRE02" + fields});
        // A refused write is still answered, but with the entry number alone. The tool can tell it
        // from success only by the missing fields.
        QTest::newRow("entry 4 refused") << Lines({"SRE04" + fields}) << Lines({"SRE04"});
        // 26 digits are whole bytes, but one too few. The read that follows proves that no part of
        // them was stored.
        QTest::newRow("short write refused")
            << Lines({"SRE01" + fields.left(26), "QRE01"}) << Lines({"SRE01", "QRE01" + zeros});
        // An extra byte is refused and not cut off, because a line that is too long may have its
        // fields in the wrong places.
        QTest::newRow("long write refused (shifted fields)")
            << Lines({"SRE01" + fields + "FF", "QRE01"}) << Lines({"SRE01", "QRE01" + zeros});
        // 27 good digits and a G keep the length at 28, so it is the digit check that refuses the
        // line and not the length check.
        QTest::newRow("non-hex field refused") << Lines({"SRE01" + fields.left(27) + "G"}) << Lines({"SRE01"});
        // XY cannot be read as a number, so the answer has none to repeat and is the bare command.
        QTest::newRow("unreadable number") << Lines({"SREXY" + fields}) << Lines({"SRE"});
        QTest::newRow("read default entry") << Lines({"QRE01"}) << Lines({"QRE01" + zeros});
        QTest::newRow("read entry 0") << Lines({"QRE00"}) << Lines({"QRE00"});
        QTest::newRow("host auth query") << Lines({"QHA"}) << Lines({"QHA0000"});
        QTest::newRow("host auth set") << Lines({"SHA0300", "QHA"}) << Lines({"SHA0300", "QHA0300"});
        // Only the two low bits of the flags are kept: 07 becomes 03. The answer shows the value
        // in force and not the one that was sent.
        QTest::newRow("host auth other bits dropped") << Lines({"SHA0700"}) << Lines({"SHA0300"});
        // One line is too short and the other has no hexadecimal flags. Both are answered with
        // zero flags.
        QTest::newRow("host auth malformed") << Lines({"SHA01", "SHAZZ00"}) << Lines({"SHA0000", "SHA0000"});
        QTest::newRow("status") << Lines({"QST"}) << Lines({"QST0001"});
        // The last two digits are the status in hexadecimal: 01 without host authentication, 10
        // once a flag is set. The same two values end the walk after a reset.
        QTest::newRow("status authenticated") << Lines({"SHA0100", "QST"}) << Lines({"SHA0100", "QST0010"});
        QTest::newRow("reset answers nothing") << Lines({"RSTNXP"}) << QByteArray();
        // The first two digits select the key and the next two are its version. Selector 00 needs
        // 32 key digits behind them, and the answer leaves those out; selector 10 is refused when
        // a key follows.
        QTest::newRow("key select Orvex") << Lines({"SKA1005"}) << Lines({"SKA1005"});
        QTest::newRow("key select Wavelynx") << Lines({"SKA20FF"}) << Lines({"SKA20FF"});
        QTest::newRow("key select custom") << Lines({"SKA0001" + QByteArray(32, 'A')}) << Lines({"SKA0001"});
        // A selection the board cannot take gets no answer: any SKA line would read as taken.
        QTest::newRow("custom key missing") << Lines({"SKA0001"}) << QByteArray();
        QTest::newRow("unknown selector") << Lines({"SKA3001"}) << QByteArray();
        // The length is right here, so the digits are at fault; the next row has good digits and a
        // length of 34.
        QTest::newRow("custom key not hexadecimal") << Lines({"SKA0001" + QByteArray(32, 'G')}) << QByteArray();
        QTest::newRow("custom key too long") << Lines({"SKA0001" + QByteArray(34, 'A')}) << QByteArray();
        QTest::newRow("fixed key with a key") << Lines({"SKA1001" + QByteArray(32, 'A')}) << QByteArray();
        // The answer is 13 bytes of entry data and the status 9000. SET comes low byte first, so
        // 2000 stands for 0x0020, and the final 01 is ExtSET.
        QTest::newRow("get key entry") << Lines({"SAM8064050000"}) << Lines({"SAM000000000000000000FF2000019000"});
        // Entry 0 starts out different from the others: SET is 0x0120, sent as 2001, and ExtSET is
        // 00.
        QTest::newRow("get key entry 0 (host key)")
            << Lines({"SAM8064000000"}) << Lines({"SAM000000000000000000FF2001009000"});
        QTest::newRow("get key entry 128") << Lines({"SAM8064800000"}) << Lines({"SAM6A82"});
        // The length byte says 3D, 61 bytes, but 120 digits are only 60. The next row turns it
        // round: 61 bytes follow a length of 3C. Both the stated and the real length must be 61.
        QTest::newRow("change key entry short")
            << Lines({"SAM80C105033D" + QByteArray(120, '0')}) << Lines({"SAM6A82"});
        QTest::newRow("change key entry bad Lc")
            << Lines({"SAM80C105033C" + QByteArray(122, '0')}) << Lines({"SAM6A82"});
        QTest::newRow("change key entry 128") << Lines({"SAM80C180033D" + QByteArray(122, '0')}) << Lines({"SAM6A82"});
        QTest::newRow("change key entry") << Lines({"SAM80C105033D" + QByteArray(122, '0')}) << Lines({"SAM9000"});
        // The status tells which part was not understood: 6E00 the class, 6D00 the instruction,
        // and 6700 a text that is no hexadecimal at all.
        QTest::newRow("other class") << Lines({"SAM00A40000"}) << Lines({"SAM6E00"});
        QTest::newRow("other instruction") << Lines({"SAM80AA0000"}) << Lines({"SAM6D00"});
        QTest::newRow("APDU not hex") << Lines({"SAM80G4"}) << Lines({"SAM6700"});
        // The board must stay in line mode here. The version query behind the start line proves
        // it, as the boot loader would not answer it.
        QTest::newRow("start line with another tag") << Lines({"SBLXYZ1", "QVE"}) << Lines({"QVEZOR129"});
    }
    void lineProtocol()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TSimBoard board;
        QCOMPARE(board.Feed(input, KBaud), expected);
    }

    void lineFraming_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("CR alone") << QList<QByteArray>{"QVE\r"} << Lines({"QVEZOR129"});
        QTest::newRow("LF alone") << QList<QByteArray>{"QVE\n"} << Lines({"QVEZOR129"});
        // The LF comes in a chunk of its own after the CR has already ended the line. It must not
        // count as a second line or bring another answer.
        QTest::newRow("split") << QList<QByteArray>{"Q", "V", "E\r", "\n"} << Lines({"QVEZOR129"});
        QTest::newRow("blanks around") << QList<QByteArray>{"  QVE \t\r\n"} << Lines({"QVEZOR129"});
        QTest::newRow("two in one") << QList<QByteArray>{"QVE\r\nQHA\r\n"} << Lines({"QVEZOR129", "QHA0000"});
        QTest::newRow("no line end yet") << QList<QByteArray>{"QVE"} << QByteArray();
        // The line is dropped as a whole up to its end, and the next one is read as usual. If the
        // excess merely started a new line, the version query could be spoiled by what was left
        // over.
        QTest::newRow("overlong line dropped")
            << QList<QByteArray>{QByteArray(TSimBoard::KMaxLine + 10, 'Q') + "\r\nQVE\r\n"} << Lines({"QVEZOR129"});
    }
    void lineFraming()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, expected);
        TSimBoard board;
        QByteArray got;
        // One board takes all the chunks, so a partial line has to be kept from one call to the
        // next.
        for (const QByteArray& c : chunks)
            got += board.Feed(c, KBaud);
        QCOMPARE(got, expected);
    }

    void samStatusWalksAfterReset_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("settled");
        QTest::newRow("no host auth") << 0 << 0x01;
        QTest::newRow("host auth") << 1 << 0x10;
    }
    void samStatusWalksAfterReset()
    {
        QFETCH(int, flags);
        QFETCH(int, settled);
        TSimBoard board;
        // The flags are set before the reset because they decide the value at which the walk ends.
        board.SetHostAuthFlags(flags);
        board.Feed("RSTNXP\r\n", KBaud);
        QVERIFY(board.SamStarting());
        QList<int> seen;
        // Each query moves the status on by one step, so the walk depends on the number of queries
        // and not on time. In QST0002 the two digits at position 5 are the status, read as
        // hexadecimal.
        for (int i = 0; i < 11; ++i)
            seen << board.Feed("QST\r\n", KBaud).mid(5, 2).toInt(nullptr, 16);
        // Nine queries walk from 2 to 10, and the last two show that the status then stays where
        // it has settled.
        QCOMPARE(seen, (QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, settled, settled}));
        QVERIFY(!board.SamStarting());
    }

    void samStatusOverride()
    {
        TSimBoard board;
        // The override stands still, however often it is asked for; -1 takes it off and the normal
        // status comes back.
        board.SetSamStatusOverride(0x03);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(board.Feed("QST\r\n", KBaud), Lines({"QST0003"}));
        board.SetSamStatusOverride(-1);
        QCOMPARE(board.Feed("QST\r\n", KBaud), Lines({"QST0001"}));
    }

    void keySelectionKept()
    {
        TSimBoard board;
        const QByteArray key = "00112233445566778899AABBCCDDEEFF";
        // Selector 00, version 07, then the 16 key bytes as 32 digits.
        board.Feed("SKA0007" + key + "\r\n", KBaud);
        QCOMPARE(board.KeySelector(), 0x00);
        QCOMPARE(board.KeyVersion(), 7);
        QCOMPARE(board.CustomKey(), QByteArray::fromHex(key));

        // A refused selection leaves the one in force.
        QCOMPARE(board.Feed("SKA0009" + QByteArray(32, 'G') + "\r\n", KBaud), QByteArray());
        QCOMPARE(board.KeySelector(), 0x00);
        QCOMPARE(board.KeyVersion(), 7);
        QCOMPARE(board.CustomKey(), QByteArray::fromHex(key));
        // A refused selection is logged as Unknown. A count of one shows that the accepted line
        // before it was not.
        QCOMPARE(board.EventsOf(TSimEventKind::Unknown).size(), 1);
    }

    // ChangeKeyEntry takes what ProMas selects; GetKeyEntry then reports it in its 13 bytes.
    void changeKeyEntryFollowsProMas_data()
    {
        // ProMas is a set of bits. 80, 40 and 20 stand for keys A, B and C, 10 for the DF AID with
        // its key number, 08 for CEK and 04 for KUC. What is not selected must keep its default.
        QTest::addColumn<int>("proMas");
        QTest::addColumn<QByteArray>("getKeyEntry"); // the 13 bytes read back, hex
        QTest::addColumn<bool>("keyATaken");
        // The data: key A 11.., key B 22.., key C 33.., DF AID A1A2A3, DF key 04, CEK 05/06, KUC 07,
        // SET 0x0024, versions 0A 0B 0C, ExtSET 09.
        QTest::newRow("SET and ExtSET only (03)") << 0x03 << QByteArray("000000000000000000FF240009") << false;
        // 83 is key A, 80, together with the two low bits 03. Version 0A is taken because both are
        // present: 03 alone leaves it at 00, and so does 80 alone.
        QTest::newRow("key A with its version (83)") << 0x83 << QByteArray("0A0000000000000000FF240009") << true;
        QTest::newRow("all keys (E3)") << 0xE3 << QByteArray("0A0B0C000000000000FF240009") << true;
        QTest::newRow("versions not separate (80)") << 0x80 << QByteArray("000000000000000000FF200001") << true;
        // Bytes 05 and 06 appear, while SET and ExtSET keep the defaults 2000 and 01, as the two
        // low bits are clear.
        QTest::newRow("CEK (08)") << 0x08 << QByteArray("000000000000000506FF200001") << false;
        // 14 is 10 and 04 together: AID A1A2A3 with key number 04, and KUC 07 in place of the
        // default FF. The blank before the last byte is taken out before the comparison.
        QTest::newRow("DF AID and KUC (14)")
            << 0x14 << QByteArray("000000A1A2A3040000072000 01").replace(" ", "") << false;
    }
    void changeKeyEntryFollowsProMas()
    {
        QFETCH(int, proMas);
        QFETCH(QByteArray, getKeyEntry);
        QFETCH(bool, keyATaken);
        // The order is fixed by position: three keys of 16 bytes make 48, and the 13 bytes added
        // below bring the total to 61.
        QByteArray data = QByteArray(16, '\x11') + QByteArray(16, '\x22') + QByteArray(16, '\x33');
        data += Hex("A1A2A3"
                    "04"
                    "05"
                    "06"
                    "07"
                    "2400"
                    "0A0B0C"
                    "09");
        // Guards the test's own data: with another length the board would refuse the line, and the
        // failure would look like a fault in the board.
        QCOMPARE(data.size(), 61);

        TSimBoard board;
        QCOMPARE(board.Feed(ChangeKeyEntry(9, proMas, data) + "\r\n", KBaud), Lines({"SAM9000"}));
        QCOMPARE(board.Feed("SAM8064090000\r\n", KBaud), Lines({"SAM" + getKeyEntry.toUpper() + "9000"}));
        // The 13 bytes read back hold versions but no key, so whether key A was taken can be seen
        // only on the board itself.
        QCOMPARE(board.SamKeyEntry(9).keyA, keyATaken ? QByteArray(16, '\x11') : QByteArray(16, '\0'));
        // Other entries are left alone.
        QCOMPARE(board.SamKeyEntry(8).GetKeyEntryData(), TSimSamKeyEntry().GetKeyEntryData());
    }

    // Sectors are 4 KB up to 0x17FFF and 32 KB from 0x18000. The rows stand on both sides of the
    // change: 0x18000 divided by 0x1000 is 24, the first large sector, and 0x20000 begins number
    // 25.
    void sectorOf_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("sector");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("end of sector 0") << 0xFFF << 0;
        QTest::newRow("tag") << 0x10D0 << 1;
        QTest::newRow("built-in image end") << 0xFFFF << 15;
        QTest::newRow("last 4 KB sector") << 0x17FFF << 23;
        QTest::newRow("first 32 KB sector") << 0x18000 << 24;
        QTest::newRow("end of it") << 0x1FFFF << 24;
        QTest::newRow("next") << 0x20000 << 25;
    }
    void sectorOf()
    {
        QFETCH(int, address);
        QFETCH(int, sector);
        QCOMPARE(TSimBoard::SectorOf(address), sector);
        // Ties the three functions together: an address must lie inside the sector found for it.
        // For 0x17FFF that is sector 23, from 0x17000 up to but not including 0x18000.
        QVERIFY(address >= TSimBoard::SectorStart(sector));
        QVERIFY(address < TSimBoard::SectorStart(sector) + TSimBoard::SectorSize(sector));
    }

    // The whole boot-loader dialogue, as the download sends it.
    void bootLoaderDownload()
    {
        TSimBoard board;
        // A speed that is neither the boot loader's nor the download's, so the end of the test can
        // show which one the board returns to.
        board.SetLineBaud(19200);
        board.SetFlashBytes(0, QByteArray(0x4000, '\0')); // sectors 0..3 hold old data
        EnterBootLoader(board);
        // E0 carries the tag ZOR1 as text. Accepted frames are answered with their own code plus
        // one: E1 here, and E3, E5, E7, E9 and EB further on.
        QCOMPARE(board.Feed(Hex("E05A4F5231"), 9600), Hex("E1"));
        // First and last sector, both included: 01 to 02 covers 0x1000 to 0x2FFF. The bytes just
        // outside, at 0x0FFF and 0x3000, must keep their old zeros.
        QCOMPARE(board.Feed(Hex("E20102"), 9600), Hex("E3"));
        QCOMPARE(board.FlashBytes(0x0FFF, 1), Hex("00"));
        QCOMPARE(board.FlashBytes(0x1000, 0x2000), QByteArray(0x2000, '\xFF'));
        QCOMPARE(board.FlashBytes(0x3000, 1), Hex("00"));

        // 0001C200 is 115200. From the next frame on, everything has to be sent at that speed.
        QCOMPARE(board.Feed(Hex("E80001C200"), 9600), Hex("E9"));
        QCOMPARE(board.ListenBaud(), 115200);
        const QByteArray tag = QByteArray("ZOR12A") + QByteArray(2, '\0');
        // Page data goes into a buffer and not into flash. Offset D0 in the page programmed at
        // 0x1000 puts the tag at 0x10D0, where the board looks for its version.
        QCOMPARE(board.Feed(PageData(0xD0, tag), 115200), Hex("E5"));
        // Sent after the tag although it lies before it: the pieces of a page may come in any
        // order. Bytes that no frame fills stay FF.
        QCOMPARE(board.Feed(PageData(0x00, "abc"), 115200), Hex("E5"));
        QCOMPARE(board.Feed(ProgramPage(0x1000), 115200), Hex("E7"));
        QCOMPARE(board.FlashBytes(0x1000, 4), QByteArray("abc\xFF"));
        QCOMPARE(board.FlashBytes(0x10D0, 8), tag);
        QCOMPARE(board.PageBuffer(), QByteArray(256, '\xFF')); // refilled after programming

        QCOMPARE(board.Feed(Hex("EA"), 115200), Hex("EB"));
        QCOMPARE(board.Mode(), TSimBoard::EMode::Line);
        // Leaving the boot loader brings back the line speed set at the start, not the download's
        // 115200 or the boot loader's 9600.
        QCOMPARE(board.ListenBaud(), 19200);
        QCOMPARE(board.Feed("QVE\r\n", 19200), Lines({"QVEZOR12A"}));
        // Enter, erase, baud rate, two of page data, program and leave make seven. The start line
        // and the version query are lines and do not count.
        QCOMPARE(board.FramesSeen().size(), 7);
    }

    void framesParsedAsBytesCome()
    {
        TSimBoard board;
        EnterBootLoader(board);
        // 300 bytes from offset 0x10 run past the end of the 256-byte page: 240 fit and 60 are
        // dropped. The frame is still read to its full count, or the rest would be taken for new
        // frames.
        const QByteArray frame = PageData(0x10, QByteArray(300, 'x'));
        QByteArray got;
        for (const char c : frame)
            got += board.Feed(QByteArray(1, c), KBaud);
        // One answer for the whole frame, although Feed was called for each single byte of it.
        QCOMPARE(got, Hex("E5"));
        QCOMPARE(board.FramesSeen(), QList<QByteArray>{frame});
        QCOMPARE(board.PageBuffer().mid(0x10), QByteArray(256 - 0x10, 'x')); // the rest fell off
        // The frame is acknowledged all the same, so the log is the only place where the overflow
        // shows.
        QCOMPARE(board.EventsOf(TSimEventKind::Flash).size(), 1);
        QVERIFY(board.EventsOf(TSimEventKind::Flash).first().note.contains(QLatin1String("overflow")));
    }

    void junkSkipped()
    {
        TSimBoard board;
        EnterBootLoader(board);
        // A second start line (the tool retrying) and stray bytes before a frame.
        QCOMPARE(board.Feed("SBLZOR1\r\n" + Hex("00E1") + Hex("E05A4F5231"), KBaud), Hex("E1"));
        // The start line and the two stray bytes, 11 in all, are gathered in a single event and
        // not logged byte by byte. E1 is an answer code and does not start a frame.
        QCOMPARE(board.EventsOf(TSimEventKind::Junk).size(), 1);
        QCOMPARE(board.EventsOf(TSimEventKind::Junk).first().bytes, "SBLZOR1\r\n" + Hex("00E1"));
    }

    void badFramesRefused_data()
    {
        // An enter frame with the wrong tag gets silence, while the other bad frames are refused
        // with 15. Each one is complete, so the board has no reason to wait for more bytes.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("enter with another tag") << Hex("E05A4F5232") << QByteArray();
        QTest::newRow("erase range reversed") << Hex("E20501") << Hex("15");
        // 1E is sector 30. The range starts inside the flash, so the last sector has to be checked
        // as well as the first.
        QTest::newRow("erase past the flash") << Hex("E2001E") << Hex("15");
        // 0x1080 is not a multiple of 256, so the page would lie across two pages of flash.
        QTest::newRow("program unaligned") << ProgramPage(0x1080) << Hex("15");
        // The first address behind the flash, the smallest one that must be refused.
        QTest::newRow("program past the flash") << ProgramPage(TSimBoard::KFlashSize) << Hex("15");
        // The address is good, but 0200 asks for 512 bytes where a page has 256.
        QTest::newRow("program other size") << Hex("E6000010000200") << Hex("15");
        QTest::newRow("baud 0") << Hex("E800000000") << Hex("15");
    }
    void badFramesRefused()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, answer);
        TSimBoard board;
        EnterBootLoader(board);
        // A copy taken before the frame, since a refusal must leave the whole flash as it was and
        // not just the addressed part.
        const QByteArray flash = board.Flash();
        QCOMPARE(board.Feed(frame, KBaud), answer);
        QCOMPARE(board.Flash(), flash);
        // Matters most for the row with baud rate 0: a board that took it could not be reached any
        // more.
        QCOMPARE(board.ListenBaud(), KBaud);
    }

    void programmingNeedsErasedFlash()
    {
        TSimBoard board;
        // 0F in flash and F0 in the page have no bit in common, so programming leaves 0F and F0
        // combined, which is 00, and not the F0 that was sent.
        board.SetFlashBytes(0x2000, QByteArray(1, '\x0F'));
        EnterBootLoader(board);
        board.Feed(PageData(0, QByteArray(1, '\xF0')), KBaud);
        // The board reports success although the result is not what was sent. The tool hears
        // nothing of it; the note in the log does tell.
        QCOMPARE(board.Feed(ProgramPage(0x2000), KBaud), Hex("E7"));
        QCOMPARE(board.FlashBytes(0x2000, 1), Hex("00")); // bits only go from 1 to 0
        QVERIFY(board.EventsOf(TSimEventKind::Flash).constLast().note.contains(QLatin1String("not erased")));
    }

    void tagText_data()
    {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QString>("version");
        QTest::newRow("erased: the set version") << QByteArray(16, '\xFF') << QStringLiteral("ZOR129");
        // The length is given because the text holds zero bytes, at which a plain literal would
        // end. The version stops at the first zero, so the bytes 12 34 behind it are left out.
        QTest::newRow("zero padded") << QByteArray("ZOR130\0\0\x12\x34", 10) << QStringLiteral("ZOR130");
        // An FF byte ends the text as a zero does, and the blanks on both sides are then removed.
        QTest::newRow("blanks trimmed") << QByteArray("  ZOR131 \xFF") << QStringLiteral("ZOR131");
        QTest::newRow("incompatible tag reported") << QByteArray("XYZ129\0", 7) << QStringLiteral("XYZ129");
    }
    void tagText()
    {
        QFETCH(QByteArray, tag);
        QFETCH(QString, version);
        TSimBoard board;
        // The tag is put straight into flash, without a download. The version then comes from
        // flash, and the set version counts only while that place is erased.
        board.SetFlashBytes(TSimBoard::KTagAddress, tag);
        QCOMPARE(board.CurrentVersionText(), version);
        QCOMPARE(board.Feed("QVE\r\n", KBaud), "QVE" + version.toLatin1() + "\r\n");
    }

    // Input at a line speed the board does not listen at is lost, with what was partly received.
    void wrongSpeedIgnored()
    {
        TSimBoard board;
        QCOMPARE(board.Feed("QV", KBaud), QByteArray());
        // Complete with the QV before it, this would be a version query. At the wrong speed it is
        // lost and takes the partial line with it.
        QCOMPARE(board.Feed("E\r\n", 115200), QByteArray());
        // Had QV been kept, the line would now read QVQVE and get no answer.
        QCOMPARE(board.Feed("QVE\r\n", KBaud), Lines({"QVEZOR129"}));
        const auto garbled = board.EventsOf(TSimEventKind::Garbled);
        QCOMPARE(garbled.size(), 1);
        QCOMPARE(garbled.first().baud, 115200);
        QCOMPARE(garbled.first().bytes, QByteArray("E\r\n"));

        // The board changes its speed and the tool does not, so the query that worked a moment ago
        // is now lost.
        board.SetLineBaud(115200);
        QCOMPARE(board.Feed("QVE\r\n", KBaud), QByteArray());
        QCOMPARE(board.Feed("QVE\r\n", 115200), Lines({"QVEZOR129"}));
        QCOMPARE(board.Feed("QVE\r\n", 0), Lines({"QVEZOR129"})); // speed unknown: not checked
    }

    // The start line switches the board to 9600: a frame sent at the old speed right behind it is
    // lost; the tool must change its speed too.
    void speedChangesInsideOneChunk()
    {
        TSimBoard board;
        board.SetLineBaud(115200);
        // The start line is taken at 115200 and the board changes to 9600 at once, so the enter
        // frame in the same chunk is already at the wrong speed.
        QCOMPARE(board.Feed("SBLZOR1\r\n" + Hex("E05A4F5231"), 115200), QByteArray());
        QCOMPARE(board.Mode(), TSimBoard::EMode::BootLoader);
        QCOMPARE(board.EventsOf(TSimEventKind::Garbled).size(), 1);
        QCOMPARE(board.Feed(Hex("E05A4F5231"), 9600), Hex("E1"));

        // After the baud frame, the rest of the chunk is judged at the new speed.
        QCOMPARE(board.Feed(Hex("E800009600") + Hex("EA"), 9600), Hex("E9"));
        // 9600 in the baud frame is hexadecimal for 38400. The first EA was sent at the old speed
        // and lost; had it been taken, the board would be back in line mode and would not answer
        // this one.
        QCOMPARE(board.Feed(Hex("EA"), 38400), Hex("EB"));
    }

    void lineFaults_data()
    {
        // The fault kind travels as an int and is cast back in the test, which spares registering
        // the enum as a column type. The last two columns are the answers to the same query sent
        // twice.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("always");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("no answer") << int(TSimLineFault::NoAnswer) << true << QByteArray() << QByteArray();
        QTest::newRow("no answer once") << int(TSimLineFault::NoAnswer) << false << QByteArray()
                                        << Lines({"QVEZOR129"});
        // Only the three command letters change case; the version behind them stays as it is.
        QTest::newRow("lower-case echo") << int(TSimLineFault::LowerCase) << true << Lines({"qveZOR129"})
                                         << Lines({"qveZOR129"});
        QTest::newRow("lower-case echo once")
            << int(TSimLineFault::LowerCase) << false << Lines({"qveZOR129"}) << Lines({"QVEZOR129"});
    }
    void lineFaults()
    {
        QFETCH(int, kind);
        QFETCH(bool, always);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        TSimBoard board;
        TSimLineFault fault;
        fault.kind = TSimLineFault::EKind(kind);
        // The fault applies to commands that begin with this text, so the QHA below has to come
        // through unharmed even while the fault is armed.
        fault.prefix = "QVE";
        fault.always = always;
        board.AddLineFault(fault);
        QCOMPARE(board.Feed("QHA\r\n", KBaud), Lines({"QHA0000"})); // other commands unaffected
        QCOMPARE(board.Feed("QVE\r\n", KBaud), first);
        QCOMPARE(board.Feed("QVE\r\n", KBaud), second);
        QVERIFY(!board.EventsOf(TSimEventKind::Fault).isEmpty());
    }

    // One answer in each of the shapes a flaky line gives; the board's state is as after a good answer.
    void garbledAnswers_data()
    {
        const QByteArray fields("0101F51234010A00020202001001");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("shape");
        QTest::addColumn<QByteArray>("answer");
        // The answer loses its last digit: SAM9000 becomes SAM900.
        QTest::newRow("too short") << QByteArray("SAM80C105033D" + QByteArray(122, '0')) << int(TSimLineFault::Short)
                                   << Lines({"SAM900"});
        QTest::newRow("non-hex digit") << QByteArray("QST") << int(TSimLineFault::NonHex) << Lines({"QST00G1"});
        QTest::newRow("markup") << QByteArray("SKA1005") << int(TSimLineFault::Markup) << Lines({"SKA<b>1005</b>"});
        // The answer names entry 1 instead of 3 and carries the right fields, so a tool that
        // compares the fields alone would not notice.
        QTest::newRow("other entry") << QByteArray("SRE03" + fields) << int(TSimLineFault::OtherEntry)
                                     << Lines({"SRE01" + fields});
        // QHA has no entry number that could be changed, so this shape leaves its answer as it
        // was.
        QTest::newRow("other entry leaves others")
            << QByteArray("QHA") << int(TSimLineFault::OtherEntry) << Lines({"QHA0000"});
    }
    void garbledAnswers()
    {
        QFETCH(QByteArray, command);
        QFETCH(int, shape);
        QFETCH(QByteArray, answer);
        TSimBoard board;
        TSimLineFault fault;
        fault.kind = TSimLineFault::Garble;
        fault.prefix = command.left(3);
        fault.garble = TSimLineFault::EGarble(shape);
        fault.always = false;
        board.AddLineFault(fault);
        QCOMPARE(board.Feed(command + "\r\n", KBaud), answer);
        // The second answer must be a good one and so differ from the first. OtherEntry is exempt
        // because of the QHA row, where both answers are the same.
        QVERIFY(board.Feed(command + "\r\n", KBaud) != answer || shape == TSimLineFault::OtherEntry); // once
        // The command names entry 3, and that is where the values must be, whatever number the
        // answer gave. Skipping five characters passes over SRE03.
        if (command.startsWith("SRE"))
            QCOMPARE(board.Entry(3).toHex().toUpper(), command.mid(5));
    }

    // A device that is no ZOR board sends every line back, and takes nothing.
    void foreignDevice()
    {
        TSimBoard board;
        board.SetForeign(true);
        const QByteArray write("SRE010101F51234010A00020202001001");
        // All four lines come back unchanged, the start line among them. The query after it shows
        // that the device has not gone into a boot loader.
        QCOMPARE(board.Feed(Lines({"QVE", write, "SBLZOR1", "QVE"}), KBaud), Lines({"QVE", write, "SBLZOR1", "QVE"}));
        // An echo of a write looks just like a real board's answer to it, so only the stored entry
        // shows that nothing was taken.
        QCOMPARE(board.Entry(1), QByteArray(TSimBoard::KEntryBytes, '\0'));
        QCOMPARE(board.Mode(), TSimBoard::EMode::Line);
        QVERIFY(board.EventsOf(TSimEventKind::Command).isEmpty());
    }

    void noAnswerStillTakesTheCommand()
    {
        TSimBoard board;
        board.AddLineFault({TSimLineFault::NoAnswer, "SHA", 0, 13, true});
        // Silence does not mean that nothing happened: the flags are set, so a tool that gets no
        // answer cannot assume the old state.
        QCOMPARE(board.Feed("SHA0100\r\n", KBaud), QByteArray());
        QCOMPARE(board.HostAuthFlags(), 1);
    }

    void lateAnswerAndWireTime()
    {
        TSimBoard board;
        board.SetLatencyMs(5);
        board.AddLineFault({TSimLineFault::Late, "QVE", 700, 13, false});
        QList<TSimOutput> out = board.Input("QVE\r\n", KBaud);
        QCOMPARE(out.size(), 1);
        // The fault's 700 ms are added to the board's latency of 5 ms. The fault fires once, so
        // the next answer is back at 5.
        QCOMPARE(out.first().delayMs, 705);
        QCOMPARE(board.Input("QVE\r\n", KBaud).first().delayMs, 5);

        board.SetWireTime(true);
        // 5 bytes in, 11 out: 160 bits at 9600 baud, 16.667 ms, rounded up.
        QCOMPARE(board.Input("QVE\r\n", KBaud).first().delayMs, 5 + 17);
        EnterBootLoader(board);
        // 5 bytes in, 1 out: 60 bits, 6.25 ms, less the 0.333 ms the first answer was given beyond its own.
        QCOMPARE(board.Input(Hex("E05A4F5231"), KBaud).first().delayMs, 5 + 6);
        // A run of exchanges takes its wire time to the millisecond: 100 frames of 6.25 ms, 625 ms.
        int sum = 0;
        // Each round takes off the 5 ms latency and leaves the wire time. Rounding every exchange
        // up to 7 ms would give 700, so the board has to carry the fraction from one answer to the
        // next.
        for (int i = 0; i < 100; ++i)
            sum += board.Input(Hex("E05A4F5231"), KBaud).first().delayMs - 5;
        QVERIFY2(sum >= 625 && sum <= 626, qPrintable(QString::number(sum)));
    }

    // The board does not take one byte of the entry: its answer, and what it holds, differ.
    void wrongSre()
    {
        TSimBoard board;
        board.AddLineFault({TSimLineFault::WrongSre, "SRE", 0, 13, true});
        const QByteArray fields = "0101F51234010A00020202001001";
        // The last byte, 01, comes back as 00. The answer and the stored entry agree, so reading
        // the entry again shows the same difference from what was asked for.
        QCOMPARE(board.Feed("SRE01" + fields + "\r\n", KBaud), Lines({"SRE01" + fields.left(26) + "00"}));
        QCOMPARE(board.Entry(1).toHex().toUpper(), fields.left(26) + "00");
        // Asking for what it holds already still gives something else.
        QCOMPARE(board.Feed("SRE01" + fields.left(26) + "00\r\n", KBaud), Lines({"SRE01" + fields.left(26) + "01"}));
    }

    void strayLines()
    {
        TSimBoard board;
        board.QueueStrayLine("QST0003");
        // The reset has no answer of its own, so the stray line stays queued and is not sent by
        // itself.
        QCOMPARE(board.Feed("RSTNXP\r\n", KBaud), QByteArray()); // waits for an answer to precede
        // The stray line comes first, so a tool that takes the next line as its answer gets the
        // wrong one.
        QCOMPARE(board.Feed("QVE\r\n", KBaud), Lines({"QST0003", "QVEZOR129"}));
        QCOMPARE(board.Feed("QVE\r\n", KBaud), Lines({"QVEZOR129"}));

        board.SetPeriodicStray("XYZ", 100);
        QCOMPARE(board.PeriodicStray(), Lines({"XYZ"}));
        EnterBootLoader(board);
        QCOMPARE(board.PeriodicStray(), QByteArray()); // the boot loader speaks no lines
        // One queued line and one periodic line were sent. The call made in boot-loader mode gave
        // nothing and is not logged.
        QCOMPARE(board.EventsOf(TSimEventKind::Stray).size(), 2);
    }

    void hangUpFault()
    {
        TSimBoard board;
        board.AddLineFault({TSimLineFault::HangUp, "QVE", 0, 13, false});
        const QList<TSimOutput> out = board.Input("QVE\r\n", KBaud);
        QCOMPARE(out.size(), 1);
        // The hang-up is an output of its own with no bytes, so whoever carries out the outputs
        // learns of it in their order.
        QVERIFY(out.first().hangUp);
        QVERIFY(out.first().bytes.isEmpty());
    }

    // Acknowledgements of four page data frames under a fault.
    void frameFaults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("always");
        QTest::addColumn<QByteArray>("acks");
        // Plain ints, so that they fit the table's int column without a cast in each row.
        const int missing = TSimFrameFault::MissingAck;
        const int wrong = TSimFrameFault::WrongAck;
        // The index counts frames of the given code from 1. The second of four frames gets no
        // answer, which leaves three.
        QTest::newRow("missing second once") << missing << 0xE4 << 2 << false << Hex("E5E5E5");
        // With always set, the fault begins at the index and stays: frame 1 is answered, frames 2
        // to 4 are not.
        QTest::newRow("missing from second on") << missing << 0xE4 << 2 << true << Hex("E5");
        QTest::newRow("wrong second once") << wrong << 0xE4 << 2 << false << Hex("E515E5E5");
        QTest::newRow("wrong always") << wrong << 0xE4 << 1 << true << Hex("15151515");
        // The fault waits for program frames, E6, and none are sent, so all four page data frames
        // are acknowledged.
        QTest::newRow("other code untouched") << missing << 0xE6 << 1 << true << Hex("E5E5E5E5");
        // Any code: frames counted together, the enter frame being the first.
        QTest::newRow("any code, third frame") << missing << 0 << 3 << false << Hex("E5E5E5");
    }
    void frameFaults()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(int, index);
        QFETCH(bool, always);
        QFETCH(QByteArray, acks);
        TSimBoard board;
        TSimFrameFault fault;
        fault.kind = TSimFrameFault::EKind(kind);
        fault.code = code;
        fault.index = index;
        fault.always = always;
        board.AddFrameFault(fault);
        EnterBootLoader(board);
        // Sent ahead of the page data and kept out of the collected answers, yet it counts for the
        // row that takes any code: there the third frame is the second page of data.
        QCOMPARE(board.Feed(Hex("E05A4F5231"), KBaud), Hex("E1"));
        QByteArray got;
        // Four pieces of 16 bytes at offsets 0, 16, 32 and 48 all fit in one page, so a missing or
        // wrong answer can come only from the fault.
        for (int i = 0; i < 4; ++i)
            got += board.Feed(PageData(i * 16, QByteArray(16, char('a' + i))), KBaud);
        QCOMPARE(got, acks);
    }

    // A frame hit by a fault is not carried out.
    void faultedFrameNotCarriedOut()
    {
        TSimBoard board;
        // Zeros make an erase visible, as it turns them into FF. A fresh flash would look the same
        // whether or not the frame was carried out.
        board.SetFlashBytes(0x1000, QByteArray(16, '\0'));
        board.AddFrameFault({TSimFrameFault::MissingAck, 0xE2, 1, false, 0x15});
        EnterBootLoader(board);
        QCOMPARE(board.Feed(Hex("E20101"), KBaud), QByteArray());
        QCOMPARE(board.FlashBytes(0x1000, 1), Hex("00"));
        // The same frame sent again works, since the fault was set to fire once. This is the case
        // of a tool that retries.
        QCOMPARE(board.Feed(Hex("E20101"), KBaud), Hex("E3"));
        QCOMPARE(board.FlashBytes(0x1000, 1), Hex("FF"));

        board.AddFrameFault({TSimFrameFault::HangUp, 0xE8, 1, false, 0x15});
        const QList<TSimOutput> out = board.Input(Hex("E80001C200"), KBaud);
        QCOMPARE(out.size(), 1);
        QVERIFY(out.first().hangUp);
        // The baud frame was not carried out, so the board still listens at the old speed.
        QCOMPARE(board.ListenBaud(), KBaud);
    }

    // A lost acknowledgement: the frame took effect, the tool heard nothing. After a baud-rate frame the
    // board listens at the new speed, so the tool's next frame at the old one is garbled.
    void lostAckCarriesTheFrameOut()
    {
        TSimBoard board;
        // Two faults wait side by side, each for its own code, so using up the one for E2 leaves
        // the one for E8 armed.
        board.AddFrameFault({TSimFrameFault::LostAck, 0xE8, 1, false, 0x15});
        board.AddFrameFault({TSimFrameFault::LostAck, 0xE2, 1, false, 0x15});
        board.SetFlashBytes(0x1000, QByteArray(16, '\0'));
        EnterBootLoader(board);
        QCOMPARE(board.Feed(Hex("E20101"), KBaud), QByteArray());
        // The sector is erased although no answer came, unlike MissingAck in the test above, where
        // it keeps its old data.
        QCOMPARE(board.FlashBytes(0x1000, 1), Hex("FF"));
        QCOMPARE(board.Feed(Hex("E80001C200"), KBaud), QByteArray());
        QCOMPARE(board.ListenBaud(), 115200);
        // Right frame, old speed: the board has already moved to 115200, so this is lost and the
        // boot loader stays active.
        QCOMPARE(board.Feed(Hex("EA"), KBaud), QByteArray());
        QCOMPARE(board.EventsOf(TSimEventKind::Garbled).size(), 1);
        QCOMPARE(board.Feed(Hex("E80001C200"), 115200), Hex("E9")); // the fault fired once
        QCOMPARE(board.Feed(Hex("EA"), 115200), Hex("EB"));
        QCOMPARE(board.Mode(), TSimBoard::EMode::Line);
    }

    // zor-sim --entry N=VALUES: the values as the board's own lines carry them.
    void entryPreset_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("entry"); // 0: refused
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray example = Hex("0101F51234010A00020202001001");
        QTest::newRow("example") << "1=0101F51234010A00020202001001" << 1 << example;
        QTest::newRow("lower case, blanks") << " 3 = 0101f51234010a00020202001001 " << 3 << example;
        // The number is read as a number, so 02 means entry 2. The 28 digits F give 14 bytes of
        // FF.
        QTest::newRow("leading zero") << "02=" + QString(28, QLatin1Char('F')) << 2 << QByteArray(14, '\xFF');
        QTest::newRow("no =") << "10101F51234010A00020202001001" << 0 << QByteArray();
        QTest::newRow("entry 0") << "0=0101F51234010A00020202001001" << 0 << QByteArray();
        QTest::newRow("entry 4") << "4=0101F51234010A00020202001001" << 0 << QByteArray();
        QTest::newRow("entry not a number") << "x=0101F51234010A00020202001001" << 0 << QByteArray();
        // An odd number of digits cannot be whole bytes. Together with the row of 30 it leaves 28
        // as the only length taken between them.
        QTest::newRow("27 digits") << "1=0101F51234010A0002020200100" << 0 << QByteArray();
        QTest::newRow("30 digits") << "1=0101F51234010A0002020200100100" << 0 << QByteArray();
        QTest::newRow("not hexadecimal") << "1=0101F51234010A0002020200100G" << 0 << QByteArray();
        QTest::newRow("no values") << "1=" << 0 << QByteArray();
    }
    void entryPreset()
    {
        QFETCH(QString, text);
        QFETCH(int, entry);
        QFETCH(QByteArray, bytes);
        // A value that no entry has, so the check after a refusal can tell that the parser did not
        // touch it.
        int n = -1;
        QByteArray got;
        QString error;
        QCOMPARE(ParseEntryPreset(text, n, got, &error), entry != 0);
        if (entry == 0) {
            QVERIFY(!error.isEmpty());
            // A refused text must leave the number alone, even where it was readable, as in the
            // rows with bad values behind a good "1=".
            QCOMPARE(n, -1);
            return;
        }
        QCOMPARE(n, entry);
        QCOMPARE(got, bytes);
        TSimBoard board;
        board.SetEntry(n, got);
        // Reads the entry back through the board's own command, so the preset is shown to use the
        // same byte order as the lines do.
        QCOMPARE(board.Feed(QByteArray("QRE0") + QByteArray::number(n) + "\r\n", KBaud),
                 Lines({"QRE0" + QByteArray::number(n) + bytes.toHex().toUpper()}));
    }

    void eventsRecorded()
    {
        TSimBoard board;
        QList<TSimEventKind> sunk;
        // The sink holds a reference to the local list, which therefore has to exist for as long
        // as the board is fed.
        board.SetEventSink([&sunk](const TSimEvent& e) { sunk << e.kind; });
        board.Feed("QVE\r\nNOPE\r\n", KBaud);
        // A line the board does not know is logged as Unknown and does not count as a command
        // seen.
        QCOMPARE(board.CommandsSeen(), QList<QByteArray>{"QVE"});
        QCOMPARE(board.EventsOf(TSimEventKind::Unknown).first().bytes, QByteArray("NOPE"));
        QCOMPARE(board.EventsOf(TSimEventKind::Reply).first().bytes, Lines({"QVEZOR129"}));
        // The sink is called once for each event in the log, so a listener sees as many as are
        // stored.
        QCOMPARE(sunk.size(), board.Events().size());
        board.ClearEvents();
        QVERIFY(board.Events().isEmpty());
    }
};

// The board needs neither window nor serial port, so a core application is enough here too. This
// main function makes the file a test program of its own.
QTEST_GUILESS_MAIN(TestSimBoard)
#include "tst_simboard.moc"
