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
        ConfigNotifier::instance().receiveTimeout = guardedReceiveTimeout;
        guardTheWait();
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
        QTest::newRow("pulled in the transfer, back")
            << pulled << QStringList({"arrived", "attempt 1", "row: failed, not final", "attempt 2", "row: updated"});
        // It left while its version was read: never announced, one unit, one row.
        QTest::newRow("a bounce at plug-in") << bounce << QStringList({"arrived", "attempt 1", "row: updated"});
        QTest::newRow("refuses verify") << refuses << QStringList({"arrived", "attempt 1", "row: failed"});
        QTest::newRow("never back from its jump") << gone << QStringList({"arrived", "attempt 1", "row: failed", "departed"});
    }
    void statesOfAPort()
    {
        QFETCH(DeviceConfig, unit);
        QFETCH(QStringList, events);
        if (unit.faults.neverReturn)
            shortenTheWait();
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
        QTRY_COMPARE_WITH_TIMEOUT(seen, events, guardMs);
        QTest::qWait(500); // and nothing after it
        QCOMPARE(seen, events);
    }

    // A row says what told its unit apart: its serial number, or its port
    // alone where one of its modes reports none.
    void howARowsUnitIsToldApart_data()
    {
        QTest::addColumn<DeviceConfig>("unit");
        QTest::addColumn<QString>("identity");
        DeviceConfig both, none, onlyInItsApplication;
        none.serial = QString();
        onlyInItsApplication.bootloaderSerial = QString();
        QTest::newRow("a serial number in both modes") << both << "serial number";
        QTest::newRow("none") << none << "USB port only";
        QTest::newRow("none in its bootloader") << onlyInItsApplication << "USB port only";
    }
    void howARowsUnitIsToldApart()
    {
        QFETCH(DeviceConfig, unit);
        QFETCH(QString, identity);
        Station::Settings settings;
        settings.plan = ConfigNotifier::instance().updatePlan(UpdatePlan::Choice::All);
        Station station(settings);
        QList<Station::Attempt> rows;
        connect(&station, &Station::recorded, this, [&](const Station::Attempt &a) { rows << a; });
        station.start();
        unit.port = "1-1";
        const int i = emu->plug(unit);
        QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 1, guardMs);
        QCOMPARE(Station::resultText(rows[0].result), QString("updated"));
        QCOMPARE(Station::identityText(rows[0]), identity);
        QCOMPARE(emu->record(i).flash, ConfigNotifier::instance().firmwareData);
    }

    // A unit in its bootloader is always updated: the version its record
    // shows is one remembered for its node, which the kernel may have given
    // before to a unit that ran newer firmware.
    void aBootloaderOnTheNodeOfANewerUnit()
    {
        DevicesModelNotifiter::oldVersion.insert(QStringLiteral("/dev/hidraw0"), QStringLiteral("9.9:9999"));
        Station::Settings settings;
        settings.plan = ConfigNotifier::instance().updatePlan(UpdatePlan::Choice::All);
        Station station(settings);
        QList<Station::Attempt> rows;
        connect(&station, &Station::recorded, this, [&](const Station::Attempt &a) { rows << a; });
        station.start();
        DeviceConfig unit;
        unit.bootloader = true;
        unit.port = "1-1";
        const int i = emu->plug(unit);
        QCOMPARE(emu->record(i).node, QString("/dev/hidraw0"));
        QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 1, 15000);
        QCOMPARE(Station::resultText(rows[0].result), QString("updated"));
        QCOMPARE(emu->record(i).flash, ConfigNotifier::instance().firmwareData);
    }

    // Another unit put in at the port of one the station follows is a unit of
    // its own: told apart by its serial number, or by reporting none where the
    // first one reported one. It gets its own arrival and row, and the first
    // is never credited with it.
    void aUnitSwappedInAtThePort_data()
    {
        QTest::addColumn<DeviceConfig>("first");
        QTest::addColumn<DeviceConfig>("second");
        QTest::addColumn<QStringList>("events");
        DeviceConfig plain, pulled, refuses, noSerial, otherSerial, blankNoSerial;
        refuses.bootloader = true;
        refuses.faults.nakType = 0xC3;
        pulled.bootloader = true;
        pulled.faults.unplugAt = 60;
        noSerial.serial = QString();
        otherSerial.serial = QStringLiteral("OTHER");
        blankNoSerial.bootloader = true;
        blankNoSerial.serial = QString();
        QTest::newRow("after it ended, one without a serial number")
            << plain << noSerial << QStringList({"TAVLO-0 arrived", "TAVLO-0 row: updated", "- arrived", "- row: updated"});
        QTest::newRow("after it ended, one with another serial number")
            << plain << otherSerial
            << QStringList({"TAVLO-0 arrived", "TAVLO-0 row: updated", "OTHER arrived", "OTHER row: updated"});
        QTest::newRow("refused in its bootloader, then one without a serial number in its application")
            << refuses << noSerial << QStringList({"TAVLO-0 arrived", "TAVLO-0 row: failed", "- arrived", "- row: updated"});
        QTest::newRow("pulled in its transfer, then a blank one without a serial number")
            << pulled << blankNoSerial << QStringList({"TAVLO-0 arrived", "TAVLO-0 row: failed", "- arrived", "- row: updated"});
    }
    void aUnitSwappedInAtThePort()
    {
        QFETCH(DeviceConfig, first);
        QFETCH(DeviceConfig, second);
        QFETCH(QStringList, events);
        Station::Settings settings;
        settings.plan = ConfigNotifier::instance().updatePlan(UpdatePlan::Choice::All);
        Station station(settings);
        QStringList seen;
        const auto who = [](const QString &serial) { return serial.isEmpty() ? QStringLiteral("-") : serial; };
        connect(&station, &Station::arrived, this, [&](const Station::Port &p) { seen << who(p.attempt.serial) + " arrived"; });
        connect(&station, &Station::recorded, this, [&](const Station::Attempt &a) {
            seen << QStringLiteral("%1 row: %2").arg(who(a.serial), Station::resultText(a.result));
        });
        bool firstEnded = false;
        connect(&station, &Station::attemptEnded, this,
                [&](const Station::Port &p) { firstEnded = firstEnded || p.attempt.serial == QLatin1String("TAVLO-0"); });
        station.start();
        first.port = second.port = "1-1";
        const int a = emu->plug(first);
        QTRY_VERIFY_WITH_TIMEOUT(firstEnded, guardMs);
        // Swapped at once: the port never looks empty to the station in between.
        emu->unplug(a);
        const int b = emu->plug(second);
        QTRY_COMPARE_WITH_TIMEOUT(seen, events, guardMs);
        QTest::qWait(1500); // and nothing after it
        QCOMPARE(seen, events);
        QCOMPARE(emu->record(b).flash, ConfigNotifier::instance().firmwareData);
    }
};

QTEST_GUILESS_MAIN(TestStationStates)
#include "tst_station_states.moc"
