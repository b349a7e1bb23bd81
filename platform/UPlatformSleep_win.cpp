/*
 * Asks for a 1 ms system timer and matches each successful timeBeginPeriod with one timeEndPeriod.
 */
#include "platform/UPlatformSleep.h"

#include <windows.h>
#include <mmsystem.h>

namespace {
constexpr UINT KFinestPeriodMs = 1;
} // namespace

TPreciseSleeps::TPreciseSleeps()
{
    FActive = ::timeBeginPeriod(KFinestPeriodMs) == TIMERR_NOERROR;
}

TPreciseSleeps::~TPreciseSleeps()
{
    if (FActive)
        ::timeEndPeriod(KFinestPeriodMs);
}
