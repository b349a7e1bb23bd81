#include "sim/USimBoard.h"

#include <algorithm>

namespace {

const QByteArray KCrLf("\r\n");

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whole text as hexadecimal byte pairs; false for an odd length or any other character.
bool ParseHex(const QByteArray& text, QByteArray& bytes)
{
    if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), IsHexDigit))
        return false;
    bytes = QByteArray::fromHex(text);
    return true;
}

QByteArray Hex(const QByteArray& bytes)
{
    return bytes.toHex().toUpper();
}

QByteArray Hex2(int value)
{
    return QByteArray::number(value & 0xFF, 16).rightJustified(2, '0').toUpper();
}

// Cuts blanks and control characters at both ends, as a line of the protocol is cut.
QByteArray TrimLine(const QByteArray& line)
{
    int begin = 0;
    int end = int(line.size());
    while (begin < end && quint8(line[begin]) <= 0x20)
        ++begin;
    while (end > begin && quint8(line[end - 1]) <= 0x20)
        --end;
    return line.mid(begin, end - begin);
}

quint32 BigEndian(const QByteArray& bytes, int at, int count)
{
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// The answer in another form than the documented one; its first three letters stay.
QByteArray Garbled(const QByteArray& reply, TSimLineFault::EGarble how)
{
    const QByteArray head = reply.left(3);
    const QByteArray rest = reply.mid(3);
    switch (how) {
    case TSimLineFault::Short:
        return reply.left(reply.size() - 1);
    case TSimLineFault::NonHex: {
        QByteArray changed = rest;
        if (!changed.isEmpty())
            changed[changed.size() / 2] = 'G';
        return head + changed;
    }
    case TSimLineFault::Markup:
        return head + "<b>" + rest + "</b>";
    case TSimLineFault::OtherEntry: {
        bool ok = false;
        const int n = rest.left(2).toInt(&ok, 16);
        if ((head != "QRE" && head != "SRE") || !ok || n < 1 || n > TSimBoard::KEntryCount)
            return reply;
        return head + Hex2(n % TSimBoard::KEntryCount + 1) + rest.mid(2);
    }
    }
    return reply;
}

bool IsFrameCode(quint8 code)
{
    return code >= 0xE0 && code <= 0xEA && code % 2 == 0;
}

} // namespace

QByteArray TSimSamKeyEntry::GetKeyEntryData() const
{
    QByteArray data;
    data.append(char(versionA)).append(char(versionB)).append(char(versionC));
    data.append(dfAid.leftJustified(3, '\0', true));
    data.append(char(dfKeyNo)).append(char(keyNoCEK)).append(char(keyVCEK)).append(char(refNoKUC));
    data.append(char(set & 0xFF)).append(char(set >> 8)).append(char(extSet));
    return data;
}

void TSimSamKeyEntry::Apply(quint8 proMas, const QByteArray& data61)
{
    if (data61.size() != 61)
        return;
    auto byte = [&data61](int i) { return quint8(data61[i]); };
    const bool ownVersions = proMas & 0x01;
    if (proMas & 0x80) {
        keyA = data61.mid(0, 16);
        versionA = ownVersions ? byte(57) : 0;
    }
    if (proMas & 0x40) {
        keyB = data61.mid(16, 16);
        versionB = ownVersions ? byte(58) : 0;
    }
    if (proMas & 0x20) {
        keyC = data61.mid(32, 16);
        versionC = ownVersions ? byte(59) : 0;
    }
    if (proMas & 0x10) {
        dfAid = data61.mid(48, 3);
        dfKeyNo = byte(51);
    }
    if (proMas & 0x08) {
        keyNoCEK = byte(52);
        keyVCEK = byte(53);
    }
    if (proMas & 0x04)
        refNoKUC = byte(54);
    if (proMas & 0x02) {
        set = quint16(byte(55) | (byte(56) << 8));
        extSet = byte(60);
    }
}

TSimBoard::TSimBoard() : FFrameCounts(0x0B + 1, 0), FFlash(KFlashSize, char(0xFF)), FPage(KPageSize, char(0xFF))
{
    for (auto& entry : FEntries)
        entry = QByteArray(KEntryBytes, '\0');
    // Entry 0 holds the host key.
    FSamKeys[0].set = 0x0120;
    FSamKeys[0].extSet = 0x00;
}

// --- Input ------------------------------------------------------------------------------------

