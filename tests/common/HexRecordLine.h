#pragma once

// Intel HEX record lines for tests: what an image file holds, checksum included.

#include <QByteArray>
#include <QString>
#include <cstdint>

// One record line (":", count, address, type, data, checksum) with a correct checksum.
inline QString HexRecordLine(int type, int address, const QByteArray& data)
{
    QByteArray body;
    body.append(char(data.size()));
    body.append(char(address >> 8));
    body.append(char(address & 0xFF));
    body.append(char(type));
    body.append(data);
    unsigned sum = 0;
    for (char c : body)
        sum += std::uint8_t(c);
    body.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return QLatin1Char(':') + QString::fromLatin1(body.toHex().toUpper());
}
