/*
 * Answers version queries from a table compiled into the program. OfRunningProgram merely marks
 * the object as built in, and Value looks keys up only for an object so marked.
 */
#include "platform/UPlatformVersion.h"

#include "ZorVersion.h"

#include <array>

namespace {

struct TKeyValue
{
    const char* key;
    const char* value;
};

constexpr std::array<TKeyValue, 8> KBuiltValues{{
    {"CompanyName", ZOR_COMPANY_NAME},
    {"FileDescription", ZOR_PRODUCT_NAME},
    {"FileVersion", ZOR_FILE_VERSION},
    {"InternalName", ZOR_PRODUCT_NAME},
    {"LegalCopyright", "Copyright (C) " ZOR_COMPANY_NAME},
    {"OriginalFilename", ZOR_PRODUCT_NAME},
    {"ProductName", ZOR_PRODUCT_NAME},
    {"ProductVersion", ZOR_PRODUCT_VERSION},
}};

} // namespace

TVersionResource TVersionResource::OfRunningProgram()
{
    TVersionResource resource;
    resource.FBuilt = true;
    return resource;
}

QString TVersionResource::Value(const QString& key) const
{
    // A block only comes from a Windows program file; this system has no lookup for one.
    if (!FBuilt)
        return {};
    // Case is ignored, so "fileversion" finds FileVersion; an unknown key gives a null string.
    for (const TKeyValue& kv : KBuiltValues) {
        if (key.compare(QLatin1String(kv.key), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(kv.value);
    }
    return {};
}
