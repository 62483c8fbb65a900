/*
 * Decides whether an update goes ahead on the present power supply. The reading is checked against
 * the configured threshold: if it is not low, the continuation runs at once, otherwise a dialog
 * decides. Each of these outcomes leaves a line in the log.
 */
#include "power_question.h"

#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/power_supply.h"
#include "widgets/custom_dialog.h"

#include <QCoreApplication>
#include <cmath>
#include <memory>

namespace {

void log(const QString &text)
{
    LogsNotifiter::instance().addLog(QStringLiteral("Power"), text);
}

} // namespace

// The continuation is taken by value, so the coroutine holds its own copy while it waits for a
// reading or an answer.
QCoro::Task<> askAboutPower(std::function<void()> go)
{
    PowerSupply &power = PowerSupply::instance();
    PowerSupply::Reading reading = power.reading();
    // Known long before "Start" is pressed, but for the moment after the program started.
    if (!power.settled())
        reading = co_await power.firstReading(timing().powerReadingWait);
    // Read after the wait, so a threshold changed meanwhile counts.
    const qint64 threshold = ConfigNotifier::instance().batteryThreshold;
    const QString found = PowerSupply::describe(reading, threshold);
    if (!PowerSupply::low(reading, threshold)) {
        log(QStringLiteral("The power check found: %1.").arg(found));
        go();
        co_return;
    }
    log(QStringLiteral("The power check found: %1; the owner is asked whether to update on the battery.").arg(found));
    // Shared with the dialog's callback, which holds a copy of the pointer: a plain bool captured
    // by value would stay false here.
    const auto confirmed = std::make_shared<bool>(false);
    // The percentage is rounded down: 9.7 is shown as 9, not as 10.
    const QString question =
        QCoreApplication::translate("PowerQuestion",
                                    "The battery is at %1 % and discharging. If the computer switches itself off during "
                                    "the update, the Tavlo is left half written. Connect the charger before you start, or "
                                    "press OK to update on the battery.")
            .arg(std::floor(reading.percentage));
    // Made before it is awaited: GCC 12 destroys the temporaries of a co_await
    // expression twice.
    QCoro::Task<> asked = showWindowsConfirmDialog(question, [confirmed, go] {
        *confirmed = true;
        log(QStringLiteral("The owner goes on with the update on the battery."));
        go();
    });
    // The update is started from the callback, so what follows only has to log a refusal.
    co_await asked;
    if (!*confirmed)
        log(QStringLiteral("The update was not started: the owner did not want it on the battery."));
}
