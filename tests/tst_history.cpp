// The history of update attempts in a real SQLite file: a row on every road
// for every way an attempt ends, programs writing at once, a killed program's
// attempt found interrupted, a file of the first schema brought forward,
// reading it back with tavlo-flash history, and what the window shows of it
// (the Tavlo's last update, the report to send).
#include "child_signal.h"
#include "common/device_lock.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "history_support.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/history.h"
#include "store/history_line.h"
#include "store/history_writer.h"
#include "store/log_file.h"
#include "store/update_flow.h"
#include "test_support.h"
#include "ui_support.h"
#include "widgets/custom_window.h"
#include "widgets/device_update_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

const QString shipped = QStringLiteral("2.1:0417");

// A child of this test that writes rows into a history file as fast as it
// can, each begun and then ended, through the program's own writer: several of
// them at once are programs that share one file.
int writeRows(const QString &file, const QString &who, int count)
{
    HistoryWriter writer(file, QStringLiteral("writer"), [](const HistoryWriter::Status &) {});
    const QString problem = writer.open(who);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        AttemptRecord r;
        r.id = QStringLiteral("%1-%2").arg(who).arg(i);
        r.started = QDateTime::currentDateTime();
        r.host = who;
        r.program = QStringLiteral("writer");
        r.road = QStringLiteral("update");
        r.port = QStringLiteral("1-%1").arg(i);
        r.result = AttemptResult::running;
        r.process = HistoryDatabase::thisProcess();
        writer.write(r);
        r.ended = QDateTime::currentDateTime();
        r.result = AttemptResult::completed;
        writer.write(r);
    }
    writer.finish();
    if (writer.status().unwritten > 0) {
        std::fprintf(stderr, "%d rows unwritten: %s\n", writer.status().unwritten, qPrintable(writer.status().problem));
        return 1;
    }
    return 0;
}

AttemptRecord seededRow(const QString &id, const QString &serial, const QString &port, const QString &result,
                        const QDateTime &started)
{
    AttemptRecord r;
    r.id = id;
    r.started = started;
    r.ended = started.addSecs(30);
    r.durationMs = 30000;
    r.host = QStringLiteral("station-7");
    r.program = QStringLiteral("tavlo-flash");
    r.programVersion = QStringLiteral("1.0.0");
    r.road = QStringLiteral("watch");
    r.port = port;
    r.serialApplication = r.serialBootloader = serial;
    r.versionBefore = QStringLiteral("1.0:100");
    r.versionAfter = result == AttemptResult::completed ? shipped : QString();
    r.result = result;
    r.process = QStringLiteral("gone/1/1");
    return r;
}

} // namespace

Q_DECLARE_METATYPE(DeviceConfig)

class TestHistory : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    std::unique_ptr<MyApp> app;
    std::unique_ptr<QTemporaryDir> state;

    QString historyFile() const { return state->filePath("tavlo-updater/history.sqlite"); }
    void keepHistory()
    {
        History::instance().start({"tavlo-updater", "1.0.0", historyFile(), std::nullopt});
        QCOMPARE(History::instance().waitUntilOpen(), QString());
    }
    std::vector<AttemptRecord> endHistory()
    {
        History::instance().finish(0ms);
        QString why;
        std::vector<AttemptRecord> rows = historyRows(historyFile(), &why);
        if (!why.isEmpty())
            qWarning("%s", qPrintable(why));
        return rows;
    }
    // tavlo-flash with this test's state folder; its standard output.
    QByteArray flash(const QStringList &args, int *status = nullptr, QByteArray *errors = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(flashEnvironment(state->path()));
        p.start(QStringLiteral(TAVLO_FLASH), args);
        p.waitForFinished(60000);
        if (status)
            *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        if (errors)
            *errors = p.readAllStandardError();
        return p.readAllStandardOutput();
    }

public:
    static void initMain() { useTestScreen(); }

