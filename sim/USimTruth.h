#pragma once

// What the simulated board really holds and has seen, as a JSON document for a referee that checks a
// tool's claims against it (zor-sim --truth FILE). Fed with the board's events; written whole and
// atomically (a temporary file renamed over the old one), so a reader never sees half of it.
//
// The document:
//   board            boards put on the fixture before this one (0 until the first swap)
//   present, mode    the board is on its fixture; "line" or "bootloader"
//   version          what QVE answers now
//   entries          the three read entries, 28 hexadecimal digits each
//   host_auth        the host-authentication flags
//   key_select       {selector, version} of the last key selection (selector -1: none)
//   sam_keys         the SAM key entries that differ from a fresh board's: {entry, data (GetKeyEntry),
//                    a, b, c (the keys)}
//   flash            {sha256, pages_programmed, sectors_erased (this board), images: [{file, equal}]}
//   lines            {count, unknown, last: the last KKeptLines lines received, each cut at 200 chars}
//   frames           {count, last: the last KKeptFrames frames' first 16 bytes in hex}
//   keys             every key the board was given (SKA custom key, ChangeKeyEntry keys), in hex
//   faults           faults that took effect (count) and the last KKeptLines of them
//
// Keys appear in this file in the clear: it is the referee's, never the tool's.

#include "sim/USimBoard.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class TSimTruth
{
public:
    static constexpr int KKeptLines = 32;
    static constexpr int KKeptFrames = 16;
    static constexpr int KMaxKeys = 256;

    // An image the flash is compared with: address -> byte, from an Intel HEX file.
    bool AddImage(const QString& path, QString* error = nullptr);

    // Every event of the board (its event sink).
    void OnEvent(const TSimEvent& event);
    // A fresh board took the place of the one seen so far (serial: TSimPtyServer::BoardSerial).
    void SetBoardSerial(int serial);

    QByteArray Json(const TSimBoard& board, bool present) const;
    // Json() into path, atomically, readable by the owner only.
    bool Write(const QString& path, const TSimBoard& board, bool present, QString* error = nullptr) const;

private:
    struct TImage
    {
        QString file;
        QList<QPair<int, QByteArray>> runs; // address, bytes
    };
    void AddKey(const QByteArray& hex);

    int FSerial = 0;
    qint64 FLines = 0;
    qint64 FUnknown = 0;
    QStringList FLastLines;
    qint64 FFrames = 0;
    QStringList FLastFrames;
    QSet<int> FPages;
    QSet<int> FSectors;
    QStringList FKeys;
    qint64 FFaults = 0;
    QStringList FLastFaults;
    QList<TImage> FImages;
};
