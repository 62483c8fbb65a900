#pragma once

#include "common/change_notifier.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>

class QDBusMessage;

// What feeds the machine, as UPower (org.freedesktop.UPower on the system bus)
// reports it: whether it runs on its battery, and the charge and state of its
// display device (the battery the desktop shows). Read once it is first used,
// then again whenever UPower announces a change or comes and goes, so that a
// station sees the charger being plugged in. Without UPower, or on a machine
// without a battery, nothing is known, and nothing is held back for it.
class PowerSupply : public QObject, public ChangeNotifier
{
    Q_OBJECT
public:
    static PowerSupply &instance();

    // UPower's states of a device.
    enum class BatteryState { Unknown = 0, Charging, Discharging, Empty, FullyCharged, PendingCharge, PendingDischarge };

    struct Reading
    {
        bool known = false;     // UPower answered; otherwise why says why not
        bool onBattery = false; // the machine runs on its battery
        bool battery = false;   // the display device is a battery that is there
        double percentage = 0;  // NaN when UPower gave no charge between 0 and 100
        BatteryState state = BatteryState::Unknown;
        QString why;
    };

    const Reading &reading() const { return _reading; }
    // Whether the first reading is in (or it is known that none will come).
    bool settled() const { return _settled; }
    // Waits for the first reading, at most bound; the reading as it is then.
    QCoro::Task<Reading> firstReading(std::chrono::milliseconds bound);

    // Whether an update should not start unasked: on its battery, the battery
    // discharging and below threshold percent. Every other case (charging, on
    // mains, no battery, no UPower, a charge it cannot say, a threshold of 0)
    // is no reason to hold back.
    static bool low(const Reading &reading, qint64 threshold);
    // What the check found, for the log and the command line: "on battery, 8 %,
    // discharging", "on mains power, battery 80 %, charging", "no battery
    // information (UPower is not on the system bus)".
    static QString describe(const Reading &reading);
    // The same, with ", below 10 %" when it is low by that threshold.
    static QString describe(const Reading &reading, qint64 threshold);
    static QString stateName(BatteryState state);
    static bool chargeKnown(const Reading &reading);

private slots:
    void propertiesChanged(const QDBusMessage &message);

private:
    PowerSupply(); // _internal
    QCoro::Task<> refresh();
    // One reading for a burst of announcements (UPower sends one per property).
    void refreshSoon();
    void settle(Reading reading);

    Reading _reading;
    bool _settled = false;
    bool _refreshDue = false;
    quint64 _asked = 0; // readings begun; only the newest one is taken
};
