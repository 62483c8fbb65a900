#pragma once

#include "flash/flash_setup.h"

#include <QCoroTask>

class Interruption;

namespace Flash {

// The commands, each to its exit status. The options and the interruption
// must outlive the task.
// tavlo-flash list: the attached devices, as a table or JSON lines.
QCoro::Task<int> list(const Options &options, Interruption &interruption);
// tavlo-flash update: the chosen devices, at once, each proven.
QCoro::Task<int> update(const Options &options, Interruption &interruption);
// tavlo-flash watch: a station that updates every device plugged in until
// Ctrl+C, SIGTERM or SIGHUP.
QCoro::Task<int> watch(const Options &options, Interruption &interruption);
// tavlo-flash refresh: the firmware feed's metadata fetched into the cache.
QCoro::Task<int> refresh(const Options &options, Interruption &interruption);

} // namespace Flash
