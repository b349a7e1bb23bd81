#include "sam/USamHost.h"

#include <QRegularExpression>

namespace SamHost {

namespace {

QString Hex2(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

int SelectorForIndex(int index)
{
    switch (index) {
    case 0:
        return SELECTOR_ORVEX;
    case 1:
        return SELECTOR_WAVELYNX;
    case KEY_SELECT_CUSTOM_INDEX:
        return SELECTOR_CUSTOM;
    default:
        return SELECTOR_NONE;
    }
}

QString HostAuthLine(bool authSam, bool readerKey)
{
    const int flags = (authSam ? FLAG_AUTH_SAM : 0) | (readerKey ? FLAG_READER_KEY : 0);
    return QStringLiteral("SHA") + Hex2(flags) + QStringLiteral("00");
}

std::optional<int> KeyVersionValue(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) {
        // A run of digits too long for an int is a number far outside the range; anything else
        // (empty, a lone sign) reads as 0.
        static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
        return number.match(text).hasMatch() ? std::nullopt : std::optional<int>(0);
    }
    if (value < 0 || value > MAX_KEY_VERSION)
        return std::nullopt;
    return value;
}

QString KeySelectLine(int selector, int version, const QString& customKey)
{
    QString line = QStringLiteral("SKA") + Hex2(selector) + Hex2(version);
    if (selector == SELECTOR_CUSTOM)
        line += customKey;
    return line;
}

TLogMask KeySelectMask(int selector, const QString& customKey)
{
    if (selector != SELECTOR_CUSTOM)
        return {};
    return {7, int(customKey.size())};
}

bool IsIntermediateStatus(int code)
{
    return code >= 2 && code <= 15;
}

std::optional<int> StatusCodeOfReply(const QString& reply)
{
    const QString payload = reply.mid(3);
    if (payload.size() < 4)
        return std::nullopt;
    static const QRegularExpression hexPair(QStringLiteral("^[0-9A-Fa-f]{2}$"));
    const QString pair = payload.mid(2, 2);
    return hexPair.match(pair).hasMatch() ? pair.toInt(nullptr, 16) : 0;
}

} // namespace SamHost
