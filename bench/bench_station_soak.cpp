// A day at a station: 500 units through tavlo-flash watch on 8 ports, of every
// kind the soak knows (tests/station_soak.h), the station stopped now and
// then; every unit's final row against its emulated device's own record, and
// the station's descriptors and memory at every hundred units.
//   umockdev-wrapper bench_station_soak TAVLO-FLASH [UNITS] [PORTS] [QUIET-EVERY]
#include "station_soak.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace TestSupport;

// Runs the whole soak in one blocking call, then prints what it measured and judges it in two
// independent ways: by the list of problems, and by growth between the first and the last sample.
// A missing flash path ends with 2 before anything starts.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_station_soak TAVLO-FLASH [UNITS] [PORTS] [QUIET-EVERY]\n");
        return 2;
    }
    // Must outlive the run, which keeps its state here; the destructor deletes the directory
    // unless problems turn that off below.
    QTemporaryDir state;
    StationSoak::Options o;
    o.flash = QString::fromLocal8Bit(argv[1]);
    o.state = state.path();
    // Arguments are positional, so giving PORTS means giving UNITS too; text that is no number
    // becomes 0, not the default.
    o.units = argc > 2 ? std::atoi(argv[2]) : 500;
    o.ports = argc > 3 ? std::atoi(argv[3]) : 8;
    o.quietEvery = argc > 4 ? std::atoi(argv[4]) : 100;
    const StationSoak::Outcome out = StationSoak(o).run();

    std::printf("%d units on %d ports in %.0f s: %d arrivals announced, %d report rows, the station stopped %d times\n\n",
                out.units, o.ports, out.seconds, out.arrivals, out.rows, out.pauses);
    std::printf("| kind of unit | units |\n|---|---|\n");
    for (auto it = out.kinds.begin(); it != out.kinds.end(); ++it)
        std::printf("| %s | %d |\n", qPrintable(it.key()), it.value());
    std::printf("\n| units so far | open descriptors | resident memory |\n|---|---|---|\n");
    for (const StationSoak::Sample &s : out.samples)
        std::printf("| %d | %d | %lld KiB |\n", s.units, s.descriptors, static_cast<long long>(s.residentKiB));
    // Stays true with fewer than two samples: there is no growth to judge then.
    bool flat = true;
    if (out.samples.size() >= 2) {
        const StationSoak::Sample &first = out.samples.front(), &last = out.samples.back();
        // Descriptors must match exactly, so fewer fail too. Memory may shrink freely or grow by
        // 2048 KiB: from 10000, 12048 passes and 12049 fails.
        flat = last.descriptors == first.descriptors && last.residentKiB - first.residentKiB <= 2048;
        std::printf("\nfrom %d units to %d: descriptors %+d, memory %+lld KiB (goal: no descriptor, at most 2 MiB)\n",
                    first.units, last.units, last.descriptors - first.descriptors,
                    static_cast<long long>(last.residentKiB - first.residentKiB));
    }
    // Compares the lists, not their lengths: one descriptor closed and another opened leaves the
    // count equal.
    if (out.samples.size() >= 2 && out.samples.back().open != out.samples.front().open) {
        QStringList more = out.samples.back().open, fewer = out.samples.front().open;
        // Removes one occurrence per entry, so duplicates count: a, b at first and a, a, c at last
        // leave a, c here and b in the other list.
        for (const QString &f : out.samples.front().open)
            more.removeOne(f);
        for (const QString &f : out.samples.back().open)
            fewer.removeOne(f);
        std::printf("\nopen at the end, not at the first quiet moment: %s\nand the other way round: %s\n",
                    qPrintable(more.join(", ")), qPrintable(fewer.join(", ")));
    }
    if (!out.problems.isEmpty()) {
        state.setAutoRemove(false); // the station's log and report, for a look
        std::printf("\nthe station's log and report are kept in %s\n", qPrintable(state.path()));
        std::printf("\n%lld problems:\n", static_cast<long long>(out.problems.size()));
        for (const QString &p : out.problems)
            std::printf("- %s\n", qPrintable(p));
    } else {
        std::printf("every unit: exactly one final row, the result its device's record bears out\n");
    }
    // Growth alone gives 1, even after the line that every unit was right.
    return out.problems.isEmpty() && flat ? 0 : 1;
}
