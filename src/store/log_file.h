#pragma once

#include <QString>
#include <functional>
#include <initializer_list>

// Keeps the event log of each run in a file as well, so that the one account
// of why an update failed outlives the process: one file per run under
// $XDG_STATE_HOME/tavlo-updater/ (~/.local/state/tavlo-updater/), the newest
// runs kept. Lines are written by a thread of their own, at least once a
// second and at exit; the user-interface thread only hands them over. A file
// that cannot be written costs one line in the log, nothing else.
namespace LogFile {

// The folder of the log files.
QString directory();

// Starts the file of this run (named after the time, the process and the
// program), removes the oldest of the same program so that at most keep runs
// remain, and logs the file's path as the first line (or why there is no
// file). The file of a run that is still going is never removed.
void start(const QString &program, int keep = 20);

// Called once, on the user-interface thread, when the file cannot be made or
// written (a full disk, a folder without write access), with the line that
// the log got about it; the program says it where its user looks.
void onFailure(std::function<void(const QString &line)> handler);

// Why the file cannot be written, or empty while it can.
QString failure();

// On these signals, the file is written out before the process ends as the
// signal would have ended it (a desktop logout sends SIGTERM or SIGHUP).
void stopOnSignals(std::initializer_list<int> which);

// The same for a given file path; start() uses it. For tests.
void startAt(const QString &path);

// Writes what is left and closes the file. Runs by itself at exit.
void stop();

// Returns once every line logged so far is in the file (a report that is
// made of it reads them at once).
void flush();

// The file of this run; empty before start() or when it could not be opened.
QString path();

} // namespace LogFile
