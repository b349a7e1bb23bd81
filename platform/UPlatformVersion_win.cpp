/*
 * Reads the running program's version resource and looks strings up in it. OfRunningProgram finds
 * the program's path and has FromBlock load the block; Value then queries a copy of it by key.
 */
#include "platform/UPlatformVersion.h"

#include <windows.h>

#include <vector>

TVersionResource TVersionResource::OfRunningProgram()
{
    // Long paths grow the buffer until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD n = 0;
    // A truncated name returns the full buffer size, so equality means it did not fit: 260
    // characters become 520. A failure returns 0 and ends the loop.
    while ((n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()))) >= buffer.size())
        buffer.resize(buffer.size() * 2);
    const QString path = QString::fromWCharArray(buffer.data(), int(n));
    const std::wstring native = path.toStdWString();
    DWORD ignored = 0;
    const long size = long(::GetFileVersionInfoSizeW(native.c_str(), &ignored));
    return FromBlock(path, size, [&](QByteArray& block) {
        return ::GetFileVersionInfoW(native.c_str(), 0, DWORD(block.size()), block.data()) != 0;
    });
}

QString TVersionResource::Value(const QString& key) const
{
    if (FInfo.isEmpty())
        return {};
    // VerQueryValue wants a block it may write into; the stored one stays as read.
    QByteArray info = FInfo;
    void* translation = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &translation, &length) || length < 4)
        return {};
    // Only the first translation is used. Its low word is the language and its high word the code
    // page: 0x04B00409 gives the table name 040904B0.
    const DWORD first = *static_cast<const DWORD*>(translation);
    const auto hex4 = [](WORD w) { return QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')).toUpper(); };
    const QString subBlock =
        QStringLiteral("\\StringFileInfo\\") + hex4(LOWORD(first)) + hex4(HIWORD(first)) + QLatin1Char('\\') + key;
    void* value = nullptr;
    if (!::VerQueryValueW(info.data(), reinterpret_cast<LPCWSTR>(subBlock.utf16()), &value, &length) ||
        length == 0)
        return {};
    return QString::fromWCharArray(static_cast<const wchar_t*>(value));
}
