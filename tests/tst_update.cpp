// The firmware update procedure, proven by what the emulated device received and holds.
#include "common/timing.h"
#include "emulated_fixture.h"
#include "store/config_notifiter.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QTest>
#include <limits>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

// Drives the firmware transfer against an emulated USB device and compares what the device
// received and stored with the controller's results, progress and log. A test sets the shared
// configuration singleton, plugs a device through bootloader() or directly, and runs the
// controller's coroutine steps to their end. It then reads the device's record back, usually as a
// compact command list from sequence(). Configuration, log and device list are process-wide, so
// init() and cleanup() reset them around each test row, and settings must be in place before the
// step that reads them.
ConfigNotifier &config()
{
    return ConfigNotifier::instance();
}

// The IDs every Tavlo shares, then the USB port the emulated device is at.
const QString tag = QStringLiteral("0x1209:0x005C:0xFFC0:0x0001@1-1");

// The i / 256 term shifts the sequence on each 256-byte page, so a block written twice or in the
// wrong place shows up in the comparison. Byte 0 is 0 and byte 256 is 1, since 256 * 31 leaves 0
// in the low eight bits; without the term both would be 0.
QByteArray pattern(qsizetype size)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 31 + i / 256) & 0xFF);
    return out;
}

// The commands a device received, as "C1:62" (command and payload length).
QStringList sequence(const DeviceRecord &r)
{
    QStringList out;
    for (const auto &rep : r.received)
        out << QStringLiteral("%1:%2").arg(rep.command, 2, 16, QLatin1Char('0')).toUpper().arg(rep.payload.size());
    return out;
}

// Builds the expected list for data chunks alone; callers append "C2:0" where a block is
// programmed.
QStringList chunks(std::initializer_list<int> sizes)
{
    QStringList out;
    for (int s : sizes)
        out << QStringLiteral("C1:%1").arg(s);
    return out;
}

} // namespace

// The emulator lives for one test row: init() makes a new one, so index 0 is the device that row
// plugged first and its counters start afresh.
class TestUpdate : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;

    // Plugs a device that is already in its bootloader and returns its controller. Faults have to
    // be passed in here, because they are part of the configuration handed to plug().
    std::shared_ptr<DevicesModelNotifiter> bootloader(Faults faults = {})
    {
        DeviceConfig c;
        c.bootloader = true;
        c.faults = faults;
        emu->plug(c);
        auto controller = controllerFor(*emu, 0);
        // Finding the device may log lines of its own; clearing afterwards lets tests compare the
        // whole log of one operation.
        LogsNotifiter::instance().clearLogs();
        return controller;
    }

