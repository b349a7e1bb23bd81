/*
 * Turns a port text into a name the system can open, opens it with fixed line settings and lists
 * the ports in order. ResolvePortText tries the COMn form first, then a device path, then the
 * enumerated names.
 */
#include "main/USerialSetup.h"

#include "platform/UPlatformPorts.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

bool OpenSerialPort(QSerialPort& port, const QString& systemName, qint32 baud, QString* error)
{
    if (port.isOpen())
        port.close();
    // Set while the port is closed, these take effect when open() applies them.
    port.setPortName(systemName);
    port.setBaudRate(baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
        // The reason is copied out first, since clearError() resets it.
        if (error)
            *error = port.errorString();
        port.clearError();
        return false;
    }
    // A pseudo-terminal answers these with "Inappropriate ioctl for device"; the line works without them.
    port.setDataTerminalReady(true);
    port.setRequestToSend(true);
    TuneOpenedPort(port);
    port.clearError();
    return true;
}

bool ResolvePortText(const QString& portText, QString* systemName, int* comNumber)
{
    if (comNumber)
        *comNumber = 0;
    // Text of this shape is settled here: "com12" gives 12, while "COMx" fails without being tried
    // as a path or a listed name.
    if (portText.size() >= 4 && portText.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int n = portText.mid(3, 999).toInt(&ok, 10);
        if (ok && n >= 1 && n <= KMaxComNumber) {
            if (comNumber)
                *comNumber = n;
            if (systemName)
                *systemName = ComPortSystemName(n);
            return true;
        }
        return false; // COM0, COM256, COMx...: not a port text
    }
    if (portText.isEmpty())
        return false;
    if (IsSerialDevicePath(portText)) {
        if (systemName)
            *systemName = portText;
        return true;
    }
    const auto ports = QSerialPortInfo::availablePorts();
    // Two passes, so that an exact match anywhere in the list wins over an earlier one that
    // differs in case.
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
    QStringList names = SystemSerialPortNames();
    SortPortNames(names);
    return names;
}

void SortPortNames(QStringList& names)
{
    // Stable, so names that differ only in case keep their given order.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}
