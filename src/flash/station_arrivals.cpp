// What a look at the bus means for each port of a station: which records are
// the unit it follows (by port, and by serial number where there is one), a
// unit that arrives, reads its version and is queued, one that comes back for
// another attempt, one that leaves or is swapped for another.
#include "station.h"

#include "common/install_rule.h"
#include "common/timing.h"
#include "flash/flash_setup.h"
#include "store/devices_notifiter.h"

#include <algorithm>

bool Station::sameUnit(const Port &p, const DevicesModelNotifiter &device)
{
    if (p.endedInBootloader && *p.endedInBootloader != device.model.isEl)
        return false;
    return p.serials.admits(device.model.isEl, device.model.serial());
}

void Station::end(Port &p, const DevicesModelNotifiter *device)
{
    p.state = State::Ended;
    if (device)
        p.endedInBootloader = device->model.isEl;
}

void Station::learn(Port &p, const DevicesModelNotifiter &device)
{
    p.serials.learn(device.model.isEl, device.model.serial());
}

bool Station::isKnown(const Port &p, const std::shared_ptr<DevicesModelNotifiter> &device) const
{
    return std::any_of(p.known.begin(), p.known.end(), [&](const auto &w) { return w.lock() == device; });
}

void Station::remember(Port &p, const std::shared_ptr<DevicesModelNotifiter> &device)
{
    if (!device || isKnown(p, device))
        return;
    // Records of a device that is gone are dropped by the registry: forget them too.
    p.known.erase(std::remove_if(p.known.begin(), p.known.end(), [](const auto &w) { return w.expired(); }), p.known.end());
    p.known.push_back(device);
}

void Station::scan()
{
    std::map<QString, std::vector<std::shared_ptr<DevicesModelNotifiter>>> at;
    _gone.erase(std::remove_if(_gone.begin(), _gone.end(), [](const auto &w) { return w.expired(); }), _gone.end());
    for (const auto &c : DevicesNotifier::instance().devices()) {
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
        at[c->model.identity()].push_back(c);
    }

    for (auto &[key, owned] : _ports) {
        Port &p = *owned;
        const auto found = at.find(key);
        const std::vector<std::shared_ptr<DevicesModelNotifiter>> none;
        const auto &here = found == at.end() ? none : found->second;
        const auto fresh = std::find_if(here.begin(), here.end(), [&](const auto &c) { return !isKnown(p, c); });
        switch (p.state) {
        case State::Running:
            // The unit's records after its jump and its restart are its own;
            // another unit plugged in at the port meanwhile is not.
            for (const auto &c : here)
                if (sameUnit(p, *c))
                    remember(p, c);
            break;
        case State::Reading:
        case State::Queued:
            if (std::find(here.begin(), here.end(), p.device) == here.end()) {
                // Nothing of an update reached it: a contact that bounced at
                // plug-in, or a unit pulled at once. Not a failure; whatever
                // comes back is one unit, counted once it stays. (Still
                // reading its version, it was never announced.)
                log(QStringLiteral("%1 left before its update began; not counted.").arg(key));
                depart(p, p.state == State::Queued);
            } else if (p.state == State::Reading && p.device->hasVersion()) {
                classify(p);
            }
            break;
        case State::Away:
            if (fresh == here.end())
                break;
            if (!sameUnit(p, **fresh)) {
                // Another unit at the port: the one that was away has left for good.
                finishHeld(p);
                depart(p);
            } else if (p.retry && (*fresh)->model.isEl) {
                // Back at its port in its bootloader: the same unit, for another attempt.
                retry(p, *fresh);
            } else if (p.retry) {
                // It left in the middle of its update, so it comes back in its
                // bootloader: a device in its application is another one,
                // plugged in at the port meanwhile, and a new arrival.
                finishHeld(p);
                depart(p);
            } else {
                // The same unit, back after its restart or a brief drop: it stays as it ended.
                for (const auto &c : here)
                    if (sameUnit(p, *c))
                        remember(p, c);
                p.path = (*fresh)->model.id;
                p.awayTimer.reset();
                finishHeld(p);
                end(p, fresh->get());
            }
            break;
        case State::Ended:
            if (here.empty()) {
                // A unit that tells itself apart by its serial number may drop
                // off the bus for a moment (a loose contact, a hub resetting)
                // and still be the unit that ended here; without one, a unit
                // plugged in next must be a new arrival at once.
                if (p.attempt.serial.isEmpty())
                    depart(p);
                else
                    goAway(p, false, timing().bounceWindow);
            } else if (fresh != here.end()) {
                // Another record at the port without the port ever looking empty:
                // a device was swapped between two looks at the bus, or the
                // same unit came back between them.
                if (sameUnit(p, **fresh))
                    remember(p, *fresh);
                else
                    depart(p);
            }
            break;
        case State::Gone: break;
        }
    }

    // Arrivals: a port with a record and nothing to follow there.
    for (const auto &[key, records] : at) {
        auto it = _ports.find(key);
        if (it == _ports.end()) {
            auto p = std::make_unique<Port>();
            p->port = key;
            p->state = State::Gone;
            it = _ports.emplace(key, std::move(p)).first;
        }
        if (it->second->state == State::Gone)
            arrive(*it->second, records);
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
    end(p, &d);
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
    learn(p, *device);
    next.number += 1;
    next.reason.clear();
    next.versionAfter.clear();
    next.bytes = 0;
    next.proven = false;
    p.attempt = next;
    p.device = device;
    p.path = device->model.id;
    remember(p, device);
    log(QStringLiteral("%1 is back in its bootloader: attempt %2 of %3.").arg(p.port).arg(next.number).arg(_settings.attempts));
    enqueue(p);
}

void Station::arrive(Port &p, const std::vector<std::shared_ptr<DevicesModelNotifiter>> &records)
{
    // A device with several interfaces that pass the filter has a record for each: the first is updated.
    const std::shared_ptr<DevicesModelNotifiter> &device = records.front();
    p.state = State::Reading;
    p.device = device;
    p.endedInBootloader.reset();
    p.flow.reset();
    p.retry = false;
    p.held.reset();
    p.awayTimer.reset();
    p.known.clear();
    for (const auto &c : records)
        remember(p, c);
    p.serials.forget();
    learn(p, *device);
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
