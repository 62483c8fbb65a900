// One database for a line of stations: a PostgreSQL server that the test
// starts itself, stations (tavlo-flash watch, each a process with a history of
// its own) that send their rows to it, the server gone in the middle of the
// day and back, and a password that is wrong.
#include "child_signal.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "history_support.h"
#include "postgres_server.h"
#include "store/history_database.h"
#include "store/history_line.h"
#include "tavlo_emulator.h"
#include "test_support.h"

#include <QDirIterator>
#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

const QString right = QStringLiteral("right-horse-battery");
const QString wrong = QStringLiteral("wrong-horse-battery");

// A station in a process of its own; its final results counted as they come.
class Station
{
public:
    Station(const QProcessEnvironment &env, const QStringList &args)
    {
        endWithThisProcess(_process);
        _process.setProcessEnvironment(env);
        _process.start(QStringLiteral(TAVLO_FLASH), QStringList{"watch", "--json"} + args);
        _process.waitForStarted();
    }
    ~Station()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
        if (QTest::currentTestFailed())
            qWarning("%s", errors.constData());
    }
    int results()
    {
        read();
        return int(_out.count("\"final\":true"));
    }
    int stop()
    {
        signalChild(_process, SIGINT);
        _process.waitForFinished(30000);
        read();
        const bool ended = _process.state() == QProcess::NotRunning;
        return ended && _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }
    void read()
    {
        _out += _process.readAllStandardOutput();
        errors += _process.readAllStandardError();
    }
    QByteArray errors;

private:
    QProcess _process;
    QByteArray _out;
};

