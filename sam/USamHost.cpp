/*
 * Turns dialog choices into SKA and SHA command lines and reads the board's split replies.
 * SelectorForIndex and KeyVersionValue supply the bytes for KeySelectLine. The functions keep no
 * state and send nothing.
 */
#include "sam/USamHost.h"

#include "main/UReplyParts.h"

namespace SamHost {

namespace {

QString Hex2(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// An unknown index gives -1, which callers must catch before KeySelectLine: Hex2 would turn it
// into "FF".
int SelectorForIndex(int index)
{
    switch (index) {
    case 0:
        return KSelectorOrvex;
    case 1:
        return KSelectorWavelynx;
    case KKeySelectCustomIndex:
        return KSelectorCustom;
    default:
        return KSelectorNone;
    }
}

// Both flags set give "SHA0300".
QString HostAuthLine(bool authSam, bool readerKey)
{
    const int flags = (authSam ? KFlagAuthSam : 0) | (readerKey ? KFlagReaderKey : 0);
    return QStringLiteral("SHA") + Hex2(flags) + QStringLiteral("00");
}

std::optional<int> KeyVersionValue(const QString& text)
{
    if (text.trimmed().isEmpty())
        return 0;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 0 || value > KMaxKeyVersion)
        return std::nullopt;
    return value;
}

// Selector 0x10 with version 5 gives "SKA1005".
QString KeySelectLine(int selector, int version, const QString& customKey)
{
    QString line = QStringLiteral("SKA") + Hex2(selector) + Hex2(version);
    if (selector == KSelectorCustom)
        line += customKey;
    return line;
}

bool IsIntermediateStatus(int code)
{
    return code >= 2 && code <= 15;
}

std::optional<int> StatusCodeOfReply(const TReplyParts& parts)
{
    // The form check comes first, so that index 1 below exists.
    if (!IsStatusReply(parts))
        return std::nullopt;
    return parts.values.at(1);
}

bool KeySelectAnswerReadable(const TReplyParts& parts)
{
    return parts.prefix == QLatin1String("SKA") && IsHexBytes(parts);
}

bool HostAuthAnswerReadable(const TReplyParts& parts)
{
    return parts.prefix == QLatin1String("SHA") && IsHostAuthReply(parts);
}

} // namespace SamHost
