/*
 * Converts between the text fields of a SAM key entry and the board's SAM command lines. For
 * reading, GetKeyEntryLine makes the query and ParseKeyEntryReply decodes its answer. For writing,
 * KeyWithInvalidVersion can check the input, TakeKeyValues starts the TKeyEntryWrite,
 * SetEntrySettings adds the settings to it, and ChangeKeyEntryLine turns it into the command. The
 * types that carry keys wipe them when destroyed.
 */
#include "sam/USamKeyEntry.h"

#include "main/UCommandText.h"
#include "main/UGlobals.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace SamKey {

namespace {

constexpr int KHexBufferSize = 128;
constexpr int KHexLimit = 128;
constexpr int KStatusSize = 2; // the status word after the response data
const QLatin1String KSuccessStatus("9000");

QString Hex2(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// The key text's bytes; true when they are exactly one key.
bool WholeKey(const QString& text, std::uint8_t (&key)[KHexBufferSize])
{
    // A short, long or empty text gives another count and so is no key.
    int count = 0;
    HexToBytes(text, key, KHexBufferSize, count, KHexLimit);
    return count == KKeySize;
}

} // namespace

TKeyEntryInput::~TKeyEntryInput()
{
    for (QString& k : key)
        WipeString(k);
}

TKeyEntryWrite::~TKeyEntryWrite()
{
    OPENSSL_cleanse(data.data(), data.size());
}

// Returns -1 for anything but a decimal number, which fails every range check here that starts at
// 0.
int ReadInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : -1;
}

bool IsWritableEntry(int keyNo)
{
    return InRange(keyNo, KFirstWritableEntry, KLastEntry);
}

QString GetKeyEntryLine(int keyNo)
{
    return QStringLiteral("SAM8064") + Hex2(keyNo) + QStringLiteral("0000");
}

bool ParseKeyEntryReply(const QString& reply, TKeyEntryInfo& info)
{
    const QString payload = reply.mid(3);
    const bool hex = std::all_of(payload.begin(), payload.end(), [](QChar c) { return HexDigit(c) >= 0; });
    // The shortest answer taken is the response data plus the two status bytes, two digits each;
    // the upper limit keeps the bytes within the buffer.
    if (!reply.startsWith(QLatin1String("SAM"), Qt::CaseInsensitive) || !hex || payload.size() % 2 != 0 ||
        payload.size() < 2 * (KResponseSize + KStatusSize) || payload.size() > 2 * KHexBufferSize ||
        !payload.endsWith(KSuccessStatus, Qt::CaseInsensitive))
        return false;
    std::uint8_t bytes[KHexBufferSize] = {};
    int count = 0;
    HexToBytes(payload, bytes, KHexBufferSize, count, KHexLimit);
    if (count < KResponseSize)
        return false;
    for (int k = 0; k < KKeyCount; ++k)
        info.version[k] = bytes[k];
    info.keyNoCEK = bytes[7];
    info.keyVCEK = bytes[8];
    // Low byte first: bytes 0x20 and 0x01 give 0x0120.
    info.set = bytes[10] | (bytes[11] << 8);
    info.extSet = bytes[12];
    return true;
}

// Returns the index of the first whole key whose version is not 0 to KMaxVersion, or -1. A field
// without a whole key is passed over, whatever its version says.
int KeyWithInvalidVersion(const TKeyEntryInput& input)
{
    for (int k = 0; k < KKeyCount; ++k) {
        std::uint8_t key[KHexBufferSize] = {};
        if (WholeKey(input.key[k], key) && !InRange(ReadInt(input.version[k]), 0, KMaxVersion))
            return k;
    }
    return -1;
}

// A proMas bit is set only for values really copied into data. A key that is not whole is skipped;
// a whole key with a bad version is not copied either, but is marked in clearKey.
TKeyEntryWrite TakeKeyValues(const TKeyEntryInput& input)
{
    TKeyEntryWrite write;
    write.keyNo = input.keyNo;
    static constexpr std::uint8_t KKeyBits[KKeyCount] = {KPromasKeyA, KPromasKeyB, KPromasKeyC};
    for (int k = 0; k < KKeyCount; ++k) {
        std::uint8_t key[KHexBufferSize] = {};
        if (!WholeKey(input.key[k], key))
            continue;
        const int version = ReadInt(input.version[k]);
        if (!InRange(version, 0, KMaxVersion)) {
            write.clearKey[k] = true;
            continue;
        }
        // Keys A, B and C lie one after another, so key k starts k * KKeySize after the first.
        std::copy(key, key + KKeySize, write.data.begin() + KOfsKeyA + k * KKeySize);
        write.data[KOfsVersionA + k] = std::uint8_t(version);
        write.proMas |= KKeyBits[k];
    }
    const int keyNoCEK = ReadInt(input.keyNoCEK);
    const int keyVCEK = ReadInt(input.keyVCEK);
    // Number and version count only as a pair: one bad field leaves both out.
    if (InRange(keyNoCEK, 0, KLastEntry) && InRange(keyVCEK, 0, KMaxVersion)) {
        write.data[KOfsKeyNoCek] = std::uint8_t(keyNoCEK);
        write.data[KOfsKeyVCek] = std::uint8_t(keyVCEK);
        write.proMas |= KPromasCek;
    } else {
        write.clearCEK = true;
    }
    return write;
}

// Call it after TakeKeyValues, since the host flag depends on write.keyNo: entry 0 never gets it.
// The 16-bit set is stored low byte first, as ParseKeyEntryReply reads it.
void SetEntrySettings(TKeyEntryWrite& write, const TKeyEntryInput& input)
{
    int set = (input.keyType & KCodeMask) << KSetTypeShift;
    if (input.keepIV)
        set |= KSetKeepIv;
    if (input.keyClass == KKeyClassHost && write.keyNo != 0)
        set |= KSetHostKey;
    int extSet = input.keyClass & KCodeMask;
    if (input.allowDump)
        extSet |= KExtsetAllowDump;
    write.data[KOfsSet] = std::uint8_t(set & 0xFF);
    write.data[KOfsSet + 1] = std::uint8_t(set >> 8);
    write.data[KOfsExtSet] = std::uint8_t(extSet);
}

QString ChangeKeyEntryLine(const TKeyEntryWrite& write)
{
    return QStringLiteral("SAM80C1") + Hex2(write.keyNo) + Hex2(write.proMas) + Hex2(KDataSize) +
           BytesToHex(write.data.data(), KDataSize, false);
}

// The whole reply must be "SAM9000", in either case; any further data counts as failure.
bool ChangeKeyEntrySucceeded(const QString& reply)
{
    return reply.compare(QLatin1String("SAM") + KSuccessStatus, Qt::CaseInsensitive) == 0;
}

} // namespace SamKey
