#include "main/USerialSetup.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#endif

namespace {

constexpr int KMaxComNumber = 255;

void TryLowLatency(QSerialPort& port)
{
#ifdef Q_OS_LINUX
    // USB adapters otherwise hold each reply back up to 16 ms. Ptys and some drivers refuse: fine.
    serial_struct ss{};
    const int fd = int(port.handle());
    if (fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &ss);
    }
#else
    Q_UNUSED(port);
#endif
}

bool IsCharacterDevice(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &st) == 0 && S_ISCHR(st.st_mode);
#else
    return QFileInfo::exists(path);
#endif
}

} // namespace

bool OpenSerialPort(QSerialPort& port, const QString& systemName, qint32 baud, QString* error)
{
    if (port.isOpen())
        port.close();
    port.setPortName(systemName);
    port.setBaudRate(baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
        if (error)
            *error = port.errorString();
        port.clearError();
        return false;
    }
    // A pseudo-terminal answers these with "Inappropriate ioctl for device"; the line works without them.
    port.setDataTerminalReady(true);
    port.setRequestToSend(true);
    TryLowLatency(port);
    port.clearError();
    return true;
}

bool ResolvePortText(const QString& portText, QString* systemName, int* comNumber)
{
    if (comNumber)
        *comNumber = 0;
    if (portText.size() >= 4 && portText.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int n = portText.mid(3, 999).toInt(&ok, 10);
        if (ok && n >= 1 && n <= KMaxComNumber) {
            if (comNumber)
                *comNumber = n;
            if (systemName) {
#ifdef Q_OS_WIN
                *systemName = QStringLiteral("COM%1").arg(n);
#else
                *systemName = QStringLiteral("/dev/ttyS%1").arg(n - 1);
#endif
            }
            return true;
        }
        return false; // COM0, COM256, COMx...: not a port text
    }
    if (portText.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    if (portText.startsWith(QLatin1Char('/'))) {
        // Only character devices: a path to anything else is not a port.
        if (!IsCharacterDevice(portText))
            return false;
        if (systemName)
            *systemName = portText;
        return true;
    }
#endif
    const auto ports = QSerialPortInfo::availablePorts();
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (const QSerialPortInfo& info : ports) {
            if (info.portName().compare(portText, cs) == 0) {
                if (systemName)
                    *systemName = info.systemLocation();
                return true;
            }
        }
    }
    return false;
}

QStringList ListSerialPorts()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        names << info.portName();
    SortPortNames(names);
    return names;
}

void SortPortNames(QStringList& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}
