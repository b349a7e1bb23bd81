/*
 * Maps port numbers to device files, recognises and lists serial ports, and asks Linux drivers for
 * low latency.
 */
#include "platform/UPlatformPorts.h"

#include <QFile>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

QString ComPortSystemName(int n)
{
    // Device files count from 0, so COM1 is /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

bool IsSerialDevicePath(const QString& text)
{
    // Only character devices: a path to anything else is not a port.
    if (!text.startsWith(QLatin1Char('/')))
        return false;
    struct stat st {};
    const QByteArray native = QFile::encodeName(text);
    // stat follows symbolic links, so a link to a character device passes too.
    return ::stat(native.constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QStringList SystemSerialPortNames()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        names << info.portName();
    return names;
}

void TuneOpenedPort(QSerialPort& port)
{
#ifdef Q_OS_LINUX
    // Ptys and some drivers refuse: fine.
    serial_struct ss{};
    const int fd = int(port.handle());
    // The current settings are read first, so writing them back changes one flag and keeps the
    // rest.
    if (fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &ss);
    }
#else
    Q_UNUSED(port);
#endif
}
