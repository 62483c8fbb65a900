// The device registry's polling passes against emulated devices.
#include "common/hid_device.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QTest>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

DevicesNotifier &registry()
{
    return DevicesNotifier::instance();
}

// One polling pass now; passes on their own are held back by a long interval.
void pass()
{
    run(registry().getHidDevices());
}

DeviceConfig mouse()
{
    DeviceConfig c;
    c.vendorId = 0x046D;
    c.productId = 0xC077;
    c.usagePage = 0x0001;
    c.usage = 0x0002;
    c.product = "Mouse";
    return c;
}

QStringList names()
{
    QStringList out;
    for (const auto &c : registry().devices())
        out << c->model.name;
    return out;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;

private slots:
    void initTestCase()
    {
        useShortTimings();
        timing().pollingInterval = std::chrono::hours(1);
        registry(); // its first pass runs now, on an empty bus
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = guardedReceiveTimeout;
        emu = std::make_unique<Emulator>();
    }
    void cleanup()
    {
        registry().clearDevices();
        endEmulatedDevices(emu);
        pass();
        DevicesModelNotifiter::oldVersion.clear();
    }

    // A device is registered the moment its node appears, without waiting for
    // the timer (which is held back here for an hour).
    void anArrivalIsHeardAtOnce()
    {
        registry().listenForArrivals(); // to this test's emulated bus
        QVERIFY(registry().hearsArrivals());
        emu->plug({});
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList({"Tavlo"}), guardMs);
    }

    // A record of a device that left is replaced when its node is listed again:
    // the device came back under the same node in its other mode (a jump or a
    // restart), or in the same mode as another attachment of the bus (pulled
    // and plugged in again between two passes). Kept, the record would hide
    // the device that is there now.
    void aRecordOfADeviceThatLeftIsReplaced_data()
    {
        QTest::addColumn<bool>("otherMode");
        QTest::newRow("back in its other mode") << true;
        QTest::newRow("pulled, back in the same mode") << false;
    }
    void aRecordOfADeviceThatLeftIsReplaced()
    {
        QFETCH(bool, otherMode);
        DeviceConfig c;
        c.faults.neverReturn = true; // back when the test says, under the same node
        const int device = emu->plug(c);
        pass();
        const auto before = registry().devices().at(0);
        QTRY_VERIFY(before->hasVersion());
        if (otherMode) {
            // Jumped behind the registry's back, as by another update's record.
            // The registry's own handle is let go, or the node's number
            // would stay taken and the device come back under another one.
            before->model.hidDevice->close();
            const auto other = controllerFor(*emu, device);
            run(other->protocol.setBootloaderMode());
            QTRY_COMPARE(emu->nodesTaken(), 0);
            emu->replug(device, true);
        } else {
            // Pulled while a read waits for its answer, as in the middle of a
            // transfer: an answer that comes only after the guard.
            Faults slow;
            slow.replyDelay = std::chrono::milliseconds(guardMs);
            emu->setFaults(device, slow);
            const int asked = emu->record(device).count(0x10);
            auto reading = before->protocol.getDeviceVersion();
            QVERIFY(emu->waitFor(device, [asked](const DeviceRecord &r) { return r.count(0x10) > asked; }));
            emu->unplug(device);
            run(std::move(reading));
            QCOMPARE(before->protocol.lastFailure(), HidCommunicationProtocol::Failure::Disconnected);
            QTRY_COMPARE(emu->nodesTaken(), 0); // the failed read let its handle go
            emu->setFaults(device, {});
            emu->replug(device);
        }
        QCOMPARE(emu->record(device).node, before->model.id);
        pass();
        QCOMPARE(registry().devices().size(), size_t(1));
        QVERIFY(registry().devices().at(0) != before);
        QCOMPARE(registry().devices().at(0)->model.isEl, otherMode);
        QCOMPARE(logTexts("Devices").last(), QStringLiteral("Lost device: Tavlo"));
    }

    void filterOnAndOff()
    {
        emu->plug({});
        emu->plug(mouse());
        pass();
        QCOMPARE(names(), QStringList({"Tavlo"}));
        QCOMPARE(logTexts("Devices"), QStringList({"Found device: Tavlo"}));

        ConfigNotifier::instance().updateValue(ConfigType::isFilter, "F");
        pass();
        QCOMPARE(names(), QStringList({"Tavlo", "Mouse"}));
        // Every registered device is asked for its version, the mouse included.
        QTRY_COMPARE(emu->record(1).count(0x10), 1);

        ConfigNotifier::instance().updateValue(ConfigType::isFilter, "T");
        pass();
        QCOMPARE(names(), QStringList({"Tavlo"}));
        QCOMPARE(logTexts("Devices").last(), QString("Lost device: Mouse"));
    }

    void otherVendorNeverRegistered()
    {
        DeviceConfig c;
        c.vendorId = 0x1234; // a Tavlo product ID under someone else's vendor ID
        emu->plug(c);
        pass();
        QVERIFY(registry().devices().empty());
    }

    void foundBeforeLostInOnePass()
    {
        const int a = emu->plug({});
        pass();
        int notified = 0;
        auto sub = registry().subscribe([&] { ++notified; });
        emu->unplug(a);
        DeviceConfig b;
        b.product = "Tavlo Two";
        emu->plug(b);
        LogsNotifiter::instance().clearLogs();
        pass();
        QCOMPARE(logTexts("Devices"), QStringList({"Found device: Tavlo Two", "Lost device: Tavlo"}));
        QCOMPARE(notified, 1);
        // The version read starts while the controller is made: its first lines come first.
        const QStringList lines = logLines();
        QVERIFY(lines.indexOf("0x1209:0x005C:0xFFC0:0x0001|Get Device Version")
                < lines.indexOf("Devices|Found device: Tavlo Two"));
        // An unchanged bus announces nothing.
        pass();
        QCOMPARE(notified, 1);
    }

    void samePidsOnTwoPaths()
    {
        emu->plug({});
        emu->plug({});
        pass();
        const auto devices = registry().devices();
        QCOMPARE(devices.size(), size_t(2));
        QVERIFY(devices[0]->model.id != devices[1]->model.id);
    }

    void removedDeviceIsRegisteredAgain()
    {
        emu->plug({});
        pass();
        const auto first = registry().devices().at(0);
        QTRY_COMPARE(first->model.version, QString("1.0:7"));
        registry().removeDevice(first);
        QVERIFY(registry().devices().empty());
        pass();
        const auto again = registry().devices().at(0);
        QVERIFY(again != first);
        QCOMPARE(logTexts("Devices"), QStringList({"Found device: Tavlo", "Found device: Tavlo"}));
        QTRY_COMPARE(emu->record(0).count(0x10), 2);
    }

    void clearKeepsEarlierCopies()
    {
        emu->plug({});
        pass();
        const auto before = registry().devices();
        int notified = 0;
        auto sub = registry().subscribe([&] { ++notified; });
        registry().clearDevices();
        QCOMPARE(notified, 1);
        QVERIFY(registry().devices().empty());
        QCOMPARE(before.size(), size_t(1));
        QCOMPARE(before[0]->model.name, QString("Tavlo"));
        pass();
        QCOMPARE(registry().devices().size(), size_t(1));
    }

    void bootloaderVersionFromTheSamePathOnly_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QString>("version");
        QTest::newRow("same node") << false << "1.0:7";
        QTest::newRow("another node") << true << "0.0:0";
    }
    void bootloaderVersionFromTheSamePathOnly()
    {
        QFETCH(bool, elsewhere);
        QFETCH(QString, version);
        DeviceConfig c;
        c.faults.returnElsewhere = elsewhere;
        c.faults.neverReturn = true; // back when its old node is free again
        emu->plug(c);
        pass();
        const auto app = registry().devices().at(0);
        QTRY_COMPARE(app->model.version, QString("1.0:7"));
        run(app->setBootLoader());
        QVERIFY(registry().devices().empty()); // the jump removes it, whatever came of it
        QTRY_COMPARE(emu->nodesTaken(), 0);    // the jump's record let its handle go
        emu->replug(0, true);
        pass();
        const auto bl = registry().devices().at(0);
        QVERIFY(bl->model.isEl);
        QCOMPARE(bl->model.version, version);
    }

    void leftControllersCloseTheirHandles()
    {
        emu->plug({});
        pass();
        QTRY_COMPARE(registry().devices().at(0)->model.version, QString("1.0:7"));
        QCOMPARE(HidDevice::openDeviceCount(), 1);
        emu->unplug(0);
        pass();
        QVERIFY(registry().devices().empty());
        QCOMPARE(HidDevice::openDeviceCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
