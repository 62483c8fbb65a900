#pragma once

#include "flash/flash_setup.h"

// The history as tavlo-flash keeps it: started before a command touches a
// device, its troubles said on standard error as they come and go, and what
// could not be written or sent said at the end.
namespace Flash {

// Starts the history (and the line's database, with --history). A station
// without its history refuses to start: status 2, before any device is
// touched; update says it and goes on. -1 to go on.
int keepHistory(const Options &options);
// Writes what is left, gives the line's database a moment for its rows, and
// says what is left over; the status to end with: a station's is 1 when a row
// could not be written to its history, as when one could not be written to
// its report.
int endHistory(int status, bool station);

// tavlo-flash history: the rows, as a table, JSON lines or CSV.
int history(const Options &options);
// tavlo-flash report: the report to send, to a file or standard output.
// The options must outlive the task.
QCoro::Task<int> report(const Options &options, Interruption &interruption);

} // namespace Flash
