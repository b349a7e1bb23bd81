#pragma once

// SAM key entries as the board's "SAM" lines carry them: the GetKeyEntry read and the 61-byte
// ChangeKeyEntry write, with the checks made on the values typed by the user. No widgets here.

#include "main/UReaderLink.h"

#include <QString>
#include <array>
#include <cstdint>

namespace SamKey {

constexpr int KEY_ENTRY_COUNT = 128;    // entries 0..127
constexpr int FIRST_WRITABLE_ENTRY = 1; // entry 0 is never written
constexpr int LAST_ENTRY = KEY_ENTRY_COUNT - 1;
constexpr int KEY_COUNT = 3;            // keys A, B, C
constexpr int KEY_SIZE = 16;            // AES-128
constexpr int DATA_SIZE = 61;           // ChangeKeyEntry data (Lc 0x3D)
constexpr int RESPONSE_SIZE = 13;       // GetKeyEntry bytes that are read
constexpr int MAX_VERSION = 255;        // a key version is one byte

// Key classes (ExtSET bits 0..2) and key types (SET bits 3..5) the dialog treats specially.
constexpr int KEY_CLASS_HOST = 0;
constexpr int KEY_CLASS_PICC = 1;
constexpr int KEY_CLASS_COUNT = 8;
constexpr int KEY_TYPE_AES128 = 4;
constexpr int KEY_TYPE_COUNT = 7;       // code 7 has no name

// ProMas bits.
constexpr std::uint8_t PROMAS_KEY_A = 0x80;
constexpr std::uint8_t PROMAS_KEY_B = 0x40;
constexpr std::uint8_t PROMAS_KEY_C = 0x20;
constexpr std::uint8_t PROMAS_KEYS = 0xE0;
constexpr std::uint8_t PROMAS_CEK = 0x08;
constexpr std::uint8_t PROMAS_SET = 0x02;
constexpr std::uint8_t PROMAS_VERSIONS = 0x01;
constexpr std::uint8_t PROMAS_START = PROMAS_SET | PROMAS_VERSIONS;

// Offsets in the 61 data bytes.
constexpr int OFS_KEY_A = 0;
constexpr int OFS_KEY_NO_CEK = 52;
constexpr int OFS_KEY_V_CEK = 53;
constexpr int OFS_SET = 55;
constexpr int OFS_VERSION_A = 57;
constexpr int OFS_EXT_SET = 60;

// SET and ExtSET bits.
constexpr int SET_KEEP_IV = 0x04;
constexpr int SET_TYPE_SHIFT = 3;
constexpr int SET_HOST_KEY = 0x100;
constexpr int EXTSET_ALLOW_DUMP = 0x08;
constexpr int CODE_MASK = 0x07;

// The key characters of a ChangeKeyEntry line: after "SAM80C1", key number, ProMas and "3D".
constexpr TLogMask CHANGE_KEY_ENTRY_MASK{13, 2 * KEY_COUNT * KEY_SIZE};

// A decimal text as typed, or -1 when it is not a whole number that fits an int.
int ReadInt(const QString& text);

bool IsWritableEntry(int keyNo);

// "SAM8064" + key number + "0000".
QString GetKeyEntryLine(int keyNo);

// What a GetKeyEntry reply shows.
struct TKeyEntryInfo
{
    int version[KEY_COUNT] = {};
    int keyNoCEK = 0;
    int keyVCEK = 0;
    int set = 0;
    int extSet = 0;

    int KeyType() const { return (set >> SET_TYPE_SHIFT) & CODE_MASK; }
    bool KeepIV() const { return (set & SET_KEEP_IV) != 0; }
    int KeyClass() const { return extSet & CODE_MASK; }
    bool AllowDump() const { return (extSet & EXTSET_ALLOW_DUMP) != 0; }
};

// Reads a "SAM" reply to GetKeyEntry. True only for the documented success answer: "SAM", at least 13
// data bytes and the status 9000, all in hexadecimal; anything else fills nothing.
bool ParseKeyEntryReply(const QString& reply, TKeyEntryInfo& info);

// The values typed for one write, as texts and list indexes (-1: nothing selected).
struct TKeyEntryInput
{
    int keyNo = -1;
    QString key[KEY_COUNT];
    QString version[KEY_COUNT];
    QString keyNoCEK;
    QString keyVCEK;
    int keyClass = -1;
    int keyType = -1;
    bool keepIV = false;
    bool allowDump = false;

    TKeyEntryInput() = default;
    TKeyEntryInput(const TKeyEntryInput&) = default;
    TKeyEntryInput& operator=(const TKeyEntryInput&) = default;
    ~TKeyEntryInput(); // wipes the key texts
};

// One ChangeKeyEntry being put together.
struct TKeyEntryWrite
{
    int keyNo = 0;
    std::uint8_t proMas = PROMAS_START;
    std::array<std::uint8_t, DATA_SIZE> data{};
    // Edits whose values were refused and are to be emptied.
    bool clearKey[KEY_COUNT] = {};
    bool clearCEK = false;

    bool AnyKeyTaken() const { return (proMas & PROMAS_KEYS) != 0; }

    TKeyEntryWrite() = default;
    TKeyEntryWrite(const TKeyEntryWrite&) = default;
    TKeyEntryWrite& operator=(const TKeyEntryWrite&) = default;
    ~TKeyEntryWrite(); // wipes the key bytes
};

// The first key (0..2) whose text gives a whole key while its version is not a number in 0..255; -1
// when there is none. Such a key is refused before anything is sent rather than left out of the write.
int KeyWithInvalidVersion(const TKeyEntryInput& input);

// Takes the keys with their versions and the change-entry key: a key is taken when its text gives
// exactly 16 bytes and its version lies in 0..255 (a bad version empties the key); the change-entry
// key when its number lies in 0..127 and its version in 0..255 (otherwise both are emptied).
TKeyEntryWrite TakeKeyValues(const TKeyEntryInput& input);

// SET (low byte first) and ExtSET from the type, class and check boxes of input.
void SetEntrySettings(TKeyEntryWrite& write, const TKeyEntryInput& input);

// "SAM80C1" + key number + ProMas + "3D" + the 61 bytes as 122 hexadecimal characters.
QString ChangeKeyEntryLine(const TKeyEntryWrite& write);

// A ChangeKeyEntry succeeded when its reply is the status 9000 alone ("SAM9000").
bool ChangeKeyEntrySucceeded(const QString& reply);

} // namespace SamKey
