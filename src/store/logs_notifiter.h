#pragma once

#include "common/change_notifier.h"

#include <QDateTime>
#include <QString>
#include <deque>

// One log line, immutable once made. The moment is kept as microseconds since
// the epoch (QDateTime stops at milliseconds) and shown in local time.
class LogsModel
{
public:
    LogsModel(QString log, qint64 timeUs, QString tap)
        : _log(std::move(log)), _timeUs(timeUs), _tap(std::move(tap)) {}

    const QString &log() const { return _log; }
    // Local date and time, to the millisecond.
    QDateTime time() const;
    // Microseconds since the epoch: the full resolution of the record.
    qint64 timeUs() const { return _timeUs; }
    const QString &tap() const { return _tap; }

private:
    QString _log;
    qint64 _timeUs;
    QString _tap;
};

class LogsNotifiter : public ChangeNotifier
{
public:
    static LogsNotifiter &instance();

    void addLog(const QString &tap, const QString &log);
    void clearLogs();
    const std::deque<LogsModel> &logs() const { return _logs; }

private:
    LogsNotifiter() = default; // _internal
    // A deque: appending never moves the records already there, so a line costs
    // the same at one million records as at the first.
    std::deque<LogsModel> _logs;
};