private slots:
    void initTestCase()
    {
        useShortTimings();
        // An hour outlasts the whole run, so polling at this interval adds no commands or log
        // lines to the exact lists compared below.
        timing().pollingInterval = std::chrono::hours(1);
        DevicesNotifier::instance();
    }
    void init()
    {
        resetStores();
        config().receiveTimeout = 300;
        // The shipped image is in place before a test puts its own image over it.
        run(config().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
    }
    void cleanup()
    {
        // The device list is emptied while the emulator still exists, and only then are the
        // emulated devices ended.
        DevicesNotifier::instance().clearDevices();
        endEmulatedDevices(emu);
    }

    void oneBlockExactly()
    {
        config().sRamSize = 256;
        config().firmwareData = pattern(256);
        auto c = bootloader();
        std::vector<double> progress;
        auto sub = c->subscribe([&] { progress.push_back(c->model.progress); });
        QVERIFY(run(c->writeFirmware()));
        // 256 bytes make four chunks of 62 and one of 8. The seven notifications are the reset to
        // 0, one per chunk, and a closing one that repeats 1.0. Exact comparison of doubles works
        // because fractions over 256 have no rounding error.
        QCOMPARE(progress, std::vector<double>({0.0, 62 / 256.0, 124 / 256.0, 186 / 256.0, 248 / 256.0, 1.0, 1.0}));
        const DeviceRecord r = emu->record(0);
        QCOMPARE(sequence(r), chunks({62, 62, 62, 62, 8}) << "C2:0");
        QCOMPARE(r.flash, pattern(256));
        // Every exchange of the transfer, then the closing line, and nothing else of its own.
        QStringList expected{"Writing firmware..."};
        for (int exchange = 0; exchange < 6; ++exchange)
            expected << (exchange < 5 ? "Send command: CmdType.usbHidBlTrans" : "Send command: CmdType.usbHidBlProg")
                     << "Waiting for device response...";
        expected << "Firmware write complete.";
        QCOMPARE(logTexts(tag), expected);
    }

    void twoBlocksWithDefaults()
    {
        config().firmwareData = pattern(10240);
        auto c = bootloader();
        std::vector<double> progress;
        auto sub = c->subscribe([&] { progress.push_back(c->model.progress); });
        EventLoopChecker loop;
        QVERIFY(run(c->writeFirmware()));
        QVERIFY(loop.kept()); // the window could redraw between the chunks
        QCOMPARE(progress.at(1), 62 / 10240.0);
        // Index 0 is the reset, so index n is the state after chunk n. Chunk 83 ends block 0: 82 *
        // 62 + 36 = 5120 of 10240 bytes.
        QCOMPARE(progress.at(83), 0.5); // the last chunk of block 0
        QCOMPARE(progress.back(), 1.0);
        const DeviceRecord r = emu->record(0);
        // Two blocks of 83 chunks and one program command each: 2 * 84 = 168.
        QCOMPARE(r.count(0xC1) + r.count(0xC2), 168);
        QCOMPARE(r.programs, 2);
        QCOMPARE(r.received.at(82).payload.size(), 36); // 83 chunks per block, the last 36 bytes long
        QCOMPARE(r.flash, pattern(10240));
    }

    void wholeChainThroughTheController()
    {
        // The shipped image: padded, carrying its address and version.
        run(config().loadMyBinaryFile());
        QCOMPARE(config().firmwareVersion, QString("2.1:0417"));
        const QByteArray image = config().firmwareData;
        auto c = bootloader();
        QVERIFY(run(c->setLocaladdress()));
        QVERIFY(run(c->writeFirmware()));
        QVERIFY(run(c->verifyFirmware()));
        run(c->resetDevice());
        QVERIFY(DevicesNotifier::instance().devices().empty());
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.writeAddress, 0x800);
        QCOMPARE(r.flash, image);
        // Expected traffic in order: the four-byte address, then four blocks of 82 * 62 + 36 =
        // 5120 bytes with a program command after each, then verify and reset. Any extra, missing
        // or reordered command fails the comparison.
        QStringList expected{"C0:4"};
        for (int block = 0; block < 4; ++block) {
            for (int chunk = 0; chunk < 82; ++chunk)
                expected << "C1:62";
            expected << "C1:36"
                     << "C2:0";
        }
        expected << "C3:0"
                 << "01:0";
        QCOMPARE(sequence(r), expected);
        QCOMPARE(logTexts(tag).filter(QRegularExpression("^(Writing|Firmware|Verifying|Rebooting)")),
                 QStringList(
                     {"Writing firmware...", "Firmware write complete.", "Verifying firmware...", "Rebooting device..."}));
        // The device restarts into the new application and reports its version.
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &d) { return d.attached && !d.inBootloader; }));
        QCOMPARE(emu->record(0).version, QByteArray("2.1:0417"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("nakAt");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("ownLine");
        // Image of two 128-byte blocks: chunks of 62, 62, 4 and one program per block.
        const QStringList block = chunks({62, 62, 4}) << "C2:0";
        // nakAt counts received commands from 1, whatever their type. With three chunks and a
        // program per block, the programs are commands 4 and 8. The verify and address rows use 1
        // because that step is the only one run. An empty ownLine means that no line mentioning a
        // failure or error is expected.
        QTest::newRow("second chunk not acknowledged") << "write" << 2 << chunks({62, 62}) << "";
        QTest::newRow("program after block 0") << "write" << 4 << block << "Send usbHidBlProg failed after block 0.";
        QTest::newRow("program after block 1") << "write" << 8 << (block + block) << "Send usbHidBlProg failed after block 1.";
        QTest::newRow("verify") << "verify" << 1 << QStringList({"C3:0"}) << "";
        QTest::newRow("write address") << "address" << 1 << QStringList({"C0:4"}) << "";
    }
    void failures()
    {
        QFETCH(QString, step);
        QFETCH(int, nakAt);
        QFETCH(QStringList, sent);
        QFETCH(QString, ownLine);
        config().sRamSize = 128;
        config().firmwareData = pattern(256);
        Faults f;
        f.nakAt = nakAt;
        auto c = bootloader(f);
        const double before = c->model.progress;
        bool ok = true;
        if (step == "write")
            ok = run(c->writeFirmware());
        else if (step == "verify")
            ok = run(c->verifyFirmware());
        else
            ok = run(c->setLocaladdress());
        QVERIFY(!ok);
        // Gives a command wrongly sent after the refusal time to arrive before the record is
        // copied.
        QTest::qWait(30);
        const DeviceRecord r = emu->record(0);
        QCOMPARE(sequence(r), sent); // nothing after the refused step
        const QStringList own = logTexts(tag).filter(QRegularExpression("failed|error|Error"));
        QCOMPARE(own, ownLine.isEmpty() ? QStringList() : QStringList({ownLine}));
        // Progress advances on acknowledgement, not on sending: the device received two chunks,
        // but only the first 62 bytes count.
        if (step == "write" && nakAt == 2)
            QCOMPARE(c->model.progress, 62 / 256.0); // left at the last value reached
        Q_UNUSED(before);
    }

    // The device answers the last program command twice and refuses verify:
    // the doubled acknowledgement must not stand in for verify's answer.
    void doubledAcknowledgementDoesNotPassARefusedVerify()
    {
        config().sRamSize = 128;
        config().firmwareData = pattern(256);
        Faults f;
        f.doubleType = 0xC2;
        f.nakType = 0xC3;
        auto c = bootloader(f);
        QVERIFY(run(c->setLocaladdress()));
        QVERIFY(run(c->writeFirmware()));
        QVERIFY(!run(c->verifyFirmware()));
        // The doubling goes by command type, so both programs leave a spare answer. One is dropped
        // before the first chunk of block 1, the other before verify, hence two lines. The filter
        // is a plain substring match, so the bar and brackets are literal.
        QCOMPARE(logLines().filter("[send]|Discarded 1 stale input report before sending.").size(), 2);
        QCOMPARE(emu->record(0).count(0xC3), 1);
    }

    // Every setting the transfer reads, at its extremes: the chain either
    // succeeds with the whole image on the device, or fails; never a success
    // that did not happen.
    void extremeSettings_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<qint64>("value");
        const qint64 values[] = {std::numeric_limits<qint64>::min(), -1, 0, 1, 2, 3, 6, 257, 258, 4097,
                                 std::numeric_limits<qint64>::max()};
        const std::pair<ConfigType, const char *> keys[] = {{ConfigType::sendPacketLength, "sendPacketLength"},
                                                            {ConfigType::receivePacketLength, "receivePacketLength"},
                                                            {ConfigType::sRamSize, "sRamSize"},
                                                            {ConfigType::receiveTimeout, "receiveTimeout"},
                                                            {ConfigType::firmwareWriteAddress, "firmwareWriteAddress"}};
        for (const auto &[key, name] : keys) {
            for (qint64 v : values)
                QTest::addRow("%s %lld", name, static_cast<long long>(v)) << int(key) << v;
        }
    }
    void extremeSettings()
    {
        QFETCH(int, key);
        QFETCH(qint64, value);
        config().firmwareData = pattern(300);
        // Set before the row's own value, so that the receiveTimeout rows can still override it.
        config().receiveTimeout = 200;
        try {
            config().updateValue(ConfigType(key), QString::number(value));
        } catch (const FormatException &) {
            // The store refuses what a setting cannot carry; the transport must
            // still hold whatever value a field is given.
            qint64 *fields[] = {&config().sendPacketLength, &config().receivePacketLength, &config().sRamSize,
                                &config().receiveTimeout, &config().firmwareWriteAddress};
            // Must list the same keys in the same order as fields above, because the position
            // found here picks the field. A key added to the data table needs an entry in both
            // arrays.
            const ConfigType keys[] = {ConfigType::sendPacketLength, ConfigType::receivePacketLength, ConfigType::sRamSize,
                                       ConfigType::receiveTimeout, ConfigType::firmwareWriteAddress};
            *fields[std::find(std::begin(keys), std::end(keys), ConfigType(key)) - std::begin(keys)] = value;
        }
        auto c = bootloader();
        bool ok = run(c->setLocaladdress());
        if (ok)
            ok = run(c->writeFirmware());
        if (ok)
            ok = run(c->verifyFirmware());
        QTest::qWait(20);
        const DeviceRecord r = emu->record(0);
        // A failed chain is an accepted outcome. The check after this block applies either way:
        // the completion line must be present exactly when something was programmed and the flash
        // equals the image.
        if (ok) {
            QCOMPARE(r.flash, pattern(300));
            // The device holds the low 32 bits read as a signed number: 4097 stays 4097, while the
            // largest qint64 becomes 0xFFFFFFFF, which is -1.
            QCOMPARE(r.writeAddress, qint64(qint32(quint32(config().firmwareWriteAddress))));
            QCOMPARE(r.verifies, 1);
        }
        // Whatever could not be done, the log says so.
        QCOMPARE(logLines().filter("Firmware write complete.").isEmpty(), !(r.programs > 0 && r.flash == pattern(300)));
    }

    // A long transfer: memory holds the newest lines only, the file every one.
    void theLogInMemoryHoldsItsBound()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("transfer.log");
        LogsNotifiter::instance().setCapacity(500);
        LogFile::startAt(path);
        auto c = bootloader();
        config().firmwareData = pattern(256 * 1024);
        size_t largest = 0;
        auto sub =
            LogsNotifiter::instance().subscribe([&] { largest = std::max(largest, LogsNotifiter::instance().logs().size()); });
        QVERIFY(run(c->setLocaladdress()));
        QVERIFY(run(c->writeFirmware()));
        // The file is stopped before it is read back, and the capacity is restored before the
        // checks below, since a failing QVERIFY leaves the function at once.
        LogFile::stop();
        LogsNotifiter::instance().setCapacity(LogsNotifiter::defaultCapacity);
        // Memory may run over the capacity by an eighth plus one line: 500 + 62 + 1 = 563.
        QVERIFY(largest <= 500 + 500 / 8 + 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // 262144 bytes give 51 full blocks of 83 chunks and a rest of 1024 bytes in 17, so 4250
        // chunks. This local hides the chunks() helper.
        const int chunks = emu->record(0).count(0xC1);
        QVERIFY2(chunks > 4000, qPrintable(QString::number(chunks)));
        QCOMPARE(int(written.count("[send]] 0xC1,")), chunks);
        QCOMPARE(int(written.count("Firmware write complete.")), 1);
        QVERIFY(written.contains("The newest 500 lines of the event log are kept here; the whole log is in " + path.toUtf8()));
    }

    void emptyImageSendsNothing()
    {
        config().firmwareData.clear();
        auto c = bootloader();
        // Set before subscribing, so the single notification counted is the reset to 0, and a
        // reset that did not happen would leave 0.5 visible.
        c->model.progress = 0.5;
        int notified = 0;
        auto sub = c->subscribe([&] { ++notified; });
        QVERIFY(!run(c->writeFirmware()));
        QCOMPARE(c->model.progress, 0.0);
        QCOMPARE(notified, 1);
        QCOMPARE(logTexts(tag), QStringList({"Writing firmware...", "Firmware file is empty."}));
        QTest::qWait(30);
        QVERIFY(emu->record(0).received.empty());
    }

    void unusableSizes_data()
    {
        QTest::addColumn<qint64>("blockSize");
        QTest::addColumn<qint64>("reportLength");
        // Two ways to make cutting impossible: a block size that is not positive, or a report with
        // no room for data. Two bytes of a report are not payload (64 carries 62), so length 2
        // leaves 0.
        QTest::newRow("block size 0") << qint64(0) << qint64(64);
        QTest::newRow("negative block size") << qint64(-5120) << qint64(64);
        QTest::newRow("report length 2") << qint64(5120) << qint64(2);
        QTest::newRow("report length 0") << qint64(5120) << qint64(0);
    }
    void unusableSizes()
    {
        QFETCH(qint64, blockSize);
        QFETCH(qint64, reportLength);
        config().firmwareData = pattern(1024);
        config().sRamSize = blockSize;
        config().sendPacketLength = reportLength;
        auto c = bootloader();
        QVERIFY(!run(c->writeFirmware()));
        const QStringList lines = logTexts(tag);
        // Also guards the index below, since a failed QCOMPARE returns before lines[1] is read.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith("Cannot cut the image"), qPrintable(lines[1]));
        QTest::qWait(30);
        QVERIFY(emu->record(0).received.empty());
    }

    void shorterLastBlockAfterBlockSizeChange()
    {
        config().firmwareData = pattern(300); // as if padded for an older block size
        config().sRamSize = 128;
        auto c = bootloader();
        QVERIFY(run(c->writeFirmware()));
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.programs, 3);
        QCOMPARE(r.flash, pattern(300));
        // 300 bytes cut at 128 give 128, 128 and 44. Each full block takes four commands (62, 62,
        // 4 and the program), so the short block starts at index 8.
        QCOMPARE(sequence(r).mid(8), chunks({44}) << "C2:0");
    }

    void addressPayload_data()
    {
        QTest::addColumn<qint64>("address");
        QTest::addColumn<QByteArray>("payload");
        // The address travels high byte first: 259 is 0x0103. The explicit length of 4 is needed
        // because the literal starts with zero bytes, where a plain C string would end.
        QTest::newRow("259") << qint64(259) << QByteArray("\x00\x00\x01\x03", 4);
        QTest::newRow("negative: low 32 bits") << qint64(-2) << QByteArray("\xFF\xFF\xFF\xFE", 4);
        QTest::newRow("wider than 32 bits") << qint64(0x123456789) << QByteArray("\x23\x45\x67\x89", 4);
    }
    void addressPayload()
    {
        QFETCH(qint64, address);
        QFETCH(QByteArray, payload);
        config().firmwareWriteAddress = address;
        auto c = bootloader();
        QVERIFY(run(c->setLocaladdress()));
        const DeviceRecord r = emu->record(0);
        const auto &report = r.received.at(0);
        // The length byte stays 0 for this command although four payload bytes follow.
        QCOMPARE(report.lengthByte, quint8(0));
        QCOMPARE(report.payload, payload);
    }

    void jumpAnsweredOnceThenGone()
    {
        DeviceConfig d;
        d.faults.jumpReplies = 1;
        d.faults.neverReturn = true;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        // Waits until the running application's version has been read, so that exchange is over
        // before the log is cleared and the jump is sent.
        QTRY_COMPARE(c->model.version, QString("1.0:7"));
        LogsNotifiter::instance().clearLogs();
        QVERIFY(run(c->protocol.setBootloaderMode()));
        const QStringList lines = logLines();
        QCOMPARE(lines.first(), tag + "|Set bootloader mode");
        QCOMPARE(lines.filter("[send]|0x01,0x00").size(), 1);
        // The jump counts as successful although reading ends in an error: after the one reply the
        // device is gone, which shows as a single read error and not as a timeout.
        QCOMPARE(lines.filter("|Rect Error: ").size(), 1);
        QCOMPARE(lines.filter("Receive timeout").size(), 0);
    }

    void jumpAnsweredForeverIsBounded()
    {
        DeviceConfig d;
        d.faults.jumpReplies = HidCommunicationProtocol::maxRepliesAfterJump + 10;
        // Keeps the device attached, so that the reply limit ends the reading and not the device's
        // departure. With a limit of 64 it has 74 replies to give.
        d.leaveDelay = 10s;
        emu->plug(d);
        auto c = controllerFor(*emu, 0);
        QTRY_COMPARE(c->model.version, QString("1.0:7"));
        LogsNotifiter::instance().clearLogs();
        QVERIFY(run(c->protocol.setBootloaderMode()));
        QCOMPARE(logTexts(tag).last(), QString("Device still answering after 64 replies to the jump; stopped reading."));
    }

    void unplugInTheMiddleOfTheTransfer()
    {
        config().firmwareData = pattern(10240);
        Faults f;
        f.unplugAt = 40;
        auto c = bootloader(f);
        QVERIFY(!run(c->writeFirmware()));
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.received.size(), size_t(40));
        // Block 0 needs 83 chunks, so a device unplugged at command 40 has not yet been told to
        // program anything.
        QCOMPARE(r.programs, 0);
        QCOMPARE(logLines().filter("|Rect Error: ").size(), 1);
        QVERIFY(!run(c->verifyFirmware()));
        // Verify on the lost device fails without a command reaching it.
        QCOMPARE(emu->record(0).verifies, 0);
    }
};

QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
