// One database for a line of stations: a PostgreSQL server that the test
// starts itself, stations (tavlo-flash watch, each a process with a history of
// its own) that send their rows to it, the server gone in the middle of the
// day and back, and a password that is wrong.
#include "child_signal.h"
#include "emulated_fixture.h"
#include "history_support.h"
#include "postgres_server.h"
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
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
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
