#include "history_database.h"

#include "store/history_database_impl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HistoryDatabase::Impl {

// The columns a row has in both kinds of database, in this order.
constexpr std::array columnNames{"id",
                                 "started",
                                 "ended",
                                 "host",
                                 "program",
                                 "program_version",
                                 "road",
                                 "port",
                                 "serial_application",
                                 "serial_bootloader",
                                 "version_before",
                                 "version_after",
                                 "image_file",
                                 "image_sha256",
                                 "cabinet_sha256",
                                 "signer",
                                 "result",
                                 "reason",
                                 "bytes",
                                 "duration_ms",
                                 "attempt",
                                 "log_file"};

bool isLine(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QPSQL");
}

QString table(const QSqlDatabase &db)
{
    return isLine(db) ? QStringLiteral("tavlo_attempts") : QStringLiteral("attempts");
}

QString columnList()
{
    QStringList names;
    for (const char *c : columnNames)
        names << QLatin1String(c);
    return names.join(QStringLiteral(", "));
}

QString errorOf(const QSqlQuery &q)
{
    const QSqlError e = q.lastError();
    return (e.databaseText().isEmpty() ? e.text() : e.databaseText()).trimmed();
}

QString run(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery q(db);
    return q.exec(statement) ? QString() : errorOf(q);
}

// The local file's schema, one step per version.
const std::array<QStringList, schemaVersion> localSteps{
    QStringList{
        QStringLiteral("CREATE TABLE attempts (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
                       "started TEXT NOT NULL, started_ms INTEGER NOT NULL, ended TEXT, host TEXT NOT NULL, "
                       "program TEXT NOT NULL, program_version TEXT NOT NULL, road TEXT NOT NULL, port TEXT NOT NULL, "
                       "serial_application TEXT NOT NULL, serial_bootloader TEXT NOT NULL, version_before TEXT NOT "
                       "NULL, version_after TEXT NOT NULL, image_file TEXT NOT NULL, image_sha256 TEXT NOT NULL, "
                       "cabinet_sha256 TEXT NOT NULL, signer TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT "
                       "NULL, bytes INTEGER NOT NULL, duration_ms INTEGER, attempt INTEGER NOT NULL, log_file TEXT "
                       "NOT NULL, process TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX attempts_by_serial_application ON attempts (serial_application)"),
        QStringLiteral("CREATE INDEX attempts_by_serial_bootloader ON attempts (serial_bootloader)"),
        QStringLiteral("CREATE INDEX attempts_by_result ON attempts (result)"),
    },
    // The outbox: where a row goes, whether it got there, and the order in
    // which rows ended (the order they are sent in).
    QStringList{
        QStringLiteral("ALTER TABLE attempts ADD COLUMN send_to TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE attempts ADD COLUMN sent INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE attempts ADD COLUMN closed INTEGER"),
        QStringLiteral("UPDATE attempts SET closed = seq WHERE result <> 'running'"),
        QStringLiteral("CREATE INDEX attempts_outbox ON attempts (send_to, sent, closed)"),
        // The next number of the order of ends is found in it, not by reading every row.
        QStringLiteral("CREATE INDEX attempts_by_closed ON attempts (closed)"),
    },
};

QString timeText(const QDateTime &t)
{
    return t.isValid() ? t.toString(Qt::ISODateWithMs) : QString();
}

QVariant timeValue(const QDateTime &t)
{
    return t.isValid() ? QVariant(timeText(t)) : QVariant(QMetaType(QMetaType::QString));
}

