/*
 * Asks UPower over the system bus for the machine's power source and its display battery, keeps
 * the latest answer, and turns an answer into a verdict or a text. The constructor subscribes to
 * changes and starts the first reading. Change signals and a new owner of the service pass through
 * refreshSoon to refresh, which ends in settle, where the stored reading is replaced and listeners
 * are told; firstReading waits for that same announcement. The functions that judge and describe
 * are static and work only on the Reading passed to them.
 */
#include "power_supply.h"

#include "common/wakeup.h"

#include <QCoroDBus>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <QVariantMap>
#include <cmath>
#include <limits>

// Every co_await result is kept in a named variable before it is tested: GCC 12
// miscompiles co_await inside a condition (see hid_communication_protocol.cpp).

namespace {

const QString service = QStringLiteral("org.freedesktop.UPower");
const QString machinePath = QStringLiteral("/org/freedesktop/UPower");
const QString displayPath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
// A reply that takes longer is as good as none: the check must not hold an update up.
constexpr int callTimeoutMs = 5000;

QDBusMessage getAll(const QString &path, const QString &interface)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, properties, QStringLiteral("GetAll"));
    call << interface;
    return call;
}

QVariantMap propertiesOf(const QDBusMessage &reply)
{
    // A reply without arguments gives an empty map here, so its properties read as false or 0
    // further on.
    return qdbus_cast<QVariantMap>(reply.arguments().value(0));
}

} // namespace

PowerSupply &PowerSupply::instance()
{
    static PowerSupply *supply = new PowerSupply; // lives until the process ends
    return *supply;
}

PowerSupply::PowerSupply()
{
    // This is the reason a caller of firstReading gets when its bound runs out before any reading
    // has settled.
    _reading.why = QStringLiteral("UPower has not answered yet");
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        for (const QString &path : {machinePath, displayPath})
            bus.connect(service, path, properties, QStringLiteral("PropertiesChanged"), this,
                        SLOT(propertiesChanged(QDBusMessage)));
        // UPower started, restarted or stopped: what it said before no longer holds.
        auto *watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &PowerSupply::refreshSoon);
    }
    // The coroutine runs at once up to its first wait; without a bus it settles before the
    // constructor returns.
    refresh();
}

void PowerSupply::propertiesChanged(const QDBusMessage &)
{
    refreshSoon();
}

void PowerSupply::refreshSoon()
{
    if (_refreshDue)
        return;
    _refreshDue = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the reading starts, so that a change announced while the replies are
        // awaited schedules another reading instead of being lost.
        _refreshDue = false;
        refresh();
    });
}

QCoro::Task<> PowerSupply::refresh()
{
    // Numbers this reading. If round 1 is still waiting when a change starts round 2, _asked is 2,
    // and round 1 drops its replies when it resumes, so old values cannot overwrite newer ones.
    const quint64 round = ++_asked;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        Reading none;
        none.why = QStringLiteral("there is no system bus");
        settle(none);
        co_return;
    }
    // Both asked at once, then awaited on the event loop.
    const QDBusPendingCall machineCall = bus.asyncCall(getAll(machinePath, service), callTimeoutMs);
    const QDBusPendingCall displayCall =
        bus.asyncCall(getAll(displayPath, QStringLiteral("org.freedesktop.UPower.Device")), callTimeoutMs);
    // Both calls are already on their way, so two silent objects cost about 5 seconds together,
    // not 10.
    const QDBusMessage machine = co_await machineCall;
    const QDBusMessage display = co_await displayCall;
    if (round != _asked)
        co_return; // a newer reading is on its way
    Reading r;
    if (machine.type() != QDBusMessage::ReplyMessage) {
        const QString name = machine.errorName();
        r.why = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
                    ? QStringLiteral("UPower is not on the system bus")
                    : QStringLiteral("UPower did not answer: %1").arg(machine.errorMessage());
        settle(r);
        co_return;
    }
    // From here on the reading counts as known, even if the display device gave an error: battery
    // then stays false, and low() does not hold an update back.
    r.known = true;
    r.onBattery = propertiesOf(machine).value(QStringLiteral("OnBattery")).toBool();
    // A machine without a battery has a display device that is not present.
    if (display.type() == QDBusMessage::ReplyMessage) {
        const QVariantMap d = propertiesOf(display);
        r.battery = d.value(QStringLiteral("IsPresent")).toBool();
        r.percentage = d.value(QStringLiteral("Percentage")).toDouble();
        // A charge that is no percentage (a battery's driver that reports
        // nonsense, or nothing yet) says nothing of how long it lasts.
        if (!std::isfinite(r.percentage) || r.percentage < 0 || r.percentage > 100)
            r.percentage = std::numeric_limits<double>::quiet_NaN();
        // The cast relies on the enum keeping UPower's numbering. PendingDischarge is 6, so a 7
        // becomes Unknown.
        const uint state = d.value(QStringLiteral("State")).toUInt();
        r.state = state <= uint(BatteryState::PendingDischarge) ? BatteryState(state) : BatteryState::Unknown;
    }
    settle(r);
}

