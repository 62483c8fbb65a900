/*
 * Holds an update back when the computer's battery runs low, and turns the state of its power and
 * of the sleep inhibitor into JSON events. powerAllowsUpdate() first asks whether any device would
 * be written, then waits for a power reading, reports it and answers whether to go on. A refusal
 * also leaves a history row for each device that would have been written. InhibitorEvents follows
 * the shared SleepInhibitor by its signals for as long as the object lives.
 */
#include "power_events.h"

#include "common/timing.h"
#include "flash/flash_setup.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/sleep_inhibitor.h"
#include "store/update_observer.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace Flash {

namespace {

QString nowText()
{
    QDateTime t = QDateTime::currentDateTime();
    // Qt writes no offset for a plain local time in ISO format. Fixing the time to the offset it
    // already has keeps the clock reading and adds, say, +02:00 to the text.
    t.setOffsetFromUtc(t.offsetFromUtc());
    return t.toString(Qt::ISODateWithMs);
}

void log(const QString &text)
{
    LogsNotifiter::instance().addLog(QStringLiteral("Power"), text);
}

} // namespace

FlashOutput::Fields machineEvent(const QString &event)
{
    return {{"event", event}, {"time", nowText()}};
}

FlashOutput::Fields powerFields(const PowerSupply::Reading &reading, qint64 threshold, bool low, bool ignored)
{
    const bool battery = reading.known && reading.battery;
    // An empty QVariant marks a value that is not known, so that it cannot be taken for false or 0
    // %: onBattery without a reading, percentage without a battery or a known charge.
    return {{"power", PowerSupply::describe(reading, threshold)},
            {"upower", reading.known},
            {"onBattery", reading.known ? QVariant(reading.onBattery) : QVariant()},
            {"percentage", battery && PowerSupply::chargeKnown(reading) ? QVariant(reading.percentage) : QVariant()},
            {"batteryState", battery ? QVariant(PowerSupply::stateName(reading.state)) : QVariant()},
            {"threshold", threshold},
            {"low", low},
            {"ignored", ignored}};
}

QCoro::Task<bool> powerAllowsUpdate(const Options &o, const Devices &chosen,
                                    const std::function<const UpdatePlan *(const DevicesModelNotifiter &)> &planOf,
                                    const FlashOutput::Fields &trace)
{
    // A device counts as written when it has a plan, unless --skip-current is set and it already
    // reports that plan's version. The refusal below asks this again after the wait, so planOf
    // must still be callable then.
    const auto written = [&](const auto &c) {
        const UpdatePlan *plan = planOf(*c);
        return plan && !(o.skipCurrent && reportsPlannedVersion(*c, *plan));
    };
    // Also true for an empty list: the answer then comes without waiting for a reading, and
    // without an event or a log line.
    if (std::none_of(chosen.begin(), chosen.end(), written))
        co_return true;
    // A computer that switches itself off half way leaves a Tavlo half written.
    const PowerSupply::Reading reading = co_await PowerSupply::instance().firstReading(timing().powerReadingWait);
    // Read once, after the wait, so that the decision, the event and the messages all name the
    // same number.
    const qint64 threshold = ConfigNotifier::instance().batteryThreshold;
    const bool low = PowerSupply::low(reading, threshold);
    const QString found = PowerSupply::describe(reading, threshold);
    // Printed before the decision, so it appears for all three outcomes. "ignored" is true only
    // when the battery is low as well: --ignore-power on a charged machine still gives false.
    if (o.json)
        FlashOutput::print(FlashOutput::jsonLine(machineEvent(QStringLiteral("power"))
                                                 + powerFields(reading, threshold, low, low && o.ignorePower) + trace));
    if (!low) {
        log(QStringLiteral("The power check found: %1.").arg(found));
        co_return true;
    }
    if (o.ignorePower) {
        log(QStringLiteral("The power check found: %1; the update goes on all the same (--ignore-power).").arg(found));
        // The charge is rounded down so that the sentence stays true: 9.7 with a threshold of 10
        // reads "9 %, below 10 %", where rounding to nearest would say 10 below 10.
        FlashOutput::message(QStringLiteral("tavlo-flash: the computer runs on its battery at %1 %, below %2 %; updating all "
                                            "the same (--ignore-power)")
                                 .arg(std::floor(reading.percentage))
                                 .arg(threshold));
        co_return true;
    }
    log(QStringLiteral("The power check found: %1; the update is refused, nothing was sent.").arg(found));
    FlashOutput::message(QStringLiteral("tavlo-flash: the computer runs on its battery at %1 %, below %2 % (--set "
                                        "batteryThreshold), and it is discharging: a computer that switches itself off "
                                        "during the update leaves the Tavlo half written. Connect the charger, or update "
                                        "all the same with --ignore-power. Nothing was sent.")
                             .arg(std::floor(reading.percentage))
                             .arg(threshold));
    // Each device it would have written is a refused row of the history.
    const QString why = QStringLiteral("The computer runs on a discharging battery at %1 %, below %2 %.")
                            .arg(std::floor(reading.percentage))
                            .arg(threshold);
    for (const auto &c : chosen)
        if (written(c))
            UpdateObserver::untouched({*c, planOf(*c), UpdateRoad::Update, 1, UntouchedUnit::Why::Refused, why});
    co_return false;
}

InhibitorEvents::InhibitorEvents(std::function<void(FlashOutput::Fields)> event)
{
    SleepInhibitor &inhibitor = SleepInhibitor::instance();
    // With this as the context object, Qt drops the connection when the object is destroyed. The
    // lambda keeps its own copy of event, as it runs long after the constructor returned.
    connect(&inhibitor, &SleepInhibitor::taken, this, [event, &inhibitor] {
        event({{"inhibitor", "taken"},
               {"what", SleepInhibitor::what()},
               {"who", SleepInhibitor::who()},
               {"why", inhibitor.why()},
               {"mode", SleepInhibitor::mode()}});
    });
    connect(&inhibitor, &SleepInhibitor::released, this, [event] { event({{"inhibitor", "released"}}); });
    connect(&inhibitor, &SleepInhibitor::unavailable, this, [event](const QString &reason) {
        event({{"inhibitor", "unavailable"}, {"reason", reason}});
    });
}

std::unique_ptr<InhibitorEvents> InhibitorEvents::ofUpdate(bool json, const FlashOutput::Fields &trace)
{
    // The caller must keep the returned object for as long as it wants events. Without json the
    // signals are still followed, but nothing is printed.
    return std::make_unique<InhibitorEvents>([json, trace](const FlashOutput::Fields &fields) {
        if (json)
            FlashOutput::print(FlashOutput::jsonLine(machineEvent(QStringLiteral("inhibitor")) + fields + trace));
    });
}

} // namespace Flash