// SQLite gives back the text it was given; PostgreSQL a time in UTC, shown
// here at the local offset.
QDateTime readTime(const QVariant &v)
{
    if (v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDateTime) {
        const QDateTime utc = v.toDateTime();
        return utc.toOffsetFromUtc(utc.toLocalTime().offsetFromUtc());
    }
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

void bindRow(QSqlQuery &q, const AttemptRecord &r)
{
    q.addBindValue(r.id);
    q.addBindValue(timeValue(r.started));
    q.addBindValue(timeValue(r.ended));
    for (const QString *text :
         {&r.host, &r.program, &r.programVersion, &r.road, &r.port, &r.serialApplication, &r.serialBootloader, &r.versionBefore,
          &r.versionAfter, &r.imageFile, &r.imageSha256, &r.cabinetSha256, &r.signer, &r.result, &r.reason})
        q.addBindValue(text->isNull() ? QStringLiteral("") : *text); // a null text would be SQL's NULL

    q.addBindValue(r.bytes);
    q.addBindValue(r.durationMs ? QVariant(*r.durationMs) : QVariant(QMetaType(QMetaType::LongLong)));
    q.addBindValue(r.attempt);
    q.addBindValue(r.logFile.isNull() ? QStringLiteral("") : r.logFile);
}

AttemptRecord readRow(const QSqlQuery &q)
{
    int i = 0;
    const auto text = [&] { return q.value(i++).toString(); };
    AttemptRecord r;
    r.id = text();
    r.started = readTime(q.value(i++));
    r.ended = readTime(q.value(i++));
    for (QString *field :
         {&r.host, &r.program, &r.programVersion, &r.road, &r.port, &r.serialApplication, &r.serialBootloader, &r.versionBefore,
          &r.versionAfter, &r.imageFile, &r.imageSha256, &r.cabinetSha256, &r.signer, &r.result, &r.reason})
        *field = text();
    r.bytes = q.value(i++).toLongLong();
    const QVariant duration = q.value(i++);
    if (!duration.isNull())
        r.durationMs = duration.toLongLong();
    r.attempt = q.value(i++).toInt();
    r.logFile = text();
    if (q.record().count() > i) {
        r.process = text();
        r.sendTo = text();
    }
    return r;
}

QString placeholders(int count)
{
    QStringList marks;
    for (int k = 0; k < count; ++k)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

std::vector<AttemptRecord> rowsOf(QSqlQuery &q, QString *why)
{
    std::vector<AttemptRecord> rows;
    if (!q.exec()) {
        *why = errorOf(q);
        return rows;
    }
    while (q.next())
        rows.push_back(readRow(q));
    return rows;
}

int columnCount()
{
    return int(columnNames.size());
}

} // namespace HistoryDatabase::Impl

namespace HistoryDatabase {

using namespace Impl;

namespace {

constexpr int busyWaitMs = 10000;

bool isBusy(const QString &why)
{
    return why.contains(QLatin1String("database is locked")) || why.contains(QLatin1String("database is busy"));
}

// WAL, so that readers never block the writers: set once in a file's life.
QString useWal(QSqlDatabase &db)
{
    QSqlQuery mode(db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode")) || !mode.next())
        return errorOf(mode);
    if (mode.value(0).toString() == QLatin1String("wal"))
        return {};
    mode.finish();
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !mode.next())
        return errorOf(mode);
    return mode.value(0).toString() == QLatin1String("wal") ? QString() : QStringLiteral("database is locked");
}

} // namespace

int localVersion(QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("PRAGMA user_version")) && q.next() ? q.value(0).toInt() : -1;
}

QString migrateLocal(QSqlDatabase &db, int upTo)
{
    LocalTransaction t(db);
    if (!t.why().isEmpty())
        return t.why();
    // Read inside the lock: another program may have brought it forward meanwhile.
    const int version = localVersion(db);
    if (version < 0)
        return QStringLiteral("its schema version cannot be read");
    if (version > schemaVersion)
        return QStringLiteral("it was written by a newer version of the program (schema %1; this one knows %2)")
            .arg(version)
            .arg(schemaVersion);
    for (int step = version; step < upTo; ++step) {
        for (const QString &statement : localSteps[size_t(step)]) {
            const QString why = run(db, statement);
            if (!why.isEmpty())
                return QStringLiteral("its schema cannot be brought to version %1: %2").arg(step + 1).arg(why);
        }
    }
    if (upTo > version) {
        // A pragma takes no bound value; the number is this program's own.
        const QString why = run(db, QStringLiteral("PRAGMA user_version = %1").arg(upTo));
        if (!why.isEmpty())
            return why;
    }
    return t.commit();
}

QString openLocal(const QString &connection, const QString &file)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    if (!db.isValid())
        return QStringLiteral("Qt's SQLite driver is missing (install libqt6sql6-sqlite)");
    db.setDatabaseName(file);
    // The history says which units were where: it is its owner's, as the logs are.
    const int made = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0)
        ::close(made);
    // Another program writing a row holds the file for milliseconds; a
    // busy file is waited for, well beyond that, instead of failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyWaitMs));
    if (!db.open())
        return db.lastError().driverText() + QStringLiteral(": ") + db.lastError().databaseText();
    // A row is on disk when its transaction ends, as a station's report row is.
    QString why = run(db, QStringLiteral("PRAGMA synchronous = FULL"));
    // Programs that make the file at the same moment each find it locked
    // while another one switches it to WAL, and SQLite does not wait for
    // that as it waits for a writer: they try again, within the busy time.
    QElapsedTimer waited;
    waited.start();
    while (why.isEmpty()) {
        why = useWal(db);
        if (why.isEmpty())
            why = migrateLocal(db);
        if (why.isEmpty() || !isBusy(why) || waited.elapsed() > busyWaitMs)
            break;
        why.clear();
        QThread::msleep(20);
    }
    return why;
}

