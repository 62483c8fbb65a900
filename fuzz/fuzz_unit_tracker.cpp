// The unit tracker over any sequence of looks at a small bus (four ports, one
// of them unreadable, six nodes, numbers that repeat or cannot be read, three
// serial numbers and none) and any waits, holds and releases in between: what
// it tells stays whole. Every sighting on the bus is listed once, under the
// node the look lists; a unit is present exactly when it has a sighting on
// the bus, and one unit at most is present at an identity; a record found is
// on the bus or lost in the same step, and one lost never comes back; a unit
// has no event after it is gone, and an arrival is a unit never seen before.
#include "update/unit_tracker.h"

#include <cstdint>
#include <map>
#include <set>

namespace {

struct Bytes
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

using Tracker = UnitTracker;

Tracker::Entry entryFrom(Bytes &in)
{
    static const char *ports[] = {"", "1-1", "1-2", "1-3"};
    static const char *serials[] = {"", "A", "B", "C"};
    Tracker::Entry e;
    e.port = QString::fromLatin1(ports[in.next() % 4]);
    e.node = QStringLiteral("/dev/hidraw%1").arg(in.next() % 6);
    const int number = in.next() % 9;
    e.attachment = number == 8 ? -1 : number;
    e.bootloader = in.next() & 1;
    e.serial = QString::fromLatin1(serials[in.next() % 4]);
    e.vendorId = 0x1209;
    e.productId = 0x005C;
    e.product = e.bootloader ? QStringLiteral("Tavlo Bootloader") : QStringLiteral("Tavlo");
    return e;
}

struct Checked
{
    Tracker tracker;
    Tracker::Time now{};
    std::set<Tracker::UnitId> arrived, ended;
    std::set<Tracker::SightingId> lostEver;

    void look(const Tracker::Snapshot &snapshot)
    {
        const Tracker::Step step = tracker.step(snapshot);
        const std::vector<Tracker::SightingId> present = tracker.present();
        const std::set<Tracker::SightingId> onBus(present.begin(), present.end());
        check(onBus.size() == present.size());
        for (const auto s : step.lost) {
            check(!onBus.count(s));
            lostEver.insert(s);
        }
        for (const auto s : step.found)
            check(onBus.count(s) || std::count(step.lost.begin(), step.lost.end(), s));
        std::set<QString> nodes;
        std::map<QString, Tracker::UnitId> atIdentity;
        for (const auto s : present) {
            check(!lostEver.count(s));
            const Tracker::Entry *e = tracker.entry(s);
            check(e && nodes.insert(e->node).second);
            check(
                std::any_of(snapshot.entries.begin(), snapshot.entries.end(), [&](const auto &x) { return x.node == e->node; }));
            if (const Tracker::UnitId u = tracker.unitOf(s)) {
                check(tracker.unit(u) && tracker.unit(u)->presence == Tracker::Presence::Present);
                const auto [it, fresh] = atIdentity.emplace(e->identity(), u);
                check(fresh || it->second == u);
            }
        }
        for (const Tracker::Event &e : step.events) {
            check(!ended.count(e.unit));
            if (e.kind == Tracker::Event::Kind::Arrived)
                check(arrived.insert(e.unit).second);
            else
                check(arrived.count(e.unit));
            if (e.kind == Tracker::Event::Kind::Replaced || e.kind == Tracker::Event::Kind::Gone)
                ended.insert(e.unit);
        }
        for (const Tracker::UnitId u : arrived) {
            const Tracker::Unit *unit = tracker.unit(u);
            if (ended.count(u) || !unit || unit->presence == Tracker::Presence::Gone)
                continue;
            const std::vector<Tracker::SightingId> mine = tracker.sightingsOf(u);
            check((unit->presence == Tracker::Presence::Present) == !mine.empty());
            for (const auto s : mine)
                check(onBus.count(s) && tracker.unitOf(s) == u);
            const Tracker::Answer a = tracker.answer(u);
            if (a.status == Tracker::Answer::Status::Back)
                check(tracker.unitOf(a.sighting) == u);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in{data, size};
    Checked c;
    Tracker::Snapshot last;
    while (!in.done()) {
        const uint8_t op = in.next();
        const Tracker::UnitId unit = in.next() % 8;
        switch (op % 8) {
        case 5: {
            Tracker::Await await;
            await.mode = in.next() & 1 ? Tracker::Mode::Bootloader : Tracker::Mode::Application;
            if (const uint8_t d = in.next())
                await.deadline = c.now + std::chrono::milliseconds(d * 20);
            await.since = in.next() % 24;
            c.tracker.expect(unit, await);
            break;
        }
        case 6:
            switch (in.next() % 3) {
            case 0: c.tracker.hold(unit); break;
            case 1: c.tracker.release(unit); break;
            default: c.tracker.forget(unit); break;
            }
            break;
        case 7:
            last.at = c.now += std::chrono::milliseconds(unit * 100);
            c.look(last);
            break;
        default: {
            last.at = c.now += std::chrono::milliseconds(in.next() * 20);
            last.entries.clear();
            for (int n = in.next() % 5; n > 0; --n)
                last.entries.push_back(entryFrom(in));
            c.look(last);
            break;
        }
        }
    }
    return 0;
}
