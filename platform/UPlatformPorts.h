#pragma once

// How the system names and lists serial ports. One side per system: UPlatformPorts_win.cpp,
// UPlatformPorts_unix.cpp.

#include <QString>
#include <QStringList>

class QSerialPort;

constexpr int KMaxComNumber = 255;

// The system name to open for port COMn (n 1..KMaxComNumber): "COMn" on Windows, in the device
// namespace form "\\.\COMn" from COM10 on (the plain name only reaches COM1 to COM9); /dev/ttyS(n-1) on
// Linux.
QString ComPortSystemName(int n);

// True when text is a device path the system opens as a serial port as it stands: a character device
// on Unix, "\\.\COMn" (n 1..KMaxComNumber) on Windows.
bool IsSerialDevicePath(const QString& text);

// The serial port names the system lists, in the system's order: the values of the registry key
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM on Windows, Qt's port enumeration elsewhere. Empty
// when the system lists none or cannot be asked.
QStringList SystemSerialPortNames();

// What the system offers an opened port beyond the settings: low-latency mode on Linux, where USB
// adapters otherwise hold each reply back up to 16 ms. A refusal is not an error.
void TuneOpenedPort(QSerialPort& port);