QList<TSimOutput> TSimBoard::Input(const QByteArray& bytes, int lineBaud)
{
    QList<TSimOutput> out;
    int at = 0;
    while (at < bytes.size()) {
        // A mode or speed change inside the chunk: the rest is checked against the new speed.
        if (lineBaud > 0 && lineBaud != FListenBaud) {
            Record(TSimEventKind::Garbled, bytes.mid(at), QStringLiteral("board listens at %1").arg(FListenBaud),
                   lineBaud);
            FLineBuf.clear();
            FLineOverflow = false;
            FFrameBuf.clear();
            break;
        }
        const QByteArray rest = bytes.mid(at);
        const int before = int(rest.size());
        int used = 0;
        if (FMode == EMode::Line) {
            used = 0;
            for (; used < before; ++used) {
                const char c = rest[used];
                if (c != '\r' && c != '\n') {
                    if (FLineBuf.size() < KMaxLine)
                        FLineBuf.append(c);
                    else
                        FLineOverflow = true;
                    continue;
                }
                const QByteArray line = TrimLine(FLineBuf);
                const bool overflow = FLineOverflow;
                FLineBuf.clear();
                FLineOverflow = false;
                if (overflow) {
                    Record(TSimEventKind::Unknown, line.left(64), QStringLiteral("line too long, dropped"));
                    continue;
                }
                if (line.isEmpty())
                    continue;
                const EMode mode = FMode;
                HandleLine(line, out);
                if (FMode != mode) {
                    FSkipLf = c == '\r';
                    ++used;
                    break;
                }
            }
        } else {
            const int listen = FListenBaud;
            if (FSkipLf && rest[0] == '\n')
                ++used; // the LF of the start line's CR LF
            FSkipLf = false;
            for (; used < before; ++used) {
                const quint8 b = quint8(rest[used]);
                if (FFrameBuf.isEmpty() && !IsFrameCode(b)) {
                    FJunk.append(char(b));
                    continue;
                }
                if (!FJunk.isEmpty()) {
                    Record(TSimEventKind::Junk, FJunk);
                    FJunk.clear();
                }
                FFrameBuf.append(char(b));
                const int length = FrameLength(FFrameBuf);
                if (length == 0 || FFrameBuf.size() < length)
                    continue;
                const QByteArray frame = FFrameBuf;
                FFrameBuf.clear();
                HandleFrame(frame, out);
                if (FMode != EMode::BootLoader || FListenBaud != listen) {
                    ++used;
                    break;
                }
            }
            if (!FJunk.isEmpty()) {
                Record(TSimEventKind::Junk, FJunk);
                FJunk.clear();
            }
        }
        at += used;
    }
    return out;
}

QByteArray TSimBoard::Feed(const QByteArray& bytes, int lineBaud)
{
    QByteArray joined;
    for (const TSimOutput& o : Input(bytes, lineBaud))
        joined += o.bytes;
    return joined;
}

QByteArray TSimBoard::PeriodicStray()
{
    if (FMode != EMode::Line || FStrayLine.isEmpty())
        return {};
    Record(TSimEventKind::Stray, FStrayLine + KCrLf);
    return FStrayLine + KCrLf;
}

void TSimBoard::SetPeriodicStray(const QByteArray& line, int periodMs)
{
    FStrayLine = periodMs > 0 ? line : QByteArray();
    FStrayPeriodMs = line.isEmpty() ? 0 : std::max(0, periodMs);
}

void TSimBoard::ClearFaults()
{
    FLineFaults.clear();
    FFrameFaults.clear();
    FStrayOnce.clear();
    FStrayLine.clear();
    FStrayPeriodMs = 0;
}

// --- Line mode --------------------------------------------------------------------------------

