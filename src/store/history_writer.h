#pragma once

#include "store/attempt_record.h"
#include "store/history_database.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

// The local history's own thread: it opens the file, closes the rows that
// programs which are gone left running, and writes every row it is handed,
// one transaction each, in the order it was handed them. A row that cannot
// be written (a full disk, a folder without write access, a file another
// program holds for too long) is kept and written with the next one, or a
// moment later: an update never waits for it.
class HistoryWriter : public QObject
{
    Q_OBJECT
public:
    struct Status
    {
        QString problem; // why rows are not written; empty while they are
        int unwritten = 0;
        qint64 written = 0;
        int closedAbandoned = 0; // rows of gone programs found running at the open
        int replaced = 0;        // times the file was deleted or replaced while open, and made anew
    };
    // report is called on the writer's thread after every change.
    HistoryWriter(QString file, QString connection, std::function<void(const Status &)> report);
    ~HistoryWriter() override;

    // These run on the writer's thread.
    QString open(const QString &host);
    // Returns once the row is written or kept for later; whether it was written.
    bool write(AttemptRecord row);
    void flush();
    std::optional<AttemptRecord> lastUpdate(const QString &serial, QString *why);
    // Whether another connection (another program) has written to the file
    // since the last time this was asked; yes the first time.
    bool changedElsewhere();
    std::vector<AttemptRecord> select(const HistoryDatabase::Filter &filter, QString *why);
    void finish();
    const Status &status() const { return _status; }

private:
    bool ensureOpen();
    void close();

    QString _file;
    QString _connection;
    QString _host;
    std::function<void(const Status &)> _report;
    std::deque<AttemptRecord> _pending;
    bool _open = false;
    QString _identity;                  // of the file the connection has open
    std::optional<qint64> _dataVersion; // SQLite's count of other connections' commits, as last seen
    QTimer *_retry = nullptr;
    Status _status;
};
