// The station's state machine in-process, beside emulated devices: what each
// port goes through, event by event, for the ways a unit can arrive and
// behave. The process tests (tst_station) keep what needs a process of its
// own: signals, the terminal view, the report files and exit statuses.
#include "common/timing.h"
#include "emulated_fixture.h"
#include "flash/station.h"
#include "store/config_notifiter.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(DeviceConfig)

class TestStationStates : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;

private slots:
    void initTestCase()
    {
        useShortTimings();
        DevicesNotifier::instance();
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = 300;
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
    }
    void cleanup() { endEmulatedTest(emu); }

    void statesOfAPort_data()
    {
        QTest::addColumn<DeviceConfig>("unit");
        QTest::addColumn<QStringList>("events");
        DeviceConfig plain, current, pulled, bounce, refuses, gone;
        current.version = "2.1:0417";
        pulled.bootloader = true;
        pulled.faults.unplugAt = 60;
        pulled.faults.backAfter = 300ms;
        bounce.faults.delayAt = 1;
        bounce.faults.replyDelay = 200ms;
        bounce.faults.unplugAfter = 100ms;
        bounce.faults.backAfter = 300ms;
        refuses.faults.nakType = 0xC3;
        gone.faults.neverReturn = true;
        QTest::newRow("updated") << plain << QStringList({"arrived", "attempt 1", "row: updated"});
        QTest::newRow("up to date") << current << QStringList({"arrived", "row: up to date"});
        QTest::newRow("pulled in the transfer, back") << pulled
                                                      << QStringList({"arrived", "attempt 1", "row: failed, not final",
                                                                      "attempt 2", "row: updated"});
        // It left while its version was read: never announced, one unit, one row.
        QTest::newRow("a bounce at plug-in") << bounce << QStringList({"arrived", "attempt 1", "row: updated"});
        QTest::newRow("refuses verify") << refuses << QStringList({"arrived", "attempt 1", "row: failed"});
        QTest::newRow("never back from its jump") << gone << QStringList({"arrived", "attempt 1", "row: failed", "departed"});
    }
    void statesOfAPort()
    {
        QFETCH(DeviceConfig, unit);
        QFETCH(QStringList, events);
        Station::Settings settings;
        settings.plan = ConfigNotifier::instance().updatePlan(UpdatePlan::Choice::All);
        Station station(settings);
        QStringList seen;
        const auto mine = [](const QString &port) { return port == QLatin1String("1-1"); };
        connect(&station, &Station::arrived, this, [&](const Station::Port &p) {
            if (mine(p.port))
                seen << "arrived";
        });
        connect(&station, &Station::flowStarted, this, [&](const Station::Port &p) {
            if (mine(p.port))
                seen << QStringLiteral("attempt %1").arg(p.attempt.number);
        });
        connect(&station, &Station::recorded, this, [&](const Station::Attempt &a) {
            if (mine(a.port))
                seen << QStringLiteral("row: %1%2").arg(Station::resultText(a.result), a.final ? "" : ", not final");
        });
        connect(&station, &Station::departed, this, [&](const Station::Port &p) {
            if (mine(p.port))
                seen << "departed";
        });
        station.start();
        unit.port = "1-1";
        emu->plug(unit);
        QTRY_COMPARE_WITH_TIMEOUT(seen, events, 15000);
        QTest::qWait(500); // and nothing after it
        QCOMPARE(seen, events);
    }
};

QTEST_GUILESS_MAIN(TestStationStates)
#include "tst_station_states.moc"
