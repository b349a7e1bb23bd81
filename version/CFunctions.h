#pragma once

// Formatted input in the manner of the C library's scanf, and the temporary folder.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

// Raised to the caller of ScanFormatted when a field has to be stored and no address is left for it
// (ScanErrorTooFewPointers), or when the address given for it cannot hold it (wrong type or null).
class EScanError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char KScanErrorTooFewPointers[] = "Insufficent pointers for format specifiers!";
inline constexpr const char KScanErrorWrongTarget[] = "Address does not match its format specifier";

// Target of a "c" field copied as raw bytes: the first width bytes of the field's UTF-16 storage, never more
// than size bytes and never more than the field holds.
struct TScanBytes
{
    void* data = nullptr;
    std::size_t size = 0;
};

// One address for a stored field. Accepted per conversion:
//   d, u, x, p : std::int32_t* or std::uint32_t*      h : std::int16_t* or std::uint16_t*
//   i, m       : std::int64_t*                         e, f, g : long double* or double*
//   s, [set]   : QString*                              c : QString* (the field's text) or TScanBytes
using TScanTarget = std::variant<std::int16_t*, std::uint16_t*, std::int32_t*, std::uint32_t*, std::int64_t*, double*,
                                 long double*, QString*, TScanBytes>;

// Reads fields from input under format and stores them, in order, through args. Returns the number of fields
// stored. White space is the codes 8, 10, 13 and 32 (not 9). Input that does not match, a bad format and a
// bad set end the scan quietly; the count so far is returned. Throws EScanError when a field to store has no
// address left or an address of the wrong kind.
int ScanFormatted(const QString& input, const QString& format, const std::vector<TScanTarget>& args);

// The user's temporary-files folder, ending with a path separator.
QString GetTempFolder();