// Everything a program left in its state folder, and a report it makes, as bytes.
QByteArray everythingWritten(const QString &state)
{
    QByteArray all;
    QDirIterator files(state, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

} // namespace

class TestHistoryLine : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    int plugged = 0;

    // A unit of its own at a port of its own, for the station that takes its product ID.
    void plug(quint16 productId)
    {
        DeviceConfig d;
        d.productId = productId;
        d.port = QStringLiteral("3-%1").arg(++plugged);
        d.serial = QStringLiteral("LINE-%1").arg(plugged);
        emu->plug(d);
    }
    int linedRows(PostgresServer &pg) { return pg.query("SELECT count(*) FROM tavlo_attempts", "station").value(0).toInt(); }

    int flash(const QProcessEnvironment &env, const QStringList &args, QByteArray *errors, QByteArray *out = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TAVLO_FLASH), args);
        p.waitForFinished(60000);
        *errors = p.readAllStandardError();
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void initTestCase() { useShortTimings(); }
    void init()
    {
        emu = std::make_unique<Emulator>();
        plugged = 0;
    }
    void cleanup() { endEmulatedTest(emu); }

    // Two stations write into the line's database at once; it goes away in
    // the middle of the day and comes back; at the end every row of both is
    // there, each once, and neither station waited for it.
    void twoStationsThroughAServerThatGoesAway()
    {
        PostgresServer pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QVERIFY2(pg.addRole("station", right), qPrintable(pg.error()));
        const QString passwords = pg.passwordFile("station", right, "pgpass");
        QTemporaryDir stateA, stateB;
        Station a(pg.environment(passwords, stateA.path()), {"--history", pg.url("station"), "--set", "productId=0x005C"});
        Station b(pg.environment(passwords, stateB.path()), {"--history", pg.url("station"), "--set", "productId=0x005D"});
        for (int i = 0; i < 2; ++i) {
            plug(0x005C);
            plug(0x005D);
        }
        QTRY_VERIFY_WITH_TIMEOUT(a.results() == 2 && b.results() == 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(linedRows(pg), 4, 30000);

        // The server goes away: the stations go on, their rows wait.
        QVERIFY2(pg.stop(), qPrintable(pg.error()));
        for (int i = 0; i < 2; ++i) {
            plug(0x005C);
            plug(0x005D);
        }
        QTRY_VERIFY_WITH_TIMEOUT(a.results() == 4 && b.results() == 4, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(a.errors.contains("does not take the history's rows"), 30000);

        // Back: what waited goes, in order, with the rows of the units after it.
        QVERIFY2(pg.start(), qPrintable(pg.error()));
        plug(0x005C);
        plug(0x005D);
        QTRY_VERIFY_WITH_TIMEOUT(a.results() == 5 && b.results() == 5, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(linedRows(pg), 10, 60000);
        QCOMPARE(a.stop(), 0);
        QCOMPARE(b.stop(), 0);
        QVERIFY2(a.errors.contains("takes the history's rows again"), a.errors.constData());

        const QStringList lined = pg.query("SELECT id FROM tavlo_attempts ORDER BY seq", "station");
        QCOMPARE(lined.size(), 10);
        QSet<QString> local;
        for (const QTemporaryDir *state : {&stateA, &stateB}) {
            const QString file = state->filePath("tavlo-updater/history.sqlite");
            for (const AttemptRecord &r : historyRows(file)) {
                QCOMPARE(r.result, QString("completed"));
                QCOMPARE(r.sendTo, pg.url("station"));
                local << r.id;
            }
            // Each station's rows came in the order their attempts ended.
            QCOMPARE(HistoryDatabase::openLocal("order", file), QString());
            QStringList ended;
            {
                QSqlQuery q(QSqlDatabase::database("order"));
                QVERIFY(q.exec("SELECT id FROM attempts ORDER BY closed"));
                while (q.next())
                    ended << q.value(0).toString();
            }
            QSqlDatabase::removeDatabase("order");
            QStringList arrived = lined;
            arrived.removeIf([&](const QString &id) { return !ended.contains(id); });
            QCOMPARE(arrived, ended);
        }
        QCOMPARE(local.size(), 10);
        QCOMPARE(QSet<QString>(lined.begin(), lined.end()), local);
        // A row sent again (a station that stopped between the line's commit and
        // its own mark) is taken no second time.
        {
            QString why;
            const std::optional<LineAddress> line = LineAddress::parse(pg.url("station"), &why);
            qputenv("PGPASSFILE", passwords.toLocal8Bit());
            QCOMPARE(line->open("again", "test"), QString());
            QSqlDatabase db = QSqlDatabase::database("again");
            QCOMPARE(HistoryDatabase::sendToLine(db, historyRows(stateA.filePath("tavlo-updater/history.sqlite"))), QString());
            db.close();
        }
        QSqlDatabase::removeDatabase("again");
        QCOMPARE(linedRows(pg), 10);
        // ... and the outboxes know it: nothing is sent again by the next run.
        for (const QTemporaryDir *state : {&stateA, &stateB}) {
            QCOMPARE(HistoryDatabase::openLocal("outbox", state->filePath("tavlo-updater/history.sqlite")), QString());
            {
                QSqlDatabase db = QSqlDatabase::database("outbox");
                QCOMPARE(HistoryDatabase::unsentCount(db, pg.url("station")), 0);
                db.close();
            }
            QSqlDatabase::removeDatabase("outbox");
        }
        QCOMPARE(pg.query("SELECT count(DISTINCT serial_application) FROM tavlo_attempts", "station").value(0), QString("10"));
    }

    // A server that hangs (its processes stopped: the connections stay open
    // and nothing answers) holds neither a unit nor the station's end: Ctrl+C
    // ends it while the server still hangs, and the next run sends what waited.
    void aServerThatHangs()
    {
        PostgresServer pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QVERIFY2(pg.addRole("station", right), qPrintable(pg.error()));
        QTemporaryDir state;
        const QProcessEnvironment env = pg.environment(pg.passwordFile("station", right, "pgpass"), state.path());
        Station a(env, {"--history", pg.url("station")});
        plug(0x005C);
        QTRY_VERIFY_WITH_TIMEOUT(a.results() == 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(linedRows(pg), 1, 30000);
        QVERIFY2(pg.pause(), qPrintable(pg.error()));
        plug(0x005C);
        QTRY_VERIFY_WITH_TIMEOUT(a.results() == 2, 30000);
        QCOMPARE(a.stop(), 0);
        QVERIFY2(a.errors.contains("1 rows wait for the line's database"), a.errors.constData());
        QVERIFY2(pg.resume(), qPrintable(pg.error()));
        QByteArray errors;
        flash(env, {"update", "--history", pg.url("station")}, &errors); // no unit: it sends what waits
        QCOMPARE(linedRows(pg), 2);
    }

    // The local history deleted while a station sends from it: the rows of
    // the units after it go to the line as well, from the file made anew.
    void aLocalFileDeletedWhileSent()
    {
        PostgresServer pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QVERIFY2(pg.addRole("station", right), qPrintable(pg.error()));
        QTemporaryDir state;
        Station a(pg.environment(pg.passwordFile("station", right, "pgpass"), state.path()), {"--history", pg.url("station")});
        plug(0x005C);
        QTRY_VERIFY_WITH_TIMEOUT(a.results() == 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(linedRows(pg), 1, 30000);
        for (const char *part : {"", "-wal", "-shm"})
            QFile::remove(state.filePath(QStringLiteral("tavlo-updater/history.sqlite") + part));
        plug(0x005C);
        QTRY_VERIFY_WITH_TIMEOUT(a.results() == 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(linedRows(pg), 2, 30000);
        QCOMPARE(a.stop(), 0);
    }

    // A statement the server holds back (a lock that an administrator's
    // session keeps) ends in time: the rows wait, the sender says why, and
    // they go, once, when the table is free.
    void aLockedTableIsSaid()
    {
        PostgresServer pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QVERIFY2(pg.addRole("station", right), qPrintable(pg.error()));
        qputenv("PGPASSFILE", pg.passwordFile("station", right, "pgpass").toLocal8Bit());
        QString why;
        const std::optional<LineAddress> line = LineAddress::parse(pg.url("station"), &why);
        QVERIFY2(line, qPrintable(why));
        QCOMPARE(line->open("locker", "test"), QString());
        QSqlDatabase locker = QSqlDatabase::database("locker");
        QCOMPARE(HistoryDatabase::prepareLine(locker), QString());
        QTemporaryDir state;
        const QString file = state.filePath("history.sqlite");
        QCOMPARE(HistoryDatabase::openLocal("outbox", file), QString());
        {
            AttemptRecord r;
            r.id = "held";
            r.started = r.ended = QDateTime::currentDateTime();
            r.result = AttemptResult::completed;
            r.sendTo = line->shown;
            QSqlDatabase outbox = QSqlDatabase::database("outbox");
            QCOMPARE(HistoryDatabase::write(outbox, r), QString());
        }
        // Should the lock not be said, it still goes in a minute, and this fails then.
        QVERIFY(QSqlQuery(locker).exec("SET idle_in_transaction_session_timeout = '60s'"));
        QVERIFY(locker.transaction());
        QVERIFY(QSqlQuery(locker).exec("LOCK TABLE tavlo_attempts IN ACCESS EXCLUSIVE MODE"));
        timing().lineStatementTimeout = 200ms;
        LineSender sender(file, *line, "test", [](const LineSender::Status &) {});
        sender.start();
        QVERIFY2(sender.status().problem.contains("statement timeout"), qPrintable(sender.status().problem));
        QCOMPARE(sender.status().waiting, 1);
        QVERIFY(locker.rollback());
        sender.kick();
        QCOMPARE(sender.status().problem, QString());
        QCOMPARE(sender.status().waiting, 0);
        sender.finish();
        QCOMPARE(linedRows(pg), 1);
        locker.close();
        locker = {};
        QSqlDatabase::removeDatabase("locker");
        QSqlDatabase::removeDatabase("outbox");
        timing().lineStatementTimeout = Timing{}.lineStatementTimeout;
    }

    // A line's database as its administrator keeps it: read before any
    // station sent it a row; its tables made once, by a login that may; the
    // stations' login may add rows and read them, and make nothing; and the
    // server reads times in a zone of its own.
    void aLineAsItsAdministratorKeepsIt()
    {
        PostgresServer pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QVERIFY2(pg.addRole("line", right), qPrintable(pg.error()));
        QTemporaryDir state;
        const QProcessEnvironment administrator = pg.environment(pg.passwordFile("line", right, "line"), state.path());
        QByteArray errors, out;
        QCOMPARE(flash(administrator, {"history", "--history", pg.url("line")}, &errors), 1);
        QVERIFY2(errors.contains("no station has sent it a row yet"), errors.constData());

        emu->plug({});
        QCOMPARE(flash(administrator, {"update", "--history", pg.url("line")}, &errors), 0);
        QVERIFY2(!errors.contains("rows wait"), errors.constData());
        QVERIFY2(pg.addRole("station", right, false), qPrintable(pg.error()));
        for (const char *grant : {"GRANT SELECT, INSERT ON tavlo_attempts, tavlo_history_schema TO station",
                                  "GRANT USAGE ON SEQUENCE tavlo_attempts_seq_seq TO station"}) {
            pg.query(grant, "line");
            QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        }
        const QString url = pg.url("station", "line");
        QProcessEnvironment station = pg.environment(pg.passwordFile("station", right, "station", "line"), state.path());
        emu->plug({});
        QCOMPARE(flash(station, {"update", "--device", emu->record(1).port, "--history", url}, &errors), 0);
        QVERIFY2(!errors.contains("rows wait"), errors.constData());
        QCOMPARE(pg.query("SELECT count(*) FROM tavlo_attempts", "line").value(0), QString("2"));

        // A time without its offset is the reader's own, wherever the server is.
        pg.query("ALTER DATABASE line SET timezone = 'Pacific/Kiritimati'");
        station.insert("TZ", "UTC");
        QCOMPARE(flash(station, {"history", "--json", "--history", url}, &errors, &out), 0);
        const QList<QJsonObject> rows = jsonLines(out);
        QCOMPARE(rows.size(), 2);
        const QDateTime second = QDateTime::fromString(rows[1]["started"].toString(), Qt::ISODateWithMs);
        const QString since = second.toUTC().toString("yyyy-MM-ddTHH:mm:ss.zzz");
        QCOMPARE(flash(station, {"history", "--json", "--history", url, "--since", since}, &errors, &out), 0);
        QCOMPARE(jsonLines(out).size(), 1);
        QCOMPARE(jsonLines(out).front()["id"], rows[1]["id"]);

        // Whatever a login that may add rows put into them cannot drive the reader's terminal.
        pg.query("UPDATE tavlo_attempts SET result = result || E'\\x1b[2J', host = host || E'\\x1b[2J'", "line");
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QCOMPARE(flash(station, {"history", "--history", url}, &errors, &out), 0);
        QVERIFY2(out.contains("completed\\x1b[2J"), out.constData());
        QVERIFY(!out.contains('\x1b'));
    }

    // A password that is wrong, or none at all, is said in plain words; the
    // update is not held by it, its row waits, and goes once the password is
    // right. The password is nowhere in what the program writes.
    void aWrongPasswordIsSaidPlainly()
    {
        PostgresServer pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QVERIFY2(pg.addRole("station", right), qPrintable(pg.error()));
        QTemporaryDir state;
        const QProcessEnvironment wrongly = pg.environment(pg.passwordFile("station", wrong, "wrong"), state.path());
        emu->plug({});
        QByteArray errors;
        QCOMPARE(flash(wrongly, {"update", "--history", pg.url("station")}, &errors), 0);
        QVERIFY2(errors.contains("refused the login") && errors.contains("password authentication failed for user \"station\""),
                 errors.constData());
        QVERIFY2(errors.contains("1 rows wait for the line's database"), errors.constData());
        QCOMPARE(emu->record(0).version, QByteArray("2.1:0417"));

        QCOMPARE(flash(wrongly, {"history", "--history", pg.url("station")}, &errors), 1);
        QVERIFY2(errors.contains("password authentication failed for user \"station\""), errors.constData());
        const QProcessEnvironment without = pg.environment(state.filePath("no-such-file"), state.path());
        QCOMPARE(flash(without, {"history", "--history", pg.url("station")}, &errors), 1);
        QVERIFY2(errors.contains("asks for a password and none was found"), errors.constData());
        // The right password in a file that others may read: libpq passes over it, and that is said.
        const QString open = pg.passwordFile("station", right, "open");
        QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QCOMPARE(flash(pg.environment(open, state.path()), {"history", "--history", pg.url("station")}, &errors), 1);
        QVERIFY2(errors.contains("libpq passes over the password file " + open.toUtf8() + ", as others may read it"),
                 errors.constData());

        // With the right password the next run sends what waited, and its own row.
        const QProcessEnvironment rightly = pg.environment(pg.passwordFile("station", right, "right"), state.path());
        emu->plug({});
        QCOMPARE(flash(rightly, {"update", "--device", emu->record(1).port, "--history", pg.url("station")}, &errors), 0);
        QVERIFY2(!errors.contains("rows wait"), errors.constData());
        QByteArray out;
        QCOMPARE(flash(rightly, {"history", "--json", "--history", pg.url("station")}, &errors, &out), 0);
        QCOMPARE(jsonLines(out).size(), 2);

        QCOMPARE(flash(rightly, {"report", "-o", state.filePath("report.txt")}, &errors), 0);
        const QByteArray written = everythingWritten(state.path());
        QVERIFY(written.contains("\"result\":\"completed\"")); // the report is among them
        QVERIFY(!written.contains(right.toUtf8()));
        QVERIFY(!written.contains(wrong.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestHistoryLine)
#include "tst_history_line.moc"
