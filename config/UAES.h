#pragma once

#include <cstdint>

// AES-128 (FIPS-197) with CBC chaining for the encrypted configuration files.
//
// Round keys are derived while each block is processed, so no expanded key is ever kept in memory.
// The chaining value is module state: the unit serves one buffer operation at a time, and every caller
// sets CBCChain to zero bytes before a buffer operation (that makes the initialisation vector zero).

constexpr int KAesBlockSize = 16;
constexpr int KAesKeySize = 16;

// Chaining value of the CBC operations; they start from it and leave the last ciphertext block in it.
extern std::uint8_t CBCChain[KAesBlockSize];

// Sets CBCChain to 16 zero bytes.
void AESResetChain();

// One block; the input is copied to the output first, so both may be the same buffer.
void AESEncryptBlock(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* key);
void AESDecryptBlock(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* key);

// In place over the blocks starting at 0, 16, 32 ... below length (length / 16 rounded up). The caller
// guarantees that data holds that many whole blocks. A length of 0 or less does nothing.
void AESEncryptCBC(const std::uint8_t* key, std::uint8_t* data, int length);
void AESDecryptCBC(const std::uint8_t* key, std::uint8_t* data, int length);
