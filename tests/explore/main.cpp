// zor-explore: the seeded fault explorer (see UExplorer.h). Exit status 0 when every claim held, 1 when
// one broke (its seed and shortest sequence on stderr), 2 for bad usage.

#include "tests/explore/UExplorer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <random>

// Turns the command line into one set of options, hands it to the explorer for a single run and
// reports what came back. Options are declared first, then parsed, then copied into the options
// struct with defaults for those not given. The seed is announced before the run starts, while
// totals and findings follow it, because they are read from the statistics that the run fills in.
// The run's result alone decides between exit status 0 and 1.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zor-explore"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Random zorcfg commands against simulated boards with seeded faults; every claim checked against "
        "what the boards hold.\nWithout --seed a random seed is drawn and printed."));
    parser.addHelpOption();
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("The first case's seed."), QStringLiteral("N"));
    const QCommandLineOption cases(QStringLiteral("cases"), QStringLiteral("Cases to run (default 1)."),
                                   QStringLiteral("N"));
    const QCommandLineOption steps(QStringLiteral("steps"), QStringLiteral("Steps per case (default 8)."),
                                   QStringLiteral("K"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Fault rate per exchange (default 0.05; 0: no faults)."),
                                  QStringLiteral("R"));
    const QCommandLineOption minutes(QStringLiteral("minutes"),
                                     QStringLiteral("Run cases until this much time has passed."), QStringLiteral("M"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Run only these steps of the case (as a shrunk case prints them)."),
                                  QStringLiteral("I,J,..."));
    const QCommandLineOption skipClaims(QStringLiteral("skip-claims"),
                                        QStringLiteral("Do not check these claims (1 to 6), to look past one a "
                                                       "tree is known to break."),
                                        QStringLiteral("N,..."));
    // With no value name as third argument this option is a plain flag, read with isSet; the
    // options that name a value consume one.
    const QCommandLineOption noShrink(QStringLiteral("no-shrink"), QStringLiteral("Do not shrink a failing case."));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Print every step as it runs."));
    const QCommandLineOption keep(QStringLiteral("keep"), QStringLiteral("Keep every case's folder under DIR."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption zorcfg(QStringLiteral("zorcfg"), QStringLiteral("The zorcfg to explore."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption sim(QStringLiteral("sim"), QStringLiteral("The zor-sim to run the boards."),
                                 QStringLiteral("PATH"));
    parser.addOptions({seed, cases, steps, rate, minutes, only, skipClaims, noShrink, verbose, keep, zorcfg, sim});
    // Returns only when every option was recognised; for --help or a parse error it prints its
    // text and ends the process here.
    parser.process(app);

    // An option that is absent yields its fallback unchecked; one that is present must parse as a
    // number of zero or more, else the process ends with status 2 from inside the lambda.
    auto number = [&parser](const QCommandLineOption& o, double fallback) {
        if (!parser.isSet(o))
            return fallback;
        bool ok = false;
        const double v = parser.value(o).toDouble(&ok);
        if (!ok || v < 0) {
            std::fprintf(stderr, "zor-explore: --%s: not a number: %s\n", qPrintable(o.names().first()),
                         qPrintable(parser.value(o)));
            std::exit(2);
        }
        return v;
    };
    TExploreOptions o;
    if (parser.isSet(seed)) {
        bool ok = false;
        // Parsed as a 64-bit integer and not through number(), since a double holds whole numbers
        // exactly only up to 2^53 and a larger seed would replay a different case.
        o.seed = parser.value(seed).toULongLong(&ok);
        if (!ok) {
            std::fprintf(stderr, "zor-explore: --seed: not a number: %s\n", qPrintable(parser.value(seed)));
            return 2;
        }
    } else {
        // The remainder keeps a drawn seed between 0 and 999999999, short enough to retype after
        // --seed.
        o.seed = std::random_device{}() % 1000000000ULL;
    }
    // The cast drops the fraction and the floor of 1 then applies: 2.7 gives 2 cases, while 0 or
    // 0.5 gives 1.
    o.cases = std::max(1, int(number(cases, 1)));
    o.steps = std::max(1, int(number(steps, 8)));
    o.rate = number(rate, 0.05);
    o.minutes = number(minutes, 0);
    o.shrink = !parser.isSet(noShrink);
    o.verbose = parser.isSet(verbose);
    o.keepDir = parser.value(keep);
    // Without --only the value is empty and SkipEmptyParts leaves no parts, so the list stays
    // empty; "3,,5" gives 3 and 5.
    for (const QString& i : parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts))
        o.only << i.toInt();
    for (const QString& i : parser.value(skipClaims).split(QLatin1Char(','), Qt::SkipEmptyParts))
        o.skipClaims << i.toInt();
    o.zorcfg = parser.isSet(zorcfg) ? parser.value(zorcfg) : QStringLiteral(ZORCFG_EXECUTABLE);
    o.sim = parser.isSet(sim) ? parser.value(sim) : QStringLiteral(ZOR_SIM_EXECUTABLE);
    o.image = QStringLiteral(ZOR_BUILTIN_IMAGE);

    std::fprintf(stderr, "zor-explore: seed %llu, %d case(s) of %d steps, fault rate %g\n",
                 static_cast<unsigned long long>(o.seed), o.cases, o.steps, o.rate);
    QElapsedTimer clock;
    clock.start();
    TExploreStats stats;
    const bool held = TExplorer(o).Run(stats);
    // The clock counts milliseconds, so 90000 prints as 1.5 minutes.
    std::printf("cases %d, commands %d, faults injected %lld, false claims %d, %.1f minutes\n", stats.cases,
                stats.commands, static_cast<long long>(stats.faults), stats.falseClaims,
                double(clock.elapsed()) / 60000.0);
    for (const QString& f : stats.findings)
        std::printf("\n%s\n", qPrintable(f));
    return held ? 0 : 1;
}
