#pragma once

// The program's own version values and the firmware version numbers.

#include "base/UNumbers.h"
#include "platform/UPlatformVersion.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Reader of the program's own version resource.
class TVersionInfo
{
public:
    // Throws std::runtime_error "Cannot retrieve Version Information for <path>" when the program's
    // version information is there but cannot be read.
    TVersionInfo();

    // The value of a version key ("FileVersion", "ProductName", ...), matched without regard to case;
    // empty when the key is unknown.
    QString GetKey(const QString& keyName) const;
    // 1 CompanyName, 2 FileDescription, 3 FileVersion, 4 InternalName, 5 LegalCopyRight,
    // 6 OriginalFileName, 7 ProductName, 8 ProductVersion; empty for any other index.
    QString GetIndexedString(int index) const;

    QString CompanyName() const { return GetIndexedString(1); }
    QString FileDescription() const { return GetIndexedString(2); }
    QString FileVersion() const { return GetIndexedString(3); }
    QString InternalName() const { return GetIndexedString(4); }
    QString LegalCopyRight() const { return GetIndexedString(5); }
    QString OriginalFileName() const { return GetIndexedString(6); }
    QString ProductName() const { return GetIndexedString(7); }
    QString ProductVersion() const { return GetIndexedString(8); }

    std::uint32_t LanguageID() const { return FLanguageID; }
    void SetLanguageID(std::uint32_t id) { FLanguageID = id; }

private:
    TVersionResource FResource;
    std::uint32_t FLanguageID = 0x040904E4;
};

// String table resource (":/strings/strings.txt"): the text with that identifier, at most 512
// characters; empty when there is none.
QString LoadStringResource(int id);

// Built-in firmware images: entry k (from 1) has the raw resource BuiltInFirmwareResource(k), the version
// string 100 + 10(k-1) + 1 and the display name 100 + 10(k-1) + 2.
int BuiltInFirmwareCount();
// Resource name of the built-in image that --builtin downloads (entry 1).
inline constexpr char KBuiltInImageName[] = "FIRMWARE_ZOR100";
QString BuiltInFirmwareResource(int k);   // e.g. ":/firmware/FIRMWARE_ZOR100.hex"
QString BuiltInFirmwareName(int k);

// Fills the recommended versions from the string table, once: later calls change nothing. The program
// block calls it at start; any thread may.
void LoadRecommendedVersions();
// Element k (from 1) of the recommended versions: the version number of built-in entry k, 0 when its
// text holds no positive number or k is out of range. The table is filled on first use, from any thread.
int RecommendedVersion(int k = 1);

// 0x129 -> "v1.29", 0x12345 -> "v1.23.45", 0x5 -> "v5".
QString Version2String(int vn);
// "ZOR129" -> "ZOR v1.29"; text whose first three characters are not letters, or whose part after them
// is no positive hexadecimal number, is returned unchanged.
QString GetFriendlyVersionString(const QString& vns);
