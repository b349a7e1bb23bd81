// A received line split into prefix, payload and values by the router's own code, and routed: the parts
// must stay in range and agree with each other, and every signal the router emits must carry values its
// subscribers can use without checking again. (What each part holds for a given line is
// tst_replyrouter's, with lines written out.)
#include "main/UReplyRouter.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct TRouted
{
    TReplyRouter router;
    int emitted = 0;
    TRouted()
    {
        QObject::connect(&router, &TReplyRouter::versionReceived, [this](const QString& payload) {
            Check(payload.size() <= 999);
            ++emitted;
        });
        QObject::connect(&router, &TReplyRouter::samStatusReceived, [this](int code) {
            Check(code >= -1 && code <= 255);
            ++emitted;
        });
        QObject::connect(&router, &TReplyRouter::hostAuthFlagsReceived, [this](int flags) {
            Check(flags >= 0 && flags <= 255);
            ++emitted;
        });
        QObject::connect(&router, &TReplyRouter::entryReceived, [this](int entry, const QVector<int>& values) {
            Check(entry >= 1 && entry <= 3 && values.size() >= 15 && values.at(0) == entry);
            ++emitted;
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TRouted routed;

    // The link hands on 8-bit text; the log window's lines and tests may carry any character.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& line : {QString::fromLatin1(bytes), QString::fromUtf8(bytes)}) {
        // The router's own split: whatever the line, the parts are in range and agree with each other.
        const TReplyParts parts = SplitReply(line);
        Check(parts.payload.size() <= 999);
        Check(parts.values.size() == parts.payload.size() / 2);
        bool allBytes = parts.payload.size() % 2 == 0;
        for (const int v : parts.values) {
            Check(v >= -1 && v <= 255);
            allBytes = allBytes && v >= 0;
        }
        Check(IsHexBytes(parts) == allBytes);

        const int before = routed.emitted;
        routed.router.RouteReply(line);
        Check(routed.emitted - before <= 1); // one route at most per line
    }
    return 0;
}