QString fileIdentity(const QString &file)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
}

QString write(QSqlDatabase &db, const AttemptRecord &r)
{
    LocalTransaction t(db);
    if (!t.why().isEmpty())
        return t.why();
    QSqlQuery q(db);
    // A row begun earlier keeps its place in the order; its end replaces what
    // it said while running, and takes the next number of the order of ends.
    q.prepare(QStringLiteral("INSERT INTO attempts (%1, started_ms, process, send_to, closed) VALUES (%2, CASE WHEN ? THEN "
                             "(SELECT COALESCE(MAX(closed), 0) + 1 FROM attempts) END) ON CONFLICT (id) DO UPDATE SET ended "
                             "= excluded.ended, version_after = excluded.version_after, serial_application = "
                             "excluded.serial_application, serial_bootloader = excluded.serial_bootloader, result = "
                             "excluded.result, reason = excluded.reason, bytes = excluded.bytes, duration_ms = "
                             "excluded.duration_ms, port = excluded.port, closed = excluded.closed")
                  .arg(columnList(), placeholders(columnCount() + 3)));
    bindRow(q, r);
    q.addBindValue(r.started.toMSecsSinceEpoch());
    q.addBindValue(r.process.isNull() ? QStringLiteral("") : r.process);
    q.addBindValue(r.sendTo.isNull() ? QStringLiteral("") : r.sendTo);
    q.addBindValue(!r.running());
    if (!q.exec())
        return errorOf(q);
    q.finish(); // a statement still open keeps the transaction from ending
    return t.commit();
}

QString thisProcess()
{
    static const QString token = [] {
        QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        const QString bootId = boot.open(QIODevice::ReadOnly) ? QString::fromLatin1(boot.readAll()).trimmed() : QString();
        const qint64 pid = ::getpid();
        QFile stat(QStringLiteral("/proc/self/stat"));
        QByteArray start;
        if (stat.open(QIODevice::ReadOnly)) {
            // After the command's name in parentheses (which may hold spaces),
            // the start time is the 20th field.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            start = fields.value(19);
        }
        return QStringLiteral("%1/%2/%3").arg(bootId).arg(pid).arg(QString::fromLatin1(start));
    }();
    return token;
}

bool processIsGone(const QString &process)
{
    const QStringList parts = process.split(u'/');
    if (parts.size() != 3)
        return true;
    const QString now = thisProcess();
    if (parts[0] != now.section(u'/', 0, 0))
        return true; // the machine was started again since
    QFile stat(QStringLiteral("/proc/%1/stat").arg(parts[1].toLongLong()));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19) != parts[2].toLatin1();
}

