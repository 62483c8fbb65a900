#include "update_flow.h"

#include "common/device_lock.h"
#include "common/firmware_image.h"
#include "common/hid_device.h"
#include "common/wakeup.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"

#include <QSet>
#include <vector>

// Every co_await result is kept in a named variable before it is tested: GCC 12
// miscompiles co_await inside a condition (see hid_communication_protocol.cpp).

namespace {

// Devices held by an update of this process, by identity (port, or path without one).
QSet<QString> &busyDevices()
{
    static QSet<QString> busy;
    return busy;
}

// The flows alive now, to find the one that waits for a bootloader.
std::vector<UpdateFlow *> &liveFlows()
{
    static std::vector<UpdateFlow *> flows;
    return flows;
}

using Failure = HidCommunicationProtocol::Failure;

QString stillInUpdateMode()
{
    return UpdateFlow::tr("The Tavlo is still in update mode without its complete firmware: start the program again and press "
                          "Start.");
}

} // namespace

UpdateFlow::UpdateFlow(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options,
                       std::shared_ptr<void> hold)
    : _device(std::move(device)),
      _plan(std::move(plan)),
      _options(options),
      _identity(_device->model.identity()),
      _serial(_device->model.serial()),
      _expected(_plan.version()),
      _hold(std::move(hold))
{
    _phase = _device->model.isEl ? Phase::SendingAddress : Phase::WaitingForBootloader;
    liveFlows().push_back(this);
}

UpdateFlow::~UpdateFlow()
{
    auto &flows = liveFlows();
    flows.erase(std::remove(flows.begin(), flows.end(), this), flows.end());
}

std::shared_ptr<UpdateFlow> UpdateFlow::create(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options,
                                               QString *refusal)
{
    const QString identity = device->model.identity();
    const auto refuse = [&](const QString &why) -> std::shared_ptr<UpdateFlow> {
        LogsNotifiter::instance().addLog(device->protocol.tap, why + QStringLiteral(" The start was refused; nothing was sent."));
        if (refusal)
            *refusal = why;
        return nullptr;
    };
    if (busyDevices().contains(identity))
        return refuse(tr("An update of this device is still running."));
    DeviceLock::Attempt lock = DeviceLock::acquire(identity);
    if (!lock.lock)
        return refuse(tr("%1 is updating this device.").arg(lock.holder));
    if (!lock.problem.isEmpty())
        LogsNotifiter::instance().addLog(device->protocol.tap,
                                         QStringLiteral("Other programs cannot be kept off this device: ") + lock.problem);
    // Held until the flow goes: the device is this update's from its jump to its proof.
    busyDevices().insert(identity);
    std::shared_ptr<void> hold(lock.lock.release(), [identity](void *l) {
        busyDevices().remove(identity);
        delete static_cast<DeviceLock *>(l);
    });
    return std::shared_ptr<UpdateFlow>(new UpdateFlow(std::move(device), std::move(plan), options, std::move(hold)));
}

void UpdateFlow::begin()
{
    run();
}

bool UpdateFlow::isBusy(const DevicesModelNotifiter &device)
{
    return busyDevices().contains(device.model.identity());
}

bool UpdateFlow::bootloaderWaitActive()
{
    const auto &flows = liveFlows();
    return std::any_of(flows.begin(), flows.end(), [](const UpdateFlow *f) { return f->waiting(); });
}

void UpdateFlow::cancelBootloaderWait()
{
    const auto flows = liveFlows();
    for (UpdateFlow *f : flows) {
        if (f->waiting())
            f->cancelWait();
    }
}

QString UpdateFlow::phaseText(Phase phase)
{
    switch (phase) {
    case Phase::WaitingForBootloader: return QStringLiteral("waiting for update mode");
    case Phase::SendingAddress: return QStringLiteral("address");
    case Phase::Transferring: return QStringLiteral("transfer");
    case Phase::Verifying: return QStringLiteral("verify");
    case Phase::Restarting: return QStringLiteral("restart");
    case Phase::WaitingForApplication: return QStringLiteral("version check");
    case Phase::Done: break;
    }
    return QStringLiteral("done");
}

