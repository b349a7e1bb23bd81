/*
 * Names, recognises and lists COM ports, taking the list from the registry; opened ports need no
 * tuning here.
 */
#include "platform/UPlatformPorts.h"

#include <QRegularExpression>

#include <iterator>

#include <windows.h>

QString ComPortSystemName(int n)
{
    return n < 10 ? QStringLiteral("COM%1").arg(n) : QStringLiteral("\\\\.\\COM%1").arg(n);
}

bool IsSerialDevicePath(const QString& text)
{
    // The pattern takes 1 to 999 without leading zeros and the comparison below sets the real
    // limit: COM256 matches but is refused, COM0 does not match at all.
    static const QRegularExpression devicePath(QStringLiteral("^\\\\\\\\\\.\\\\COM([1-9][0-9]{0,2})$"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = devicePath.match(text);
    return m.hasMatch() && m.captured(1).toInt() <= KMaxComNumber;
}

QStringList SystemSerialPortNames()
{
    QStringList names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameChars = DWORD(std::size(valueName));
        wchar_t data[256];
        // One character is held back from the size given to the call. Even a full 510 bytes put
        // the added zero at index 255, the last element of the array.
        DWORD dataBytes = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = ::RegEnumValueW(key, i, valueName, &nameChars, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // Registry strings need not end in a zero.
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        const QString name = QString::fromWCharArray(data);
        if (!name.isEmpty())
            names << name;
    }
    ::RegCloseKey(key);
    return names;
}

void TuneOpenedPort(QSerialPort&) {}
