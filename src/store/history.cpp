#include "history.h"

#include "common/firmware_image.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/history_writer.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <future>

namespace {

const QString tag = QStringLiteral("History");

// How long a unit's last update, once looked up, is taken as known: another
// program may update the unit meanwhile.
constexpr qint64 lastUpdateKeptMs = 10000;
// How often the units' last updates known here are looked at again, when
// another program (tavlo-flash, a station, a second window) has written to
// the history since: a view that shows one is told nothing else of it.
constexpr std::chrono::milliseconds lastUpdateRefresh{2000};

// How long an ending program waits at most for the line's sender to finish
// what it sends, when it was given less (or nothing) for it.
constexpr std::chrono::milliseconds lineGiveUp{3000};

} // namespace

History &History::instance()
{
    static History *history = new History; // outlives everything that updates
    return *history;
}

History::History() = default;

QString History::defaultFile()
{
    return LogFile::directory() + QStringLiteral("/history.sqlite");
}

void History::start(Setup setup)
{
    if (_writer)
        return;
    _setup = std::move(setup);
    // What a history kept before knew (another file, perhaps) is not this one's.
    _running.clear();
    _last.clear();
    _lastAsked.clear();
    _failure.clear();
    _unwritten = 0;
    _replaced = 0;
    _lineProblem.clear();
    _waitingForLine = 0;
    if (_setup.file.isEmpty())
        _setup.file = defaultFile();
    _host = QSysInfo::machineHostName();
    _writerThread = new QThread;
    _writerThread->setObjectName(QStringLiteral("history"));
    // A writer's word that comes after a newer one started is an old file's.
    const quint64 generation = ++_generation;
    _writer = new HistoryWriter(_setup.file, QStringLiteral("tavlo-history"), [this, generation](const HistoryWriter::Status &s) {
        QMetaObject::invokeMethod(
            this,
            [this, s, generation] {
                if (generation != _generation)
                    return;
                const QString failure =
                    s.problem.isEmpty()
                        ? QString()
                        : QCoreApplication::translate("History",
                                                      "Cannot write the update history to %1: %2; its rows are kept and "
                                                      "written as soon as it can be.")
                              .arg(_setup.file, s.problem);
                if (failure != _failure)
                    LogsNotifiter::instance().addLog(tag, failure.isEmpty()
                                                              ? QStringLiteral("The update history is written again.")
                                                              : failure);
                if (s.replaced != _replaced)
                    LogsNotifiter::instance()
                        .addLog(tag,
                                QStringLiteral("The update history %1 was deleted or replaced while it was kept; from now on "
                                               "its rows are written to the file at that place.")
                                    .arg(_setup.file));
                const bool changed = failure != _failure || s.unwritten != _unwritten || s.replaced != _replaced;
                _failure = failure;
                _unwritten = s.unwritten;
                _replaced = s.replaced;
                if (_line)
                    QMetaObject::invokeMethod(_line, &LineSender::kick, Qt::QueuedConnection);
                if (changed)
                    notifyListeners();
            },
            Qt::QueuedConnection);
    });
    _writer->moveToThread(_writerThread);
    QObject::connect(_writerThread, &QThread::finished, _writer, &QObject::deleteLater);
    _writerThread->start();
    QMetaObject::invokeMethod(
        _writer, [w = _writer, host = _host] { w->open(host); }, Qt::QueuedConnection);
    LogsNotifiter::instance().addLog(tag, QStringLiteral("Every update attempt is recorded in %1%2.")
                                              .arg(_setup.file, _setup.line ? QStringLiteral(" and sent to the line's database ")
                                                                                  + _setup.line->shown
                                                                            : QString()));
    startLine();
    UpdateObserver::Listener listener;
    listener.began = [this](const UpdateFlow &f) { began(f); };
    listener.ended = [this](const UpdateFlow &f) { ended(f); };
    listener.untouched = [this](const UntouchedUnit &u) { untouched(u); };
    _listening = UpdateObserver::listen(std::move(listener));
    if (!_refresh) {
        _refresh = new QTimer(this);
        connect(_refresh, &QTimer::timeout, this, &History::refreshLastUpdates);
    }
    _refreshing = false;
    _refresh->start(lastUpdateRefresh);
    // Both ways a process ends with its rows written: out of main, and exit().
    qAddPostRoutine([] { History::instance().stop(QDeadlineTimer(lineGiveUp)); });
    std::atexit([] { History::instance().stop(QDeadlineTimer(lineGiveUp)); });
}

