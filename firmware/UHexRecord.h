#pragma once

// Intel HEX firmware images: record parsing, blank-record removal, loading with the compatibility tag,
// and the flash sector map of the board.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// Record types this program accepts. A data record that holds only 0xFF bytes, or no bytes, is reported
// with the type HEX_BLANK.
enum THexRecordType : int
{
    HEX_DATA = 0x00,
    HEX_EOF = 0x01,
    HEX_EXT_LINEAR = 0x04,
    HEX_START_LINEAR = 0x05,
    HEX_BLANK = 0xFF,
};

// Largest data field of one record (the byte count is one byte).
constexpr int KHexMaxData = 255;

// Absolute address of the compatibility tag record, and the prefix every compatible tag starts with.
constexpr std::int64_t KFirmwareTagAddress = 0x10D0;
inline const QString KFirmwareTagPrefix = QStringLiteral("ZOR1");

struct THexRecord
{
    int recordType = 0;
    std::int64_t address = 0; // absolute: base + the record's 16-bit address
    int count = 0;
};

// Parses one record line. base is the extended linear address in force (the latest type-04 record at
// address 0 with two data bytes, shifted left by 16); the line updates it when it is such a record.
// When data is given (room for KHexMaxData bytes) a data record's bytes are stored there.
// Returns false for a line that is not a valid record; rec then holds whatever was read so far.
bool ParseHexRecord(const QString& line, std::int64_t& base, THexRecord& rec, std::uint8_t* data = nullptr);

// Deletes every blank data record (type HEX_BLANK), walking from the last line to the first.
void RemoveBlankRecords(QStringList& lines, std::int64_t& base);

// Flash sector of an absolute address: 4 KB sectors 0..23 below 0x18000, 32 KB sectors from 24 on.
int SectorOf(std::int64_t address);

// Text lines of an image file: split at CR LF, CR or LF, without an empty line for the final break.
QStringList SplitImageLines(const QByteArray& content);

// The resource path of a built-in image by its resource name ("FIRMWARE_ZOR100").
QString FirmwareResourcePath(const QString& resourceName);

// The compatibility tag of a valid image: the bytes of the data record at KFirmwareTagAddress (the
// last one when there are several), as characters, with leading and trailing codes 0..32 removed.
// Empty when the image has no such record.
QString ImageTag(const QStringList& image);
bool IsCompatibleTag(const QString& tag);

// The first and last flash sector the image's data records touch; false when it has no data record.
bool ImageSectors(const QStringList& image, int& first, int& last);

enum class TLoadResult
{
    Ok,        // image holds the record lines, blank records removed
    Invalid,   // missing resource or file, a folder, empty, or a line that is not a valid record
    Declined,  // no compatible tag and the user chose not to use it
    ReadError, // the file exists but could not be read; error says why
};

// Checks the bytes of an image and splits them into its record lines. acceptIncompatible is asked when
// the tag does not start with KFirmwareTagPrefix; when it returns false (or is empty) the load is
// declined. Whatever the result other than Ok, image ends up empty. tag, when given, receives the
// image's tag whenever its records are valid (so also when the load is declined).
TLoadResult LoadFirmwareImage(const QByteArray& content, QStringList& image,
                              const std::function<bool()>& acceptIncompatible, QString* tag = nullptr);

// Reads a built-in image by resource name or a file by path, then loads its bytes as above: Invalid
// also for a missing resource or file and for a folder; ReadError when the file exists but cannot be read.
TLoadResult LoadFirmwareImage(bool fromResource, const QString& name, QStringList& image,
                              const std::function<bool()>& acceptIncompatible, QString* error = nullptr,
                              QString* tag = nullptr);
