#pragma once

#include "flash/flash_output.h"
#include "store/power_supply.h"

#include <QCoroTask>
#include <QObject>
#include <functional>

// What tavlo-flash says of what it asks of the machine: the power check
// before devices are written, and the login manager's inhibitor while they are.
namespace Flash {

struct Options;

// A JSON event of the power check: what UPower reported, the threshold, and
// whether the update was held back for it (or went on with --ignore-power).
FlashOutput::Fields powerFields(const PowerSupply::Reading &reading, qint64 threshold, bool low, bool ignored);
// The first fields of update's events of the machine (power, inhibitor):
// the event's name and its time.
FlashOutput::Fields machineEvent(const QString &event);

// update: the battery, before any device is written. False when the machine
// runs on a discharging battery below the threshold and --ignore-power was
// not given: said on standard error, in the log and (with --json) as an event.
// The options and the fields must outlive the task.
QCoro::Task<bool> powerAllowsUpdate(const Options &options, const FlashOutput::Fields &trace);

// Hands each moment of the inhibitor, while it lives, to event as the fields
// of a JSON event: taken (with what, who, why and mode), released, unavailable
// (with the reason), each with its time.
class InhibitorEvents : public QObject
{
    Q_OBJECT
public:
    explicit InhibitorEvents(std::function<void(FlashOutput::Fields)> event);
};

} // namespace Flash
