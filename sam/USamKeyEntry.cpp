#include "sam/USamKeyEntry.h"

#include "main/UCommandText.h"
#include "main/UGlobals.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace SamKey {

namespace {

constexpr int HEX_BUFFER_SIZE = 128;
constexpr int HEX_LIMIT = 128;
constexpr int STATUS_SIZE = 2; // the status word after the response data
const QLatin1String SUCCESS_STATUS("9000");

QString Hex2(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// The key text's bytes; true when they are exactly one key.
bool WholeKey(const QString& text, std::uint8_t (&key)[HEX_BUFFER_SIZE])
{
    int count = 0;
    HexToBytes(text, key, HEX_BUFFER_SIZE, count, HEX_LIMIT);
    return count == KEY_SIZE;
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

int ReadInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : -1;
}

bool IsWritableEntry(int keyNo)
{
    return InRange(keyNo, FIRST_WRITABLE_ENTRY, LAST_ENTRY);
}

QString GetKeyEntryLine(int keyNo)
{
    return QStringLiteral("SAM8064") + Hex2(keyNo) + QStringLiteral("0000");
}

bool ParseKeyEntryReply(const QString& reply, TKeyEntryInfo& info)
{
    const QString payload = reply.mid(3);
    const bool hex = std::all_of(payload.begin(), payload.end(), [](QChar c) { return HexDigit(c) >= 0; });
    if (!reply.startsWith(QLatin1String("SAM"), Qt::CaseInsensitive) || !hex || payload.size() % 2 != 0 ||
        payload.size() < 2 * (RESPONSE_SIZE + STATUS_SIZE) || payload.size() > 2 * HEX_BUFFER_SIZE ||
        !payload.endsWith(SUCCESS_STATUS, Qt::CaseInsensitive))
        return false;
    std::uint8_t bytes[HEX_BUFFER_SIZE] = {};
    int count = 0;
    HexToBytes(payload, bytes, HEX_BUFFER_SIZE, count, HEX_LIMIT);
    if (count < RESPONSE_SIZE)
        return false;
    for (int k = 0; k < KEY_COUNT; ++k)
        info.version[k] = bytes[k];
    info.keyNoCEK = bytes[7];
    info.keyVCEK = bytes[8];
    info.set = bytes[10] | (bytes[11] << 8);
    info.extSet = bytes[12];
    return true;
}

int KeyWithInvalidVersion(const TKeyEntryInput& input)
{
    for (int k = 0; k < KEY_COUNT; ++k) {
        std::uint8_t key[HEX_BUFFER_SIZE] = {};
        if (WholeKey(input.key[k], key) && !InRange(ReadInt(input.version[k]), 0, MAX_VERSION))
            return k;
    }
    return -1;
}

TKeyEntryWrite TakeKeyValues(const TKeyEntryInput& input)
{
    TKeyEntryWrite write;
    write.keyNo = input.keyNo;
    static constexpr std::uint8_t KEY_BITS[KEY_COUNT] = {PROMAS_KEY_A, PROMAS_KEY_B, PROMAS_KEY_C};
    for (int k = 0; k < KEY_COUNT; ++k) {
        std::uint8_t key[HEX_BUFFER_SIZE] = {};
        if (!WholeKey(input.key[k], key))
            continue;
        const int version = ReadInt(input.version[k]);
        if (!InRange(version, 0, MAX_VERSION)) {
            write.clearKey[k] = true;
            continue;
        }
        std::copy(key, key + KEY_SIZE, write.data.begin() + OFS_KEY_A + k * KEY_SIZE);
        write.data[OFS_VERSION_A + k] = std::uint8_t(version);
        write.proMas |= KEY_BITS[k];
    }
    const int keyNoCEK = ReadInt(input.keyNoCEK);
    const int keyVCEK = ReadInt(input.keyVCEK);
    if (InRange(keyNoCEK, 0, LAST_ENTRY) && InRange(keyVCEK, 0, MAX_VERSION)) {
        write.data[OFS_KEY_NO_CEK] = std::uint8_t(keyNoCEK);
        write.data[OFS_KEY_V_CEK] = std::uint8_t(keyVCEK);
        write.proMas |= PROMAS_CEK;
    } else {
        write.clearCEK = true;
    }
    return write;
}

void SetEntrySettings(TKeyEntryWrite& write, const TKeyEntryInput& input)
{
    int set = (input.keyType & CODE_MASK) << SET_TYPE_SHIFT;
    if (input.keepIV)
        set |= SET_KEEP_IV;
    if (input.keyClass == KEY_CLASS_HOST && write.keyNo != 0)
        set |= SET_HOST_KEY;
    int extSet = input.keyClass & CODE_MASK;
    if (input.allowDump)
        extSet |= EXTSET_ALLOW_DUMP;
    write.data[OFS_SET] = std::uint8_t(set & 0xFF);
    write.data[OFS_SET + 1] = std::uint8_t(set >> 8);
    write.data[OFS_EXT_SET] = std::uint8_t(extSet);
}

QString ChangeKeyEntryLine(const TKeyEntryWrite& write)
{
    return QStringLiteral("SAM80C1") + Hex2(write.keyNo) + Hex2(write.proMas) + Hex2(DATA_SIZE) +
           BytesToHex(write.data.data(), DATA_SIZE, false);
}

bool ChangeKeyEntrySucceeded(const QString& reply)
{
    return reply.compare(QLatin1String("SAM") + SUCCESS_STATUS, Qt::CaseInsensitive) == 0;
}

} // namespace SamKey
