// A device plugged in and out a thousand times while the registry polls.
#include "common/hid_device.h"
#include "common/hid_worker.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "soak_cycle.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QTest>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

class TestSoak : public QObject
{
    Q_OBJECT
private slots:
    void plugAndUnplugAThousandTimes()
    {
        useShortTimings();
        timing().pollingInterval = 5ms;
        resetStores();
        ConfigNotifier::instance().receiveTimeout = 200;
        Emulator emu;
        DeviceConfig c;
        c.faults.replyDelay = 8ms; // version queries stay in flight long enough to be cut off
        const int device = emu.plug(c);
        DevicesNotifier &registry = DevicesNotifier::instance();
        QTRY_COMPARE(registry.devices().size(), size_t(1));
        QTRY_VERIFY(!registry.devices().front()->model.version.isEmpty());
        emu.unplug(device);
        QTRY_VERIFY(registry.devices().empty());
        QTRY_COMPARE(HidDevice::openDeviceCount(), 0);
        QTest::qWait(200); // what the unplug closes on the emulator's side has closed
        const int before = openDescriptors();
        LogsNotifiter::instance().clearLogs();

        plugCycles(emu, device, 1000, 20261216);

        emu.unplug(device);
        QTRY_VERIFY(registry.devices().empty());
        // Version queries cut off by an unplug end with a read error, then let go of their handle.
        QTRY_COMPARE_WITH_TIMEOUT(HidDevice::openDeviceCount(), 0, guardMs);
        // Each device's thread lets go of its doorbell when it ends, after its
        // device has gone; the deadline only guards against a hang.
        QTRY_COMPARE_WITH_TIMEOUT(HidWorker::threadsRunning(), 0, guardMs);
        // Not more than before: a socket of the emulator's side may close meanwhile.
        QVERIFY2(openDescriptors() <= before,
                 qPrintable(QStringLiteral("%1 open, %2 before").arg(openDescriptors()).arg(before)));
        const QStringList lines = logLines();
        QVERIFY2(lines.filter("|Rect Error: ").size() > 10, qPrintable(QString::number(lines.filter("|Rect Error: ").size())));
        QVERIFY(lines.filter("Devices|Found device: Tavlo").size() > 100);
        QCOMPARE(lines.filter("Devices|Found device: ").size() >= lines.filter("Devices|Lost device: ").size(), true);
    }
};

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
