/*
 * Keeps the local history file open and writes attempt rows into it without losing their order. A
 * row first joins a queue in memory, and flush() empties that queue from the front until one
 * fails; a timer then tries again. Writes and queries alike pass through ensureOpen(), which also
 * notices when the file was deleted or replaced and opens it anew.
 */
#include "history_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <chrono>

namespace {
// A row that could not be written is tried again this soon, and with every new one.
constexpr std::chrono::milliseconds retryPause{2000};
} // namespace

HistoryWriter::HistoryWriter(QString file, QString connection, std::function<void(const Status &)> report)
    : _file(std::move(file)), _connection(std::move(connection)), _report(std::move(report))
{}

HistoryWriter::~HistoryWriter() = default;

// The inner block ends the life of db before removeDatabase(), because Qt requires that no handle
// to the connection is left by then.
void HistoryWriter::close()
{
    {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(_connection);
    _open = false;
    // SQLite's data_version can only be compared within one connection, so the old number means
    // nothing to the next.
    _dataVersion.reset();
}

bool HistoryWriter::ensureOpen()
{
    if (_open && HistoryDatabase::fileIdentity(_file) == _identity)
        return true;
    if (_open) {
        // Deleted or replaced while open: the rows would go where no one
        // reads them. They go into the file at its path, made anew if need be.
        close();
        ++_status.replaced;
    }
    if (!_retry) {
        // A QTimer belongs to the thread that creates it and must be started there, so it is made
        // on first use and not in the constructor.
        _retry = new QTimer(this);
        _retry->setSingleShot(true);
        connect(_retry, &QTimer::timeout, this, [this] { flush(); });
    }
    const QString folder = QFileInfo(_file).absolutePath();
    QString why;
    if (!QDir().mkpath(folder)) {
        why = QStringLiteral("the folder %1 cannot be made").arg(folder);
    } else {
        why = HistoryDatabase::openLocal(_connection, _file);
        if (why.isEmpty()) {
            QSqlDatabase db = QSqlDatabase::database(_connection, false);
            const int closed = HistoryDatabase::closeAbandoned(db, _host, &why);
            // A failed call may give a negative number, which must not lower the total. Its reason
            // also makes the opening count as failed.
            _status.closedAbandoned += std::max(closed, 0);
        }
    }
    _open = why.isEmpty();
    _identity = _open ? HistoryDatabase::fileIdentity(_file) : QString();
    if (!_open) {
        // Frees the connection name after a failed opening, so that the next try starts clean.
        close();
        _status.problem = why;
    }
    return _open;
}

QString HistoryWriter::open(const QString &host)
{
    _host = host;
    ensureOpen();
    _report(_status);
    return _status.problem;
}

// The row is queued before anything is written, so a failed write leaves it waiting. If an attempt
// begins and ends while the file is busy, only its final row gets written, in the place its
// beginning held.
bool HistoryWriter::write(AttemptRecord row)
{
    // The end of an attempt whose beginning still waits takes its place.
    const auto same = std::find_if(_pending.begin(), _pending.end(), [&](const AttemptRecord &r) { return r.id == row.id; });
    if (same != _pending.end())
        *same = std::move(row);
    else
        _pending.push_back(std::move(row));
    const QString id = _pending.back().id;
    flush();
    return std::none_of(_pending.begin(), _pending.end(), [&](const AttemptRecord &r) { return r.id == id; });
}

void HistoryWriter::flush()
{
    QString why;
    if (ensureOpen()) {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        while (!_pending.empty()) {
            why = HistoryDatabase::write(db, _pending.front());
            if (!why.isEmpty())
                break;
            // Removed only after the write succeeded; the first failure stops the loop, so later
            // rows do not overtake it.
            _pending.pop_front();
            ++_status.written;
        }
    } else {
        why = _status.problem;
    }
    _status.problem = why;
    _status.unwritten = int(_pending.size());
    // A timer already running is left alone, or a steady stream of new rows would keep pushing the
    // retry back.
    if (!_pending.empty() && _retry && !_retry->isActive())
        _retry->start(retryPause);
    _report(_status);
}

std::optional<AttemptRecord> HistoryWriter::lastUpdate(const QString &serial, QString *why)
{
    if (!ensureOpen()) {
        *why = _status.problem;
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(_connection, false);
    return HistoryDatabase::lastUpdate(db, serial, why);
}

// data_version changes when another connection commits to the file, not through this one's own
// writes. The first call after an opening returns true, as there is nothing to compare with.
bool HistoryWriter::changedElsewhere()
{
    if (!ensureOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return false;
    const qint64 version = q.value(0).toLongLong();
    const bool changed = !_dataVersion || *_dataVersion != version;
    _dataVersion = version;
    return changed;
}

std::vector<AttemptRecord> HistoryWriter::select(const HistoryDatabase::Filter &filter, QString *why)
{
    if (!ensureOpen()) {
        *why = _status.problem;
        return {};
    }
    QSqlDatabase db = QSqlDatabase::database(_connection, false);
    return HistoryDatabase::select(db, filter, why);
}

void HistoryWriter::finish()
{
    flush();
    // Stopped after the flush, which may itself have started it.
    if (_retry)
        _retry->stop();
    if (_open)
        close();
}
