// Kept apart: <asm/termbits.h> and <termios.h> cannot share a translation unit.
#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

int SimReadLineSpeed(int fd)
{
    struct termios2 tio
    {
    };
    if (fd < 0 || ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return int(tio.c_ospeed);
}
#elif defined(__unix__) || defined(__APPLE__)
#include <termios.h>

int SimReadLineSpeed(int fd)
{
    struct termios tio
    {
    };
    if (fd < 0 || tcgetattr(fd, &tio) != 0)
        return 0;
    return int(cfgetospeed(&tio)); // BSD speeds are plain numbers
}
#else
int SimReadLineSpeed(int)
{
    return 0;
}
#endif
