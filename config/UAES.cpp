/*
 * Encrypts and decrypts 16-byte blocks with AES-128 and chains them in CBC mode over a caller's
 * buffer. The lookup tables are computed at compile time, and each block call walks its own copy
 * of the key from round to round, forward for encryption and backward for decryption. The CBC
 * functions call the block functions in place and carry CBCChain from block to block and from call
 * to call, so AESResetChain belongs before each new buffer. CBCChain has no lock: two operations
 * running at once would mix their chains.
 */
#include "config/UAES.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

std::uint8_t CBCChain[KAesBlockSize] = {};

namespace {

using TTable = std::array<std::uint8_t, 256>;

// Multiplies by 2 in GF(2^8): the bit shifted out at the top is folded back in as 0x1B. For
// example 0x80 becomes 0x1B, and 0x02 becomes 0x04.
constexpr std::uint8_t XTime(std::uint8_t a)
{
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication without carries: a is doubled for each bit of b and added by XOR
// where the bit is set. GMul(2, 3) takes 2, then 4, and gives 6.
constexpr std::uint8_t GMul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t r = 0;
    while (b != 0) {
        if (b & 1)
            r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

constexpr std::uint8_t Rotl8(std::uint8_t x, int n)
{
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// S-box from its definition: multiplicative inverse in GF(2^8) followed by the affine map.
constexpr TTable MakeSBox()
{
    TTable pow{}, log{};
    std::uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        pow[i] = x;
        log[x] = static_cast<std::uint8_t>(i);
        // The powers run 1, 3, 5, 15 and so on, meeting each nonzero byte once in 255 steps, so
        // log gets an entry for all of them.
        x = static_cast<std::uint8_t>(x ^ XTime(x)); // multiply by the generator 3
    }
    TTable s{};
    for (int b = 0; b < 256; ++b) {
        // Zero has no inverse and is mapped to 0. The modulo matters for b = 1: its log is 0, and
        // pow[255] is never filled. With inverse 1 the next line gives 0x1F ^ 0x63 = 0x7C.
        const std::uint8_t inv = b == 0 ? 0 : pow[(255 - log[b]) % 255];
        s[b] = static_cast<std::uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr TTable Invert(const TTable& t)
{
    TTable r{};
    for (int i = 0; i < 256; ++i)
        r[t[i]] = static_cast<std::uint8_t>(i);
    return r;
}

constexpr TTable MulTable(std::uint8_t factor)
{
    TTable t{};
    for (int i = 0; i < 256; ++i)
        t[i] = GMul(static_cast<std::uint8_t>(i), factor);
    return t;
}

constexpr TTable KSBox = MakeSBox();
constexpr TTable KInvSBox = Invert(KSBox);
constexpr TTable KMul2 = MulTable(2), KMul3 = MulTable(3);
constexpr TTable KMul9 = MulTable(9), KMul11 = MulTable(11), KMul13 = MulTable(13), KMul14 = MulTable(14);
constexpr std::uint8_t KRCon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

static_assert(KSBox[0x00] == 0x63 && KSBox[0x53] == 0xED && KSBox[0xFF] == 0x16, "S-box");

using TBlock = std::uint8_t[KAesBlockSize];

// Round key k holds the words w0..w3 at bytes 0-3, 4-7, 8-11, 12-15.
void KeyStepForward(TBlock k, int step)
{
    // The last word enters rotated by one byte (13, 14, 15, 12). It must still hold the old round
    // key here, so the loop over the other words comes afterwards.
    k[0] ^= static_cast<std::uint8_t>(KSBox[k[13]] ^ KRCon[step]);
    k[1] ^= KSBox[k[14]];
    k[2] ^= KSBox[k[15]];
    k[3] ^= KSBox[k[12]];
    for (int i = 4; i < 16; ++i)
        k[i] ^= k[i - 4];
}

void KeyStepBack(TBlock k, int step)
{
    // Runs downwards because each word was XORed with the already updated word before it. The last
    // word must be restored before the S-box lines read it.
    for (int i = 15; i >= 4; --i)
        k[i] ^= k[i - 4];
    k[0] ^= static_cast<std::uint8_t>(KSBox[k[13]] ^ KRCon[step]);
    k[1] ^= KSBox[k[14]];
    k[2] ^= KSBox[k[15]];
    k[3] ^= KSBox[k[12]];
}

void AddRoundKey(TBlock s, const TBlock k)
{
    for (int i = 0; i < 16; ++i)
        s[i] ^= k[i];
}

// Byte i of the state is row i mod 4, column i div 4; row r moves r columns to the left.
void SubBytesShiftRows(TBlock s)
{
    // A separate block is needed because rows move across columns: t[1] takes s[5], which an
    // in-place loop would overwrite too early.
    TBlock t;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[r + 4 * c] = KSBox[s[r + 4 * ((c + r) % 4)]];
    std::memcpy(s, t, sizeof t);
}

void InvShiftRowsSubBytes(TBlock s)
{
    TBlock t;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[r + 4 * ((c + r) % 4)] = KInvSBox[s[r + 4 * c]];
    std::memcpy(s, t, sizeof t);
}

void MixColumns(TBlock s)
{
    for (int c = 0; c < 16; c += 4) {
        // All four bytes are copied first, since each result depends on the whole old column.
        const std::uint8_t a0 = s[c], a1 = s[c + 1], a2 = s[c + 2], a3 = s[c + 3];
        s[c] = KMul2[a0] ^ KMul3[a1] ^ a2 ^ a3;
        s[c + 1] = a0 ^ KMul2[a1] ^ KMul3[a2] ^ a3;
        s[c + 2] = a0 ^ a1 ^ KMul2[a2] ^ KMul3[a3];
        s[c + 3] = KMul3[a0] ^ a1 ^ a2 ^ KMul2[a3];
    }
}

void InvMixColumns(TBlock s)
{
    for (int c = 0; c < 16; c += 4) {
        const std::uint8_t a0 = s[c], a1 = s[c + 1], a2 = s[c + 2], a3 = s[c + 3];
        s[c] = KMul14[a0] ^ KMul11[a1] ^ KMul13[a2] ^ KMul9[a3];
        s[c + 1] = KMul9[a0] ^ KMul14[a1] ^ KMul11[a2] ^ KMul13[a3];
        s[c + 2] = KMul13[a0] ^ KMul9[a1] ^ KMul14[a2] ^ KMul11[a3];
        s[c + 3] = KMul11[a0] ^ KMul13[a1] ^ KMul9[a2] ^ KMul14[a3];
    }
}

} // namespace

void AESResetChain()
{
    std::memset(CBCChain, 0, sizeof CBCChain);
}

void AESEncryptBlock(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* key)
{
    if (out != in)
        std::memmove(out, in, KAesBlockSize);
    TBlock k;
    std::memcpy(k, key, KAesKeySize);
    for (int round = 1; round <= 10; ++round) {
        AddRoundKey(out, k);
        KeyStepForward(k, round - 1);
        SubBytesShiftRows(out);
        // The last round has no column mixing, and decryption relies on that in its first round.
        if (round < 10)
            MixColumns(out);
    }
    AddRoundKey(out, k);
    // A plain memset just before the return could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(k, sizeof k);
}

void AESDecryptBlock(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* key)
{
    if (out != in)
        std::memmove(out, in, KAesBlockSize);
    TBlock k;
    std::memcpy(k, key, KAesKeySize);
    // Decryption starts with the last round key, so the key is first stepped forward ten times and
    // then undone one step per round.
    for (int step = 0; step < 10; ++step)
        KeyStepForward(k, step);
    for (int round = 1; round <= 10; ++round) {
        AddRoundKey(out, k);
        KeyStepBack(k, 10 - round);
        if (round > 1)
            InvMixColumns(out);
        InvShiftRowsSubBytes(out);
    }
    AddRoundKey(out, k);
    OPENSSL_cleanse(k, sizeof k);
}

void AESEncryptCBC(const std::uint8_t* key, std::uint8_t* data, int length)
{
    for (int offset = 0; offset < length; offset += KAesBlockSize) {
        std::uint8_t* block = data + offset;
        for (int i = 0; i < KAesBlockSize; ++i)
            block[i] ^= CBCChain[i];
        AESEncryptBlock(block, block, key);
        std::memcpy(CBCChain, block, KAesBlockSize);
    }
}

void AESDecryptCBC(const std::uint8_t* key, std::uint8_t* data, int length)
{
    for (int offset = 0; offset < length; offset += KAesBlockSize) {
        std::uint8_t* block = data + offset;
        TBlock saved;
        // Decrypting in place destroys the ciphertext, which is the chaining value for the next
        // block.
        std::memcpy(saved, block, KAesBlockSize);
        AESDecryptBlock(block, block, key);
        for (int i = 0; i < KAesBlockSize; ++i)
            block[i] ^= CBCChain[i];
        std::memcpy(CBCChain, saved, KAesBlockSize);
    }
}