void UpdateFlow::setPhase(Phase phase)
{
    if (finished())
        return;
    _phase = phase;
    emit phaseChanged();
}

void UpdateFlow::finish(Outcome outcome, const QString &reason, const QString &advice)
{
    if (finished())
        return;
    _outcome = outcome;
    _reason = reason;
    _advice = outcome == Outcome::Failed ? (advice.isEmpty() ? failureAdvice() : advice) : QString();
    _phase = Phase::Done;
    // Every road ends with a line in the log: the console shows it beside the dialog.
    const QString tap = _device->protocol.tap;
    switch (outcome) {
    case Outcome::Completed:
        LogsNotifiter::instance().addLog(tap, _reported.isEmpty() ? QStringLiteral("The update is completed.")
                                                                  : QStringLiteral("The update is completed: the device "
                                                                                   "reports version %1.")
                                                                        .arg(_reported));
        break;
    case Outcome::Failed:
        LogsNotifiter::instance().addLog(tap, QStringLiteral("The update failed: %1 %2").arg(_reason, _advice).trimmed());
        break;
    case Outcome::Cancelled:
        LogsNotifiter::instance().addLog(tap, QStringLiteral("The wait for update mode was cancelled."));
        break;
    case Outcome::Running: break;
    }
    // The device is free for the next update the moment this one has ended.
    _hold.reset();
    if (_wait)
        _wait->set();
    emit phaseChanged();
    emit ended();
}

void UpdateFlow::cancelWait()
{
    if (!waiting())
        return;
    finish(Outcome::Cancelled);
}

void UpdateFlow::interrupt()
{
    HidCommunicationProtocol::stopSending();
    finish(Outcome::Failed, QStringLiteral("interrupted at %1").arg(phaseText(_phase)));
}

void UpdateFlow::fail()
{
    if (finished())
        return;
    if (_phase != Phase::WaitingForBootloader)
        _failure = _device->protocol.lastFailure();
    finish(Outcome::Failed, failureReason());
}

QString UpdateFlow::seconds() const
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(_options.wait).count());
}

QString UpdateFlow::failureReason() const
{
    const Failure failure = _device->protocol.lastFailure();
    const bool address = _phase == Phase::SendingAddress;
    const bool verify = _phase == Phase::Verifying;
    if (_phase == Phase::WaitingForBootloader && failure != Failure::CannotOpen && failure != Failure::Stopped)
        return tr("The command to restart in update mode could not be sent.");
    switch (failure) {
    case Failure::Refused:
        return address  ? tr("The device refused the write address.")
               : verify ? tr("The device refused the image at verify.")
                        : tr("The device refused the image data.");
    case Failure::NoAnswer:
        return address  ? tr("The device did not answer the write address.")
               : verify ? tr("The device did not answer the verify command.")
                        : tr("The device stopped answering during the transfer.");
    case Failure::Disconnected:
        return address  ? tr("The device was disconnected before the transfer.")
               : verify ? tr("The device was disconnected during verify.")
                        : tr("The device was disconnected during the transfer.");
    case Failure::CannotOpen:
        if (_device->model.hidDevice && _device->model.hidDevice->accessDenied())
            return tr("This user may not open the device; see the README, section Device access.");
        return tr("The device could not be opened.");
    case Failure::CannotBuild: return tr("The report length or block size setting leaves no room for the data.");
    case Failure::EmptyImage: return tr("No firmware image is loaded.");
    case Failure::Stopped: return QStringLiteral("interrupted at %1").arg(phaseText(_phase));
    case Failure::None: break;
    }
    return tr("The update failed at %1.").arg(phaseText(_phase));
}

