#pragma once

// The fault explorer: random sequences of zorcfg commands against simulated boards that draw faults
// from a seed, every claim of the tool checked against what the boards really hold (zor-sim --truth).
//
// A case is one seed: it starts its boards (zor-sim with --truth, --faults and --reopen), writes its
// files, then runs its steps one after another, each a zorcfg command with random arguments, each
// bounded in time. After each step the claims are checked:
//   1. a success (exit 0, a row ok) only when the board holds what was claimed (entries equal the
//      file, flash equal to the image and whole, the version);
//   2. values printed (read, diff, a dry run's differences, decrypt) equal the truth or the file;
//   3. no key the boards were given or the step sent appears in any output, log, report or file name;
//   4. every report parses and has a row for every board, also when a signal ended the run; every
//      row of a report has its row in the record (zorcfg records), once;
//   5. every command ends within its bound, without a crash, under KMaxRssKb;
//   6. "nothing was sent" / "nothing was written" / "firmware was not changed" only when so; files
//      holding configuration values are owner-only.
// A case that breaks a claim is shrunk: steps are dropped one at a time while the same claim still
// breaks; what is left is printed with the command that replays it.
//
// The steps of a case are drawn each from a seed of its own (the case's seed and the step's place),
// so dropping a step leaves the others as they were. The boards' fault schedules follow the case's
// seed and the exchanges, so a shrunk case meets other faults where steps were dropped: the shrinking
// keeps a drop only when the claim still breaks.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

struct TExploreOptions
{
    quint64 seed = 0;
    int cases = 1;
    int steps = 8;
    double rate = 0.05;
    double minutes = 0; // > 0: run cases until this much time has passed (cases is then a minimum)
    bool shrink = true;
    QList<int> skipClaims; // claims (1..6) not checked, to look past one a tree is known to break
    QList<int> only; // run only these steps (indices into the case's steps), as a shrunk case prints
    bool verbose = false;
    QString zorcfg;
    QString sim;
    QString image; // the built-in image as a file, for the truth's comparison
    QString keepDir; // keep each case's folder under here (empty: temporary)
};

// What a run found and did.
struct TExploreStats
{
    int cases = 0;
    int commands = 0;
    qint64 faults = 0;
    int falseClaims = 0; // cases with a broken claim
    QStringList findings; // one text per failing case: seed, claim, shortest sequence
};

// One step: a zorcfg command line with placeholders resolved when it runs.
struct TExploreStep
{
    QString kind;      // info, read, diff, write, send, flash, provision, station, encrypt, decrypt, mangle
    QStringList args;  // after the global options; @PORTn, @DIR, @HOME2 are resolved when run
    QStringList global; // options before the command (--log FILE, --passphrase ...)
    int board = 0;     // the board a single-board command talks to
    int signal = 0;    // a signal sent after signalAfterMs (provision), 0: none
    int signalAfterMs = 0;
    bool umaskZero = false; // run under umask 000
    bool otherHome = false; // run under another HOME: a technician at another login
    QStringList keys;  // keys (hex) this step sends
    QString Text() const;
};

class TExplorer
{
public:
    explicit TExplorer(const TExploreOptions& options);

    // Runs the cases; false when a claim broke.
    bool Run(TExploreStats& stats);

    // The steps of the case drawn from seed (exposed for replay and the bench).
    static QList<TExploreStep> MakeSteps(quint64 seed, int count, int boards);
    static int BoardsOf(quint64 seed);

private:
    struct TCaseResult
    {
        QString claim;   // empty: every claim held
        QString detail;
        int failedStep = -1;
        int commands = 0;
        qint64 faults = 0;
    };
    TCaseResult RunCase(quint64 seed, const QList<TExploreStep>& steps, bool quiet);

    TExploreOptions FOptions;
};
