/*
 * Lowers the calling thread's timer slack while the object lives; without Linux it does nothing.
 */
#include "platform/UPlatformSleep.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {
#if defined(__linux__)
constexpr unsigned long KPreciseSlackNs = 1000; // the default is 50 000
#endif
} // namespace

TPreciseSleeps::TPreciseSleeps()
{
#if defined(__linux__)
    const int saved = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // FActive needs both calls to succeed, so the destructor restores only a value that was really
    // read.
    if (saved >= 0 && ::prctl(PR_SET_TIMERSLACK, KPreciseSlackNs, 0, 0, 0) == 0) {
        FSaved = static_cast<unsigned long>(saved);
        FActive = true;
    }
#endif
}

TPreciseSleeps::~TPreciseSleeps()
{
#if defined(__linux__)
    if (FActive)
        ::prctl(PR_SET_TIMERSLACK, FSaved, 0, 0, 0);
#endif
}