QString History::waitUntilOpen()
{
    if (!_writer)
        return {};
    QString why;
    QMetaObject::invokeMethod(
        _writer, [&why, w = _writer, host = _host] { why = w->open(host); }, Qt::BlockingQueuedConnection);
    return why;
}

void History::startLine()
{
    if (!_setup.line)
        return;
    _lineThread = new QThread;
    _lineThread->setObjectName(QStringLiteral("history line"));
    const quint64 generation = ++_lineGeneration;
    _line = new LineSender(_setup.file, *_setup.line, _setup.program, [this, generation](const LineSender::Status &s) {
        QMetaObject::invokeMethod(
            this,
            [this, s, generation] {
                if (generation != _lineGeneration)
                    return; // a sender of an earlier line, ending
                if (s.problem != _lineProblem)
                    LogsNotifiter::instance()
                        .addLog(tag,
                                s.problem.isEmpty()
                                    ? QStringLiteral("The line's database %1 takes the history's rows again.").arg(lineShown())
                                    : QStringLiteral("The line's database %1 does not take the history's rows: %2. %3 "
                                                     "rows wait in %4 and are sent when it does.")
                                          .arg(lineShown(), s.problem)
                                          .arg(s.waiting)
                                          .arg(_setup.file));
                const bool changed = s.problem != _lineProblem || s.waiting != _waitingForLine;
                _lineProblem = s.problem;
                _waitingForLine = s.waiting;
                if (changed)
                    notifyListeners();
            },
            Qt::QueuedConnection);
    });
    _line->moveToThread(_lineThread);
    QObject::connect(_lineThread, &QThread::finished, _line, &QObject::deleteLater);
    _lineThread->start();
    QMetaObject::invokeMethod(_line, &LineSender::start, Qt::QueuedConnection);
}

