#include "update_flow.h"

#include "common/firmware_image.h"
#include "common/hid_device.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoroSignal>
#include <QSet>
#include <vector>

// Every co_await result is kept in a named variable before it is tested: GCC 12
// miscompiles co_await inside a condition (see hid_communication_protocol.cpp).

namespace {

// Devices held by an update, by identity (port, or path without one).
QSet<QString> &busyDevices()
{
    static QSet<QString> busy;
    return busy;
}

std::shared_ptr<void> markBusy(const QString &identity)
{
    busyDevices().insert(identity);
    return std::shared_ptr<void>(nullptr, [identity](void *) { busyDevices().remove(identity); });
}

// The flows alive now, to find the one that waits for a bootloader.
std::vector<UpdateFlow *> &liveFlows()
{
    static std::vector<UpdateFlow *> flows;
    return flows;
}

} // namespace

UpdateFlow::UpdateFlow(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options)
    : _device(std::move(device)),
      _plan(std::move(plan)),
      _options(options),
      _identity(_device->model.identity()),
      _expected(_plan.version()),
      _busy(markBusy(_identity))
{
    _phase = _device->model.isEl ? Phase::SendingAddress : Phase::WaitingForBootloader;
    _waitTimer.setSingleShot(true);
    connect(&_waitTimer, &QTimer::timeout, this, &UpdateFlow::waitEnded);
    liveFlows().push_back(this);
}

UpdateFlow::~UpdateFlow()
{
    auto &flows = liveFlows();
    flows.erase(std::remove(flows.begin(), flows.end(), this), flows.end());
}

