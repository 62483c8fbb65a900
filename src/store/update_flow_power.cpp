// What an update asks of the system it runs on: that it neither sleeps nor
// shuts down from the jump to the proof, for a Tavlo left half written in its
// bootloader is the one thing an update must never cause.
#include "update_flow.h"

#include "common/wakeup.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/sleep_inhibitor.h"

void UpdateFlow::keepSystemAwake()
{
    const QString port = _device->model.port();
    // The desktop shows it to whoever wants to sleep or shut down meanwhile.
    const QString why = port.isEmpty() ? tr("Updating the firmware of the Tavlo at %1").arg(_device->model.id)
                                       : tr("Updating the firmware of the Tavlo at USB port %1").arg(port);
    _awake = SleepInhibitor::instance().hold(why);
}

QCoro::Task<> UpdateFlow::awaitInhibitor()
{
    // Asked for when the update began: after a jump the answer is long in.
    // A device that was in update mode already gets its first write a moment
    // later, unless the login manager is slow to answer: then the firmware is
    // written meanwhile, and the inhibitor holds from its answer on.
    SleepInhibitor &inhibitor = SleepInhibitor::instance();
    if (inhibitor.state() != SleepInhibitor::State::Asking)
        co_return;
    Wakeup wake(this);
    _wait = &wake;
    const QMetaObject::Connection answered = connect(&inhibitor, &SleepInhibitor::answered, this, [&wake] { wake.set(); });
    const Deadline deadline(wake, timing().inhibitorWait);
    co_await wake;
    disconnect(answered);
    _wait = nullptr;
    if (deadline.expired() && !finished())
        LogsNotifiter::instance().addLog(_device->protocol.tap,
                                         QStringLiteral("The login manager has not answered within %1 ms; the firmware is "
                                                        "written meanwhile, and the inhibitor holds once it answers.")
                                             .arg(timing().inhibitorWait.count()));
}