// What the owner finds the device in after a failure at the current phase.
QString UpdateFlow::failureAdvice() const
{
    switch (_phase) {
    case Phase::WaitingForBootloader:
        return _jumped ? tr("The Tavlo was asked to restart in update mode and has not come back: unplug it, plug "
                            "it in again and start the program again.")
                       : tr("The Tavlo's firmware was not changed.");
    case Phase::SendingAddress:
    case Phase::Transferring:
    case Phase::Verifying: return _device->model.isEl ? stillInUpdateMode() : tr("The Tavlo's firmware was not changed.");
    case Phase::Restarting:
        return tr("The Tavlo holds the new firmware but is still in update mode: start the program again and "
                  "press Start.");
    case Phase::WaitingForApplication:
        return tr("The Tavlo has not come back with its new firmware: unplug it, plug it in again and start the "
                  "program again to see its version.");
    case Phase::Done: break;
    }
    return {};
}

bool UpdateFlow::isThisUnit(const DevicesModelNotifiter &record) const
{
    if (record.model.identity() != _identity)
        return false;
    // Where both modes report a serial number, it tells a unit plugged in at
    // the port meanwhile from this one; without one the port alone has to.
    const QString serial = record.model.serial();
    return _serial.isEmpty() || serial.isEmpty() || serial == _serial;
}