void TSimBoard::HandleLine(const QByteArray& line, QList<TSimOutput>& out)
{
    if (FExchangeHook)
        FExchangeHook(*this, line, 0);
    // Faults are picked before answering: a wrong-SRE fault changes what is stored.
    QList<TSimLineFault> hits;
    for (int i = 0; i < FLineFaults.size();) {
        if (line.startsWith(FLineFaults[i].prefix)) {
            hits.append(FLineFaults[i]);
            if (!FLineFaults[i].always) {
                FLineFaults.removeAt(i);
                continue;
            }
        }
        ++i;
    }
    const TSimLineFault* wrongSre = nullptr;
    for (const TSimLineFault& f : hits)
        if (f.kind == TSimLineFault::WrongSre)
            wrongSre = &f;

    bool known = true;
    QByteArray reply = FForeign ? line : Answer(line, wrongSre, known);
    known = known && !FForeign;
    Record(known ? TSimEventKind::Command : TSimEventKind::Unknown, line);

    int extraMs = 0;
    for (const TSimLineFault& f : hits) {
        switch (f.kind) {
        case TSimLineFault::NoAnswer:
            if (!reply.isEmpty())
                Record(TSimEventKind::Fault, line, QStringLiteral("no answer"));
            reply.clear();
            break;
        case TSimLineFault::HangUp:
            Record(TSimEventKind::Fault, line, QStringLiteral("hang-up"));
            out.append(TSimOutput{QByteArray(), FLatencyMs + f.delayMs, true});
            return;
        case TSimLineFault::Late:
            extraMs += f.delayMs;
            Record(TSimEventKind::Fault, line, QStringLiteral("late by %1 ms").arg(f.delayMs));
            break;
        case TSimLineFault::LowerCase:
            if (!reply.isEmpty()) {
                reply = reply.left(3).toLower() + reply.mid(3);
                Record(TSimEventKind::Fault, line, QStringLiteral("lower-case echo"));
            }
            break;
        case TSimLineFault::WrongSre:
            break; // done in AnswerSre
        case TSimLineFault::Garble:
            if (!reply.isEmpty()) {
                reply = Garbled(reply, f.garble);
                Record(TSimEventKind::Fault, line, QStringLiteral("garbled answer"));
            }
            break;
        case TSimLineFault::Echo:
            reply = line;
            Record(TSimEventKind::Fault, line, QStringLiteral("line echoed"));
            break;
        case TSimLineFault::Endless:
            Record(TSimEventKind::Fault, line, QStringLiteral("endless line"));
            out.append(TSimOutput{QByteArray(KEndlessLineBytes, 'Z'), FLatencyMs + extraMs, false});
            return;
        }
    }
    if (reply.isEmpty())
        return;

    const int delay = FLatencyMs + extraMs + WireDelay(int(line.size()) + 2, int(reply.size()) + 2);
    for (const QByteArray& stray : FStrayOnce) {
        Record(TSimEventKind::Stray, stray + KCrLf);
        out.append(TSimOutput{stray + KCrLf, delay, false});
    }
    FStrayOnce.clear();
    Record(TSimEventKind::Reply, reply + KCrLf);
    out.append(TSimOutput{reply + KCrLf, delay, false});
}

QByteArray TSimBoard::Answer(const QByteArray& line, const TSimLineFault* wrongSre, bool& known)
{
    known = true;
    if (line == "QVE")
        return "QVE" + CurrentVersionText().toLatin1();
    if (line.startsWith("SRE"))
        return AnswerSre(line, wrongSre);
    if (line.startsWith("QRE")) {
        const QByteArray nn = line.mid(3, 2).toUpper();
        if (line.size() != 5 || !std::all_of(nn.begin(), nn.end(), IsHexDigit)) {
            known = false;
            return {};
        }
        const int n = nn.toInt(nullptr, 16);
        if (n < 1 || n > KEntryCount)
            return "QRE" + nn;
        return "QRE" + nn + Hex(FEntries[size_t(n - 1)]);
    }
    if (line == "QHA")
        return "QHA" + Hex2(FHostAuthFlags) + "00";
    if (line.startsWith("SHA")) {
        QByteArray args;
        if (line.size() == 7 && ParseHex(line.mid(3), args))
            FHostAuthFlags = quint8(args[0]) & 0x03;
        return "SHA" + Hex2(FHostAuthFlags) + "00";
    }
    if (line == "QST")
        return "QST00" + Hex2(NextSamStatus());
    if (line == "RSTNXP") {
        FSamWalk = 0x02;
        return {};
    }
    if (line.startsWith("SKA")) {
        // A selection the board cannot take is not answered at all: the tool takes any SKA line as
        // the selection being taken.
        QByteArray args;
        if (!ParseHex(line.mid(3), args) || args.size() < 2) {
            known = false;
            return {};
        }
        const int selector = quint8(args[0]);
        const bool fixedKey = (selector == 0x10 || selector == 0x20) && args.size() == 2;
        const bool customKey = selector == 0x00 && args.size() == 18;
        if (!fixedKey && !customKey) {
            known = false;
            return {};
        }
        FKeySelector = selector;
        FKeyVersion = quint8(args[1]);
        FCustomKey = customKey ? args.mid(2) : QByteArray();
        return "SKA" + Hex2(FKeySelector) + Hex2(FKeyVersion);
    }
    if (line.startsWith("SAM"))
        return AnswerSam(line);
    if (line == "SBLZOR1") {
        FMode = EMode::BootLoader;
        FListenBaud = KBootLoaderBaud;
        FFrameBuf.clear();
        FJunk.clear();
        FFrameCounts.fill(0);
        FPage.fill(char(0xFF));
        Record(TSimEventKind::Mode, line, QStringLiteral("boot loader, listening at %1").arg(FListenBaud));
        return {};
    }
    known = false;
    return {};
}

