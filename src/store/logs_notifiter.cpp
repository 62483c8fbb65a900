#include "logs_notifiter.h"

#include <chrono>

QDateTime LogsModel::time() const
{
    return QDateTime::fromMSecsSinceEpoch(_timeUs / 1000);
}

LogsNotifiter &LogsNotifiter::instance()
{
    static LogsNotifiter *const log = new LogsNotifiter(); // lives until the process ends
    return *log;
}

void LogsNotifiter::addLog(const QString &tap, const QString &log)
{
    using namespace std::chrono;
    const qint64 now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    _logs.emplace_back(log, now, tap);
    if (_sink)
        _sink(_logs.back());
    notifyListeners();
}

void LogsNotifiter::clearLogs()
{
    // Swap rather than clear(): the memory of a long log is given back too.
    std::deque<LogsModel>().swap(_logs);
    notifyListeners();
}
