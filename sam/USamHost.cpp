#include "sam/USamHost.h"

#include "main/UReplyRouter.h"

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
    if (text.trimmed().isEmpty())
        return 0;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 0 || value > MAX_KEY_VERSION)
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
    const TReplyParts parts = SplitReply(reply);
    if (!IsStatusReply(parts))
        return std::nullopt;
    return parts.values.at(1);
}

bool KeySelectTaken(const QString& answer, const QString& sentLine)
{
    constexpr int echoed = 7; // "SKA", selector, version
    // "SKA" alone is the plain acknowledgement; a longer answer must repeat what was asked for.
    return answer == QLatin1String("SKA") ||
           (sentLine.size() >= echoed && answer.compare(sentLine.left(echoed), Qt::CaseInsensitive) == 0);
}

bool HostAuthAnswerReadable(const QString& answer)
{
    const TReplyParts parts = SplitReply(answer);
    return parts.prefix == QLatin1String("SHA") && IsHostAuthReply(parts);
}

} // namespace SamHost