QByteArray TSimBoard::AnswerSre(const QByteArray& line, const TSimLineFault* wrongSre)
{
    const QByteArray nn = line.mid(3, 2).toUpper();
    if (nn.size() != 2 || !std::all_of(nn.begin(), nn.end(), IsHexDigit))
        return "SRE";
    const int n = nn.toInt(nullptr, 16);
    QByteArray fields;
    if (n < 1 || n > KEntryCount || line.size() != 5 + 2 * KEntryBytes || !ParseHex(line.mid(5), fields))
        return "SRE" + nn;
    QByteArray& entry = FEntries[size_t(n - 1)];
    if (wrongSre && wrongSre->byteIndex >= 0 && wrongSre->byteIndex < KEntryBytes) {
        const int i = wrongSre->byteIndex;
        const quint8 asked = quint8(fields[i]);
        const quint8 old = quint8(entry[i]);
        fields[i] = char(old != asked ? old : quint8(asked + 1));
        Record(TSimEventKind::Fault, line, QStringLiteral("SRE byte %1 not taken").arg(i));
    }
    entry = fields;
    return "SRE" + nn + Hex(entry);
}

QByteArray TSimBoard::AnswerSam(const QByteArray& line)
{
    QByteArray apdu;
    if (!ParseHex(line.mid(3), apdu) || apdu.size() < 4)
        return "SAM6700";
    const quint8 cla = quint8(apdu[0]);
    const quint8 ins = quint8(apdu[1]);
    const quint8 p1 = quint8(apdu[2]);
    const quint8 p2 = quint8(apdu[3]);
    if (cla != 0x80)
        return "SAM6E00";
    if (ins == 0x64) { // GetKeyEntry
        if (apdu.size() > 5 || p2 != 0x00)
            return "SAM6700";
        if (p1 >= KSamKeyEntries)
            return "SAM6A82";
        return "SAM" + Hex(FSamKeys[p1].GetKeyEntryData()) + "9000";
    }
    if (ins == 0xC1) { // ChangeKeyEntry
        if (p1 >= KSamKeyEntries || apdu.size() != 5 + 61 || quint8(apdu[4]) != 0x3D)
            return "SAM6A82";
        FSamKeys[p1].Apply(p2, apdu.mid(5));
        return "SAM9000";
    }
    return "SAM6D00";
}

// --- Boot loader ------------------------------------------------------------------------------

int TSimBoard::FrameLength(const QByteArray& buffer) const
{
    switch (quint8(buffer[0])) {
    case 0xE0:
        return 5;
    case 0xE2:
        return 3;
    case 0xE4:
        return buffer.size() < 5 ? 0 : 5 + int(BigEndian(buffer, 3, 2));
    case 0xE6:
        return 7;
    case 0xE8:
        return 5;
    default: // 0xEA
        return 1;
    }
}

