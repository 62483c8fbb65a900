// How an update finds its unit again after the unit left the bus: after the
// jump (unless the unit says no to it), in its bootloader; after the restart,
// in its application with its new version. Which record is the unit is the
// unit tracker's answer; the version query on the record it gives stays the
// update's.
#include "update_flow.h"

#include "common/wakeup.h"
#include "store/devices_notifiter.h"

#include <algorithm>
#include <vector>

QCoro::Task<> UpdateFlow::watchJump(std::weak_ptr<UpdateFlow> flow, std::shared_ptr<DevicesModelNotifiter> device)
{
    co_await device->setBootLoader();
    // The flow may have ended meanwhile (the device came back, the wait was
    // cancelled); only a flow still waiting for this very jump takes its no.
    const std::shared_ptr<UpdateFlow> self = flow.lock();
    if (self && self->waiting() && self->_jumped == device
        && device->protocol.lastFailure() == HidCommunicationProtocol::Failure::Refused)
        self->fail();
}

bool UpdateFlow::bootloaderWaitActive()
{
    const auto flows = alive();
    return std::any_of(flows.begin(), flows.end(), [](const UpdateFlow *f) { return f->waiting(); });
}

void UpdateFlow::cancelBootloaderWait()
{
    const auto flows = alive();
    for (UpdateFlow *f : flows) {
        if (f->waiting())
            f->cancelWait();
    }
}

void UpdateFlow::cancelWait()
{
    if (!waiting())
        return;
    finish(Outcome::Cancelled);
}

std::optional<std::chrono::seconds> UpdateFlow::timeLeft() const
{
    if (!_waitEnds || finished())
        return std::nullopt;
    const auto left = *_waitEnds - std::chrono::steady_clock::now();
    return std::max(std::chrono::ceil<std::chrono::seconds>(left), std::chrono::seconds(0));
}

UpdateFlow::Mode UpdateFlow::modeOf(bool bootloader)
{
    return bootloader ? Mode::Bootloader : Mode::Application;
}

void UpdateFlow::noteUnit()
{
    if (const UnitTracker::Unit *unit = DevicesNotifier::instance().units().unit(_unit))
        _seen = *unit;
}

void UpdateFlow::awaitUnit(bool bootloader)
{
    // Before the command that sends it away: what comes back at its port is
    // then judged as the unit asked to change its mode, whatever it reports.
    DevicesNotifier::instance().units().expect(_unit, {modeOf(bootloader), std::nullopt, _device->model.sighting});
}

QCoro::Task<std::shared_ptr<DevicesModelNotifiter>> UpdateFlow::waitForDevice(bool bootloader)
{
    DevicesNotifier &registry = DevicesNotifier::instance();
    UnitTracker &units = registry.units();
    const auto ends = std::chrono::steady_clock::now() + *_options.wait;
    units.expect(_unit, {modeOf(bootloader), ends, _device->model.sighting});
    std::shared_ptr<DevicesModelNotifiter> found;

    Wakeup wake(this);
    Wakeup *current = &wake;
    _wait = current;
    // Back in its application, with its version still on its way: the answer
    // announces itself on its record only.
    std::shared_ptr<DevicesModelNotifiter> reading;
    ChangeNotifier::Subscription versionSub;
    std::vector<std::weak_ptr<DevicesModelNotifiter>> askedAgain;
    bool lastChance = false;
    const auto versionIn = [&](const std::shared_ptr<DevicesModelNotifiter> &c) {
        if (!c->hasVersion())
            return false;
        if (c->protocol.versionAnswered())
            return true;
        // A query that went unanswered (a brief drop, a device still
        // starting) says nothing of what the device runs: ask once more.
        if (std::none_of(askedAgain.begin(), askedAgain.end(), [&](const auto &w) { return w.lock() == c; })) {
            askedAgain.push_back(c);
            c->usePlan(_plan); // the update's link, not what the settings say by now
            c->askVersionAgain();
        }
        return false;
    };
    const auto look = [&] {
        if (found || finished())
            return;
        UnitTracker::Answer a = units.answer(_unit);
        if (a.status == UnitTracker::Answer::Status::Back && !registry.recordOf(a.sighting)) {
            const auto on = units.sightingsOf(_unit);
            if (std::find(on.begin(), on.end(), a.sighting) != on.end())
                return; // its record is made at the end of this pass
            // Back and gone again (a drop while its version was asked): it
            // is awaited once more, from that attachment on.
            units.expect(_unit, {modeOf(bootloader), ends, a.sighting});
            a = units.answer(_unit);
            reading = nullptr;
            versionSub.reset();
        }
        _elsewhere = a.elsewhere;
        if (a.stranger)
            _stranger = a.stranger;
        switch (a.status) {
        case UnitTracker::Answer::Status::NotBack: current->set(); return;
        case UnitTracker::Answer::Status::Waiting:
            // Back in the other mode: restarted into its bootloader instead of
            // its application, or pulled before its jump took. No version
            // and no bootloader will come; it waits to be updated again.
            if (const auto c = a.otherMode ? registry.recordOf(a.otherMode) : nullptr) {
                (bootloader ? _backInApplication : _backInUpdateMode) = c;
                current->set();
            }
            return;
        case UnitTracker::Answer::Status::Back: break;
        }
        const auto c = registry.recordOf(a.sighting);
        if (!c)
            return;
        if (!bootloader && !versionIn(c)) {
            if (reading != c) {
                reading = c;
                versionSub = c->subscribe([&, c] {
                    if (found || reading != c)
                        return;
                    if (versionIn(c)) {
                        found = c;
                        current->set();
                    } else if (lastChance && c->hasVersion()) {
                        current->set(); // its last answer is in, and it was none
                    }
                });
            }
            return;
        }
        found = c;
        current->set();
    };
    const auto registrySub = registry.subscribe(look);
    look();
    Deadline deadline(wake, *_options.wait);
    _waitEnds = ends;
    co_await wake;
    if (!found && !finished() && deadline.expired()) {
        // The time is up by the clock, but a process that was paused (a
        // suspended laptop, Ctrl+Z) sees its deadline expire before it has
        // looked at the bus again: look now, before giving up.
        co_await registry.getHidDevices();
        look();
        if (!found && reading && !finished() && !reading->hasVersion()) {
            // Back in time, with its answer on its way: the read's own time-out bounds the wait.
            Wakeup answered(this);
            current = &answered;
            _wait = current;
            lastChance = true;
            co_await answered;
        }
    }
    _wait = nullptr;
    _waitEnds.reset();
    // Found, it is held in that mode while the update works on it.
    if (found)
        units.hold(_unit);
    noteUnit();
    _silentBack = !found && reading && !finished();
    co_return found;
}
