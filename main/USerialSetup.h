#pragma once

// Opening a serial port the way the board expects it, shared by the reader link and the firmware
// download's boot-loader port.

#include <QString>
#include <QStringList>

class QSerialPort;

// Opens systemName (a device path or a system port name) at baud, 8N1, no flow control, DTR and RTS
// raised where the line has them, low-latency mode where the system offers it. Modem-line and
// low-latency refusals (a pseudo-terminal has neither) do not fail the open. On failure returns false
// and gives the system's reason in error.
bool OpenSerialPort(QSerialPort& port, const QString& systemName, qint32 baud, QString* error = nullptr);

// Maps a port text to the system name to open: "COMn" (n 1..255, any case; on Linux /dev/ttyS(n-1)),
// an existing character-device path, or a name listed by the system's serial port enumeration.
// Returns false for any other text. comNumber receives n for the COMn form, else 0.
bool ResolvePortText(const QString& portText, QString* systemName, int* comNumber = nullptr);

// The system's serial port names, sorted without regard to case (COM10 before COM2).
QStringList ListSerialPorts();
void SortPortNames(QStringList& names);
