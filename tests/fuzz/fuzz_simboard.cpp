// The simulated board's input: any bytes at any of the line speeds, in chunks, in line mode and (after a
// start line in the input) in boot-loader mode. It is a peer, but it ships, and tests lean on it.
#include "sim/USimBoard.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr int KSpeeds[] = {0, 9600, 19200, 115200};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // First byte: bits 0..1 the speed, bit 2 wire time, bit 3 a fault set, bits 4..7 the chunk length.
    const std::uint8_t options = data[0];
    ++data;
    --size;

    TSimBoard board;
    board.SetWireTime((options & 0x04) != 0);
    if (options & 0x08) {
        TSimLineFault late;
        late.kind = TSimLineFault::Late;
        late.delayMs = 5;
        board.AddLineFault(late);
        TSimLineFault sre;
        sre.kind = TSimLineFault::WrongSre;
        sre.prefix = "SRE";
        board.AddLineFault(sre);
        TSimFrameFault wrong;
        wrong.kind = TSimFrameFault::WrongAck;
        wrong.index = 2;
        board.AddFrameFault(wrong);
        board.QueueStrayLine("QST0001");
    }
    const int chunk = 1 + (options >> 4) * 8;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t n = std::min<std::size_t>(std::size_t(chunk), size - pos);
        // In boot-loader mode the tool talks at the speed the board listens at, else it could never
        // reach the frames after a baud-rate change.
        const int speed = board.Mode() == TSimBoard::EMode::BootLoader ? board.ListenBaud() : KSpeeds[options & 0x03];
        const QList<TSimOutput> out =
            board.Input(QByteArray(reinterpret_cast<const char*>(data + pos), qsizetype(n)), speed);
        for (const TSimOutput& o : out)
            Check(o.delayMs >= 0);
        pos += n;
    }
    Check(board.Flash().size() == TSimBoard::KFlashSize);
    Check(board.PageBuffer().size() == TSimBoard::KPageSize);
    Check(board.Events().size() <= TSimBoard::KMaxEvents);
    for (int n = 1; n <= TSimBoard::KEntryCount; ++n)
        Check(board.Entry(n).size() == TSimBoard::KEntryBytes);
    (void)board.PeriodicStray();
    (void)board.CurrentVersionText();
    return 0;
}
