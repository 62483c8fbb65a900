// The outbox of the local history and the line's database it empties into.
#include "history_database.h"

#include "store/history_database_impl.h"

#include <QSqlError>
#include <QVariant>

namespace HistoryDatabase {

using namespace Impl;

namespace {

// The line's schema, numbered on its own: it holds ended rows only.
constexpr int lineSchemaVersion = 1;
// Taken while a station makes or brings forward the line's tables.
constexpr qint64 lineSchemaLock = 0x7461766c6f; // "tavlo"

} // namespace

// Brings the line's schema to version 1, or finds it there, in one transaction, and returns empty
// or the reason it could not. PostgreSQL creates tables transactionally, so a failure halfway
// takes back the tables together with the version row, and the next call starts from the same
// state.
QString prepareLine(QSqlDatabase &db)
{
    if (!db.transaction())
        return db.lastError().text();
    // Callers build the text before this runs, so the rollback cannot replace the error it was
    // read from.
    const auto fail = [&](const QString &why) {
        db.rollback();
        return why;
    };
    // The lock has to come before the look at the tables. Of two stations that start on an empty
    // database, the second waits here and then finds the first one's tables instead of failing to
    // create them again. PostgreSQL releases this kind of lock at the commit or rollback, so no
    // unlock statement is needed.
    QSqlQuery lock(db);
    if (!lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)")))
        return fail(errorOf(lock));
    lock.addBindValue(lineSchemaLock);
    if (!lock.exec())
        return fail(errorOf(lock));
    // A line whose tables its administrator made may give the stations no
    // right to make tables: they are made only where they are missing.
    QSqlQuery made(db);
    // to_regclass gives NULL for a missing table, where a plain SELECT from it would raise an
    // error and abort the whole transaction.
    if (!made.exec(QStringLiteral("SELECT to_regclass('tavlo_history_schema') IS NOT NULL")) || !made.next())
        return fail(errorOf(made));
    QString why = made.value(0).toBool()
                      ? QString()
                      : run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS tavlo_history_schema (version INTEGER NOT NULL)"));
    made.finish();
    if (!why.isEmpty())
        return fail(why);
    QSqlQuery version(db);
    // COALESCE turns an empty table into 0. So a table made just above leads to the CREATE
    // statements below, 1 skips them, and 2 is refused.
    if (!version.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM tavlo_history_schema")) || !version.next())
        return fail(errorOf(version));
    const int have = version.value(0).toInt();
    version.finish();
    lock.finish();
    if (have > lineSchemaVersion)
        return fail(QStringLiteral("it was made by a newer version of the program (schema %1; this one knows %2)")
                        .arg(have)
                        .arg(lineSchemaVersion));
    if (have < 1) {
        for (const QString &statement :
             {QStringLiteral("CREATE TABLE tavlo_attempts (id TEXT PRIMARY KEY, started TIMESTAMPTZ NOT NULL, ended "
                             "TIMESTAMPTZ, host TEXT NOT NULL, program TEXT NOT NULL, program_version TEXT NOT NULL, "
                             "road TEXT NOT NULL, port TEXT NOT NULL, serial_application TEXT NOT NULL, "
                             "serial_bootloader TEXT NOT NULL, version_before TEXT NOT NULL, version_after TEXT NOT "
                             "NULL, image_file TEXT NOT NULL, image_sha256 TEXT NOT NULL, cabinet_sha256 TEXT NOT "
                             "NULL, signer TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, bytes BIGINT NOT "
                             "NULL, duration_ms BIGINT, attempt INTEGER NOT NULL, log_file TEXT NOT NULL, received "
                             "TIMESTAMPTZ NOT NULL DEFAULT now(), seq BIGSERIAL)"),
              QStringLiteral("CREATE INDEX tavlo_attempts_by_serial_application ON tavlo_attempts (serial_application)"),
              QStringLiteral("CREATE INDEX tavlo_attempts_by_serial_bootloader ON tavlo_attempts (serial_bootloader)"),
              QStringLiteral("CREATE INDEX tavlo_attempts_by_started ON tavlo_attempts (started)"),
              QStringLiteral("INSERT INTO tavlo_history_schema (version) VALUES (1)")}) {
            why = run(db, statement);
            if (!why.isEmpty())
                return fail(why);
        }
    }
    return db.commit() ? QString() : db.lastError().text();
}

// Rows still running stay out because their values are not final yet. The bound values follow the
// order of the question marks: address, result, limit.
std::vector<AttemptRecord> unsent(QSqlDatabase &db, const QString &sendTo, int limit, QString *why)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1, process, send_to FROM attempts WHERE send_to = ? AND sent = 0 AND result <> ? "
                             "ORDER BY closed LIMIT ?")
                  .arg(columnList()));
    q.addBindValue(sendTo);
    q.addBindValue(AttemptResult::running);
    q.addBindValue(limit);
    return rowsOf(q, why);
}

// Returns -1 when the query fails, which is different from 0, nothing waiting. The conditions have
// to stay those of unsent(), or the count and the rows would disagree.
int unsentCount(QSqlDatabase &db, const QString &sendTo)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM attempts WHERE send_to = ? AND sent = 0 AND result <> ?"));
    q.addBindValue(sendTo);
    q.addBindValue(AttemptResult::running);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

// Call this only after sendToLine() returned empty: a row marked earlier would vanish from
// unsent() without having reached the line. If the program stops between the two calls, the rows
// are sent again and the line's ON CONFLICT clause skips them.
QString markSent(QSqlDatabase &db, const QStringList &ids)
{
    LocalTransaction t(db);
    if (!t.why().isEmpty())
        return t.why();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE attempts SET sent = 1 WHERE id = ?"));
    for (const QString &id : ids) {
        // After an exec() the next addBindValue() starts again at the first placeholder, so one
        // prepared statement serves every id.
        q.addBindValue(id);
        if (!q.exec())
            return errorOf(q);
    }
    q.finish();
    return t.commit();
}

// The rows arrive together or not at all: the first one that fails rolls back those before it, so
// the caller can offer the same batch again.
QString sendToLine(QSqlDatabase &line, const std::vector<AttemptRecord> &rows)
{
    if (!line.transaction())
        return line.lastError().text();
    QSqlQuery q(line);
    QStringList values;
    // Places 1 and 2, counted from 0, are the started and ended times, the timestamp columns after
    // the id. Their casts go by position, so a change to the order of columnList() has to be
    // followed here.
    for (size_t k = 0; k < size_t(columnCount()); ++k)
        values << (k == 1 || k == 2 ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?"));
    // The server prepares it against the table, and may fail there already
    // (a lock that holds it past the statement time-out): its word is the one to give.
    if (!q.prepare(QStringLiteral("INSERT INTO tavlo_attempts (%1) VALUES (%2) ON CONFLICT (id) DO NOTHING")
                       .arg(columnList(), values.join(QStringLiteral(", "))))) {
        const QString why = errorOf(q);
        line.rollback();
        return why;
    }
    for (const AttemptRecord &r : rows) {
        bindRow(q, r);
        if (!q.exec()) {
            // The text is copied first, because finish() and rollback() may clear or replace the
            // error.
            const QString why = errorOf(q);
            q.finish();
            line.rollback();
            return why;
        }
    }
    q.finish();
    return line.commit() ? QString() : line.lastError().text();
}

} // namespace HistoryDatabase
