#pragma once

#include "flash/flash_setup.h"

#include <QCoroTask>

class Interruption;

namespace Flash {

// tavlo-flash watch: a station that updates every device plugged in until
// Ctrl+C, SIGTERM or SIGHUP; the exit status. The options and the
// interruption must outlive the task.
QCoro::Task<int> watch(const Options &options, Interruption &interruption);

} // namespace Flash
