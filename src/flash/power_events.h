#pragma once

#include "flash/flash_output.h"
#include "flash/flash_setup.h"
#include "store/power_supply.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

// What tavlo-flash says of what it asks of the machine: the power check
// before devices are written, and the login manager's inhibitor while they are.
namespace Flash {

// A JSON event of the power check: what UPower reported, the threshold, and
// whether the update was held back for it (or went on with --ignore-power).
FlashOutput::Fields powerFields(const PowerSupply::Reading &reading, qint64 threshold, bool low, bool ignored);
// The first fields of update's events of the machine (power, inhibitor):
// the event's name and its time.
FlashOutput::Fields machineEvent(const QString &event);

// update: the battery, before any of the chosen devices is written, each by
// the plan it gets (none: it is not written, as a unit the feed has nothing
// newer for). False when the machine runs on a discharging battery below the
// threshold and --ignore-power was not given: said on standard error, in the
// log and (with --json) as an event. True at once when no device will be
// written (all up to date with --skip-current). The arguments must outlive the task.
QCoro::Task<bool> powerAllowsUpdate(const Options &options, const Devices &chosen,
                                    const std::function<const UpdatePlan *(const DevicesModelNotifiter &)> &planOf,
                                    const FlashOutput::Fields &trace);

// Hands each moment of the inhibitor, while it lives, to event as the fields
// of a JSON event: taken (with what, who, why and mode), released, unavailable
// (with the reason), each with its time.
class InhibitorEvents : public QObject
{
    Q_OBJECT
public:
    explicit InhibitorEvents(std::function<void(FlashOutput::Fields)> event);
    // update's: with --json, each as a line of its own with the trace fields.
    static std::unique_ptr<InhibitorEvents> ofUpdate(bool json, const FlashOutput::Fields &trace);
};

} // namespace Flash
