#pragma once

// SAM key entries as the board's "SAM" lines carry them: the GetKeyEntry read and the 61-byte
// ChangeKeyEntry write, with the checks made on the values typed by the user. No widgets here.

#include "main/UReaderLink.h"

#include <QString>
#include <array>
#include <cstdint>

namespace SamKey {

constexpr int KKeyEntryCount = 128;    // entries 0..127
constexpr int KFirstWritableEntry = 1; // entry 0 is never written
constexpr int KLastEntry = KKeyEntryCount - 1;
constexpr int KKeyCount = 3;      // keys A, B, C
constexpr int KKeySize = 16;      // AES-128
constexpr int KDataSize = 61;     // ChangeKeyEntry data (Lc 0x3D)
constexpr int KResponseSize = 13; // GetKeyEntry bytes that are read
constexpr int KMaxVersion = 255;  // a key version is one byte

// Key classes (ExtSET bits 0..2) and key types (SET bits 3..5) the dialog treats specially.
constexpr int KKeyClassHost = 0;
constexpr int KKeyClassPicc = 1;
constexpr int KKeyClassCount = 8;
constexpr int KKeyTypeAes128 = 4;
constexpr int KKeyTypeCount = 7; // code 7 has no name

// ProMas bits.
constexpr std::uint8_t KPromasKeyA = 0x80;
constexpr std::uint8_t KPromasKeyB = 0x40;
constexpr std::uint8_t KPromasKeyC = 0x20;
constexpr std::uint8_t KPromasKeys = 0xE0;
constexpr std::uint8_t KPromasCek = 0x08;
constexpr std::uint8_t KPromasSet = 0x02;
constexpr std::uint8_t KPromasVersions = 0x01;
constexpr std::uint8_t KPromasStart = KPromasSet | KPromasVersions;

// Offsets in the 61 data bytes.
constexpr int KOfsKeyA = 0;
constexpr int KOfsKeyNoCek = 52;
constexpr int KOfsKeyVCek = 53;
constexpr int KOfsSet = 55;
constexpr int KOfsVersionA = 57;
constexpr int KOfsExtSet = 60;

// SET and ExtSET bits.
constexpr int KSetKeepIv = 0x04;
constexpr int KSetTypeShift = 3;
constexpr int KSetHostKey = 0x100;
constexpr int KExtsetAllowDump = 0x08;
constexpr int KCodeMask = 0x07;

// A decimal text as typed, or -1 when it is not a whole number that fits an int.
int ReadInt(const QString& text);

bool IsWritableEntry(int keyNo);

// "SAM8064" + key number + "0000".
QString GetKeyEntryLine(int keyNo);

// What a GetKeyEntry reply shows.
struct TKeyEntryInfo
{
    int version[KKeyCount] = {};
    int keyNoCEK = 0;
    int keyVCEK = 0;
    int set = 0;
    int extSet = 0;

    int KeyType() const { return (set >> KSetTypeShift) & KCodeMask; }
    bool KeepIV() const { return (set & KSetKeepIv) != 0; }
    int KeyClass() const { return extSet & KCodeMask; }
    bool AllowDump() const { return (extSet & KExtsetAllowDump) != 0; }
};

// Reads a "SAM" reply to GetKeyEntry. True only for the documented success answer: "SAM", at least 13
// data bytes and the status 9000, all in hexadecimal; anything else fills nothing.
bool ParseKeyEntryReply(const QString& reply, TKeyEntryInfo& info);

// The values typed for one write, as texts and list indexes (-1: nothing selected).
struct TKeyEntryInput
{
    int keyNo = -1;
    QString key[KKeyCount];
    QString version[KKeyCount];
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
    std::uint8_t proMas = KPromasStart;
    std::array<std::uint8_t, KDataSize> data{};
    // Edits whose values were refused and are to be emptied.
    bool clearKey[KKeyCount] = {};
    bool clearCEK = false;

    bool AnyKeyTaken() const { return (proMas & KPromasKeys) != 0; }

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