void History::stopLine()
{
    if (!_line)
        return;
    // Not waited for here: the sender may be in the middle of a connection
    // that takes seconds to give up. It closes and ends its thread itself.
    QMetaObject::invokeMethod(
        _line,
        [l = _line] {
            l->finish();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    _retired.push_back(_lineThread);
    _lineThread = nullptr;
    _line = nullptr;
}

void History::setLine(std::optional<LineAddress> line)
{
    const QString was = lineShown();
    if ((line ? line->shown : QString()) == was)
        return;
    stopLine();
    _setup.line = std::move(line);
    _lineProblem.clear();
    _waitingForLine = 0;
    if (_writer)
        startLine();
    notifyListeners();
}

void History::hand(AttemptRecord row)
{
    if (!_writer)
        return;
    QMetaObject::invokeMethod(
        _writer, [w = _writer, row = std::move(row)]() mutable { w->write(std::move(row)); }, Qt::QueuedConnection);
}

std::optional<AttemptRecord> History::lastUpdate(const QString &serial)
{
    if (serial.isEmpty() || !_writer)
        return std::nullopt;
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    const auto asked = _lastAsked.constFind(serial);
    if (asked == _lastAsked.constEnd() || at - *asked >= lastUpdateKeptMs) {
        _lastAsked.insert(serial, at);
        QMetaObject::invokeMethod(
            _writer,
            [this, w = _writer, serial] {
                QString why;
                const std::optional<AttemptRecord> row = w->lastUpdate(serial, &why);
                QMetaObject::invokeMethod(
                    this,
                    [this, serial, row] {
                        if (learnLast(serial, row))
                            notifyListeners();
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
    return _last.value(serial);
}

bool History::learnLast(const QString &serial, const std::optional<AttemptRecord> &row)
{
    const auto was = _last.constFind(serial);
    const bool changed = was == _last.constEnd() || was->has_value() != row.has_value() || (row && (*was)->id != row->id);
    _last.insert(serial, row);
    return changed;
}

void History::refreshLastUpdates()
{
    if (!_writer || _last.isEmpty() || _refreshing)
        return;
    _refreshing = true; // one round at a time, however slow the file is
    QMetaObject::invokeMethod(
        _writer,
        [this, w = _writer, serials = _last.keys(), generation = _generation] {
            QHash<QString, std::optional<AttemptRecord>> found;
            if (w->changedElsewhere()) {
                for (const QString &serial : serials) {
                    QString why;
                    const std::optional<AttemptRecord> row = w->lastUpdate(serial, &why);
                    if (why.isEmpty())
                        found.insert(serial, row);
                }
            }
            QMetaObject::invokeMethod(
                this,
                [this, found, generation] {
                    _refreshing = false;
                    if (generation != _generation)
                        return;
                    bool changed = false;
                    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
                        changed = learnLast(it.key(), it.value()) || changed;
                    if (changed)
                        notifyListeners();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

std::vector<AttemptRecord> History::select(const HistoryDatabase::Filter &filter, QString *why)
{
    if (!_writer) {
        *why = QStringLiteral("the history is not kept");
        return {};
    }
    std::vector<AttemptRecord> rows;
    // Queued behind every row handed over before: what it reads includes them.
    QMetaObject::invokeMethod(
        _writer, [&, w = _writer] { rows = w->select(filter, why); }, Qt::BlockingQueuedConnection);
    return rows;
}

bool History::selectLater(std::function<void(const Select &)> work)
{
    if (!_writer)
        return false;
    QMetaObject::invokeMethod(
        _writer,
        [w = _writer, work = std::move(work)] {
            work([w](const HistoryDatabase::Filter &filter, QString *why) { return w->select(filter, why); });
        },
        Qt::QueuedConnection);
    return true;
}

History::Ending History::finish(std::chrono::milliseconds lineWait)
{
    Ending end;
    if (!_writer)
        return end;
    const QDeadlineTimer lineDeadline(lineWait);
    // A sender that ends in a moment is waited for even when the line is
    // given no time for its rows: one left to the end of the process may
    // still be at work while the process takes its globals down.
    const QDeadlineTimer senderDeadline(std::max(lineWait, lineGiveUp));
    _listening.reset();
    HistoryWriter::Status written;
    QMetaObject::invokeMethod(
        _writer,
        [&written, w = _writer] {
            w->flush();
            written = w->status();
        },
        Qt::BlockingQueuedConnection);
    end.unwritten = written.unwritten;
    end.failure = written.problem;
    end.replaced = written.replaced;
    if (_line) {
        auto done = std::make_shared<std::promise<LineSender::Status>>();
        std::future<LineSender::Status> status = done->get_future();
        QMetaObject::invokeMethod(
            _line,
            [done, l = _line] {
                l->kick();
                done->set_value(l->status());
            },
            Qt::QueuedConnection);
        if (status.wait_for(lineDeadline.remainingTimeAsDuration()) == std::future_status::ready) {
            const LineSender::Status s = status.get();
            end.waitingForLine = s.waiting;
            end.lineProblem = s.problem;
        } else {
            end.waitingForLine = std::max(_waitingForLine, 1);
            end.lineProblem = _lineProblem.isEmpty() ? QStringLiteral("it did not answer in time") : _lineProblem;
        }
    }
    stop(senderDeadline);
    return end;
}

void History::stop(QDeadlineTimer lineDeadline)
{
    if (!_writer)
        return;
    _listening.reset();
    if (_refresh)
        _refresh->stop();
    stopLine();
    // A sender in the middle of a statement to a server that hangs (stopped,
    // or behind a network that still answers for it) would hold the end of
    // the program for as long as it hangs, and a station's Ctrl+C with it.
    // Its rows are safe in the local file and the next start sends them: a
    // sender that has not ended by the deadline is left to end with the process.
    std::vector<QThread *> left;
    for (QThread *retired : std::as_const(_retired)) {
        if (retired->wait(lineDeadline))
            delete retired;
        else
            left.push_back(retired);
    }
    _retired = std::move(left);
    QMetaObject::invokeMethod(_writer, &HistoryWriter::finish, Qt::BlockingQueuedConnection);
    _writerThread->quit();
    _writerThread->wait();
    delete _writerThread;
    _writerThread = nullptr;
    _writer = nullptr;
}