void TSimBoard::HandleFrame(const QByteArray& frame, QList<TSimOutput>& out)
{
    const quint8 code = quint8(frame[0]);
    Record(TSimEventKind::Frame, frame);
    const int ordinal = ++FFrameCounts[code - 0xE0];
    const int total = ++FFrameCounts[0x0B];
    if (FExchangeHook)
        FExchangeHook(*this, frame, ordinal);

    const TSimFrameFault* hit = nullptr;
    TSimFrameFault fired;
    for (int i = 0; i < FFrameFaults.size(); ++i) {
        const TSimFrameFault& f = FFrameFaults[i];
        const int n = f.code == 0 ? total : ordinal;
        if ((f.code != 0 && f.code != code) || (f.always ? n < f.index : n != f.index))
            continue;
        fired = f;
        hit = &fired;
        if (!f.always)
            FFrameFaults.removeAt(i);
        break;
    }

    const int delay = FLatencyMs + WireDelay(int(frame.size()), 1);
    quint8 answer = 0;
    if (hit) {
        switch (hit->kind) {
        case TSimFrameFault::MissingAck:
            Record(TSimEventKind::Fault, frame.left(8), QStringLiteral("acknowledgement left out"));
            Record(TSimEventKind::Ack, QByteArray());
            return;
        case TSimFrameFault::HangUp:
            Record(TSimEventKind::Fault, frame.left(8), QStringLiteral("hang-up"));
            out.append(TSimOutput{QByteArray(), delay, true});
            return;
        case TSimFrameFault::WrongAck:
            Record(TSimEventKind::Fault, frame.left(8), QStringLiteral("wrong acknowledgement"));
            answer = hit->wrongByte;
            break;
        case TSimFrameFault::LostAck:
            CarryOut(frame);
            Record(TSimEventKind::Fault, frame.left(8), QStringLiteral("carried out, acknowledgement lost"));
            Record(TSimEventKind::Ack, QByteArray());
            return;
        }
    } else {
        answer = CarryOut(frame);
    }
    if (answer == 0 && !hit) {
        Record(TSimEventKind::Ack, QByteArray());
        return;
    }
    const QByteArray ack(1, char(answer));
    Record(TSimEventKind::Ack, ack);
    out.append(TSimOutput{ack, delay, false});
}

quint8 TSimBoard::CarryOut(const QByteArray& frame)
{
    const quint8 code = quint8(frame[0]);
    switch (code) {
    case 0xE0:
        if (frame.mid(1, 4) != "ZOR1") {
            Record(TSimEventKind::Unknown, frame, QStringLiteral("enter frame with another tag"));
            return 0;
        }
        return 0xE1;
    case 0xE2: {
        const int first = quint8(frame[1]);
        const int last = quint8(frame[2]);
        if (first > last || last > SectorOf(KFlashSize - 1))
            return KNak;
        for (int s = first; s <= last; ++s)
            FFlash.replace(SectorStart(s), SectorSize(s), QByteArray(SectorSize(s), char(0xFF)));
        Record(TSimEventKind::Flash, frame, QStringLiteral("erased sectors %1 to %2").arg(first).arg(last));
        return 0xE3;
    }
    case 0xE4: {
        const int offset = int(BigEndian(frame, 1, 2));
        const QByteArray data = frame.mid(5);
        const int fits = std::clamp(KPageSize - offset, 0, int(data.size()));
        FPage.replace(std::min(offset, KPageSize), fits, data.left(fits));
        if (fits < data.size())
            Record(TSimEventKind::Flash, frame.left(5),
                   QStringLiteral("page overflow: %1 bytes past the page end dropped").arg(data.size() - fits));
        return 0xE5;
    }
    case 0xE6: {
        const quint32 address = BigEndian(frame, 1, 4);
        const quint32 size = BigEndian(frame, 5, 2);
        if (address % KPageSize != 0 || address > quint32(KFlashSize - KPageSize) || size != quint32(KPageSize))
            return KNak;
        bool erased = true;
        for (int i = 0; i < KPageSize; ++i) {
            const quint8 old = quint8(FFlash[int(address) + i]);
            const quint8 now = old & quint8(FPage[i]);
            erased = erased && (now == quint8(FPage[i]));
            FFlash[int(address) + i] = char(now);
        }
        FPage.fill(char(0xFF));
        Record(TSimEventKind::Flash, frame,
               erased ? QStringLiteral("programmed page %1").arg(address, 0, 16)
                      : QStringLiteral("programmed page %1 over data not erased").arg(address, 0, 16));
        return 0xE7;
    }
    case 0xE8: {
        const quint32 baud = BigEndian(frame, 1, 4);
        if (baud < 300 || baud > 4000000)
            return KNak;
        FListenBaud = int(baud);
        Record(TSimEventKind::Mode, frame, QStringLiteral("boot loader listening at %1").arg(baud));
        return 0xE9;
    }
    default: // 0xEA
        FMode = EMode::Line;
        FListenBaud = FLineBaud;
        FFrameBuf.clear();
        FLineBuf.clear();
        Record(TSimEventKind::Mode, frame, QStringLiteral("firmware running, listening at %1").arg(FListenBaud));
        return 0xEB;
    }
}

