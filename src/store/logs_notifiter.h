#pragma once

#include "common/change_notifier.h"

#include <QDateTime>
#include <QString>
#include <deque>
#include <functional>

// One log line, immutable once made. The moment is kept as microseconds since
// the epoch (QDateTime stops at milliseconds) and shown in local time. The text
// is kept as UTF-8: the lines are mostly hexadecimal dumps, and a long log is
// half the size that way. Tags are shared between the lines of one device.
class LogsModel
{
public:
    LogsModel(const QString &log, qint64 timeUs, QString tap) : _log(log.toUtf8()), _timeUs(timeUs), _tap(std::move(tap))
    {
        _log.squeeze(); // the conversion reserves three bytes a character
    }

    QString log() const { return QString::fromUtf8(_log); }
    const QByteArray &logUtf8() const { return _log; }
    // Local date and time, to the millisecond.
    QDateTime time() const;
    // Microseconds since the epoch: the full resolution of the record.
    qint64 timeUs() const { return _timeUs; }
    const QString &tap() const { return _tap; }

private:
    QByteArray _log;
    qint64 _timeUs;
    QString _tap;
};

class LogsNotifiter : public ChangeNotifier
{
public:
    static LogsNotifiter &instance();

    void addLog(const QString &tap, const QString &log);
    void clearLogs();
    // Also hands every new line to sink (the log file), before it is announced.
    void setSink(std::function<void(const LogsModel &)> sink) { _sink = std::move(sink); }
    const std::deque<LogsModel> &logs() const { return _logs; }

private:
    LogsNotifiter() = default; // _internal
    // A deque: appending never moves the records already there, so a line costs
    // the same at one million records as at the first.
    std::deque<LogsModel> _logs;
    std::function<void(const LogsModel &)> _sink;
};
