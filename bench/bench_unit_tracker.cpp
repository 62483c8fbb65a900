// The unit tracker through a day at a busy station, without a bus: 16 ports,
// a look every 100 ms, units that arrive, jump, come back in their bootloader
// (half of them with a serial number of its own there), restart, come back in
// their application, stay a while and are unplugged, one after another at
// every port. What a look costs the registry's pass, and whether the tracker
// lets go of the units that are gone.
#include "update/unit_tracker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Tracker = UnitTracker;
using namespace std::chrono_literals;

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// One port's unit, in the steps of its stay; each step lasts some looks.
struct Port
{
    QString name;
    int unit = 0;      // the tracker's, once arrived
    int serial = 0;    // the unit's number
    int step = 0;      // 0 empty, 1 app, 2 away after the jump, 3 bl, 4 away after the restart, 5 app again
    int looksLeft = 1; // in this step
    int number = 0;    // the bus's number of its attachment
    int lastGap = 0;   // looks the port stayed empty before this unit
};

int nextNumber = 1;

void enter(Port &p, int step, int looks)
{
    p.step = step;
    p.looksLeft = looks;
    if (step == 1 || step == 3 || step == 5)
        p.number = nextNumber++;
}

} // namespace

int main(int argc, char **argv)
{
    const double hours = argc > 1 ? std::atof(argv[1]) : 24.0;
    const long looks = long(hours * 3600 * 10);
    Tracker tracker;
    std::vector<Port> ports(16);
    for (size_t i = 0; i < ports.size(); ++i) {
        ports[i].name = QStringLiteral("1-%1").arg(i + 1);
        ports[i].looksLeft = int(i) + 1;
    }
    int units = 0, completed = 0, arrivals = 0, backs = 0, replaced = 0, swappedIn = 0;
    // Written once through before the day, so that its pages are not the growth measured.
    std::vector<double> costs(size_t(looks), 0.0);
    long rssAfterAnHour = 0;
    Tracker::Time now{};
    for (long look = 0; look < looks; ++look) {
        now += 100ms;
        Tracker::Snapshot snapshot{now, {}};
        for (size_t i = 0; i < ports.size(); ++i) {
            Port &p = ports[i];
            if (p.step == 1 || p.step == 3 || p.step == 5) {
                Tracker::Entry e;
                e.port = p.name;
                e.node = QStringLiteral("/dev/hidraw%1").arg(p.number % 64);
                e.attachment = p.number;
                e.bootloader = p.step == 3;
                e.vendorId = 0x1209;
                e.productId = 0x005C;
                e.product = e.bootloader ? QStringLiteral("Tavlo Bootloader") : QStringLiteral("Tavlo");
                e.serial = QStringLiteral("TAVLO-%1").arg(p.serial);
                if (e.bootloader && p.serial % 2)
                    e.serial = QStringLiteral("BL-%1").arg(p.serial);
                snapshot.entries.push_back(e);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        const Tracker::Step step = tracker.step(snapshot);
        costs[size_t(look)] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        for (const Tracker::Event &e : step.events) {
            if (e.kind == Tracker::Event::Kind::Arrived) {
                ++arrivals;
                for (Port &p : ports)
                    if (p.name == tracker.unit(e.unit)->port)
                        p.unit = e.unit;
            } else if (e.kind == Tracker::Event::Kind::Back) {
                ++backs;
            } else if (e.kind == Tracker::Event::Kind::Replaced) {
                ++replaced;
            }
        }
        // The caller's side: an update that jumps, waits, restarts, waits, and ends.
        for (Port &p : ports) {
            if (--p.looksLeft > 0)
                continue;
            switch (p.step) {
            case 0:
                // Put in within the bounce window of the one before: another
                // unit, and the one before is replaced, not gone.
                swappedIn += p.serial > 0 && p.step == 0 && p.lastGap < 10;
                p.serial = ++units;
                enter(p, 1, 10);
                break;
            case 1:
                tracker.hold(p.unit);
                tracker.expect(p.unit, {Tracker::Mode::Bootloader, now + 10s, 0});
                enter(p, 2, 2);
                break;
            case 2: enter(p, 3, 40); break;
            case 3:
                tracker.expect(p.unit, {Tracker::Mode::Application, now + 10s, 0});
                enter(p, 4, 3);
                break;
            case 4: enter(p, 5, 50); break;
            default:
                tracker.release(p.unit);
                ++completed;
                p.lastGap = 5 + p.serial % 20;
                enter(p, 0, p.lastGap);
                break;
            }
        }
        if (look == 36000)
            rssAfterAnHour = residentKiB();
    }
    std::sort(costs.begin(), costs.end());
    const auto at = [&](double q) { return costs[size_t(q * double(costs.size() - 1))]; };
    const long rssEnd = residentKiB();
    std::printf("unit tracker: %.1f hours, %ld looks at 16 ports, %d units (half with a serial number of their own in "
                "the bootloader)\n",
                hours, looks, units);
    std::printf("  per look: median %.2f us, p99 %.2f us, max %.1f us (goal: median <= 50 us)\n", at(0.5), at(0.99),
                costs.back());
    std::printf("  arrivals %d of %d units begun (goal: one each), returns %d of %d units through their update (goal: two "
                "each), replaced %d of %d put in within a second of the last (goal: all)\n",
                arrivals, units, backs, completed, replaced, swappedIn);
    if (rssAfterAnHour > 0)
        std::printf("  resident memory: %ld KiB after an hour, %ld KiB at the end: %+ld KiB (goal: at most +256 KiB)\n",
                    rssAfterAnHour, rssEnd, rssEnd - rssAfterAnHour);
    return 0;
}