QCoro::Task<std::shared_ptr<DevicesModelNotifiter>> UpdateFlow::waitForDevice(bool bootloader)
{
    DevicesNotifier &registry = DevicesNotifier::instance();
    std::shared_ptr<DevicesModelNotifiter> found;
    std::vector<const DevicesModelNotifiter *> before;
    for (const auto &c : registry.devices())
        before.push_back(c.get());

    Wakeup wake(this);
    Wakeup *current = &wake;
    _wait = current;
    // Back in its application, with its version still on its way: the answer
    // announces itself on its record only.
    std::shared_ptr<DevicesModelNotifiter> reading;
    ChangeNotifier::Subscription versionSub;
    std::vector<const DevicesModelNotifiter *> askedAgain;
    bool lastChance = false;
    const auto versionIn = [&](const std::shared_ptr<DevicesModelNotifiter> &c) {
        if (!c->hasVersion())
            return false;
        if (c->protocol.versionAnswered())
            return true;
        // A query that went unanswered (a brief drop, a device still
        // starting) says nothing of what the device runs: ask once more.
        if (std::find(askedAgain.begin(), askedAgain.end(), c.get()) == askedAgain.end()) {
            askedAgain.push_back(c.get());
            c->askVersionAgain();
        }
        return false;
    };
    const auto look = [&] {
        if (found || finished())
            return;
        for (const auto &c : registry.devices()) {
            // The record the device had before may still be listed, under the same path.
            if (c == _jumped || c == _device || c->model.isEl != bootloader)
                continue;
            const bool isNew = std::find(before.begin(), before.end(), c.get()) == before.end();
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
    Deadline deadline(wake, _options.wait);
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
    co_return found;
}

QCoro::Task<bool> UpdateFlow::enterUpdateMode()
{
    if (!_options.jump) {
        finish(Outcome::Failed, tr("The device is not in update mode."), tr("The Tavlo's firmware was not changed."));
        co_return false;
    }
    _jumped = _device;
    setPhase(Phase::WaitingForBootloader);
    // Not awaited: the device may be back in update mode long before the old
    // handle reports that it left. Sending happens before its first wait, so
    // a jump that could not even be sent is known at once.
    _jumped->protocol.clearFailure();
    _jumped->setBootLoader();
    // A device that leaves the bus at once, before its answer could be read,
    // did what the jump asked: only a jump never written fails here.
    if (!_jumped->protocol.lastCommandWritten()) {
        _jumped = nullptr; // nothing reached the device
        fail();
        co_return false;
    }
    const std::shared_ptr<DevicesModelNotifiter> back = co_await waitForDevice(true);
    if (finished())
        co_return false;
    if (!back) {
        QString why = tr("The device did not come back in update mode within %1 seconds.").arg(seconds());
        if (!_stranger.isEmpty())
            why += tr(" Another unit (serial number %1) appeared at its USB port %2.").arg(_stranger, _identity);
        else if (!_elsewhere.isEmpty())
            why += tr(" A device in update mode appeared at %1 instead of %2.").arg(_elsewhere, _identity);
        finish(Outcome::Failed, why);
        co_return false;
    }
    _device = back;
    co_return true;
}

QCoro::Task<bool> UpdateFlow::writeImage()
{
    _device->protocol.clearFailure();
    setPhase(Phase::SendingAddress);
    const bool addressed = co_await _device->setLocaladdress(_plan);
    if (finished())
        co_return false;
    if (!addressed) {
        fail();
        co_return false;
    }
    setPhase(Phase::Transferring);
    const bool written = co_await _device->writeFirmware(_plan);
    if (finished())
        co_return false;
    if (!written) {
        fail();
        co_return false;
    }
    setPhase(Phase::Verifying);
    const bool verified = co_await _device->verifyFirmware();
    if (finished())
        co_return false;
    if (!verified) {
        fail();
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> UpdateFlow::restart()
{
    if (_options.restartDelay.count() > 0) {
        co_await sleepPrecisely(_options.restartDelay);
        if (finished())
            co_return false;
    }
    setPhase(Phase::Restarting);
    _device->protocol.clearFailure();
    co_await _device->resetDevice();
    if (finished())
        co_return false;
    // Refused or unanswered, the restart leaves the device in its bootloader
    // with the image unstarted; a device that left the bus at once was restarting.
    const Failure failure = _device->protocol.lastFailure();
    if (failure != Failure::None && failure != Failure::Disconnected) {
        finish(Outcome::Failed, failure == Failure::Refused ? tr("The device refused the restart.")
                                                            : tr("The device did not accept the restart."));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> UpdateFlow::proveVersion()
{
    setPhase(Phase::WaitingForApplication);
    _jumped = _device;
    _elsewhere.clear();
    _stranger.clear();
    const std::shared_ptr<DevicesModelNotifiter> restarted = co_await waitForDevice(false);
    if (finished())
        co_return false;
    if (!restarted) {
        QString why = tr("The device did not come back with its new firmware within %1 seconds.").arg(seconds());
        if (!_stranger.isEmpty())
            why += tr(" Another unit (serial number %1) appeared at its USB port %2.").arg(_stranger, _identity);
        else if (!_elsewhere.isEmpty())
            why += tr(" A device appeared at %1 instead of %2.").arg(_elsewhere, _identity);
        finish(Outcome::Failed, why);
        co_return false;
    }
    _device = restarted;
    _reported = restarted->model.version;
    // An image without a version text gives nothing to check the device
    // against: that it came back in its application is all there is to prove.
    if (!FirmwareImage::carriesVersion(_expected))
        co_return true;
    if (_reported != _expected) {
        finish(Outcome::Failed, tr("The device reports version %1, not the image's %2.").arg(_reported, _expected),
               tr("The Tavlo runs version %1: start the program again and press Start to write the update "
                  "again.")
                   .arg(FirmwareImage::shownVersion(_reported)));
        co_return false;
    }
    _proven = true;
    co_return true;
}

QCoro::Task<> UpdateFlow::run()
{
    const auto self = shared_from_this(); // lives until the update has ended
    if (!_plan.valid()) {
        LogsNotifiter::instance().addLog(_device->protocol.tap, QStringLiteral("The update was not started: ") + _plan.why());
        finish(Outcome::Failed, _plan.why(), tr("The Tavlo's firmware was not changed."));
        co_return;
    }
    if (!_device->model.isEl) {
        const bool inUpdateMode = co_await enterUpdateMode();
        if (!inUpdateMode)
            co_return;
    }
    const bool written = co_await writeImage();
    if (!written)
        co_return;
    if (!_options.restart) {
        finish(Outcome::Completed);
        co_return;
    }
    const bool restarted = co_await restart();
    if (!restarted)
        co_return;
    if (_options.proveVersion) {
        const bool proven = co_await proveVersion();
        if (!proven)
            co_return;
    }
    finish(Outcome::Completed);
}
