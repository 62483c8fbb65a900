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

namespace {

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void LogsNotifiter::addLog(const QString &tap, const QString &log)
{
    _logs.emplace_back(log, nowUs(), tap);
    added();
}

void LogsNotifiter::addLogUtf8(const QString &tap, QByteArray log)
{
    _logs.emplace_back(LogsModel::Utf8{std::move(log)}, nowUs(), tap);
    added();
}

void LogsNotifiter::added()
{
    if (_sink)
        _sink(_logs.back());
    // Dropped in batches of an eighth: a view removes rows from its top once
    // per batch, not once per line.
    if (_logs.size() > _capacity + _capacity / 8)
        trim();
    notifyListeners();
}

void LogsNotifiter::trim()
{
    const size_t excess = _logs.size() - _capacity;
    _logs.erase(_logs.begin(), _logs.begin() + qsizetype(excess));
    _dropped += excess;
    if (_noticeGiven)
        return;
    _noticeGiven = true;
    // Said once, as a line of its own: where to find what is no longer here.
    const QString notice = _notice;
    _logs.emplace_back(notice, nowUs(), QStringLiteral("Log"));
    if (_sink)
        _sink(_logs.back());
}

void LogsNotifiter::clearLogs()
{
    // Swap rather than clear(): the memory of a long log is given back too.
    std::deque<LogsModel>().swap(_logs);
    _dropped = 0;
    ++_clears;
    notifyListeners();
}
