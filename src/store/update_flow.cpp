#include "update_flow.h"

#include "common/device_lock.h"
#include "common/firmware_image.h"
#include "common/hid_device.h"
#include "common/install_rule.h"
#include "common/wakeup.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"

#include <QSet>
#include <QUuid>
#include <algorithm>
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

// The command line's --no-device-lock.
bool g_withoutLock = false;

// What the restarted device must report: the image's version, or, for an
// image that carries none, the version its cabinet's release names (the
// device's new firmware says which it is; the metainfo vouches for it).
QString provenVersion(const UpdatePlan &plan)
{
    if (!FirmwareImage::carriesVersion(plan.version()) && plan.release())
        return plan.release()->version;
    return plan.version();
}

} // namespace

UpdateFlow::UpdateFlow(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options,
                       std::shared_ptr<void> hold)
    : _device(std::move(device)),
      _plan(std::move(plan)),
      _options(options),
      _identity(_device->model.identity()),
      _serial(_device->model.serial()),
      _expected(provenVersion(_plan)),
      _attemptId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      _versionBefore(_device->model.isEl ? QString() : _device->model.version),
      _hold(std::move(hold))
{
    _options.wait = _options.wait.value_or(_plan.wait());
    _phase = _device->model.isEl ? Phase::SendingAddress : Phase::WaitingForBootloader;
    _unit = DevicesNotifier::instance().unitOf(*_device);
    _seen.serialIn[_device->model.isEl ? 1 : 0] = _serial;
    noteUnit();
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
        UpdateObserver::untouched({*device, &plan, options.road, options.attempt, UntouchedUnit::Why::Refused, why});
        if (refusal)
            *refusal = why;
        return nullptr;
    };
    if (busyDevices().contains(identity))
        return refuse(tr("An update of this device is still running."));
    DeviceLock::Attempt lock = DeviceLock::acquire(identity);
    if (!lock.holder.isEmpty())
        return refuse(tr("%1 is updating this device.").arg(lock.holder));
    // Two updates of one device at once leave it written by both: without
    // the lock, only the user's word goes on.
    if (!lock.problem.isEmpty() && !withoutLockAllowed())
        return refuse(tr("The device cannot be locked against other programs (%1), so the update was not started: "
                         "two updates of one device at once leave it corrupted. Start the program with "
                         "--no-device-lock to update it without the lock.")
                          .arg(lock.problem));
    if (!lock.problem.isEmpty())
        LogsNotifiter::instance().addLog(device->protocol.tap,
                                         QStringLiteral("Other programs cannot be kept off this device (%1); it is updated "
                                                        "without the lock, as --no-device-lock asks.")
                                             .arg(lock.problem));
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
    _startedAt = QDateTime::currentDateTime();
    // Its unit is this update's until it ends: what comes at its port is
    // judged as the unit worked on, not as a new arrival.
    DevicesNotifier::instance().units().hold(_unit);
    UpdateObserver::began(*this);
    run();
}

void UpdateFlow::allowWithoutLock(bool allowed)
{
    g_withoutLock = allowed;
}

bool UpdateFlow::withoutLockAllowed()
{
    return g_withoutLock;
}

bool UpdateFlow::isBusy(const DevicesModelNotifiter &device)
{
    // Compared by identity, not by record, so the application and the bootloader at one port count
    // as the same device.
    return busyDevices().contains(device.model.identity());
}

std::vector<UpdateFlow *> UpdateFlow::alive()
{
    return liveFlows();
}

bool UpdateFlow::changingADevice()
{
    const auto &flows = liveFlows();
    return std::any_of(flows.begin(), flows.end(),
                       [](const UpdateFlow *f) { return !f->finished() && f->_phase != Phase::WaitingForBootloader; });
}

// A late step cannot move a finished update out of Done. The signal is sent even when the phase
// stays the same, as in the first step of run().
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
    _endedIn = _phase;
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
    noteUnit();
    DevicesNotifier::instance().units().release(_unit);
    _hold.reset();
    _awake.reset();
    if (_wait)
        _wait->set();
    UpdateObserver::ended(*this);
    emit phaseChanged();
    emit ended();
}

