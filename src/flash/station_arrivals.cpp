// What the unit tracker's word means for each port of a station: a unit that
// arrives, reads its version and is queued, one that comes back for another
// attempt or as it ended, one that leaves or is swapped for another. Which
// record is which unit is the tracker's alone.
#include "station.h"

#include "common/install_rule.h"
#include "common/timing.h"
#include "flash/flash_setup.h"
#include "store/devices_notifiter.h"

#include <algorithm>

void Station::end(Port &p)
{
    p.state = State::Ended;
    // No one works on it now: it is itself again only as the tracker's rules
    // for a unit that stays say.
    DevicesNotifier::instance().units().release(p.unit);
}

Station::Port *Station::following(UnitTracker::UnitId unit)
{
    for (auto &[key, p] : _ports)
        if (unit && p->unit == unit && p->state != State::Gone)
            return p.get();
    return nullptr;
}

void Station::take(const UnitTracker::Event &e)
{
    using Kind = UnitTracker::Event::Kind;
    Port *found = following(e.unit);
    if (!found)
        return; // an arrival is taken from the records themselves
    Port &p = *found;
    DevicesNotifier &registry = DevicesNotifier::instance();
    switch (e.kind) {
    case Kind::Left:
        if (p.state == State::Reading || p.state == State::Queued) {
            // Nothing of an update reached it: a contact that bounced at
            // plug-in, or a unit pulled at once. Not a failure; whatever
            // comes back is one unit, counted once it stays. (Still reading
            // its version, it was never announced.)
            log(QStringLiteral("%1 left before its update began; not counted.").arg(p.port));
            depart(p, p.state == State::Queued);
        } else if (p.state == State::Ended) {
            // A unit that tells itself apart by its serial number may drop
            // off the bus for a moment (a loose contact, a hub resetting) and
            // still be the unit that ended here; the tracker says when it is not.
            goAway(p, false, timing().bounceWindow);
        }
        break;
    case Kind::Back: {
        if (p.state != State::Away && p.state != State::Ended)
            break; // its update follows it
        const auto records = registry.recordsOf(p.unit);
        auto device = registry.recordOf(e.sighting);
        if (!device && !records.empty())
            device = records.front();
        if (!device)
            break; // gone again within the pass: its Left follows
        p.path = device->model.id;
        if (p.state == State::Away && p.retry) {
            // Back at its port after an attempt that lost it: the same unit,
            // for another attempt.
            retry(p, device);
        } else if (p.state == State::Away) {
            // The same unit, back after its restart or a brief drop: it stays as it ended.
            p.awayTimer.reset();
            finishHeld(p);
            end(p);
        }
        break;
    }
    case Kind::Replaced:
    case Kind::Gone:
        if (p.state == State::Running)
            break; // its update ends on its own, and says why
        // Another unit at the port, or away too long: the one that was away has left for good.
        finishHeld(p);
        depart(p);
        break;
    case Kind::Arrived:
    case Kind::Elsewhere: break;
    }
}

void Station::scan()
{
    while (!_pending.empty()) {
        const UnitTracker::Event e = _pending.front();
        _pending.pop_front();
        take(e);
    }
    for (auto &[key, owned] : _ports) {
        Port &p = *owned;
        if (p.state == State::Reading && p.device->hasVersion())
            classify(p);
    }

    // Arrivals: a unit on the bus that no port follows.
    DevicesNotifier &registry = DevicesNotifier::instance();
    _gone.erase(std::remove_if(_gone.begin(), _gone.end(), [](const auto &w) { return w.expired(); }), _gone.end());
    std::vector<UnitTracker::UnitId> seen;
    for (const auto &c : registry.devices()) {
        const UnitTracker::UnitId unit = registry.unitOf(*c);
        if (!unit || std::find(seen.begin(), seen.end(), unit) != seen.end() || following(unit))
            continue;
        // A record whose device left under it is listed until the next look at the bus.
        if (std::any_of(_gone.begin(), _gone.end(), [&](const auto &w) { return w.lock() == c; }))
            continue;
        // Only a device whose USB port can be read can be followed across its
        // restart and known again when it stays; one the registry lists in the
        // moment it leaves the bus has no port any more.
        if (c->model.port().isEmpty()) {
            if (!_portless.contains(c->model.id)) {
                _portless.insert(c->model.id);
                log(QStringLiteral("%1 has no USB port that can be read; it is left alone.").arg(c->model.id));
            }
            continue;
        }
        seen.push_back(unit);
        auto it = _ports.find(c->model.port());
        if (it == _ports.end()) {
            auto p = std::make_unique<Port>();
            p->port = c->model.port();
            p->state = State::Gone;
            it = _ports.emplace(p->port, std::move(p)).first;
        }
        // A port holds one unit at a time: the one it follows ends first.
        if (it->second->state == State::Gone)
            arrive(*it->second, registry.recordsOf(unit));
    }
}

void Station::leaveAlone(Port &p, Result result)
{
    DevicesModelNotifiter &d = *p.device;
    p.attempt.start = p.attempt.end = now();
    p.attempt.result = result;
    p.attempt.proven = result == Result::UpToDate;
    p.attempt.versionAfter = d.model.version;
    UpdateObserver::untouched({d,
                               imageOf(p),
                               UpdateRoad::Watch,
                               p.attempt.number,
                               result == Result::Newer ? UntouchedUnit::Why::Newer : UntouchedUnit::Why::UpToDate,
                               {}});
    end(p);
    emit attemptEnded(p);
    record(p.attempt);
}

