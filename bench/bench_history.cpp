// The history's costs: rows per second into the local SQLite file and into a
// line's PostgreSQL database (a server of the benchmark's own), and what a
// row costs the user-interface thread, for real updates beside an emulated
// device and for rows that come thick and fast.
#include "bench_support.h"
#include "postgres_server.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/history.h"
#include "store/history_report.h"
#include "store/history_writer.h"
#include "store/update_flow.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace Bench;
using namespace std::chrono_literals;

namespace {

AttemptRecord row(int i, const QString &sendTo = {})
{
    AttemptRecord r;
    r.id = QStringLiteral("bench-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
    r.started = r.ended = QDateTime::currentDateTime();
    r.durationMs = 250;
    r.host = QStringLiteral("bench");
    r.program = QStringLiteral("bench_history");
    r.road = QStringLiteral("watch");
    r.port = QStringLiteral("1-%1").arg(i % 8);
    r.serialApplication = r.serialBootloader = QStringLiteral("SN-%1").arg(i);
    r.versionBefore = QStringLiteral("1.0:7");
    r.versionAfter = QStringLiteral("2.1:0417");
    r.imageFile = QStringLiteral("/srv/firmware/tavlo-2.1.0417.cab");
    r.imageSha256 = QString(64, u'a');
    r.signer = QStringLiteral("tavlo-release.ed25519");
    r.result = AttemptResult::completed;
    r.bytes = 20480;
    r.process = HistoryDatabase::thisProcess();
    r.sendTo = sendTo;
    return r;
}

// Attempts written as a program writes them, begun and then ended: two
// transactions each, forced to disk.
void sqliteRate(const QString &folder, int earlier)
{
    constexpr int attempts = 1000;
    const QString file = folder + QStringLiteral("/rate-%1.sqlite").arg(earlier);
    if (earlier > 0) {
        // A history that has kept a year of a station's rows, filled without waiting for the disk.
        HistoryDatabase::openLocal(QStringLiteral("fill"), file);
        QSqlDatabase fill = QSqlDatabase::database(QStringLiteral("fill"));
        QSqlQuery(fill).exec(QStringLiteral("PRAGMA synchronous = OFF"));
        for (int i = 0; i < earlier; ++i)
            HistoryDatabase::write(fill, row(attempts + i));
        fill.close();
        fill = {};
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    }
    HistoryWriter writer(file, QStringLiteral("rate"), [](const HistoryWriter::Status &) {});
    writer.open(QStringLiteral("bench"));
    const auto start = Clock::now();
    for (int i = 0; i < attempts; ++i) {
        AttemptRecord r = row(i);
        r.result = AttemptResult::running;
        writer.write(r);
        r.result = AttemptResult::completed;
        writer.write(r);
    }
    const double s = micros(Clock::now() - start) / 1e6;
    writer.finish();
    std::printf("SQLite (%s), WAL, synchronous=FULL, %d rows before: %d attempts (begun and ended: %d transactions) in "
                "%.2f s = %.0f attempts/s, %.2f ms per transaction\n",
                qPrintable(folder), earlier, attempts, 2 * attempts, s, attempts / s, s * 1000 / (2 * attempts));
}

// An outbox of ended rows sent to the line: in the sender's batches, and a row
// at a time, as rows that trickle in one by one are.
void postgresRate(const QString &folder)
{
    TestSupport::PostgresServer pg;
    if (!pg.error().isEmpty() || !pg.addRole(QStringLiteral("station"), QStringLiteral("bench-pw"))) {
        std::printf("PostgreSQL: not measured (%s)\n", qPrintable(pg.error()));
        return;
    }
    qputenv("PGPASSFILE",
            pg.passwordFile(QStringLiteral("station"), QStringLiteral("bench-pw"), QStringLiteral("pgpass")).toLocal8Bit());
    QString why;
    const std::optional<LineAddress> line = LineAddress::parse(pg.url(QStringLiteral("station")), &why);
    why = line->open(QStringLiteral("line"), QStringLiteral("bench"));
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("line"), false);
    if (why.isEmpty())
        why = HistoryDatabase::prepareLine(db);
    if (!why.isEmpty()) {
        std::printf("PostgreSQL: not measured (%s)\n", qPrintable(why));
        return;
    }
    constexpr int batched = 10000, single = 1000;
    std::vector<AttemptRecord> rows;
    for (int i = 0; i < batched + single; ++i)
        rows.push_back(row(i, line->shown));
    auto start = Clock::now();
    for (int i = 0; i < batched; i += 200)
        HistoryDatabase::sendToLine(db, std::vector<AttemptRecord>(rows.begin() + i, rows.begin() + i + 200));
    const double b = micros(Clock::now() - start) / 1e6;
    start = Clock::now();
    for (int i = batched; i < batched + single; ++i)
        HistoryDatabase::sendToLine(db, {rows[size_t(i)]});
    const double o = micros(Clock::now() - start) / 1e6;
    // A second send of the same rows is taken no second time.
    start = Clock::now();
    for (int i = 0; i < batched; i += 200)
        HistoryDatabase::sendToLine(db, std::vector<AttemptRecord>(rows.begin() + i, rows.begin() + i + 200));
    const double again = micros(Clock::now() - start) / 1e6;
    db.close();
    db = {};
    QSqlDatabase::removeDatabase(QStringLiteral("line"));
    const QStringList count = pg.query(QStringLiteral("SELECT count(*) FROM tavlo_attempts"), QStringLiteral("station"));
    std::printf("PostgreSQL 15 over TCP on the loopback (fsync off): %d rows in batches of 200 in %.2f s = %.0f rows/s; %d "
                "rows one transaction each in %.2f s = %.0f rows/s; the %d again (no-ops) %.0f rows/s; %s rows there\n",
                batched, b, batched / b, single, o, single / o, batched, batched / again, qPrintable(count.value(0)));
    (void)folder;
}

struct Bracket
{
    Clock::time_point t0;
    std::vector<double> us;
};

// What a row costs the user-interface thread: the history's listener timed
// between two listeners of the benchmark's own, for real updates of an
// emulated device, and the thread's CPU time for rows that come thick and
// fast, the replies of the history's threads included.
void uiCost(const QString &folder)
{
    auto bracket = std::make_shared<Bracket>();
    UpdateObserver::Listener before, after;
    before.began = before.ended = [bracket](const UpdateFlow &) { bracket->t0 = Clock::now(); };
    before.untouched = [bracket](const UntouchedUnit &) { bracket->t0 = Clock::now(); };
    after.began = after.ended = [bracket](const UpdateFlow &) { bracket->us.push_back(micros(Clock::now() - bracket->t0)); };
    after.untouched = [bracket](const UntouchedUnit &) { bracket->us.push_back(micros(Clock::now() - bracket->t0)); };
    const auto first = UpdateObserver::listen(before);
    History::instance().start(
        {QStringLiteral("bench"), QStringLiteral("1.0.0"), folder + QStringLiteral("/ui.sqlite"), std::nullopt});
    History::instance().waitUntilOpen();
    const auto last = UpdateObserver::listen(after);

    TavloSim::Emulator emu;
    TavloSim::DeviceConfig bootloader;
    bootloader.bootloader = true;
    emu.plug(bootloader);
    ConfigNotifier &config = ConfigNotifier::instance();
    QCoro::waitFor(config.loadMyBinaryFile());
    const auto controller = TestSupport::controllerFor(emu, 0);
    UpdateFlow::Options options;
    options.jump = false;
    options.restart = false;
    constexpr int updates = 30;
    const double cpu0 = threadCpuSeconds();
    for (int i = 0; i < updates; ++i) {
        const auto flow = UpdateFlow::create(controller, config.updatePlan(), options);
        QEventLoop loop;
        QObject::connect(flow.get(), &UpdateFlow::ended, &loop, &QEventLoop::quit);
        flow->begin();
        if (!flow->finished())
            loop.exec();
    }
    const double cpuUpdates = threadCpuSeconds() - cpu0;
    const std::vector<double> perFlow = bracket->us;
    std::printf("UI thread, %d real updates (20 KiB, emulated device): the history's listener %.1f µs p50, %.1f µs p99, "
                "%.1f µs max per event (began, ended); the updates took %.0f ms of its CPU each\n",
                updates, median(perFlow), percentile(perFlow, 0.99), *std::max_element(perFlow.begin(), perFlow.end()),
                cpuUpdates * 1000 / updates);

    bracket->us.clear();
    constexpr int rows = 5000;
    const double cpu1 = threadCpuSeconds();
    for (int i = 0; i < rows; ++i) {
        UpdateObserver::untouched({*controller, nullptr, UpdateRoad::Watch, 1, UntouchedUnit::Why::UpToDate, {}});
        QCoreApplication::processEvents(); // the history's replies, as the event loop runs them
    }
    const auto wrote = Clock::now();
    const History::Ending end = History::instance().finish(0ms);
    QCoreApplication::processEvents();
    const double cpuRows = threadCpuSeconds() - cpu1;
    std::printf("UI thread, %d rows at once: the listener %.1f µs p50, %.1f µs p99, %.1f µs max; the thread's CPU %.1f µs "
                "per row, replies included; the writer finished %.0f ms after the last was handed over (%d unwritten)\n",
                rows, median(bracket->us), percentile(bracket->us, 0.99),
                *std::max_element(bracket->us.begin(), bracket->us.end()), cpuRows * 1e6 / rows,
                micros(Clock::now() - wrote) / 1000, end.unwritten);
}

// What a report costs the user-interface thread while another program holds
// the file (a row of the attempt still to be written behind it): the window
// asks for the rows and goes on; they come when the file is free.
void reportWhileHeld(const QString &folder)
{
    const QString file = folder + QStringLiteral("/held.sqlite");
    History::instance().start({QStringLiteral("bench"), QStringLiteral("1.0.0"), file, std::nullopt});
    History::instance().waitUntilOpen();
    HistoryDatabase::openLocal(QStringLiteral("holder"), file);
    QSqlDatabase holder = QSqlDatabase::database(QStringLiteral("holder"));
    QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE"));
    TavloSim::Emulator emu;
    emu.plug({});
    const auto controller = TestSupport::controllerFor(emu, 0);
    UpdateObserver::untouched({*controller, nullptr, UpdateRoad::Window, 1, UntouchedUnit::Why::Refused, {}});
    constexpr auto held = 3s;
    QTimer::singleShot(held, [&holder] { QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")); });
    const auto start = Clock::now();
    int came = 0;
    QObject receiver;
    // Twice: the first makes the device registry, as the window has long before.
    double asked = 0;
    for (int i = 0; i < 2; ++i) {
        const auto t = Clock::now();
        HistoryReport::gatherLater(QStringLiteral("bench"), {}, {}, &receiver,
                                   [&came](const HistoryReport::Contents &) { ++came; });
        asked = micros(Clock::now() - t);
    }
    // The event loop's turns meanwhile: none may be late by more than a frame.
    double latest = 0;
    auto turn = Clock::now();
    while (came < 2) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        latest = std::max(latest, micros(Clock::now() - turn));
        turn = Clock::now();
    }
    std::printf("Report with the file held by another program for %lld s: the UI thread %.1f µs in gatherLater, its "
                "longest turn of the event loop meanwhile %.1f ms; the rows came after %.2f s\n",
                qint64(std::chrono::seconds(held).count()), asked, latest / 1000, micros(Clock::now() - start) / 1e6);
    History::instance().finish(0ms);
    holder.close();
    holder = {};
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestSupport::useShortTimings();
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-history-XXXXXX"));
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (which.isEmpty() || which == QLatin1String("sqlite")) {
        sqliteRate(folder.path(), 0);
        sqliteRate(folder.path(), 100000);
    }
    if (which.isEmpty() || which == QLatin1String("postgres"))
        postgresRate(folder.path());
    if (which.isEmpty() || which == QLatin1String("ui"))
        uiCost(folder.path());
    if (which.isEmpty() || which == QLatin1String("report"))
        reportWhileHeld(folder.path());
    return 0;
}