private slots:
    void initTestCase()
    {
        useShortTimings();
        Global::setExitHandler([] {});
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = guardedReceiveTimeout;
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
        state = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        app.reset();
        History::instance().finish(0ms);
        endEmulatedTest(emu);
    }

    // Every way an attempt of the window ends is one row, written when it
    // ends, with what it was: the road, the unit, the versions, the bytes.
    void windowRoads_data()
    {
        QTest::addColumn<bool>("table");
        QTest::addColumn<DeviceConfig>("device");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("result");
        QTest::addColumn<qint64>("bytes");
        DeviceConfig application, bootloader, refusing, away;
        bootloader.bootloader = refusing.bootloader = true;
        refusing.faults.nakType = 0xC3;
        away.faults.neverReturn = true;
        QTest::newRow("window, completed") << false << application << false << false << AttemptResult::completed << qint64(20480);
        QTest::newRow("window, failed") << false << refusing << false << false << AttemptResult::failed << qint64(20480);
        QTest::newRow("window, refused") << false << application << true << false << AttemptResult::refused << qint64(0);
        QTest::newRow("window, cancelled") << false << away << false << true << AttemptResult::cancelled << qint64(0);
        QTest::newRow("table, completed") << true << bootloader << false << false << AttemptResult::completed << qint64(20480);
        QTest::newRow("table, failed") << true << refusing << false << false << AttemptResult::failed << qint64(20480);
        QTest::newRow("table, refused") << true << bootloader << true << false << AttemptResult::refused << qint64(0);
    }
    void windowRoads()
    {
        QFETCH(bool, table);
        QFETCH(DeviceConfig, device);
        QFETCH(bool, refuse);
        QFETCH(bool, cancel);
        QFETCH(QString, result);
        QFETCH(qint64, bytes);
        keepHistory();
        emu->plug(device);
        app = std::make_unique<MyApp>();
        app->show();
        if (table)
            nav()->replaceNamed("/device_list");
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        const auto controller = DevicesNotifier::instance().devices().front();
        QTRY_VERIFY(controller->hasVersion());
        if (refuse) // an update that could not succeed: refused before anything is sent
            ConfigNotifier::instance().updateValue(ConfigType::sendPacketLength, "5");
        if (table) {
            showDeviceInfoDialog(controller);
            QVERIFY(click("Start"));
        } else {
            QVERIFY(click("Start"));
        }
        if (cancel) {
            QTRY_COMPARE(nav()->routeNames().last(), QString("/progress"));
            nav()->top()->findChild<CustomWindow *>()->pressClose();
            QVERIFY(click("OK")); // leaving the jump's wait asks first
        }
        QTRY_VERIFY_WITH_TIMEOUT(!UpdateFlow::isBusy(*controller) && nav()->routeNames().last() != "/progress"
                                     && nav()->routeNames().last() != "progress",
                                 guardMs);
        const std::vector<AttemptRecord> rows = endHistory();
        if (rows.size() != 1 || rows.front().result != result)
            qWarning("%s\n%s", qPrintable(nav()->routeNames().join(' ')), qPrintable(logLines().join('\n')));
        QCOMPARE(rows.size(), size_t(1));
        const AttemptRecord &r = rows.front();
        QCOMPARE(r.result, result);
        QCOMPARE(r.road, table ? QString("device table") : QString("window"));
        QCOMPARE(r.port, emu->record(0).port);
        QCOMPARE(device.bootloader ? r.serialBootloader : r.serialApplication, QString("TAVLO-0"));
        QCOMPARE(r.versionBefore, device.bootloader ? QString() : QString("1.0:7"));
        QCOMPARE(r.versionAfter, result == AttemptResult::completed ? shipped : QString());
        QCOMPARE(r.bytes, bytes);
        QCOMPARE(r.program, QString("tavlo-updater"));
        QCOMPARE(r.host, QSysInfo::machineHostName());
        QCOMPARE(r.imageSha256, ConfigNotifier::instance().firmwareSha256);
        QCOMPARE(r.signer, QString("not signed"));
        QCOMPARE(r.attempt, 1);
        QVERIFY(r.started.isValid() && r.ended.isValid() && r.started <= r.ended);
        QCOMPARE(r.reason.isEmpty(), result == AttemptResult::completed || result == AttemptResult::cancelled);
        // What the device holds bears the row out.
        QCOMPARE(emu->record(0).flash == ConfigNotifier::instance().firmwareData, bytes > 0);
    }

    // The command line's roads: tavlo-flash update and a station, each a
    // process of its own, and the rows they leave in the history.
    void commandLineRoads_data()
    {
        QTest::addColumn<bool>("station");
        QTest::addColumn<DeviceConfig>("device");
        QTest::addColumn<bool>("hold");      // another program holds the device: the start is refused
        QTest::addColumn<bool>("interrupt"); // Ctrl+C during the transfer
        QTest::addColumn<QString>("result");
        DeviceConfig application, current, refusing, slow;
        current.version = shipped.toLatin1();
        refusing.faults.nakType = 0xC3;
        slow.faults.replyDelay = 20ms;
        for (const bool station : {false, true}) {
            const char *road = station ? "watch" : "update";
            QTest::addRow("%s, completed", road) << station << application << false << false << AttemptResult::completed;
            QTest::addRow("%s, failed", road) << station << refusing << false << false << AttemptResult::failed;
            QTest::addRow("%s, refused", road) << station << application << true << false << AttemptResult::refused;
            QTest::addRow("%s, interrupted", road) << station << slow << false << true << AttemptResult::interrupted;
        }
        QTest::newRow("watch, up to date") << true << current << false << false << AttemptResult::upToDate;
        DeviceConfig newer;
        newer.version = "3.0:0001";
        QTest::newRow("watch, newer") << true << newer << false << false << AttemptResult::newer;
    }
    void commandLineRoads()
    {
        QFETCH(bool, station);
        QFETCH(DeviceConfig, device);
        QFETCH(bool, hold);
        QFETCH(bool, interrupt);
        QFETCH(QString, result);
        emu->plug(device);
        DeviceLock::Attempt held;
        if (hold)
            held = DeviceLock::acquire(emu->record(0).port);
        QProcess p;
        endWithThisProcess(p);
        p.setProcessEnvironment(flashEnvironment(state->path()));
        p.start(QStringLiteral(TAVLO_FLASH), {station ? "watch" : "update", "--json"});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        const auto sawEvent = [&](const char *what) {
            out += p.readAllStandardOutput();
            return out.contains(what);
        };
        if (interrupt) {
            QTRY_VERIFY_WITH_TIMEOUT(sawEvent("\"phase\":\"transfer\""), guardMs);
            signalChild(p, SIGINT);
        } else if (station) {
            QTRY_VERIFY_WITH_TIMEOUT(sawEvent("\"event\":\"result\""), guardMs);
            signalChild(p, SIGINT);
        }
        QVERIFY(p.waitForFinished(guardMs));
        const std::vector<AttemptRecord> rows = historyRows(historyFile());
        QCOMPARE(rows.size(), size_t(1));
        const AttemptRecord &r = rows.front();
        QCOMPARE(r.result, result);
        QCOMPARE(r.road, station ? QString("watch") : QString("update"));
        QCOMPARE(r.port, emu->record(0).port);
        QCOMPARE(r.serialApplication, QString("TAVLO-0"));
        QCOMPARE(r.program, QString("tavlo-flash"));
        QCOMPARE(r.attempt, 1);
        QVERIFY(r.ended.isValid());
        QVERIFY(QFileInfo(r.logFile).isFile());
        const QString after = result == AttemptResult::newer ? QString("3.0:0001") : shipped;
        QCOMPARE(r.versionAfter,
                 result == AttemptResult::completed || result == AttemptResult::upToDate || result == AttemptResult::newer
                     ? after
                     : QString());
        if (result == AttemptResult::refused)
            QVERIFY2(r.reason.contains("is updating this device"), qPrintable(r.reason));
        if (result == AttemptResult::interrupted)
            QVERIFY2(r.reason.startsWith("interrupted at transfer"), qPrintable(r.reason));
    }

    // Three programs writing into one file at once: every row there once,
    // none lost, none twice, the file whole.
    void threeProgramsAtOnce()
    {
        constexpr int each = 200;
        std::vector<std::unique_ptr<QProcess>> writers;
        for (const char *who : {"a", "b", "c"}) {
            writers.push_back(std::make_unique<QProcess>());
            endWithThisProcess(*writers.back());
            writers.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writers.back()->start(QCoreApplication::applicationFilePath(),
                                  {"--write-rows", historyFile(), QString::fromLatin1(who), QString::number(each)});
        }
        for (auto &w : writers) {
            QVERIFY(w->waitForFinished(120000));
            QCOMPARE(w->exitCode(), 0);
        }
        const std::vector<AttemptRecord> rows = historyRows(historyFile());
        QCOMPARE(rows.size(), size_t(3 * each));
        QSet<QString> ids;
        for (const AttemptRecord &r : rows) {
            ids << r.id;
            QCOMPARE(r.result, AttemptResult::completed);
        }
        QCOMPARE(ids.size(), 3 * each);
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(historyFile());
        QVERIFY(db.open());
        {
            QSqlQuery q(db);
            QVERIFY(q.exec("PRAGMA integrity_check") && q.next());
            QCOMPARE(q.value(0).toString(), QString("ok"));
        }
        db.close();
        db = {};
        QSqlDatabase::removeDatabase("check");
    }

    // A program killed in the middle of an update leaves its row running;
    // the next program that starts finds it interrupted, while the row of a
    // program that still runs is left alone.
    void aKilledProgramsAttemptIsInterrupted()
    {
        DeviceConfig slow;
        slow.faults.replyDelay = 20ms;
        emu->plug(slow);
        QProcess p;
        endWithThisProcess(p);
        p.setProcessEnvironment(flashEnvironment(state->path()));
        p.start(QStringLiteral(TAVLO_FLASH), {"update"});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(emu->record(0).count(0xC1) > 20, guardMs);
        std::vector<AttemptRecord> rows = historyRows(historyFile());
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().result, AttemptResult::running);
        // Another program starts meanwhile: the running update is its own program's.
        QList<QJsonObject> seen = jsonLines(flash({"history", "--json"}));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front()["result"].toString(), AttemptResult::running);
        signalChild(p, SIGKILL);
        QVERIFY(p.waitForFinished());
        seen = jsonLines(flash({"history", "--json"}));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front()["result"].toString(), AttemptResult::interrupted);
        QVERIFY2(seen.front()["reason"].toString().contains("crashed, was killed"),
                 qPrintable(seen.front()["reason"].toString()));
        QCOMPARE(seen.front()["id"].toString(), rows.front().id);
    }

    // The history file deleted while a program keeps it (in the middle of an
    // update, between a station's units): the rows from then on go into the
    // file at its place, made anew, and that is said.
    void aFileDeletedWhileKept_data()
    {
        QTest::addColumn<bool>("station");
        QTest::newRow("update, during the transfer") << false;
        QTest::newRow("watch, between two units") << true;
    }
    void aFileDeletedWhileKept()
    {
        QFETCH(bool, station);
        DeviceConfig slow;
        slow.faults.replyDelay = 20ms;
        emu->plug(station ? DeviceConfig{} : slow);
        QProcess p;
        endWithThisProcess(p);
        p.setProcessEnvironment(flashEnvironment(state->path()));
        p.start(QStringLiteral(TAVLO_FLASH), {station ? "watch" : "update", "--json"});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        const auto seen = [&](const char *what) {
            out += p.readAllStandardOutput();
            return out.count(what);
        };
        const QString before = station ? AttemptResult::completed : AttemptResult::running;
        QTRY_VERIFY_WITH_TIMEOUT(seen(station ? "\"event\":\"result\"" : "\"phase\":\"transfer\"") > 0, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(historyRows(historyFile()).size() == 1 && historyRows(historyFile()).front().result == before,
                                 60000);
        for (const char *part : {"", "-wal", "-shm"})
            QFile::remove(historyFile() + part);
        if (station) {
            emu->plug({});
            QTRY_VERIFY_WITH_TIMEOUT(seen("\"event\":\"result\"") == 2, 60000);
            signalChild(p, SIGINT);
        }
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const std::vector<AttemptRecord> rows = historyRows(historyFile());
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().result, AttemptResult::completed);
        QCOMPARE(rows.front().port, emu->record(station ? 1 : 0).port);
        const QByteArray errors = p.readAllStandardError();
        QVERIFY2(errors.contains("was deleted or replaced while it was kept"), errors.constData());
    }

    // A file of the first schema is brought forward and keeps its rows; one of
    // a newer schema is refused and left as it is.
    void theFirstSchemaIsMigrated()
    {
        QDir().mkpath(QFileInfo(historyFile()).path());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
            db.setDatabaseName(historyFile());
            QVERIFY(db.open());
            QCOMPARE(HistoryDatabase::migrateLocal(db, 1), QString());
            QSqlQuery q(db);
            QVERIFY(q.exec("INSERT INTO attempts (id, started, started_ms, ended, host, program, program_version, road, "
                           "port, serial_application, serial_bootloader, version_before, version_after, image_file, "
                           "image_sha256, cabinet_sha256, signer, result, reason, bytes, duration_ms, attempt, log_file, "
                           "process) VALUES ('first', '2027-01-02T09:00:00.000+01:00', 1798704000000, "
                           "'2027-01-02T09:00:30.000+01:00', 'vm', 'tavlo-flash', '0.9.0', 'update', '1-1', 'TAVLO-0', "
                           "'TAVLO-0', '1.0:100', '2.1:0417', 'a.bin', 'ab', '', 'not signed', 'completed', '', 20480, "
                           "30000, 1, '', 'gone/1/1')"));
            QCOMPARE(HistoryDatabase::localVersion(db), 1);
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase("old");
        const std::vector<AttemptRecord> rows = historyRows(historyFile());
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().id, QString("first"));
        QCOMPARE(rows.front().versionBefore, QString("1.0:100"));
        QCOMPARE(rows.front().sendTo, QString()); // older than the line: sent nowhere
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "new");
            db.setDatabaseName(historyFile());
            QVERIFY(db.open());
            QCOMPARE(HistoryDatabase::localVersion(db), HistoryDatabase::schemaVersion);
            QVERIFY(QSqlQuery(db).exec("PRAGMA user_version = 99"));
            db.close();
        }
        QSqlDatabase::removeDatabase("new");
        QString why;
        QVERIFY(historyRows(historyFile(), &why).empty());
        QVERIFY2(why.contains("newer version"), qPrintable(why));
        int status = 0;
        QByteArray errors;
        flash({"history"}, &status, &errors);
        QCOMPARE(status, 1);
        QVERIFY2(errors.contains("newer version"), errors.constData());
    }

    // tavlo-flash history picks rows by unit, port, time and result; whatever a
    // filter says is a value, never part of the statement.
    void readingItBack_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("all") << QStringList{} << QStringList{"a", "b", "c"};
        QTest::newRow("by serial number") << QStringList{"--serial", "SN-1"} << QStringList{"a"};
        QTest::newRow("by port") << QStringList{"--port", "1-2"} << QStringList{"b"};
        QTest::newRow("since a day") << QStringList{"--since", "2027-01-03"} << QStringList{"b", "c"};
        QTest::newRow("since a time with its offset") << QStringList{"--since", "2027-01-03T12:00:00+01:00"} << QStringList{"c"};
        QTest::newRow("by result") << QStringList{"--result", "failed"} << QStringList{"b"};
        QTest::newRow("serial and result") << QStringList{"--serial", "SN-1", "--result", "failed"} << QStringList{};
        QTest::newRow("a port that would be a condition") << QStringList{"--port", "x' OR '1'='1"} << QStringList{};
        QTest::newRow("a port that is one") << QStringList{"--port", "1-3' OR '1'='1"} << QStringList{"c"};
    }
    void readingItBack()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, ids);
        QDir().mkpath(QFileInfo(historyFile()).path());
        QCOMPARE(HistoryDatabase::openLocal("seed", historyFile()), QString());
        {
            QSqlDatabase db = QSqlDatabase::database("seed");
            const QDateTime day(QDate(2027, 1, 1), QTime(10, 0), Qt::OffsetFromUTC, 3600);
            QCOMPARE(HistoryDatabase::write(db, seededRow("a", "SN-1", "1-1", AttemptResult::completed, day)), QString());
            QCOMPARE(HistoryDatabase::write(db, seededRow("b", "SN-2", "1-2", AttemptResult::failed, day.addDays(2))), QString());
            QCOMPARE(HistoryDatabase::write(db, seededRow("c", "=HYPERLINK(\"x\")", "1-3' OR '1'='1", AttemptResult::refused,
                                                          day.addDays(4))),
                     QString());
            db.close();
        }
        QSqlDatabase::removeDatabase("seed");
        int status = -1;
        QStringList got;
        for (const QJsonObject &o : jsonLines(flash(QStringList{"history", "--json"} + args, &status)))
            got << o["id"].toString();
        QCOMPARE(status, 0);
        QCOMPARE(got, ids);
        // The same rows as CSV: a header, a row each, a formula defused.
        const QList<QByteArray> csv = flash(QStringList{"history", "--csv"} + args, &status).split('\n');
        QCOMPARE(status, 0);
        QVERIFY(csv.front().startsWith("id,started,ended,host,"));
        QCOMPARE(csv.size(), ids.size() + 2); // the header, the rows, and the end of the last line
        if (ids.contains("c"))
            QVERIFY(std::count_if(csv.begin(), csv.end(), [](const QByteArray &l) { return l.contains("'=HYPERLINK"); }) == 1);
    }

    // A history that cannot be written is said; an update goes on and its
    // status says the row is missing; a station refuses to start without it.
    void aHistoryThatCannotBeWritten()
    {
        QVERIFY(QDir().mkpath(historyFile())); // a folder where the file should be
        emu->plug({});
        int status = 0;
        QByteArray errors;
        flash({"update"}, &status, &errors);
        QCOMPARE(status, 0); // said, as a log that cannot be written is
        QVERIFY2(errors.contains("Cannot write the update history"), errors.constData());
        QVERIFY2(errors.contains("rows could not be written to the update history"), errors.constData());
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(emu->record(0).version, shipped.toLatin1());

        emu->plug({});
        flash({"watch"}, &status, &errors);
        QCOMPARE(status, 2);
        QVERIFY2(errors.contains("cannot write the update history") && errors.contains("No device was touched"),
                 errors.constData());
        QVERIFY(emu->record(1).received.empty());

        // The window says it under the versions.
        History::instance().start({"tavlo-updater", "1.0.0", historyFile(), std::nullopt});
        History::instance().waitUntilOpen();
        app = std::make_unique<MyApp>();
        app->show();
        QTRY_VERIFY(allText(nav()->top()).contains("Cannot write the update history to " + historyFile()));
    }

    // The update window and the device dialog say when the Tavlo was updated
    // last, by its serial number; a Tavlo the history has no update of, or
    // that reports no serial number, gets no such line.
    void theLastUpdateIsShown()
    {
        QDir().mkpath(QFileInfo(historyFile()).path());
        QCOMPARE(HistoryDatabase::openLocal("seed", historyFile()), QString());
        {
            QSqlDatabase db = QSqlDatabase::database("seed");
            const QDateTime day(QDate(2027, 1, 2), QTime(15, 0), Qt::OffsetFromUTC, 3600);
            QCOMPARE(HistoryDatabase::write(db, seededRow("old", "TAVLO-0", "1-1", AttemptResult::completed, day.addDays(-9))),
                     QString());
            QCOMPARE(HistoryDatabase::write(db, seededRow("new", "TAVLO-0", "1-1", AttemptResult::completed, day)), QString());
            QCOMPARE(HistoryDatabase::write(db, seededRow("later", "TAVLO-0", "1-1", AttemptResult::failed, day.addDays(1))),
                     QString());
            db.close();
        }
        QSqlDatabase::removeDatabase("seed");
        keepHistory();
        DeviceConfig unknown;
        unknown.serial = QString();
        emu->plug({});
        app = std::make_unique<MyApp>();
        app->show();
        const QString line = "Last updated 2 January 2027 from 1.0:100 to 2.1:0417";
        QTRY_VERIFY2(allText(nav()->top()).contains(line), qPrintable(allText(nav()->top())));
        nav()->replaceNamed("/device_list");
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        showDeviceInfoDialog(DevicesNotifier::instance().devices().front());
        QTRY_VERIFY(allText(nav()->top()).contains("    " + line));
        QVERIFY(click("Close"));

        emu->unplug(0);
        emu->plug(unknown);
        nav()->replaceNamed("/home");
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        QTest::qWait(200); // a look-up would have answered by now
        QVERIFY(!allText(nav()->top()).contains("Last updated"));
    }

    // A Tavlo updated by another program while the window shows it: the
    // window and the device dialog come to say that update, without a
    // change of their own to look again.
    void anUpdateOnAnotherRoadIsShown()
    {
        keepHistory();
        emu->plug({});
        app = std::make_unique<MyApp>();
        app->show();
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        QTest::qWait(200); // the look-up has answered: none
        QVERIFY(!allText(nav()->top()).contains("Last updated"));
        int status = -1;
        flash({"update"}, &status);
        QCOMPARE(status, 0);
        const QString line = QStringLiteral("Last updated %1 from 1.0:7 to %2")
                                 .arg(QLocale(QLocale::English).toString(QDate::currentDate(), "d MMMM yyyy"), shipped);
        QTRY_VERIFY2_WITH_TIMEOUT(allText(nav()->top()).contains(line), qPrintable(allText(nav()->top())), 20000);
        nav()->replaceNamed("/device_list");
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        showDeviceInfoDialog(DevicesNotifier::instance().devices().front());
        QTRY_VERIFY(allText(nav()->top()).contains("    " + line));
    }

    // "Save report…" on the failed view writes the report to send: the
    // versions, the attempt, the unit's history, the devices, the log.
    void theFailedViewSavesAReport()
    {
        LogFile::startAt(state->filePath("run.log"));
        keepHistory();
        DeviceConfig refusing;
        refusing.bootloader = true;
        refusing.faults.nakType = 0xC3;
        emu->plug(refusing);
        app = std::make_unique<MyApp>();
        app->show();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames().last(), QString("/updatefail"), guardMs);
        QVERIFY(click("Save report…"));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = app->findChild<QFileDialog *>("reportFileDialog")) != nullptr);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        const QString file = state->filePath("report.txt");
        dialog->selectFile(file);
        static_cast<QDialog *>(dialog)->accept();
        // Written once the history's thread has read the rows: the window's
        // thread waited for nothing (another program may hold the file).
        QVERIFY(!QFileInfo::exists(file));
        QTRY_VERIFY(allText(nav()->top()).contains("The report is saved in " + file));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (const QString &part :
             {QString("program: tavlo-updater"), QString("Qt: " + QString::fromLatin1(qVersion())), QString("hidapi: 0."),
              QString("kernel: "), QString("distribution: "), QString("\"result\":\"failed\""),
              QString("The device refused the image at verify."), QString("The unit's history (1 attempts"),
              QString("\"serial\":\"TAVLO-0\""), QString("Send command: CmdType.usbHidBlVerify")})
            QVERIFY2(text.contains(part), qPrintable(part + "\n" + text));
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        LogFile::stop();
    }

    // The name "Save report…" proposes holds the serial number as a name
    // alone: a device's serial number leads to no other folder.
    void theReportsNameStaysAtHome()
    {
        keepHistory();
        DeviceConfig refusing;
        refusing.bootloader = true;
        refusing.faults.nakType = 0xC3;
        refusing.serial = "../../../tmp/x";
        emu->plug(refusing);
        app = std::make_unique<MyApp>();
        app->show();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames().last(), QString("/updatefail"), 15000);
        QVERIFY(click("Save report…"));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = app->findChild<QFileDialog *>("reportFileDialog")) != nullptr);
        const QFileInfo proposed(dialog->selectedFiles().value(0));
        QCOMPARE(proposed.absolutePath(), QDir::homePath());
        QVERIFY2(proposed.fileName().startsWith("tavlo-report-.._.._.._tmp_x-"), qPrintable(proposed.fileName()));
        dialog->reject();
    }

    // tavlo-flash report writes the same report for a unit, by its serial
    // number; what a device put into the log cannot drive a terminal from it.
    void aReportFromTheCommandLine()
    {
        DeviceConfig odd;
        odd.version = "1.0\x1b[2J:7"; // an escape sequence: it clears a terminal
        odd.faults.nakType = 0xC3;
        emu->plug(odd);
        int status = 0;
        flash({"update", "--allow-older"}, &status); // a version that has no order against the image's
        QCOMPARE(status, 1);
        const QString file = state->filePath("report.txt");
        QByteArray errors;
        QCOMPARE(flash({"report", "--serial", "TAVLO-0", "-o", file}, &status, &errors), QByteArray());
        QCOMPARE(status, 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        for (const char *part : {"program: tavlo-flash", "hidapi: ", "about the unit with the serial number TAVLO-0",
                                 "\"result\":\"failed\"", "The unit's history (1 attempts", "\"port\":\"1-1\"",
                                 "Send command: CmdType.usbHidBlVerify", "\"versionBefore\":\"1.0\\u001b[2J:7\""})
            QVERIFY2(text.contains(part), qPrintable(QString(part) + "\n" + QString::fromUtf8(text)));
        QVERIFY(!text.contains('\x1b'));
        // Without a file, to standard output; without a unit, about the newest attempt.
        const QByteArray printed = flash({"report"}, &status);
        QCOMPARE(status, 0);
        QVERIFY(printed.contains("about the unit with the serial number TAVLO-0"));
        QVERIFY(!printed.contains('\x1b'));
        flash({"report", "--serial", "NO-SUCH-UNIT"}, &status, &errors);
        QCOMPARE(status, 3);
        QVERIFY2(errors.contains("no attempt at the unit NO-SUCH-UNIT is recorded"), errors.constData());
    }

    // Two units without a serial number, one after the other at one port:
    // the report of the second is not the first's too.
    void aReportOfAUnitWithoutASerialNumber()
    {
        DeviceConfig first, second;
        first.serial = second.serial = QString();
        first.port = second.port = "1-1";
        first.version = "1.0:5";
        emu->plug(first);
        int status = -1;
        flash({"update"}, &status);
        QCOMPARE(status, 0);
        emu->unplug(0);
        emu->plug(second);
        flash({"update", "--device", "1-1"}, &status);
        QCOMPARE(status, 0);
        QCOMPARE(historyRows(historyFile()).size(), size_t(2));
        const QByteArray report = flash({"report"}, &status);
        QCOMPARE(status, 0);
        QVERIFY2(report.contains("about the unit at USB port 1-1 (it reports no serial number)"), report.constData());
        QVERIFY2(report.contains("The unit's history (1 attempts"), report.constData());
        QVERIFY2(!report.contains("\"versionBefore\":\"1.0:5\""), report.constData());
    }

    // A line's database is named by a URL without its password.
    void lineAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown"); // empty: refused
        QTest::addColumn<QString>("why");
        QTest::newRow("host, user, database") << "postgresql://station@db.example:5433/line"
                                              << "postgresql://station@db.example:5433/line"
                                              << "";
        QTest::newRow("a socket folder") << "postgres:///line?host=/run/postgresql"
                                         << "postgres:///line?host=/run/postgresql"
                                         << "";
        QTest::newRow("a service") << "postgresql://?service=line"
                                   << "postgresql://?service=line"
                                   << "";
        QTest::newRow("a password") << "postgresql://station:s3cret@db/line"
                                    << ""
                                    << "must not hold the password";
        QTest::newRow("a password option") << "postgresql://db/line?password=s3cret"
                                           << ""
                                           << "must not hold the password";
        QTest::newRow("another option") << "postgresql://db/line?options=-c%20x"
                                        << ""
                                        << "takes no option 'options'";
        QTest::newRow("a separator in a value") << "postgresql://db/line?sslmode=require;password=x"
                                                << ""
                                                << "cannot hold a ';'";
        QTest::newRow("another scheme") << "mysql://db/line"
                                        << ""
                                        << "postgresql://";
        QTest::newRow("not a URL") << "db.example"
                                   << ""
                                   << "postgresql://";
    }
    void lineAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QFETCH(QString, why);
        QString said;
        const std::optional<LineAddress> a = LineAddress::parse(url, &said);
        QCOMPARE(a.has_value(), !shown.isEmpty());
        if (a) {
            QCOMPARE(a->shown, shown);
            QVERIFY(!a->options.contains("password"));
        } else {
            QVERIFY2(said.contains(why), qPrintable(said));
            QVERIFY2(!said.contains("s3cret"), qPrintable(said)); // the refusal never repeats it
        }
        // The command lines refuse it the same way, before anything is written.
        if (!a) {
            int status = 0;
            QByteArray errors;
            flash({"update", "--history", url}, &status, &errors);
            QCOMPARE(status, 2);
            QVERIFY(!errors.contains("s3cret"));
            QVERIFY(!QFileInfo::exists(historyFile()));
        }
    }
};

int main(int argc, char **argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "--write-rows") {
        QCoreApplication app(argc, argv);
        return writeRows(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
    }
    TestHistory::initMain();
    QApplication app(argc, argv);
    TestHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history.moc"