std::shared_ptr<UpdateFlow> UpdateFlow::create(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options)
{
    if (isBusy(*device)) {
        LogsNotifiter::instance().addLog(device->protocol.tap,
                                         QStringLiteral(
                                             "An update of this device is still running; the second start was refused."));
        return nullptr;
    }
    return std::shared_ptr<UpdateFlow>(new UpdateFlow(std::move(device), std::move(plan), options));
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

void UpdateFlow::finish(Outcome outcome, const QString &reason)
{
    if (finished())
        return;
    _outcome = outcome;
    _reason = reason;
    _waitTimer.stop();
    const bool wasWaiting = _phase == Phase::WaitingForBootloader || _phase == Phase::WaitingForApplication;
    _phase = Phase::Done;
    // The mark goes with the result, except that a restart still on its way keeps its own.
    _busy.reset();
    if (wasWaiting)
        QMetaObject::invokeMethod(
            this, [this] { emit waitEnded(); }, Qt::QueuedConnection);
    emit phaseChanged();
    emit ended();
}

void UpdateFlow::cancelWait()
{
    if (!waiting())
        return;
    _waitCancelled = true;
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

QString UpdateFlow::failureReason() const
{
    using Failure = HidCommunicationProtocol::Failure;
    const Failure failure = _device->protocol.lastFailure();
    const bool address = _phase == Phase::SendingAddress;
    const bool verify = _phase == Phase::Verifying;
    if (_phase == Phase::WaitingForBootloader && failure != Failure::CannotOpen && failure != Failure::Stopped)
        return QStringLiteral("The command to restart in update mode could not be sent.");
    switch (failure) {
    case Failure::Refused:
        return address  ? QStringLiteral("The device refused the write address.")
               : verify ? QStringLiteral("The device refused the image at verify.")
                        : QStringLiteral("The device refused the image data.");
    case Failure::NoAnswer:
        return address  ? QStringLiteral("The device did not answer the write address.")
               : verify ? QStringLiteral("The device did not answer the verify command.")
                        : QStringLiteral("The device stopped answering during the transfer.");
    case Failure::Disconnected:
        return address  ? QStringLiteral("The device was disconnected before the transfer.")
               : verify ? QStringLiteral("The device was disconnected during verify.")
                        : QStringLiteral("The device was disconnected during the transfer.");
    case Failure::CannotOpen:
        if (_device->model.hidDevice && _device->model.hidDevice->accessDenied())
            return QStringLiteral("This user may not open the device; see the README, section Device access.");
        return QStringLiteral("The device could not be opened.");
    case Failure::CannotBuild: return QStringLiteral("The report length or block size setting leaves no room for the data.");
    case Failure::EmptyImage: return QStringLiteral("No firmware image is loaded.");
    case Failure::Stopped: return QStringLiteral("interrupted at %1").arg(phaseText(_phase));
    case Failure::None: break;
    }
    return QStringLiteral("The update failed at %1.").arg(phaseText(_phase));
}

QCoro::Task<std::shared_ptr<DevicesModelNotifiter>> UpdateFlow::waitForDevice(bool bootloader)
{
    DevicesNotifier &registry = DevicesNotifier::instance();
    std::shared_ptr<DevicesModelNotifiter> found;
    std::shared_ptr<DevicesModelNotifiter> reading; // back, with its version still on its way
    ChangeNotifier::Subscription versionSub;
    std::vector<const DevicesModelNotifiter *> before;
    for (const auto &c : registry.devices())
        before.push_back(c.get());

    const auto look = [&] {
        if (found || finished())
            return;
        for (const auto &c : registry.devices()) {
            // The record the device had before may still be listed, under the same path.
            if (c == _jumped || c == _device || c->model.isEl != bootloader)
                continue;
            if (c->model.identity() != _identity) {
                if (std::find(before.begin(), before.end(), c.get()) == before.end())
                    _elsewhere = c->model.identity();
                continue;
            }
            if (!bootloader && !c->hasVersion()) {
                // A version that arrives later announces itself on its controller only.
                if (reading != c) {
                    reading = c;
                    versionSub = c->subscribe([&] {
                        if (reading->hasVersion() && !found) {
                            found = reading;
                            QMetaObject::invokeMethod(
                                this, [this] { emit waitEnded(); }, Qt::QueuedConnection);
                        }
                    });
                }
                continue;
            }
            found = c;
            QMetaObject::invokeMethod(
                this, [this] { emit waitEnded(); }, Qt::QueuedConnection);
            return;
        }
    };
    const auto registrySub = registry.subscribe(look);
    _waitTimer.start(_options.wait);
    look();
    co_await qCoro(this, &UpdateFlow::waitEnded);
    _waitTimer.stop();
    co_return found;
}

QCoro::Task<> UpdateFlow::run()
{
    const auto self = shared_from_this(); // lives until the update has ended
    const int seconds = int(std::chrono::duration_cast<std::chrono::seconds>(_options.wait).count());
    if (!_plan.valid()) {
        LogsNotifiter::instance().addLog(_device->protocol.tap, QStringLiteral("The update was not started: ") + _plan.why());
        finish(Outcome::Failed, _plan.why());
        co_return;
    }
    const QString notFor = _plan.refusal(_device->model.vid, _device->model.pid);
    if (!notFor.isEmpty()) {
        LogsNotifiter::instance().addLog(_device->protocol.tap, QStringLiteral("The update was not started: ") + notFor);
        finish(Outcome::Failed, notFor);
        co_return;
    }
    if (!_device->model.isEl) {
        if (!_options.jump) {
            finish(Outcome::Failed, QStringLiteral("The device is not in update mode."));
            co_return;
        }
        _jumped = _device;
        setPhase(Phase::WaitingForBootloader);
        // Not awaited: the device may be back in update mode long before the
        // old handle reports that it left. Sending happens before its first
        // wait, so a jump that could not even be sent is known at once.
        _jumped->protocol.clearFailure();
        _jumped->setBootLoader();
        // A device that leaves the bus at once, before its answer could be
        // read, did what the jump asked: only a jump never written fails here.
        if (!_jumped->protocol.lastCommandWritten()) {
            fail();
            co_return;
        }
        const std::shared_ptr<DevicesModelNotifiter> back = co_await waitForDevice(true);
        if (finished())
            co_return;
        if (!back) {
            finish(Outcome::Failed,
                   QStringLiteral("The device did not come back in update mode within %1 seconds.").arg(seconds)
                       + (_elsewhere.isEmpty() ? QString()
                                               : QStringLiteral(" A device in update mode appeared at %1 instead of %2.")
                                                     .arg(_elsewhere, _identity)));
            co_return;
        }
        _device = back;
    }

    _device->protocol.clearFailure();
    setPhase(Phase::SendingAddress);
    const bool addressed = co_await _device->setLocaladdress(_plan);
    if (finished())
        co_return;
    if (!addressed) {
        fail();
        co_return;
    }
    setPhase(Phase::Transferring);
    const bool written = co_await _device->writeFirmware(_plan);
    if (finished())
        co_return;
    if (!written) {
        fail();
        co_return;
    }
    setPhase(Phase::Verifying);
    const bool verified = co_await _device->verifyFirmware();
    if (finished())
        co_return;
    if (!verified) {
        fail();
        co_return;
    }

    if (_options.restart) {
        setPhase(Phase::Restarting);
        if (_options.awaitRestart) {
            _device->protocol.clearFailure();
            co_await _device->resetDevice();
            if (finished())
                co_return;
            // Refused or unanswered, the restart leaves the device in its
            // bootloader with the image unstarted; a device that left the bus
            // at once was restarting.
            const auto failure = _device->protocol.lastFailure();
            if (failure != HidCommunicationProtocol::Failure::None
                && failure != HidCommunicationProtocol::Failure::Disconnected) {
                finish(Outcome::Failed, QStringLiteral("The device did not accept the restart."));
                co_return;
            }
        } else {
            // The restart belongs to this update: the device stays marked until it is sent.
            [](std::shared_ptr<DevicesModelNotifiter> c, std::shared_ptr<void>) -> QCoro::Task<> {
                co_await c->resetDevice();
            }(_device, _busy);
        }
    }

    // An image without a version text gives nothing to check the device against.
    if (_options.proveVersion && _options.restart && FirmwareImage::carriesVersion(_expected)) {
        setPhase(Phase::WaitingForApplication);
        _jumped = _device;
        const std::shared_ptr<DevicesModelNotifiter> restarted = co_await waitForDevice(false);
        if (finished())
            co_return;
        if (!restarted) {
            finish(Outcome::Failed,
                   QStringLiteral("The device did not come back with its new firmware within %1 seconds.").arg(seconds)
                       + (_elsewhere.isEmpty()
                              ? QString()
                              : QStringLiteral(" A device appeared at %1 instead of %2.").arg(_elsewhere, _identity)));
            co_return;
        }
        _device = restarted;
        _reported = restarted->model.version;
        if (_reported != _expected) {
            finish(Outcome::Failed,
                   QStringLiteral("The device reports version %1, not the image's %2.").arg(_reported, _expected));
            co_return;
        }
        _proven = true;
    }
    finish(Outcome::Completed);
}
