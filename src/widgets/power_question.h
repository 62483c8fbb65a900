#pragma once

#include <QCoroTask>
#include <functional>

// The step before an update from the window or the device table: on a
// discharging battery below the threshold the owner is told so and asked
// whether to go on. go runs at once (no question), after "OK", or never.
// Without UPower, on mains power or with a battery that charges, nothing is asked.
QCoro::Task<> askAboutPower(std::function<void()> go);