void PowerSupply::settle(Reading reading)
{
    _reading = std::move(reading);
    // Set before the listeners run, because the one in firstReading wakes its waiter only if it
    // finds this true.
    _settled = true;
    notifyListeners();
}

QCoro::Task<PowerSupply::Reading> PowerSupply::firstReading(std::chrono::milliseconds bound)
{
    if (!_settled) {
        Wakeup wake(this);
        // Declared after wake, so it is destroyed first: the listener holds a reference to wake
        // and must not outlive it.
        const Subscription in = subscribe([this, &wake] {
            if (_settled)
                wake.set();
        });
        Deadline deadline(wake, bound);
        co_await wake;
    }
    co_return _reading;
}

bool PowerSupply::low(const Reading &reading, qint64 threshold)
{
    const bool discharging = reading.state == BatteryState::Discharging || reading.state == BatteryState::Empty;
    // The comparison is strict: with a threshold of 10, a charge of 9.9 is low and 10 is not.
    return threshold > 0 && reading.known && reading.onBattery && reading.battery && discharging && chargeKnown(reading)
           && reading.percentage < double(threshold);
}

bool PowerSupply::chargeKnown(const Reading &reading)
{
    return std::isfinite(reading.percentage);
}

QString PowerSupply::stateName(BatteryState state)
{
    switch (state) {
    case BatteryState::Charging: return QStringLiteral("charging");
    case BatteryState::Discharging: return QStringLiteral("discharging");
    case BatteryState::Empty: return QStringLiteral("empty");
    case BatteryState::FullyCharged: return QStringLiteral("fully charged");
    case BatteryState::PendingCharge: return QStringLiteral("waiting to charge");
    case BatteryState::PendingDischarge: return QStringLiteral("waiting to discharge");
    case BatteryState::Unknown: break;
    }
    return QStringLiteral("state unknown");
}

QString PowerSupply::describe(const Reading &reading)
{
    if (!reading.known)
        return QStringLiteral("no battery information (%1)").arg(reading.why);
    // Rounded down so that the text agrees with low(): 9.7 under a threshold of 10 reads "9 %,
    // below 10 %", where rounding to nearest would say "10 %, below 10 %".
    const QString charge =
        chargeKnown(reading) ? QStringLiteral("%1 %").arg(std::floor(reading.percentage)) : QStringLiteral("charge unknown");
    // An empty string stands for no battery and selects the shorter wording below.
    const QString battery = reading.battery ? QStringLiteral("%1, %2").arg(charge, stateName(reading.state)) : QString();
    if (reading.onBattery)
        return battery.isEmpty() ? QStringLiteral("on battery") : QStringLiteral("on battery, ") + battery;
    return battery.isEmpty() ? QStringLiteral("on mains power, no battery")
                             : QStringLiteral("on mains power, battery ") + battery;
}

QString PowerSupply::describe(const Reading &reading, qint64 threshold)
{
    const QString found = describe(reading);
    return low(reading, threshold) ? QStringLiteral("%1, below %2 %").arg(found).arg(threshold) : found;
}
