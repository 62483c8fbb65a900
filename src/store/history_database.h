#pragma once

#include "store/attempt_record.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The history's rows in a database through Qt SQL: the local SQLite file
// (QSQLITE) every program writes, and a line's PostgreSQL database (QPSQL)
// that stations send their rows to. Plain functions over one connection, on
// whichever thread owns it. Every value goes in as a bound parameter: no text
// of a device, a file or the command line ever becomes part of a statement.
namespace HistoryDatabase {

// The schema this program writes. The local file carries its version in
// PRAGMA user_version, a line's database in the table tavlo_history_schema;
// both are brought forward step by step when they are older.
constexpr int schemaVersion = 2;

// Opens (and makes) the local file on a connection of that name: WAL, so
// that readers never block the writers; a busy time-out, so that programs
// writing at once wait their turn; the schema brought forward. Empty when it
// is ready, otherwise why not.
QString openLocal(const QString &connection, const QString &file);
// The local schema brought forward to upTo (tests make a file of an earlier
// version with it). A file of a newer version than this program's is left
// as it is and refused.
QString migrateLocal(QSqlDatabase &db, int upTo = schemaVersion);
int localVersion(QSqlDatabase &db);

// The line's table, made or brought forward; several stations may do it at once.
QString prepareLine(QSqlDatabase &db);

// Which file the path names now (its device and inode), empty when none: a
// file deleted or replaced under an open connection takes rows that no one
// reads again.
QString fileIdentity(const QString &file);

// Writes the row (new, or the end of one begun earlier), one transaction.
QString write(QSqlDatabase &db, const AttemptRecord &row);

// This program as the rows name it: the boot, the process and its start, so
// that a running row whose program is gone is told from one whose program
// still runs (another window, a second station) even when the number of the
// process was given again.
QString thisProcess();
bool processIsGone(const QString &process);

// Rows of this host left "running" by a program that is gone (a crash, a
// kill, a power cut) become "interrupted". How many; -1 with why on failure.
int closeAbandoned(QSqlDatabase &db, const QString &host, QString *why);

struct Filter
{
    QString id;
    QString serial; // in either mode
    QString port;
    QString result;
    QDateTime since; // rows that began at or after it
    int limit = 0;   // 0: all
    bool newestFirst = false;
};
// Oldest first, unless newestFirst. Works on both kinds of database.
std::vector<AttemptRecord> select(QSqlDatabase &db, const Filter &filter, QString *why);

// The unit's newest completed update, by its serial number in either mode.
std::optional<AttemptRecord> lastUpdate(QSqlDatabase &db, const QString &serial, QString *why);

// The outbox: ended rows for the line's database that it has not taken yet,
// in the order they ended; and the mark that it has.
std::vector<AttemptRecord> unsent(QSqlDatabase &db, const QString &sendTo, int limit, QString *why);
QString markSent(QSqlDatabase &db, const QStringList &ids);
int unsentCount(QSqlDatabase &db, const QString &sendTo);

// Sends rows to the line's database in one transaction; a row it has already
// (by its id) is left as it is, so that a second send is a no-op.
QString sendToLine(QSqlDatabase &line, const std::vector<AttemptRecord> &rows);

} // namespace HistoryDatabase
