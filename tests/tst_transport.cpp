// The command transport against an emulated device, through real hidapi.
#include "common/hid_device.h"
#include "common/hid_worker.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "soak_cycle.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include <hidapi.h>
#include <thread>
#include <variant>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

// Gives the one settings store of the process by reference: what a test assigns through it is what
// the transport reads for its next packet length or time-out. Times are in milliseconds.
ConfigNotifier &config()
{
    return ConfigNotifier::instance();
}

// Most tests start from this device because making a controller for one in its bootloader sends no
// version query. The emulator's record is then empty, and fault counters such as silentAt = 1
// refer to the test's own first command.
DeviceConfig bootloaderDevice()
{
    DeviceConfig c;
    c.bootloader = true;
    return c;
}

// Runs one read beside the test instead of waiting for it. The coroutine goes on after its task is
// dropped, so it holds the controller by shared pointer, and out and done must outlive it. The
// done flag is set last: once it is true, the bytes are there.
QCoro::Task<> readInto(std::shared_ptr<DevicesModelNotifiter> c, QByteArray *out, bool *done)
{
    *out = co_await c->protocol._rectData();
    *done = true;
}

QCoro::Task<> acknowledgeInto(std::shared_ptr<DevicesModelNotifiter> c, bool *acknowledged)
{
    *acknowledged = co_await c->protocol._sendCommand(CmdType::usbHidBlVerify, {});
}

template <typename A, typename B>
QCoro::Task<> bothEnded(A a, B b)
{
    co_await a;
    co_await b;
}

QCoro::Task<bool> acknowledgedRun(std::shared_ptr<DevicesModelNotifiter> c, int commands)
{
    for (int i = 0; i < commands; ++i) {
        const bool acknowledged = co_await c->protocol._sendCommand(CmdType::usbHidBlTrans, QByteArray(62, 'x'));
        if (!acknowledged)
            co_return false;
    }
    co_return true;
}

// Each reply is already waiting when it is read: the device is given time to
// answer while the thread is held, as by a transfer that never has to wait.
QCoro::Task<bool> answeredBeforeRead(std::shared_ptr<DevicesModelNotifiter> c, const Emulator *emu, int commands)
{
    for (int i = 1; i <= commands; ++i) {
        const bool sent = co_await c->protocol._sendCommandNoWait(CmdType::usbHidBlVerify, {});
        if (!sent || !emu->waitFor(0, [i](const DeviceRecord &r) { return int(r.received.size()) >= i; }))
            co_return false;
        std::this_thread::sleep_for(2ms); // the answer is queued by now
        const QByteArray reply = co_await c->protocol._rectData();
        if (reply.isEmpty())
            co_return false;
    }
    co_return true;
}

// The IDs every Tavlo shares, then the USB port the emulated device is at.
const QString tag = QStringLiteral("0x1209:0x005C:0xFFC0:0x0001@1-1");
const QString sendTag = tag + QStringLiteral("[send]");

} // namespace

class TestTransport : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;

    // Two devices in their bootloader answering after these delays, and a
    // read deadline that neither reaches.
    std::pair<std::shared_ptr<DevicesModelNotifiter>, std::shared_ptr<DevicesModelNotifiter>> twoDevices(
        std::chrono::milliseconds firstDelay, std::chrono::milliseconds secondDelay)
    {
        for (const auto delay : {firstDelay, secondDelay}) {
            DeviceConfig d = bootloaderDevice();
            d.faults.replyDelay = delay;
            emu->plug(d);
        }
        config().receiveTimeout = 5000;
        return {controllerFor(*emu, 0), controllerFor(*emu, 1)};
    }

