#pragma once

// What the local history's functions and the line's share: the columns, how a
// row is bound and read, and a transaction that takes the write lock at once.
#include "store/attempt_record.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <vector>

namespace HistoryDatabase::Impl {

// "id, started, ended, ...": the columns a row has in both kinds of database.
QString columnList();
int columnCount();
QString placeholders(int count);
QString errorOf(const QSqlQuery &query);
QString run(QSqlDatabase &db, const QString &statement);
// A row's values bound in the order of columnList(); every text bound as a text, never as NULL.
void bindRow(QSqlQuery &query, const AttemptRecord &row);
// A row read in that order, with the local file's process and destination after it when selected.
AttemptRecord readRow(const QSqlQuery &query);
// Runs a prepared query and reads every row it gives; why it failed, if it did.
std::vector<AttemptRecord> rowsOf(QSqlQuery &query, QString *why);

// A transaction that takes the file's write lock at once: one that began as
// a reader could not wait for it, and would fail where it should have waited.
class LocalTransaction
{
public:
    explicit LocalTransaction(QSqlDatabase &db) : _db(db) { _why = run(_db, QStringLiteral("BEGIN IMMEDIATE")); }
    ~LocalTransaction()
    {
        if (_why.isEmpty() && !_done)
            run(_db, QStringLiteral("ROLLBACK"));
    }
    LocalTransaction(const LocalTransaction &) = delete;
    LocalTransaction &operator=(const LocalTransaction &) = delete;
    const QString &why() const { return _why; }
    QString commit()
    {
        _done = true;
        return run(_db, QStringLiteral("COMMIT"));
    }

private:
    QSqlDatabase &_db;
    QString _why;
    bool _done = false;
};

} // namespace HistoryDatabase::Impl