int closeAbandoned(QSqlDatabase &db, const QString &host, QString *why)
{
    QSqlQuery running(db);
    running.prepare(QStringLiteral("SELECT id, process FROM attempts WHERE result = ? AND host = ?"));
    running.addBindValue(AttemptResult::running);
    running.addBindValue(host);
    if (!running.exec()) {
        *why = errorOf(running);
        return -1;
    }
    QStringList gone;
    while (running.next())
        if (processIsGone(running.value(1).toString()))
            gone << running.value(0).toString();
    running.finish();
    if (gone.isEmpty())
        return 0;
    LocalTransaction t(db);
    if (!t.why().isEmpty()) {
        *why = t.why();
        return -1;
    }
    for (const QString &id : std::as_const(gone)) {
        QSqlQuery close(db);
        close.prepare(QStringLiteral("UPDATE attempts SET result = ?, reason = ?, closed = (SELECT COALESCE(MAX(closed), 0) "
                                     "+ 1 FROM attempts) WHERE id = ? AND result = ?"));
        close.addBindValue(AttemptResult::interrupted);
        close.addBindValue(QStringLiteral("The program ended during the attempt (it crashed, was killed or lost its power); "
                                          "found at the next start of a program on this computer."));
        close.addBindValue(id);
        close.addBindValue(AttemptResult::running);
        if (!close.exec()) {
            *why = errorOf(close);
            return -1;
        }
    }
    *why = t.commit();
    return why->isEmpty() ? int(gone.size()) : -1;
}

std::vector<AttemptRecord> select(QSqlDatabase &db, const Filter &f, QString *why)
{
    const bool line = isLine(db);
    // Each condition is a fixed text; what it compares with is bound.
    QStringList conditions;
    QVariantList values;
    const auto where = [&](const QString &condition, const QVariantList &bound) {
        conditions << condition;
        values << bound;
    };
    if (!f.id.isEmpty())
        where(QStringLiteral("id = ?"), {f.id});
    if (!f.serial.isEmpty())
        where(QStringLiteral("(serial_application = ? OR serial_bootloader = ?)"), {f.serial, f.serial});
    if (!f.port.isEmpty())
        where(QStringLiteral("port = ?"), {f.port});
    if (!f.result.isEmpty())
        where(QStringLiteral("result = ?"), {f.result});
    if (f.since.isValid()) {
        if (line)
            // In UTC: a time without its offset would be read in the server's zone.
            where(QStringLiteral("started >= CAST(? AS TIMESTAMPTZ)"), {timeText(f.since.toUTC())});
        else
            where(QStringLiteral("started_ms >= ?"), {f.since.toMSecsSinceEpoch()});
    }
    QString statement = QStringLiteral("SELECT %1%2 FROM %3")
                            .arg(columnList(), line ? QString() : QStringLiteral(", process, send_to"), table(db));
    if (!conditions.isEmpty())
        statement += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    const QString order = line ? QStringLiteral("started %1, seq %1") : QStringLiteral("seq %1");
    statement += QStringLiteral(" ORDER BY ") + order.arg(f.newestFirst ? QStringLiteral("DESC") : QStringLiteral("ASC"));
    if (f.limit > 0)
        statement += QStringLiteral(" LIMIT %1").arg(f.limit); // a number of the program's own
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The server checks a statement as it is prepared (a table that is not
    // there): its word is the one to give, not what running nothing says.
    if (!q.prepare(statement)) {
        *why = errorOf(q);
        return {};
    }
    for (const QVariant &v : std::as_const(values))
        q.addBindValue(v);
    return rowsOf(q, why);
}

std::optional<AttemptRecord> lastUpdate(QSqlDatabase &db, const QString &serial, QString *why)
{
    if (serial.isEmpty())
        return std::nullopt;
    Filter f;
    f.serial = serial;
    f.result = AttemptResult::completed;
    f.limit = 1;
    f.newestFirst = true;
    std::vector<AttemptRecord> rows = select(db, f, why);
    return rows.empty() ? std::nullopt : std::optional<AttemptRecord>(std::move(rows.front()));
}

} // namespace HistoryDatabase

QStringList AttemptResult::all()
{
    return {running, completed, failed, refused, cancelled, interrupted, upToDate, newer};
}