void UpdateFlow::interrupt()
{
    HidCommunicationProtocol::stopSending();
    _worthTryingAgain = false;
    _interrupted = !finished();
    finish(Outcome::Failed, QStringLiteral("interrupted at %1").arg(phaseText(_phase)));
}

void UpdateFlow::fail()
{
    if (finished())
        return;
    const Failure failure = _device->protocol.lastFailure();
    if (_phase != Phase::WaitingForBootloader)
        _failure = failure;
    // The same settings, the same image and the same access give the same end.
    const bool denied = failure == Failure::CannotOpen && _device->model.hidDevice && _device->model.hidDevice->accessDenied();
    if (denied || failure == Failure::CannotBuild || failure == Failure::EmptyImage || failure == Failure::Stopped
        || failure == Failure::ShortReply)
        _worthTryingAgain = false;
    finish(Outcome::Failed, failureReason());
}

QCoro::Task<bool> UpdateFlow::enterUpdateMode()
{
    if (!_options.jump) {
        _worthTryingAgain = false;
        _refused = true;
        finish(Outcome::Failed, tr("The device is not in update mode."), tr("The Tavlo's firmware was not changed."));
        co_return false;
    }
    _jumped = _device;
    setPhase(Phase::WaitingForBootloader);
    _jumped->usePlan(_plan); // its lengths and time-out, as for every exchange of the update
    _jumped->protocol.clearFailure();
    awaitUnit(true);
    // Opened first (a device that has just arrived may take a moment): then
    // the jump is written before setBootLoader first waits.
    const bool opened = co_await _jumped->protocol.open();
    if (finished())
        co_return false;
    if (!opened) {
        _jumped = nullptr;
        fail();
        co_return false;
    }
    // Not awaited: the device may be back in update mode long before the old
    // handle reports that it left. Only its write is: a jump that could not
    // even be sent is known as soon as the write has returned, one that the
    // device refuses when its answer comes.
    watchJump(weak_from_this(), _jumped);
    if (!_jumped->protocol.jumpWriteEnded()) {
        Wakeup written(this);
        const auto sub = _jumped->subscribe([&] {
            if (_jumped && _jumped->protocol.jumpWriteEnded())
                written.set();
        });
        _wait = &written;
        co_await written;
        _wait = nullptr;
        if (finished())
            co_return false;
    }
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
    if (!back && _backInApplication) {
        // Pulled before the jump took, and plugged in again: it runs what
        // it ran, and can be updated again from the start.
        _device = _backInApplication;
        _failure = Failure::Disconnected;
        finish(Outcome::Failed,
               tr("The device came back in its application, not in update mode: it left the bus before "
                  "the jump took."),
               tr("The Tavlo still runs its old firmware: start the update again."));
        co_return false;
    }
    if (!back) {
        // It left the bus for its bootloader and is still on its way: a
        // station takes it up again when it comes back there.
        _failure = Failure::Disconnected;
        finish(Outcome::Failed, notBack(true));
        co_return false;
    }
    _device = back;
    // What is at the port in update mode may report a serial number of its
    // own: the image must still be one for the device it is.
    const QString notFor = _plan.refusal(back->model.vid, back->model.pid);
    if (!notFor.isEmpty()) {
        finish(Outcome::Failed, notFor, tr("The Tavlo waits in update mode; its firmware was not changed."));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> UpdateFlow::deviceStep(Phase phase, std::function<QCoro::Task<bool>()> operation)
{
    setPhase(phase);
    const bool done = co_await operation();
    if (finished())
        co_return false;
    if (!done)
        fail();
    co_return done;
}

QCoro::Task<bool> UpdateFlow::writeImage()
{
    // From here on the unit holds neither what it ran nor, until verify, the
    // image: a version remembered for it would pass a half-written unit off
    // as one that runs it, and keep it from being recovered.
    if (_jumped)
        _jumped->forgetVersion();
    _device->forgetVersion();
    _device->protocol.clearFailure();
    const bool addressed = co_await deviceStep(Phase::SendingAddress, [this] { return _device->setLocaladdress(_plan); });
    if (!addressed)
        co_return false;
    const bool written = co_await deviceStep(Phase::Transferring, [this] { return _device->writeFirmware(_plan); });
    if (!written)
        co_return false;
    const bool verified = co_await deviceStep(Phase::Verifying, [this] { return _device->verifyFirmware(); });
    co_return verified;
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
    awaitUnit(false);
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
    _stranger.reset();
    const std::shared_ptr<DevicesModelNotifiter> restarted = co_await waitForDevice(false);
    if (finished())
        co_return false;
    if (!restarted && _backInUpdateMode) {
        // As after a slipped cable in the transfer: it is there, in update
        // mode, and an update may begin again.
        _device = _backInUpdateMode;
        _failure = Failure::Disconnected;
        finish(Outcome::Failed,
               tr("The device came back in update mode after its restart, not with its new "
                  "firmware."),
               stillInUpdateMode());
        co_return false;
    }
    if (!restarted && _silentBack) {
        // It is there, in its application: it did not fail to come back.
        finish(Outcome::Failed,
               tr("After its restart the device did not answer the version query within %1 seconds: the new version "
                  "cannot be proven.")
                   .arg(seconds()),
               unknownVersionAdvice());
        co_return false;
    }
    if (!restarted) {
        finish(Outcome::Failed, notBack(false));
        co_return false;
    }
    _device = restarted;
    _reported = restarted->model.version;
    // An image without a version text gives nothing to check the device
    // against: that it came back in its application is all there is to prove.
    if (!FirmwareImage::carriesVersion(_expected))
        co_return true;
    if (_reported.isEmpty()) {
        // An answer that is no text at all is the device's refusal of the
        // query, not a version that differs from the image's.
        finish(Outcome::Failed, tr("After its restart the device refused the version query: the new version cannot be proven."),
               unknownVersionAdvice());
        co_return false;
    }
    if (_reported != _expected) {
        finish(Outcome::Failed,
               (FirmwareImage::carriesVersion(_plan.version()) ? tr("The device reports version %1, not the image's %2.")
                                                               : tr("The device reports version %1, not the release's %2."))
                   .arg(_reported, _expected),
               tr("The Tavlo runs version %1: start the update again to write the new firmware.")
                   .arg(FirmwareImage::shownVersion(_reported)));
        co_return false;
    }
    _proven = true;
    co_return true;
}

QCoro::Task<bool> UpdateFlow::mayInstall()
{
    // A version still on its way decides as much as one that has come: the
    // query ends, answered or not, within its own time-outs.
    if (!_device->model.isEl && !_device->hasVersion()) {
        Wakeup known(this);
        _wait = &known;
        const auto sub = _device->subscribe([this, &known] {
            if (_device->hasVersion())
                known.set();
        });
        co_await known;
        _wait = nullptr;
        if (finished())
            co_return false;
    }
    const QString unit = _device->model.isEl && !_options.ranBefore.isEmpty() ? _options.ranBefore : _device->model.version;
    QString why = InstallRule::refusal(_plan, _device->model.vid, _device->model.pid, unit);
    if (why.isEmpty() && !_options.allowOlder)
        why = InstallRule::sentence(InstallRule::consentNeeded(InstallRule::imageVersion(_plan), unit));
    if (why.isEmpty())
        co_return true;
    LogsNotifiter::instance().addLog(_device->protocol.tap, QStringLiteral("The update was not started: ") + why);
    _worthTryingAgain = false; // the same image on the same unit is refused the same way
    _refused = true;
    finish(Outcome::Failed, why, tr("The Tavlo's firmware was not changed."));
    co_return false;
}

QCoro::Task<> UpdateFlow::run()
{
    const auto self = shared_from_this(); // lives until the update has ended
    if (!_plan.valid()) {
        LogsNotifiter::instance().addLog(_device->protocol.tap, QStringLiteral("The update was not started: ") + _plan.why());
        _worthTryingAgain = false;
        _refused = true;
        finish(Outcome::Failed, _plan.why(), tr("The Tavlo's firmware was not changed."));
        co_return;
    }
    const bool may = co_await mayInstall();
    if (!may)
        co_return;
    keepSystemAwake();
    if (!_device->model.isEl) {
        const bool inUpdateMode = co_await enterUpdateMode();
        if (!inUpdateMode)
            co_return;
    }
    co_await awaitInhibitor();
    if (finished())
        co_return;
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
