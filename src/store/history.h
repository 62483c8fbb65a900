#pragma once

#include "common/change_notifier.h"
#include "store/attempt_record.h"
#include "store/history_database.h"
#include "store/history_line.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;
class QTimer;
class HistoryWriter;
class UpdateFlow;
struct UntouchedUnit;

// The history of every update attempt, on every road, kept in an SQLite file
// beside the event logs ($XDG_STATE_HOME/tavlo-updater/history.sqlite) that
// every program on the computer writes: a row written "running" when an
// attempt begins and closed when it ends, however it ends (a row whose
// program is gone is closed "interrupted" by the next program that starts).
// With a line's database named, the ended rows go there as well, from the
// local file, which is their outbox.
//
// The process-wide store of it, on the user-interface thread. The database
// work runs on threads of its own: an attempt's row costs this thread the
// copying of its values, and a database that is slow, locked, full or gone
// never holds an update. What cannot be written is said by failure() and
// lineProblem(); listeners hear of every change.
class History : public QObject, public ChangeNotifier
{
    Q_OBJECT
public:
    static History &instance();

    struct Setup
    {
        QString program;        // "tavlo-flash", "tavlo-updater"
        QString programVersion; // "1.0.0"
        QString file;           // defaultFile() when empty
        std::optional<LineAddress> line;
    };
    // Begins keeping the history: from now on every attempt is a row. The
    // file is opened on the history's thread; waitUntilOpen() says how that went.
    void start(Setup setup);
    bool started() const { return _writer != nullptr; }
    // Blocks until the file is open, or could not be: empty, or why not. A
    // station calls it before it touches a device.
    QString waitUntilOpen();
    // The line's database from now on (none: this computer only). Rows ended
    // before keep the destination they had.
    void setLine(std::optional<LineAddress> line);

    QString file() const { return _setup.file; }
    static QString defaultFile();
    // Why rows are not written to the file now; empty while they are.
    QString failure() const { return _failure; }
    int unwritten() const { return _unwritten; }
    // How often the file was deleted or replaced while it was kept (and made anew).
    int replaced() const { return _replaced; }
    // Why ended rows wait for the line's database; empty while it takes them.
    QString lineProblem() const { return _lineProblem; }
    int waitingForLine() const { return _waitingForLine; }
    QString lineShown() const { return _setup.line ? _setup.line->shown : QString(); }

    // The unit's newest completed update, by its serial number; none while it
    // is looked up (listeners hear when it is known) and for a unit without one.
    std::optional<AttemptRecord> lastUpdate(const QString &serial);

    // Reads rows on the history's thread, after every row handed to it is written.
    std::vector<AttemptRecord> select(const HistoryDatabase::Filter &filter, QString *why);
    // The same without waiting: work runs on the history's thread, after every
    // row handed to it, with a select of its own. False when the history is not kept.
    using Select = std::function<std::vector<AttemptRecord>(const HistoryDatabase::Filter &, QString *)>;
    bool selectLater(std::function<void(const Select &)> work);

    // What was left at the end.
    struct Ending
    {
        int unwritten = 0;
        QString failure;
        int replaced = 0; // as replaced() says
        int waitingForLine = 0;
        QString lineProblem;
    };
    // Writes what is left, gives the line's database up to lineWait to take
    // the ended rows, and stops: no row is taken after it. It never waits
    // longer on the line's database, however that hangs.
    Ending finish(std::chrono::milliseconds lineWait);

private:
    History();
    void began(const UpdateFlow &flow);
    void ended(const UpdateFlow &flow);
    void untouched(const UntouchedUnit &unit);
    AttemptRecord newRow() const;
    void hand(AttemptRecord row);
    bool learnLast(const QString &serial, const std::optional<AttemptRecord> &row);
    void refreshLastUpdates();
    void startLine();
    void stopLine();
    void stop(QDeadlineTimer lineDeadline);

    Setup _setup;
    QString _host;
    std::shared_ptr<void> _listening;
    QThread *_writerThread = nullptr;
    HistoryWriter *_writer = nullptr;
    QThread *_lineThread = nullptr;
    LineSender *_line = nullptr;
    std::vector<QThread *> _retired; // senders of an earlier line, ending (or left to end with the process)
    QHash<const UpdateFlow *, AttemptRecord> _running;
    QHash<QString, std::optional<AttemptRecord>> _last; // by serial number
    QHash<QString, qint64> _lastAsked;                  // when each was looked up
    QTimer *_refresh = nullptr;                         // looks at them again
    bool _refreshing = false;
    quint64 _generation = 0, _lineGeneration = 0; // of the writer and the sender now
    QString _failure;
    int _unwritten = 0;
    int _replaced = 0;
    QString _lineProblem;
    int _waitingForLine = 0;
};
