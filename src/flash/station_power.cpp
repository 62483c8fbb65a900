// A station on a laptop: while the battery runs low and discharges, no new
// update starts (those under way go on: stopping one would leave its unit
// half written), and the units that wait start once the charger is back.
#include "station.h"

#include "flash/power_events.h"

void Station::checkPower()
{
    const PowerSupply::Reading &reading = PowerSupply::instance().reading();
    const bool low = PowerSupply::low(reading, _settings.batteryThreshold);
    const bool holding = low && !_settings.ignorePower;
    // Said when it changes, not at every percent the battery loses.
    if (_powerLow == holding && PowerSupply::instance().settled())
        return;
    const bool first = !_powerLow.has_value();
    _powerLow = holding;
    const QString found = PowerSupply::describe(reading, _settings.batteryThreshold);
    if (holding)
        log(QStringLiteral("The power check found: %1; no update starts until the charger is connected.").arg(found));
    else if (low)
        log(QStringLiteral("The power check found: %1; updates start all the same (--ignore-power).").arg(found));
    else
        log((first ? QStringLiteral("The power check found: %1.")
                   : QStringLiteral("The power check found: %1; updates start again."))
                .arg(found));
    emit powerChecked(reading, low);
    if (!holding && !first)
        evaluate();
}