private slots:
    void init()
    {
        useShortTimings();
        resetStores();
        config().receiveTimeout = 300;
        emu = std::make_unique<Emulator>();
    }
    void cleanup()
    {
        DevicesModelNotifiter::oldVersion.clear();
        endEmulatedDevices(emu);
        QCOMPARE(HidDevice::openDeviceCount(), 0); // every controller let go of its handle
    }

    // Expected bytes start with hidapi's report id, 0 for unnumbered reports, then command, length
    // byte and payload, filled with zeros. The written size is therefore one more than the set
    // length: 3 + 62 = 65 bytes for 64.
    void reportBytes_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("version query") << int(CmdType::hidCmdGetFirmwaerVersion) << QByteArray() << qint64(64)
                                       << bytes({0, 0x10, 0}) + QByteArray(62, 0);
        // The address travels high byte first, and its length byte stays 0 although four bytes
        // follow; only the chunk row counts its payload there.
        QTest::newRow("write address 0x800, length byte 0") << int(CmdType::usbHidBlParaRst) << bytes({0, 0, 8, 0}) << qint64(64)
                                                            << bytes({0, 0xC0, 0, 0, 0, 8, 0}) + QByteArray(58, 0);
        QTest::newRow("chunk carries its length")
            << int(CmdType::usbHidBlTrans) << bytes({9, 8, 7}) << qint64(64) << bytes({0, 0xC1, 3, 9, 8, 7}) + QByteArray(59, 0);
        QTest::newRow("shorter report") << int(CmdType::usbHidBlVerify) << QByteArray() << qint64(16)
                                        << bytes({0, 0xC3, 0}) + QByteArray(14, 0);
        // Exactly full: command, length byte and four address bytes make 6, so no zero fill is
        // left. One byte less is refused, see reportsThatCannotBeBuilt.
        QTest::newRow("address in the smallest report")
            << int(CmdType::usbHidBlParaRst) << bytes({0, 0, 1, 3}) << qint64(6) << bytes({0, 0xC0, 0, 0, 0, 1, 3});
    }
    void reportBytes()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(qint64, length);
        QFETCH(QByteArray, written);
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        config().sendPacketLength = length;
        LogsNotifiter::instance().clearLogs();
        QVERIFY(run(c->protocol._sendCommandNoWait(CmdType(command), payload)));
        // Sending does not wait for an answer, so the device may not have recorded the report yet
        // when the call returns.
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &r) { return r.received.size() == 1; }));
        // The dump leaves out the report id, hence the start at 1, and adds two bytes for command
        // and length: a three-byte chunk shows as 0xC1,0x03,0x09,0x08,0x07.
        QCOMPARE(emu->record(0).received[0].raw, written);
        // The dump shows command, length byte and payload, not the zero fill.
        QCOMPARE(logLines().at(1),
                 sendTag + u'|' + HidCommunicationProtocol::_uint8ListToHex(written.mid(1, payload.size() + 2)));
    }

    void oneAcknowledgedCommandLogsInOrder()
    {
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        // 2048 is 0x00000800, which gives the bytes 0x00,0x00,0x08,0x00 at the end of the dump
        // below.
        config().firmwareWriteAddress = 2048;
        QVERIFY(run(c->protocol.sendRstCommand()));
        QCOMPARE(logLines(), QStringList({
                                 tag + "|Send command: CmdType.usbHidBlParaRst",
                                 sendTag + "|0xC0,0x00,0x00,0x00,0x08,0x00",
                                 tag + "|Waiting for device response...",
                                 sendTag + "|0x01" + QString(",0x00").repeated(63),
                             }));
        QVERIFY(c->model.hidDevice->waitsOnDescriptor());
    }

    void replyGathering_data()
    {
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("oversize");
        QTest::addColumn<qint64>("receiveLength");
        QTest::addColumn<int>("expectedLength");
        QTest::newRow("two 32-byte reports make one 64-byte reply") << 32 << 0 << qint64(64) << 64;
        QTest::newRow("eight 8-byte reports") << 8 << 0 << qint64(64) << 64;
        QTest::newRow("a 64-byte report cut to 16") << 0 << 0 << qint64(16) << 16;
        QTest::newRow("a 100-byte report cut to 64") << 0 << 100 << qint64(64) << 64;
        QTest::newRow("a 65-byte reply from two reports") << 0 << 65 << qint64(65) << 65;
        QTest::newRow("a 4096-byte report, the longest the setting takes") << 0 << 4096 << qint64(4096) << 4096;
    }
    void replyGathering()
    {
        QFETCH(int, split);
        QFETCH(int, oversize);
        QFETCH(qint64, receiveLength);
        QFETCH(int, expectedLength);
        DeviceConfig d = bootloaderDevice();
        d.faults.splitInto = split;
        d.faults.oversizeTo = oversize;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        config().receivePacketLength = receiveLength;
        QVERIFY(run(c->protocol._sendCommandNoWait(CmdType::usbHidBlVerify, {})));
        LogsNotifiter::instance().clearLogs();
        const QByteArray reply = run(c->protocol._rectData());
        QCOMPARE(reply.size(), expectedLength);
        QCOMPARE(reply[0], char(1));
        QCOMPARE(reply.mid(1), QByteArray(expectedLength - 1, '\0'));
        QCOMPARE(logLines().last(), sendTag + u'|' + HidCommunicationProtocol::_uint8ListToHex(reply));
    }

    // Only the value 1 in byte 0 acknowledges. 2 and 0xFF are there to catch a test for "not
    // zero".
    void acknowledgement_data()
    {
        QTest::addColumn<int>("byte0");
        QTest::addColumn<bool>("acknowledged");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("2") << 2 << false;
        QTest::newRow("0xFF") << 0xFF << false;
    }
    void acknowledgement()
    {
        QFETCH(int, byte0);
        QFETCH(bool, acknowledged);
        DeviceConfig d = bootloaderDevice();
        // The emulator answers 1 by itself, so a fault is set only for the other values.
        if (byte0 != 1) {
            d.faults.nakAt = 1;
            d.faults.nakValue = byte0;
        }
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        QCOMPARE(run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})), acknowledged);
    }

    void silentDeviceTimesOutFourTimes()
    {
        DeviceConfig d = bootloaderDevice();
        d.faults.silentAt = 1;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        config().receiveTimeout = 100;
        QElapsedTimer clock;
        clock.start();
        EventLoopChecker loop;
        QVERIFY(!run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(loop.kept(), qPrintable(QString::number(loop.ticks()))); // waited without blocking
        // The first two lines, command and dump, are skipped. One unanswered command is read for
        // four times before it counts as failed.
        QCOMPARE(logLines().mid(2), QStringList({
                                        tag + "|Waiting for device response...",
                                        sendTag + "|Receive timeout",
                                        sendTag + "|Receive timeout",
                                        sendTag + "|Receive timeout",
                                        sendTag + "|Receive timeout",
                                    }));
        // Four rounds of a 100 ms time-out and a 20 ms pause: at least 480 ms.
        QVERIFY2(elapsed >= 4 * (100 + 20), qPrintable(QString::number(elapsed)));
        // The pause follows every time-out: the lines are at least T + pause apart.
        const auto &logs = LogsNotifiter::instance().logs();
        for (size_t i = 4; i < logs.size(); ++i)
            QVERIFY(logs[i].timeUs() - logs[i - 1].timeUs() >= (100 + 20) * 1000 - 2000);
    }

    // A reply that comes within the reply wait is read on the thread, never
    // through the event loop, and a run of such exchanges still lets the
    // event loop run.
    void repliesWithinTheWaitAreReadAtOnce()
    {
        DeviceConfig d = bootloaderDevice();
        d.faults.replyDelay = 1ms;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        timing().replyWaitBound = 2s; // however slow the machine, within it
        QVERIFY(run(acknowledgedRun(c, 100)));
        QCOMPARE(c->model.hidDevice->eventLoopWaits(), quint64(0));
        timing().replyWaitBound = Timing{}.replyWaitBound;
        EventLoopChecker loop;
        QVERIFY(run(acknowledgedRun(c, 150)));
        QVERIFY2(loop.kept(), qPrintable(QString::number(loop.ticks())));
        QCOMPARE(emu->record(0).received.size(), size_t(250));
    }

    // Replies that are there before they are read never wait at all; the
    // event loop runs all the same.
    void repliesAlreadyThereStillLetTheEventLoopRun()
    {
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        EventLoopChecker loop;
        QVERIFY(run(answeredBeforeRead(c, emu.get(), 100)));
        QVERIFY2(loop.kept(), qPrintable(QString::number(loop.ticks())));
    }

    // A reply slower than the reply wait is waited for through the event loop.
    void replyAfterTheWaitComesThroughTheEventLoop()
    {
        DeviceConfig d = bootloaderDevice();
        d.faults.replyDelay = 100ms;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        timing().replyWaitBound = 1ms;
        EventLoopChecker loop;
        QVERIFY(run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QVERIFY(c->model.hidDevice->eventLoopWaits() >= 1);
        QVERIFY2(loop.kept(), qPrintable(QString::number(loop.ticks())));
    }

    // While one device's read waits through the event loop, another device's
    // read does not wait on the thread: the first reply would stay unread
    // behind it.
    void aWaitingReadIsNotHeldByAnotherDevice()
    {
        const auto [first, second] = twoDevices(150ms, 600ms);
        bool firstAcknowledged = false, secondAcknowledged = false;
        timing().replyWaitBound = 1ms;
        auto firstRead = acknowledgeInto(first, &firstAcknowledged); // waits through the event loop
        QTRY_COMPARE(first->model.hidDevice->eventLoopWaits(), quint64(1));
        timing().replyWaitBound = 5s; // long enough to keep the first reply unread
        EventLoopChecker loop;
        auto secondRead = acknowledgeInto(second, &secondAcknowledged);
        run(bothEnded(std::move(firstRead), std::move(secondRead)));
        QVERIFY(firstAcknowledged && secondAcknowledged);
        QVERIFY(second->model.hidDevice->eventLoopWaits() >= 1);
        QVERIFY2(loop.kept(), qPrintable(QString::number(loop.ticks())));
    }

    // Two devices talked to at once: neither holds the thread while it waits
    // for its reply, or each would wait out the other's run of exchanges.
    void twoConversationsAtOnceWaitThroughTheEventLoop()
    {
        const auto [first, second] = twoDevices(1ms, 1ms);
        timing().replyWaitBound = 2s;
        constexpr int commands = 60;
        auto firstRun = acknowledgedRun(first, commands);
        auto secondRun = acknowledgedRun(second, commands);
        run(bothEnded(std::move(firstRun), std::move(secondRun)));
        QCOMPARE(emu->record(0).received.size(), size_t(commands));
        QCOMPARE(emu->record(1).received.size(), size_t(commands));
        // Only while one of them is still starting or already done does the other wait on the thread.
        QVERIFY2(first->model.hidDevice->eventLoopWaits() >= commands / 2,
                 qPrintable(QString::number(first->model.hidDevice->eventLoopWaits())));
        QVERIFY2(second->model.hidDevice->eventLoopWaits() >= commands / 2,
                 qPrintable(QString::number(second->model.hidDevice->eventLoopWaits())));
    }

    void unplugWhileWaitingEndsAtOnce()
    {
        DeviceConfig d = bootloaderDevice();
        d.faults.unplugAt = 1;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        config().receiveTimeout = 5000;
        QElapsedTimer clock;
        clock.start();
        EventLoopChecker loop;
        QVERIFY(!run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY(loop.kept());
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[3].startsWith(sendTag + "|Rect Error: Failed to receive input report. Error: "), qPrintable(lines[3]));
        // The failed read let the handle go, and the record does not open a
        // node its device has left.
        QCOMPARE(HidDevice::openDeviceCount(), 0);
        QVERIFY(!run(c->protocol._sendCommandNoWait(CmdType::usbHidBlVerify, {})));
        QCOMPARE(logLines().last(), tag + "|The device has left /dev/hidraw0; it is not opened again.");
        QCOMPARE(c->protocol.lastFailure(), HidCommunicationProtocol::Failure::Disconnected);
    }

    void versionText_data()
    {
        QTest::addColumn<QByteArray>("reported");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("version");
        QTest::newRow("text then zero bytes") << QByteArray("1.2") << false << "1.2";
        QTest::newRow("zero in byte 0 gives the empty text") << QByteArray() << false << "";
        QTest::newRow("no zero byte: all 64 bytes") << QByteArray(64, 'v') << false << QString(64, u'v');
        QTest::newRow("high bytes as Latin-1") << QByteArray("\xB5v") << false << QString::fromLatin1("\xB5v");
        QTest::newRow("no answer") << QByteArray("1.2") << true << "0.0";
    }
    void versionText()
    {
        QFETCH(QByteArray, reported);
        QFETCH(bool, silent);
        QFETCH(QString, version);
        DeviceConfig d;
        d.version = reported;
        if (silent)
            d.faults.silentFrom = 1;
        emu->plug(d);
        auto c = controllerFor(*emu, 0); // asks for the version at once
        // The answer, or "0.0" after the time-outs; the record is made when the read has ended.
        QTRY_VERIFY_WITH_TIMEOUT(DevicesModelNotifiter::oldVersion.contains(c->model.id), guardMs);
        QCOMPARE(c->model.version, version);
        QCOMPARE(DevicesModelNotifiter::oldVersion.value(c->model.id), version);
        QCOMPARE(c->protocol.tap, tag);
    }

    // A device that misses the version query is asked again when the query's
    // one time-out is over, not after the pause that follows a read's
    // time-outs: a silent one is given up after two time-outs.
    void aMissedVersionQueryIsAskedAgainAtOnce()
    {
        const auto pause = timing().pauseAfterReadTimeout;
        timing().pauseAfterReadTimeout = std::chrono::hours(1);
        config().receiveTimeout = 100;
        DeviceConfig d;
        d.faults.silentType = 0x10;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        const bool asked = QTest::qWaitFor([&] { return c->hasVersion(); }, 5000);
        timing().pauseAfterReadTimeout = pause;
        QVERIFY(asked);
        QVERIFY(!c->protocol.versionAnswered());
        QCOMPARE(emu->record(0).count(0x10), 2);
        QCOMPARE(logLines().filter("|Receive timeout").size(), 2);
    }

    // Two conversations on one device (a version query still waiting when an
    // update starts): one read takes the reply, the other is not lost.
    void twoReadsOnOneDeviceBothEnd()
    {
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        config().receiveTimeout = 5000;
        QVERIFY(run(c->protocol._sendCommandNoWait(CmdType::usbHidBlVerify, {})));
        QByteArray first, second;
        bool firstDone = false, secondDone = false;
        readInto(c, &first, &firstDone);
        readInto(c, &second, &secondDone);
        QTRY_VERIFY(firstDone || secondDone);
        emu->unplug(0);
        QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, guardMs);
        QCOMPARE(int(first.isEmpty()) + int(second.isEmpty()), 1);
        QCOMPARE(logLines().filter("|Rect Error: ").size(), 1);
    }

    void secondCommandDoesNotReopen()
    {
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        QVERIFY(run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        // Taken after the first command, since sending is what opens the device.
        const auto *device = c->model.hidDevice.get();
        QVERIFY(device->isOpen());
        QCOMPARE(HidDevice::openDeviceCount(), 1);
        QVERIFY(run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QCOMPARE(HidDevice::openDeviceCount(), 1);
        QVERIFY(!logLines().join('\n').contains("Error"));
    }

    // A model without a device has no path to open: the version falls back to "0.0" and a read
    // gives nothing. The exact log shows that neither an open error nor a time-out is reported.
    void recordWithoutDevice()
    {
        auto c = DevicesModelNotifiter::create(DeviceModel());
        QCOMPARE(c->protocol.tap, QString("0x0000:0x0000:0x0000:0x0000"));
        LogsNotifiter::instance().clearLogs();
        QCOMPARE(run(c->protocol.getDeviceVersion()), QString("0.0"));
        QCOMPARE(logLines(), QStringList({"0x0000:0x0000:0x0000:0x0000|Get Device Version",
                                          "0x0000:0x0000:0x0000:0x0000|Send command: CmdType.hidCmdGetFirmwaerVersion"}));
        QCOMPARE(run(c->protocol._rectData()), QByteArray());
    }

    void openFailureIsLogged()
    {
        HidDeviceInfo missing;
        missing.path = "/dev/hidraw77";
        missing.vendorId = 0x1209;
        missing.productId = 0x5C;
        missing.productString = "Tavlo Bootloader";
        auto c = DevicesModelNotifiter::create(DeviceModel(missing));
        LogsNotifiter::instance().clearLogs();
        QVERIFY(!run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QVERIFY2(logLines().at(1).startsWith(
                     "0x1209:0x005C:0x0000:0x0000@/dev/hidraw77|Error opening device: Failed to open hid device. Error: "),
                 qPrintable(logLines().at(1)));
    }

    // A report needs two bytes more than its payload: 4 + 2 = 6 does not fit 5, and even an empty
    // payload needs 2.
    void reportsThatCannotBeBuilt_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("payloadSize");
        QTest::newRow("address needs 6 bytes") << qint64(5) << int(CmdType::usbHidBlParaRst) << 4;
        QTest::newRow("below 2") << qint64(1) << int(CmdType::usbHidBlVerify) << 0;
        QTest::newRow("negative") << qint64(-64) << int(CmdType::usbHidBlVerify) << 0;
        // The 1 is only a placeholder; the test puts the real length in by the row's name.
        QTest::newRow("absurdly large") << qint64(1) << int(CmdType::usbHidBlVerify) << 0;
        // The report has room, 256 + 2 = 258, but one length byte holds at most 255 and 256 would
        // be sent as 0.
        QTest::newRow("256 bytes would wrap the length byte") << qint64(258) << int(CmdType::usbHidBlTrans) << 256;
    }
    void reportsThatCannotBeBuilt()
    {
        QFETCH(qint64, length);
        QFETCH(int, command);
        QFETCH(int, payloadSize);
        // 2^40 bytes is a terabyte, so the length has to be refused before a buffer of that size
        // is made.
        if (QByteArray(QTest::currentDataTag()) == "absurdly large")
            length = qint64(1) << 40;
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        config().sendPacketLength = length;
        QVERIFY(!run(c->protocol._sendCommandNoWait(CmdType(command), QByteArray(payloadSize, '\0'))));
        QVERIFY2(logLines().last().startsWith(sendTag + "|Send command error: a payload of"), qPrintable(logLines().last()));
        // Nothing signals that a report was not sent, so a stray one is given time to arrive
        // before the count.
        QTest::qWait(50);
        QCOMPARE(emu->record(0).received.size(), size_t(0));
    }

    // Reports that wait before a command is sent (a doubled answer, a late one)
    // are read off first: the next reply is the answer to the next command.
    void staleReportsAreDiscardedBeforeSending()
    {
        DeviceConfig d = bootloaderDevice();
        // Command 1 is answered twice with 1 and command 2 is refused. If the leftover answer were
        // read as the reply to command 2, the refusal would pass for an acknowledgement.
        d.faults.doubleAt = 1;
        d.faults.nakAt = 2;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        QVERIFY(run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QTRY_VERIFY(c->model.hidDevice->waitsOnDescriptor());
        QTest::qWait(50); // the second answer is queued by now
        LogsNotifiter::instance().clearLogs();
        QVERIFY(!run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {}))); // refused, not the stale 1
        QCOMPARE(logLines().mid(0, 2), QStringList({tag + "|Send command: CmdType.usbHidBlVerify",
                                                    sendTag + "|Discarded 1 stale input report before sending."}));
        QCOMPARE(c->protocol.lastFailure(), HidCommunicationProtocol::Failure::Refused);
    }

    // Unplugged and plugged in again under the same path before anything
    // noticed: the kept handle is dead, and the node now holds another
    // attachment of the device, which gets a record of its own (the
    // registry's). The old record never talks to it: two conversations with
    // one device would take each other's answers.
    void replugUnderTheSamePathIsAnotherAttachment()
    {
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        QVERIFY(run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        const QString node = emu->record(0).node;
        // Its handle let go first: an open one would keep the node's number,
        // and the device would come back under another.
        c->model.hidDevice->close();
        emu->unplug(0);
        QTRY_COMPARE(emu->nodesTaken(), 0);
        emu->replug(0);
        QCOMPARE(emu->record(0).node, node);
        LogsNotifiter::instance().clearLogs();
        QVERIFY(!run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QCOMPARE(logLines().filter("The device has left " + node + "; it is not opened again.").size(), 1);
        QCOMPARE(emu->record(0).verifies, 1);
        // Its own record does.
        auto fresh = controllerFor(*emu, 0);
        QVERIFY(run(fresh->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QCOMPARE(emu->record(0).verifies, 2);
    }

    // A device object that goes while a write and an open of its node are
    // still under way on its thread, their coroutines never to be resumed:
    // what the write holds and what the open opens are closed all the same.
    void callsOutlivingTheirDeviceLetGoOfTheNode()
    {
        DeviceConfig d = bootloaderDevice();
        d.faults.hangFrom = 1; // the write blocks the device's thread
        d.writeTimeout = 300ms;
        emu->plug(d);
        HidDeviceInfo info;
        info.path = emu->record(0).node.toStdString();
        const int before = openDescriptors();
        auto device = std::make_unique<HidDevice>(info);
        QVERIFY(!device->open());
        // Kept, not ended: QCoro frees a coroutine only once it has ended.
        static auto *const neverResumed =
            new std::vector<std::variant<QCoro::Task<HidDevice::Sent>, QCoro::Task<std::optional<QString>>>>;
        neverResumed->emplace_back(device->sendReport(QByteArray(64, '\x10')));
        device->close();
        neverResumed->emplace_back(device->openAside()); // behind the write
        device.reset();
        QTRY_COMPARE_WITH_TIMEOUT(HidWorker::threadsRunning(), 0, 30000);
        QCOMPARE(emu->record(0).writesTimedOut, 1);
        // umockdev's end of the open's connection closes on its own thread.
        QTRY_COMPARE(openDescriptors(), before);
    }

    // A reply shorter than the setting asks for never completes; the wait
    // says what did come, so that the log shows a length set wrong, not a
    // device that said nothing.
    void aShortReplyIsShown()
    {
        DeviceConfig d = bootloaderDevice();
        d.reportSize = 8;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        QVERIFY(!run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QCOMPARE(c->protocol.lastFailure(), HidCommunicationProtocol::Failure::ShortReply);
        QCOMPARE(c->protocol.shortReply(), std::make_pair(qint64(8), qint64(64)));
        const QString shortLine = sendTag + "|Receive timeout: 8 of 64 bytes came: 0x01" + QString(",0x00").repeated(7);
        QVERIFY2(logLines().contains(shortLine), qPrintable(logLines().join('\n')));
        // The next read of the same device starts afresh.
        config().receivePacketLength = 8;
        c->protocol.clearFailure();
        QVERIFY(run(c->protocol._sendCommand(CmdType::usbHidBlVerify, {})));
        QCOMPARE(c->protocol.lastFailure(), HidCommunicationProtocol::Failure::None);
    }

    void replyLengthEdges()
    {
        emu->plug(bootloaderDevice());
        auto c = controllerFor(*emu, 0);
        // With nothing to gather the read ends at once with an empty reply, though no command was
        // sent.
        config().receivePacketLength = 0;
        QCOMPARE(run(c->protocol._rectData()), QByteArray());
        // A huge length allocates nothing up front; the read simply times out.
        config().receivePacketLength = qint64(1) << 50;
        config().receiveTimeout = 50;
        QVERIFY(run(c->protocol._sendCommandNoWait(CmdType::usbHidBlVerify, {})));
        // The device does answer, but its report falls far short of the length asked for. An
        // incomplete reply is dropped at the time-out, not handed over in part.
        QCOMPARE(run(c->protocol._rectData()), QByteArray());
    }
};

// Runs without a display but with an event loop, which the coroutines need. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
