// How an update finds its unit again after the unit left the bus: after the
// jump (unless the unit says no to it), in its bootloader; after the restart, in its application with its
// new version. By its USB port, and by its serial number where it has one.
#include "update_flow.h"

#include "common/hid_device.h"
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

bool UpdateFlow::isNewAttachment(const DevicesModelNotifiter &record) const
{
    const auto attachment = [](const DevicesModelNotifiter &r) {
        return r.model.hidDevice ? r.model.hidDevice->info().attachment : -1;
    };
    const int was = attachment(*_device), is = attachment(record);
    return was >= 0 && is >= 0 && was != is;
}

bool UpdateFlow::isThisUnit(const DevicesModelNotifiter &record) const
{
    if (record.model.identity() != _identity)
        return false;
    return _serials.admits(record.model.isEl, record.model.serial());
}

QCoro::Task<std::shared_ptr<DevicesModelNotifiter>> UpdateFlow::waitForDevice(bool bootloader)
{
    DevicesNotifier &registry = DevicesNotifier::instance();
    std::shared_ptr<DevicesModelNotifiter> found;
    // Records by weak reference: a record let go of meanwhile may leave its
    // address to a new one, which must not pass for one listed before.
    using Records = std::vector<std::weak_ptr<DevicesModelNotifiter>>;
    const auto holds = [](const Records &records, const std::shared_ptr<DevicesModelNotifiter> &c) {
        return std::any_of(records.begin(), records.end(), [&](const auto &w) { return w.lock() == c; });
    };
    Records before;
    for (const auto &c : registry.devices())
        before.push_back(c);

    Wakeup wake(this);
    Wakeup *current = &wake;
    _wait = current;
    // Back in its application, with its version still on its way: the answer
    // announces itself on its record only.
    std::shared_ptr<DevicesModelNotifiter> reading;
    ChangeNotifier::Subscription versionSub;
    Records askedAgain;
    bool lastChance = false;
    const auto versionIn = [&](const std::shared_ptr<DevicesModelNotifiter> &c) {
        if (!c->hasVersion())
            return false;
        if (c->protocol.versionAnswered())
            return true;
        // A query that went unanswered (a brief drop, a device still
        // starting) says nothing of what the device runs: ask once more.
        if (!holds(askedAgain, c)) {
            askedAgain.push_back(c);
            c->usePlan(_plan); // the update's link, not what the settings say by now
            c->askVersionAgain();
        }
        return false;
    };
    const auto look = [&] {
        if (found || finished())
            return;
        for (const auto &c : registry.devices()) {
            // The record the device had before may still be listed, under the same path.
            if (c == _jumped || c == _device)
                continue;
            const bool isNew = !holds(before, c);
            if (c->model.isEl != bootloader) {
                // Restarted into its bootloader instead of its application:
                // no version will come, and the device waits for an update.
                // Only a new attachment says so: the registry may list the
                // restarted record again in the moment before it left the bus.
                if (!bootloader && isNew && isThisUnit(*c) && isNewAttachment(*c)) {
                    _backInUpdateMode = c;
                    current->set();
                }
                continue;
            }
            if (c->model.identity() != _identity) {
                if (isNew)
                    _elsewhere = c->model.identity();
                continue;
            }
            if (!isThisUnit(*c)) {
                if (isNew)
                    _stranger = c->model.serial();
                continue;
            }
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
                continue;
            }
            found = c;
            current->set();
            return;
        }
    };
    const auto registrySub = registry.subscribe(look);
    look();
    Deadline deadline(wake, *_options.wait);
    _waitEnds = std::chrono::steady_clock::now() + *_options.wait;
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
    if (found)
        _serials.learn(bootloader, found->model.serial());
    _silentBack = !found && reading && !finished();
    co_return found;
}
