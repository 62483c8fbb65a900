#pragma once

#include "common/change_notifier.h"
#include "common/printable.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <deque>
#include <functional>

// One log line, immutable once made. The moment is kept as microseconds since
// the epoch (QDateTime stops at milliseconds) and shown in local time. The text
// is kept as UTF-8: the lines are mostly hexadecimal dumps, and a long log is
// half the size that way. Tags are shared between the lines of one device.
// A line is one line: what a device or a file put into it (a line break, a
// terminal's escape sequence, a right-to-left override) is escaped, so that
// it can neither forge a line of the log file nor garble the console.
class LogsModel
{
public:
    LogsModel(const QString &log, qint64 timeUs, QString tap)
        : _log(printableText(log).toUtf8()), _timeUs(timeUs), _tap(std::move(tap))
    {
        _log.squeeze(); // the conversion reserves three bytes a character
    }
    // A text that is UTF-8 already (a report dump), kept as it is.
    struct Utf8
    {
        QByteArray text;
    };
    LogsModel(Utf8 log, qint64 timeUs, QString tap) : _log(std::move(log.text)), _timeUs(timeUs), _tap(std::move(tap)) {}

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

// The event log. Every line goes to the sink (the log file, which keeps them
// all); in memory only the newest lines are kept, so that a transfer of any
// size, or a station running all day, holds the same memory.
class LogsNotifiter : public ChangeNotifier
{
public:
    static LogsNotifiter &instance();

    // Lines kept in memory: about 8 MB at the 415 bytes a report dump takes,
    // the last dozen updates of the shipped image with every report in them.
    static constexpr size_t defaultCapacity = 20000;

    // A line under a tag: "Devices", "Config", a device's tag (its IDs and
    // port), or that followed by "[send]" for report dumps.
    void addLog(const QString &tap, const QString &log);
    // The same for a text in UTF-8: a report dump, written twice per exchange,
    // is made as bytes and kept as they are.
    void addLogUtf8(const QString &tap, QByteArray log);
    void clearLogs();
    // Also hands every new line to sink (the log file), before it is announced.
    void setSink(std::function<void(const LogsModel &)> sink) { _sink = std::move(sink); }
    const std::deque<LogsModel> &logs() const { return _logs; }

    // Lines dropped from the front since the log was last cleared; a view that
    // saw fewer drops removes as many rows from its top.
    quint64 dropped() const { return _dropped; }
    // How often the log was cleared: a view that saw fewer clears starts over.
    quint64 clears() const { return _clears; }
    size_t capacity() const { return _capacity; }
    void setCapacity(size_t lines) { _capacity = std::max<size_t>(lines, 1); }
    // Where the older lines are, said once in the log when the first are dropped.
    void setOverflowNotice(const QString &notice) { _notice = notice; }

private:
    LogsNotifiter() = default; // _internal
    void added();
    void trim();
    // A deque: appending at the end and dropping at the front never moves the
    // other records, so a line costs the same at any length.
    std::deque<LogsModel> _logs;
    std::function<void(const LogsModel &)> _sink;
    size_t _capacity = defaultCapacity;
    quint64 _dropped = 0;
    quint64 _clears = 0;
    bool _noticeGiven = false;
    QString _notice = QStringLiteral("Only the newest lines of the event log are kept in memory.");
};