void Station::retry(Port &p, const std::shared_ptr<DevicesModelNotifiter> &device)
{
    Attempt next = p.attempt;
    if (p.held) {
        p.held->final = false;
        record(*p.held);
        p.held.reset();
    }
    p.awayTimer.reset();
    next.number += 1;
    next.reason.clear();
    next.versionAfter.clear();
    next.bytes = 0;
    next.proven = false;
    p.attempt = next;
    p.device = device;
    p.path = device->model.id;
    // Held while it waits for its turn: a drop meanwhile is still this unit.
    DevicesNotifier::instance().units().hold(p.unit);
    log(QStringLiteral("%1 is back in its %2: attempt %3 of %4.")
            .arg(p.port, device->model.isEl ? QStringLiteral("bootloader") : QStringLiteral("application"))
            .arg(next.number)
            .arg(_settings.attempts));
    enqueue(p);
}

void Station::arrive(Port &p, const std::vector<std::shared_ptr<DevicesModelNotifiter>> &records)
{
    // A device with several interfaces that pass the filter has a record for each: the first is updated.
    const std::shared_ptr<DevicesModelNotifiter> &device = records.front();
    p.state = State::Reading;
    p.device = device;
    p.unit = DevicesNotifier::instance().unitOf(*device);
    p.flow.reset();
    p.retry = false;
    p.held.reset();
    p.awayTimer.reset();
    p.path = device->model.id;
    p.attempt = Attempt{};
    p.attempt.port = p.port;
    p.attempt.path = device->model.id;
    p.attempt.serial = device->model.serial();
    p.attempt.arrival = now();
    p.attempt.bootloader = device->model.isEl;
    // A version that arrives later announces itself on its record only.
    if (!device->model.isEl && !device->hasVersion())
        p.version = device->subscribe([this] { evaluate(); });
    classify(p);
}

bool Station::current(Port &p) const
{
    const DevicesModelNotifiter &d = *p.device;
    if (_settings.feed.empty())
        return Flash::reportsPlannedVersion(d, _settings.plan);
    // From a feed, the unit runs its product's newest release.
    QString why;
    planFor(p, &why);
    return p.firmware && Flash::reportsPlannedVersion(d, p.firmware->plan);
}

void Station::classify(Port &p)
{
    DevicesModelNotifiter &d = *p.device;
    if (!d.model.isEl && !d.hasVersion())
        return;
    p.version.reset();
    // A query that went unanswered (a device still starting up) says nothing
    // of the image it holds: a current device must not be flashed for it.
    // With --force the version does not matter.
    const bool unanswered = !_settings.force && !d.model.isEl && !d.protocol.versionAnswered();
    if (unanswered && d.protocol.lastFailure() == HidCommunicationProtocol::Failure::Disconnected) {
        // It left while its version was read: a contact that bounced at
        // plug-in. Nothing was sent to it but the query; whatever comes back
        // is the same unit, arriving anew.
        _gone.push_back(p.device);
        log(QStringLiteral("%1 left while its version was read; not counted.").arg(p.port));
        depart(p, false);
        _again = true;
        return;
    }
    // A bootloader cannot say which image it holds; what the registry shows
    // for it is a version remembered from elsewhere.
    p.attempt.versionBefore = d.model.isEl || unanswered ? QString() : d.model.version;
    log(QStringLiteral("Arrived at %1 (%2): %3%4.")
            .arg(p.port, p.path, Flash::modeText(d.model),
                 d.model.isEl ? QString() : QStringLiteral(", version ") + p.attempt.versionBefore));
    emit arrived(p);
    if (unanswered) {
        endUntouched(p, d.protocol.lastFailure() == HidCommunicationProtocol::Failure::NotTaken
                            ? QStringLiteral("The device did not take the version query: it is attached but does not "
                                             "read commands (it may hang); it was left as it is.")
                            : QStringLiteral("The device did not report its version; it was left as it is."));
        return;
    }
    if (!_settings.force && current(p)) {
        leaveAlone(p, Result::UpToDate);
        log(QStringLiteral("%1 is up to date.").arg(p.port));
        return;
    }
    // A unit that runs newer firmware than the image is left alone, unless
    // the station was told to take units back (--allow-older); one whose
    // version has no order against the image is not flashed on a guess.
    // From a feed, the image is its product's release: with none for it, its
    // update ends before it begins, and says why.
    const bool withImage = _settings.feed.empty() || p.firmware;
    const QString image = InstallRule::imageVersion(p.firmware ? p.firmware->plan : _settings.plan);
    if (withImage && !d.model.isEl && !_settings.flow.allowOlder && InstallRule::needsConsent(image, d.model.version)) {
        if (InstallRule::order(image, d.model.version) == FirmwareVersion::Order::Older) {
            leaveAlone(p, Result::Newer);
            log(QStringLiteral("%1 runs %2, newer than the image %3; it is left as it is.").arg(p.port, d.model.version, image));
        } else {
            endUntouched(p, InstallRule::sentence(InstallRule::consentNeeded(image, d.model.version))
                                + QStringLiteral(" It was left as it is; --allow-older installs it."));
        }
        return;
    }
    enqueue(p);
}