// --- State ------------------------------------------------------------------------------------

QString TSimBoard::CurrentVersionText() const
{
    QByteArray tag = FFlash.mid(KTagAddress, 16);
    int begin = 0;
    while (begin < tag.size() && quint8(tag[begin]) <= 0x20)
        ++begin;
    int end = begin;
    while (end < tag.size() && quint8(tag[end]) != 0x00 && quint8(tag[end]) != 0xFF)
        ++end;
    tag = TrimLine(tag.mid(begin, end - begin));
    return tag.isEmpty() ? FVersionText : QString::fromLatin1(tag);
}

void TSimBoard::SetLineBaud(int baud)
{
    FLineBaud = baud;
    if (FMode == EMode::Line)
        FListenBaud = baud;
}

QByteArray TSimBoard::Entry(int n) const
{
    return n >= 1 && n <= KEntryCount ? FEntries[size_t(n - 1)] : QByteArray();
}

void TSimBoard::SetEntry(int n, const QByteArray& bytes14)
{
    if (n >= 1 && n <= KEntryCount)
        FEntries[size_t(n - 1)] = bytes14.leftJustified(KEntryBytes, '\0', true);
}

int TSimBoard::SamStatus() const
{
    if (FSamStatusOverride >= 0)
        return FSamStatusOverride;
    if (FSamWalk != 0)
        return FSamWalk;
    return (FHostAuthFlags & 0x01) ? 0x10 : 0x01;
}

int TSimBoard::NextSamStatus()
{
    const int status = SamStatus();
    if (FSamStatusOverride < 0 && FSamWalk != 0)
        FSamWalk = FSamWalk >= 0x0A ? 0 : FSamWalk + 1;
    return status;
}

void TSimBoard::SetFlashBytes(int address, const QByteArray& bytes)
{
    if (address < 0 || address >= KFlashSize)
        return;
    const int count = std::min(int(bytes.size()), KFlashSize - address);
    FFlash.replace(address, count, bytes.left(count));
}

int TSimBoard::SectorOf(int address)
{
    return address < 0x18000 ? address / 4096 : address / 32768 + 21;
}

int TSimBoard::SectorStart(int sector)
{
    return sector < 24 ? sector * 4096 : (sector - 21) * 32768;
}

int TSimBoard::SectorSize(int sector)
{
    return sector < 24 ? 4096 : 32768;
}

int TSimBoard::WireDelay(int requestBytes, int answerBytes)
{
    if (!FWireTime || FListenBaud <= 0)
        return 0;
    // Reckoned to the microsecond, less what earlier answers were given beyond theirs, then rounded up
    // to whole milliseconds: the answers together never come sooner than their bytes could, and lag them
    // by less than a millisecond however many there are.
    const qint64 bits = qint64(requestBytes + answerBytes) * 10;
    const qint64 us = (bits * 1000000 + FListenBaud - 1) / FListenBaud - FWireCreditUs;
    const qint64 ms = std::max<qint64>(0, (us + 999) / 1000);
    FWireCreditUs = ms * 1000 - us;
    return int(ms);
}

// --- Events -----------------------------------------------------------------------------------

void TSimBoard::Record(TSimEventKind kind, const QByteArray& bytes, const QString& note, int baud)
{
    if (FEvents.size() >= KMaxEvents)
        FEvents.removeFirst();
    FEvents.append(TSimEvent{kind, bytes, baud, note});
    if (FSink)
        FSink(FEvents.constLast());
}

QList<TSimEvent> TSimBoard::EventsOf(TSimEventKind kind) const
{
    QList<TSimEvent> result;
    for (const TSimEvent& e : FEvents)
        if (e.kind == kind)
            result.append(e);
    return result;
}

QList<QByteArray> TSimBoard::CommandsSeen() const
{
    QList<QByteArray> result;
    for (const TSimEvent& e : FEvents)
        if (e.kind == TSimEventKind::Command)
            result.append(e.bytes);
    return result;
}

QList<QByteArray> TSimBoard::FramesSeen() const
{
    QList<QByteArray> result;
    for (const TSimEvent& e : FEvents)
        if (e.kind == TSimEventKind::Frame)
            result.append(e.bytes);
    return result;
}
