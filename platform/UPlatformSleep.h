#pragma once

// Sleeps that end when they are due. The boot loader's 10 ms pause comes before every frame of a firmware
// download; a system that ends sleeps at its next timer tick (every 15.6 ms on Windows unless a program
// asks for finer ones) or lets them run late to save power (Linux's timer slack) would add to every
// pause. One side per system: UPlatformSleep_win.cpp, UPlatformSleep_unix.cpp.

// While one exists, the system's timer runs at its finest resolution for this program (Windows) or this
// thread's sleeps are not deferred (Linux); the previous setting comes back when it is destroyed.
class TPreciseSleeps
{
public:
    TPreciseSleeps();
    ~TPreciseSleeps();
    TPreciseSleeps(const TPreciseSleeps&) = delete;
    TPreciseSleeps& operator=(const TPreciseSleeps&) = delete;

private:
    bool FActive = false;
    unsigned long FSaved = 0; // Linux: the thread's timer slack before, in nanoseconds
};
