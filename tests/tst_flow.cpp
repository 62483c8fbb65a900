// The update flow without any window: jump, wait, chain, restart and the proof
// of the new version, against emulated devices through real hidapi.
#include "common/hid_device.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<DevicesModelNotifiter> registered(const QString &port)
{
    for (const auto &c : DevicesNotifier::instance().devices()) {
        if (c->model.port() == port)
            return c;
    }
    return nullptr;
}

// The update the settings and the loaded image describe now.
UpdatePlan plan()
{
    return ConfigNotifier::instance().updatePlan();
}

// Runs a flow to its end and gives its outcome.
UpdateFlow::Outcome runToEnd(const std::shared_ptr<UpdateFlow> &flow, int timeoutMs = int(guardedWait.count()))
{
    QSignalSpy ended(flow.get(), &UpdateFlow::ended);
    flow->begin();
    if (!flow->finished())
        ended.wait(timeoutMs);
    if (flow->outcome() == UpdateFlow::Outcome::Failed) // said, for a comparison that then fails
        qWarning("the update failed: %s", qPrintable(flow->reason()));
    return flow->outcome();
}

} // namespace

Q_DECLARE_METATYPE(Faults)
Q_DECLARE_METATYPE(UpdateFlow::Phase)

class TestFlow : public QObject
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
        guardTheWait();
        ConfigNotifier::instance().receiveTimeout = guardedReceiveTimeout;
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
    }
    void cleanup() { endEmulatedTest(emu); }

    // The device comes back in update mode while the read after the jump still
    // waits on its old node: the update goes on under the mark of the jump.
    void continuesWhileTheJumpStillReads()
    {
        DeviceConfig c;
        c.port = "1-4";
        c.faults.lingerOnLeave = true;
        c.returnDelay = 200ms; // longer than a polling interval: the old record is lost first
        emu->plug(c);
        QTRY_VERIFY(registered("1-4") && !registered("1-4")->model.version.isEmpty());
        const auto flow = UpdateFlow::create(registered("1-4"), plan(), {});
        QVERIFY(flow);
        QSignalSpy phases(flow.get(), &UpdateFlow::phaseChanged);
        EventLoopChecker loop;
        QCOMPARE(runToEnd(flow), UpdateFlow::Outcome::Completed);
        QVERIFY(loop.kept());
        QVERIFY(flow->proven());
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        // The read after the jump was still waiting on the old node when the
        // update ended: it had not run through its four time-outs.
        QVERIFY(logTexts().filter("Receive timeout").size() < 4);
    }

    // Started the moment the device is registered, while its version is still
    // on its way: the update decides by the version once it has come, before
    // anything else is sent. Newer firmware than the image is kept, unless
    // the user asked for the older image.
    void aVersionOnItsWayDecides_data()
    {
        QTest::addColumn<bool>("allowOlder");
        QTest::newRow("refused") << false;
        QTest::newRow("asked for") << true;
    }
    void aVersionOnItsWayDecides()
    {
        QFETCH(bool, allowOlder);
        ConfigNotifier::instance().receiveTimeout = 5000; // the answer is late, not missing
        DeviceConfig c;
        c.port = "1-7";
        c.version = "9.9:9999";
        c.faults.replyDelay = 1500ms;
        c.faults.delayAt = 1; // its answer to the version query
        emu->plug(c);
        QTRY_VERIFY(registered("1-7"));
        const auto device = registered("1-7");
        QVERIFY(!device->hasVersion());
        UpdateFlow::Options options;
        options.allowOlder = allowOlder;
        const auto flow = UpdateFlow::create(device, plan(), options);
        const UpdateFlow::Outcome outcome = runToEnd(flow);
        if (allowOlder) {
            QCOMPARE(outcome, UpdateFlow::Outcome::Completed);
            QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
            return;
        }
        QCOMPARE(outcome, UpdateFlow::Outcome::Failed);
        QCOMPARE(flow->reason(), QString("The image 2.1:0417 is older than the 9.9:9999 this Tavlo runs."));
        QCOMPARE(flow->advice(), QString("The Tavlo's firmware was not changed."));
        QCOMPARE(emu->record(0).received.size(), size_t(1)); // the version query
    }

    // Back in its bootloader after the jump, the device is registered the
    // moment its node appears: the timer, held back for an hour, plays no part.
    void theDeviceBackFromItsJumpIsHeardAtOnce()
    {
        const auto interval = timing().pollingInterval;
        timing().pollingInterval = std::chrono::hours(1);
        run(DevicesNotifier::instance().getHidDevices()); // the next pass is an hour away
        DevicesNotifier::instance().listenForArrivals();
        DeviceConfig c;
        c.port = "1-6";
        emu->plug(c);
        QTRY_VERIFY(registered("1-6") && registered("1-6")->hasVersion());
        const auto flow = UpdateFlow::create(registered("1-6"), plan(), {});
        const UpdateFlow::Outcome outcome = runToEnd(flow);
        timing().pollingInterval = interval;
        run(DevicesNotifier::instance().getHidDevices());
        QCOMPARE(outcome, UpdateFlow::Outcome::Completed);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // A device that is gone before the jump's write has even returned did what
    // the jump asked: the first read fails at once (or, when the registry saw
    // the device lost first and let its handle go, is not made), and the update goes on.
    void aJumpThatLeavesAtOnceWasSent()
    {
        DeviceConfig c;
        c.port = "1-5";
        c.faults.leaveWithinJump = true;
        emu->plug(c);
        QTRY_VERIFY(registered("1-5") && registered("1-5")->hasVersion());
        const auto flow = UpdateFlow::create(registered("1-5"), plan(), {});
        QCOMPARE(runToEnd(flow), UpdateFlow::Outcome::Completed);
        QVERIFY(logTexts().filter("Rect Error: ").size()
                    + logTexts().filter(QRegularExpression("has left .*; it is not opened again")).size()
                >= 1);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // Another device already in update mode, first in the list or not, is
    // never flashed in place of the one that was started.
    void theStartedDeviceIsTheFlashedOne_data()
    {
        QTest::addColumn<bool>("bootloaderFirst");
        QTest::newRow("application device first") << false;
        QTest::newRow("bootloader device first") << true;
    }
    void theStartedDeviceIsTheFlashedOne()
    {
        QFETCH(bool, bootloaderFirst);
        DeviceConfig app;
        app.port = "1-1";
        app.faults.returnElsewhere = true; // back under another node, at the same port
        DeviceConfig other;
        other.bootloader = true;
        other.port = "1-2";
        const int appIndex = bootloaderFirst ? 1 : 0;
        if (bootloaderFirst) {
            emu->plug(other);
            emu->plug(app);
        } else {
            emu->plug(app);
            emu->plug(other);
        }
        QTRY_VERIFY(registered("1-1") && registered("1-2") && !registered("1-1")->model.version.isEmpty());
        QCOMPARE(runToEnd(UpdateFlow::create(registered("1-1"), plan(), {})), UpdateFlow::Outcome::Completed);
        QTRY_COMPARE(emu->record(appIndex).restarts, 1);
        QCOMPARE(emu->record(appIndex).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(emu->record(1 - appIndex).received.size(), size_t(0)); // not a single command
    }

    void waitRunsOut_data()
    {
        QTest::addColumn<bool>("otherAppears");
        QTest::addColumn<QString>("reason");
        QTest::newRow("never comes back") << false << "The device did not come back in update mode within 3 seconds.";
        QTest::newRow("comes back at another port") << true
                                                    << "The device did not come back in update mode within 3 seconds. A device "
                                                       "in update mode appeared at 1-7 instead of 1-3.";
    }
    void waitRunsOut()
    {
        QFETCH(bool, otherAppears);
        QFETCH(QString, reason);
        shortenTheWait();
        DeviceConfig c;
        c.port = "1-3";
        c.faults.neverReturn = true;
        emu->plug(c);
        QTRY_VERIFY(registered("1-3") && !registered("1-3")->model.version.isEmpty());
        const auto flow = UpdateFlow::create(registered("1-3"), plan(), {});
        if (otherAppears) {
            QTimer::singleShot(300, [this] {
                DeviceConfig moved;
                moved.bootloader = true;
                moved.port = "1-7";
                emu->plug(moved);
            });
        }
        QCOMPARE(runToEnd(flow), UpdateFlow::Outcome::Failed);
        QCOMPARE(flow->reason(), reason);
        QVERIFY(!UpdateFlow::isBusy(*flow->device()));
        if (otherAppears)
            QCOMPARE(emu->record(1).received.size(), size_t(0));
    }

    // Another unit at the port where the restarted one is awaited, already
    // running the image but reporting no serial number where the updated one
    // reported one in its application: it is not taken for it, and it does
    // not prove the update.
    void anotherUnitWhereTheRestartedOneIsAwaited()
    {
        shortenTheWait();
        DeviceConfig c;
        c.port = "1-9";
        const int a = emu->plug(c);
        QTRY_VERIFY(registered("1-9") && registered("1-9")->hasVersion());
        const auto flow = UpdateFlow::create(registered("1-9"), plan(), {});
        connect(flow.get(), &UpdateFlow::phaseChanged, this, [&, raw = flow.get()] {
            if (raw->phase() == UpdateFlow::Phase::Restarting) {
                Faults gone;
                gone.neverReturn = true; // from its restart on
                emu->setFaults(a, gone);
            } else if (raw->phase() == UpdateFlow::Phase::WaitingForApplication) {
                QTimer::singleShot(300, this, [&] {
                    DeviceConfig other;
                    other.port = "1-9";
                    other.serial = QString();
                    other.version = "2.1:0417";
                    emu->plug(other);
                });
            }
        });
        QCOMPARE(runToEnd(flow), UpdateFlow::Outcome::Failed);
        QCOMPARE(flow->reason(), QString("The device did not come back with its new firmware within 3 seconds. Another unit, "
                                         "without a serial number, appeared at its USB port 1-9."));
        QVERIFY(!flow->proven());
    }

    void cancelledWaitEndsWithoutAResult()
    {
        DeviceConfig c;
        c.faults.neverReturn = true;
        emu->plug(c);
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        const auto flow = UpdateFlow::create(DevicesNotifier::instance().devices().front(), plan(), {});
        flow->begin();
        QVERIFY(UpdateFlow::bootloaderWaitActive());
        QVERIFY(!UpdateFlow::create(flow->device(), plan(), {})); // the device is held
        UpdateFlow::cancelBootloaderWait();
        QCOMPARE(flow->outcome(), UpdateFlow::Outcome::Cancelled);
        QVERIFY(!UpdateFlow::bootloaderWaitActive());
        QVERIFY(!UpdateFlow::isBusy(*flow->device()));
    }

    // With the proof asked for: the restarted device must report the image's version.
    void newVersionIsProven_data()
    {
        QTest::addColumn<bool>("keepsOldVersion");
        QTest::newRow("reports the image's version") << false;
        QTest::newRow("still reports the old version") << true;
    }
    void newVersionIsProven()
    {
        QFETCH(bool, keepsOldVersion);
        DeviceConfig c;
        c.bootloader = true;
        c.faults.keepVersion = keepsOldVersion;
        emu->plug(c);
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        const auto flow = UpdateFlow::create(DevicesNotifier::instance().devices().front(), plan(), {});
        QCOMPARE(runToEnd(flow), keepsOldVersion ? UpdateFlow::Outcome::Failed : UpdateFlow::Outcome::Completed);
        QCOMPARE(flow->expectedVersion(), QString("2.1:0417"));
        QCOMPARE(flow->reportedVersion(), keepsOldVersion ? QString("1.0:7") : QString("2.1:0417"));
        if (keepsOldVersion)
            QCOMPARE(flow->reason(), QString("The device reports version 1.0:7, not the image's 2.1:0417."));
        QVERIFY(!flow->device()->model.isEl);
        // The bootloader's handle was let go at the restart, while the flow
        // still holds its record: the unit holds one node, and came back
        // under the number it had, as on a real kernel with its 64 minors.
        QCOMPARE(HidDevice::openDeviceCount(), 1);
        QCOMPARE(emu->nodesTaken(), 1);
        QCOMPARE(emu->record(0).node, QString("/dev/hidraw0"));
    }

    // A hung unit's write blocks for the USB time-out on the device's own
    // thread: a healthy unit beside it is updated meanwhile, from the first
    // command to the proof.
    void aHungUnitHoldsNoOtherDevice()
    {
        DeviceConfig healthy;
        healthy.bootloader = true;
        healthy.port = "1-1";
        DeviceConfig hung = healthy;
        hung.port = "1-2";
        hung.faults.hangFrom = 20;
        hung.writeTimeout = std::chrono::minutes(2); // a guard: the test ends it by unplugging
        const int stuck = emu->plug(hung);
        emu->plug(healthy);
        QTRY_VERIFY(registered("1-1") && registered("1-2"));
        const auto waiting = UpdateFlow::create(registered("1-2"), plan(), {});
        const auto flow = UpdateFlow::create(registered("1-1"), plan(), {});
        waiting->begin();
        QTRY_COMPARE(emu->record(stuck).received.size(), size_t(19)); // its next write blocks now
        QCOMPARE(runToEnd(flow, 60000), UpdateFlow::Outcome::Completed);
        QVERIFY(!waiting->finished());
        QCOMPARE(emu->record(stuck).writesTimedOut, 0);
        emu->unplug(stuck);
        QTRY_VERIFY(waiting->finished());
        QCOMPARE(waiting->reason(), QString("The device was disconnected during the transfer."));
    }

    // The process stops (a suspended laptop, Ctrl+Z) while it waits for the
    // device, longer than the wait: when it runs again, the expired deadline
    // and the device that came back meanwhile are both due at once. The wait
    // ends once, and the device that is back wins over the clock.
    void aPauseLongerThanTheWait_data()
    {
        QTest::addColumn<UpdateFlow::Phase>("pausedAt");
        QTest::newRow("waiting for update mode") << UpdateFlow::Phase::WaitingForBootloader;
        QTest::newRow("waiting for the new version") << UpdateFlow::Phase::WaitingForApplication;
    }
    void aPauseLongerThanTheWait()
    {
        QFETCH(UpdateFlow::Phase, pausedAt);
        shortenTheWait();
        DeviceConfig c;
        c.port = "1-8";
        emu->plug(c);
        QTRY_VERIFY(registered("1-8") && registered("1-8")->hasVersion());
        const auto flow = UpdateFlow::create(registered("1-8"), plan(), {});
        bool paused = false;
        connect(flow.get(), &UpdateFlow::phaseChanged, this, [&, raw = flow.get()] {
            if (raw->phase() != pausedAt || paused)
                return;
            paused = true;
            // From the event loop, once the wait has begun; the emulated
            // device runs on its own thread meanwhile. The stop lasts past
            // the deadline and until the device is back, however long a busy
            // machine takes for that.
            QTimer::singleShot(0, [this, pausedAt] {
                QThread::msleep(uint(timing().bootloaderWait.count()) + 500);
                const bool bootloader = pausedAt == UpdateFlow::Phase::WaitingForBootloader;
                emu->waitFor(
                    0, [bootloader](const DeviceRecord &r) { return r.attached && r.inBootloader == bootloader; },
                    std::chrono::milliseconds(guardedWait));
            });
        });
        QCOMPARE(runToEnd(flow), UpdateFlow::Outcome::Completed);
        QVERIFY(paused);
        QVERIFY(flow->proven());
        QCOMPARE(flow->reportedVersion(), QString("2.1:0417"));
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        QTest::qWait(200); // a second resumption of the ended wait would run now
    }

    // The device leaves at its restart and comes back in its bootloader,
    // while another device, listed when the wait began, is unplugged: its
    // record is let go of, and the record made for the returning device may
    // take its place in memory. That record is still new to the wait: the
    // unit is back in update mode, not a device that did not come back.
    void backInUpdateModeWhileAnotherDeviceLeaves()
    {
        DeviceConfig unit, other;
        unit.port = "1-5";
        unit.bootloader = true;
        unit.faults.unplugType = 0x01;
        unit.faults.backAfter = 600ms;
        other.port = "1-6";
        other.bootloader = true;
        emu->plug(unit);
        const int o = emu->plug(other);
        QTRY_VERIFY(registered("1-5") && registered("1-6"));
        const auto flow = UpdateFlow::create(registered("1-5"), plan(), {});
        connect(flow.get(), &UpdateFlow::phaseChanged, this, [&, raw = flow.get()] {
            if (raw->phase() == UpdateFlow::Phase::WaitingForApplication)
                emu->unplug(o);
        });
        QCOMPARE(runToEnd(flow), UpdateFlow::Outcome::Failed);
        QCOMPARE(flow->reason(), QString("The device came back in update mode after its restart, not with its new firmware."));
        QVERIFY(flow->backInUpdateMode());
    }

    // The plan holds for every exchange of the update: report lengths and
    // time-out changed in the middle of the transfer change nothing of it,
    // verify and the restart included.
    void thePlanHoldsForTheWholeUpdate()
    {
        DeviceConfig c;
        c.bootloader = true;
        emu->plug(c);
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        const auto flow = UpdateFlow::create(DevicesNotifier::instance().devices().front(), plan(), {});
        connect(flow.get(), &UpdateFlow::phaseChanged, this, [raw = flow.get()] {
            if (raw->phase() == UpdateFlow::Phase::Transferring) {
                ConfigNotifier &config = ConfigNotifier::instance();
                config.sendPacketLength = 5; // too short even for the write address
                config.receivePacketLength = 0;
                config.receiveTimeout = 1;
            }
        });
        QCOMPARE(runToEnd(flow), UpdateFlow::Outcome::Completed);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(emu->record(0).verifies, 1);
        QCOMPARE(emu->record(0).restarts, 1);
    }

    // Why it failed, what the Tavlo is left in and what to do first, and
    // whether starting again may help: a no to the jump is said the moment
    // it comes (the wait, a guard, is longer than the test may take), a Tavlo
    // pulled out is to be plugged in first, and one refused at verify was
    // written whole.
    void failureReasonsAndAdvice_data()
    {
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("reportSize");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<bool>("tryAgain");
        Faults jump, verify, silentVerify, silentAddress, unplug;
        jump.nakType = 0x02;
        verify.nakType = 0xC3;
        silentVerify.silentType = 0xC3;
        silentAddress.silentType = 0xC0;
        unplug.unplugType = 0xC1;
        Faults versionRefused;
        versionRefused.nakType = 0x10;
        QTest::newRow("jump refused") << false << jump << 64 << ""
                                      << "The Tavlo refused to switch to update mode; its firmware was not changed."
                                      << "Try again. A Tavlo that keeps refusing can be started in update mode by hand" << true;
        QTest::newRow("verify refused") << true << verify << 64 << ""
                                        << "The device refused the image at verify."
                                        << "The whole new firmware was written, but the Tavlo did not accept it at verify"
                                        << true;
        QTest::newRow("verify unanswered") << true << silentVerify << 64 << ""
                                           << "The device did not answer the verify command."
                                           << "The whole new firmware was written, but the Tavlo did not confirm it" << true;
        QTest::newRow("address unanswered") << true << silentAddress << 64 << ""
                                            << "The device did not answer the write address."
                                            << "still in update mode without its complete firmware" << true;
        QTest::newRow("unplugged in the transfer") << true << unplug << 64 << ""
                                                   << "The device was disconnected during the transfer."
                                                   << "Plug the Tavlo in again first" << true;
        QTest::newRow("reports too short for the address")
            << true << Faults{} << 64 << "sendPacketLength=5"
            << "The Send Packet Length of 5 bytes is too short: the write address command needs 6."
            << "The Tavlo's firmware was not changed." << false;
        // Answers shorter than the setting asks for come again with the same setting.
        QTest::newRow("answers of 8 bytes where 64 are asked for")
            << true << Faults() << 8 << ""
            << "The device's answer had 8 bytes, not the 64 that Recive Packet Length asks for."
            << "still in update mode" << false;
        QTest::newRow("the version query refused after the restart")
            << true << versionRefused << 64 << ""
            << "After its restart the device refused the version query: the new version cannot be proven."
            << "The Tavlo holds the new firmware" << true;
        // Back in its application at its port, and silent: it did come back.
        Faults versionUnanswered;
        versionUnanswered.silentType = 0x10;
        QTest::newRow("the version query unanswered after the restart")
            << true << versionUnanswered << 64 << ""
            << "After its restart the device did not answer the version query within 3 seconds: the new version cannot be "
               "proven."
            << "which version it runs is not known" << true;
        // Hung, its endpoint taking no report: nothing helps before it is plugged in afresh.
        Faults hung, hungAtTheJump, hungAtVerify;
        hung.hangFrom = 1;
        hungAtTheJump.hangFrom = 2;             // after the version query
        hungAtVerify.hangFrom = 1 + 4 * 84 + 1; // the address, 4 blocks of 83 chunks and their program command
        QTest::newRow("jump not taken") << false << hungAtTheJump << 64 << ""
                                        << "The device did not take the command to restart in update mode: it is "
                                           "attached but does not read commands (it may hang)."
                                        << "The Tavlo's firmware was not changed, but it does not read commands now: "
                                           "unplug it"
                                        << true;
        QTest::newRow("address not taken") << true << hung << 64 << ""
                                           << "The device did not take the write address: it is attached but does not "
                                              "read commands (it may hang)."
                                           << "Unplug the Tavlo and plug it in again first" << true;
        QTest::newRow("verify not taken") << true << hungAtVerify << 64 << ""
                                          << "The device did not take the verify command: it is attached but does "
                                             "not read commands (it may hang)."
                                          << "The whole new firmware was written, but the Tavlo stopped reading commands" << true;
    }
    void failureReasonsAndAdvice()
    {
        QFETCH(bool, bootloader);
        QFETCH(Faults, faults);
        QFETCH(int, reportSize);
        QFETCH(QString, setting);
        QFETCH(QString, reason);
        QFETCH(QString, advice);
        QFETCH(bool, tryAgain);
        DeviceConfig c;
        c.bootloader = bootloader;
        c.faults = faults;
        c.reportSize = reportSize;
        // The silence (or the rest of a short answer that never comes), heard out soon.
        if (faults.silentType || reportSize < 64)
            ConfigNotifier::instance().receiveTimeout = 300;
        // Back and silent to the version query: the wait running out is the outcome.
        if (faults.silentType == 0x10)
            shortenTheWait();
        c.writeTimeout = std::chrono::milliseconds(300);
        emu->plug(c);
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty()
                    && DevicesNotifier::instance().devices().front()->hasVersion());
        if (!setting.isEmpty())
            ConfigNotifier::instance().updateValue(ConfigType::sendPacketLength, setting.section('=', 1));
        const auto flow = UpdateFlow::create(DevicesNotifier::instance().devices().front(), plan(), {});
        const UpdateFlow::Outcome outcome = runToEnd(flow, 60000);
        QCOMPARE(outcome, UpdateFlow::Outcome::Failed);
        QCOMPARE(flow->reason(), reason);
        QVERIFY2(flow->advice().contains(advice), qPrintable(flow->advice()));
        QCOMPARE(flow->worthTryingAgain(), tryAgain);
        QVERIFY(!UpdateFlow::isBusy(*flow->device()));
        if (faults.nakType == 0x02) {
            QCOMPARE(emu->record(0).jumps, 0); // it stayed where it was
            QVERIFY(logTexts().contains("The device refused to switch to update mode."));
        }
    }
};

QTEST_GUILESS_MAIN(TestFlow)
#include "tst_flow.moc"
