#pragma once

// A seeded schedule of faults: for every exchange (a whole command line, or a boot-loader frame) the
// plan draws whether a fault hits it and which, from the faults the simulated board knows. The same
// seed gives the same schedule for the same exchanges, so a run that went wrong replays exactly.
//
//     TSimFaultPlan plan(42, 0.05);
//     plan.Attach(board);                       // board.SetExchangeHook(...)
//     ... serve ...
//     if (plan.TakeReplace()) server.ReplaceBoardNow();   // the faults the server carries out
//
// Draws use std::mt19937_64 alone (three numbers per exchange, fault or not), not the standard
// distributions, whose results differ between standard libraries.
//
// The catalogue. Line mode: no answer, late (200, 600 or 1500 ms), lower-case echo, garbled answer
// (short, nonhex, markup, another entry's), hang-up, board removed and replaced by a fresh one, mute
// for the next 3 to 12 exchanges, an endless line, the line echoed (a key command's key with it), a
// stray line before the answer, an SRE value not taken. Boot loader: acknowledgement missing, wrong or
// lost, hang-up, board replaced, mute (a board that dies mid-download).

#include "sim/USimBoard.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <random>

class TSimFaultPlan
{
public:
    TSimFaultPlan(quint64 seed, double rate);

    // Parses "SEED[,RATE]" (RATE 0..1, default KDefaultRate). False with a reason otherwise.
    static bool Parse(const QString& text, quint64& seed, double& rate, QString* error = nullptr);
    static constexpr double KDefaultRate = 0.05;

    // Hang-ups end a server that does not reopen; without this they are not drawn.
    void SetHangUpAllowed(bool allowed) { FHangUpAllowed = allowed; }
    // Each fault drawn, as one line of the schedule ("exchange 17 (QRE02): late 600 ms").
    void SetLog(std::function<void(const QString&)> log) { FLog = std::move(log); }

    // Installs the plan's hook on board (and on the fresh boards copied from it).
    void Attach(TSimBoard& board);

    // A board-removed-and-replaced fault was drawn since the last call: the server swaps the board for
    // a fresh one before the answer goes out.
    bool TakeReplace();

    quint64 Seed() const { return FSeed; }
    double Rate() const { return FRate; }
    int Exchanges() const { return FExchanges; }
    int FaultsDrawn() const { return FFaults; }

    // The hook's work, public for the tests: draws for one exchange and adds the fault to board.
    void OnExchange(TSimBoard& board, const QByteArray& lineOrFrame, int frameOrdinal);

private:
    QString Describe(const QByteArray& lineOrFrame, int frameOrdinal) const;
    void Note(const QByteArray& lineOrFrame, int frameOrdinal, const QString& what);

    quint64 FSeed;
    double FRate;
    std::mt19937_64 FRandom;
    bool FHangUpAllowed = false;
    bool FReplace = false;
    int FMuteLeft = 0;
    int FExchanges = 0;
    int FFaults = 0;
    std::function<void(const QString&)> FLog;
};
