#pragma once

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>

// Signals one child process. A child that is not running (it ended, or never
// started) has the process id 0, and kill(0, ...) would reach the whole
// process group of the caller: the test, ctest and the shell that started
// them, stopped or interrupted with it.
inline bool signalProcess(qint64 pid, int sig)
{
    return pid > 0 && ::kill(pid_t(pid), sig) == 0;
}

inline bool signalChild(const QProcess &child, int sig)
{
    return signalProcess(child.processId(), sig);
}

// A child that would otherwise run on (a station watches until it is stopped)
// ends with the test that started it, however the test ends: left over, it
// would hold its devices' locks against every later run.
inline void endWithThisProcess(QProcess &child)
{
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
