#pragma once

// The simulated board's faults as the tests set them up.

#include "sim/USimBoard.h"

// A fault on every command beginning with prefix (empty: every command).
inline TSimLineFault LineFault(TSimLineFault::EKind kind, const QByteArray& prefix)
{
    TSimLineFault f;
    f.kind = kind;
    f.prefix = prefix;
    return f;
}

// A boot-loader fault on frame number index of those with code (0: any code); from that frame on when
// always is true.
inline TSimFrameFault FrameFault(TSimFrameFault::EKind kind, int code, int index, bool always = false)
{
    TSimFrameFault f;
    f.kind = kind;
    f.code = code;
    f.index = index;
    f.always = always;
    return f;
}
