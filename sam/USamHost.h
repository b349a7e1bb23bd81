#pragma once

// The board's SAM host commands: host authentication flags ("SHA"), key select ("SKA") and the status
// codes of "QST". No widgets here.

#include "main/UReaderLink.h"

#include <QString>
#include <chrono>
#include <optional>

namespace SamHost {

// Host-authentication flags byte.
constexpr int KFlagAuthSam = 0x01;
constexpr int KFlagReaderKey = 0x02;

// Key selector byte by list index: "Orvex", "Wavelynx", "Custom key".
constexpr int KSelectorNone = -1;
constexpr int KSelectorOrvex = 0x10;
constexpr int KSelectorWavelynx = 0x20;
constexpr int KSelectorCustom = 0x00;
constexpr int KKeySelectCustomIndex = 2;
constexpr int KCustomKeyLength = 32;
constexpr int KMaxKeyVersion = 255;

// SAM status codes.
constexpr int KStatusNoSam = 0x00;
constexpr int KStatusOk = 0x01;
constexpr int KStatusAuthenticated = 0x10;

// "Check SAM status": at most this many queries, with a short pause between them.
constexpr int KMaxStatusQueries = 40;
constexpr std::chrono::milliseconds KStatusPollPause{25};

int SelectorForIndex(int index);

// "SHA" + flags as two hexadecimal digits + "00".
QString HostAuthLine(bool authSam, bool readerKey);

// The key version field's value: an empty text reads as 0; a decimal number outside 0..255 (also one too
// long for an int) and any text that is no decimal number give no value, so nothing typed is dropped or
// changed on its way to the board's one-byte field.
std::optional<int> KeyVersionValue(const QString& text);

// "SKA" + selector + version as two hexadecimal digits, then for the custom key its characters as typed.
QString KeySelectLine(int selector, int version, const QString& customKey);

// Codes 2..15: the SAM is still starting up or checking; "Check SAM status" keeps asking.
bool IsIntermediateStatus(int code);

// The status code of a "QST" reply (as the link split it) (the payload's second byte); nullopt when the reply does not
// have its documented form (four hexadecimal digits after "QST").
std::optional<int> StatusCodeOfReply(const TReplyParts& reply);

// A key select answer that reads: "SKA" and whole bytes in hexadecimal, or "SKA" alone. Boards word their
// acknowledgement differently ("SKA", "SKA00", the line echoed), so any such answer is taken as success;
// markup, control characters or other text after "SKA" is not an answer and is refused.
bool KeySelectAnswerReadable(const TReplyParts& answer);

// A "SHA" answer that reads: the flags byte, and any further bytes, in hexadecimal.
bool HostAuthAnswerReadable(const TReplyParts& answer);

} // namespace SamHost
