// The emulator itself, driven through plain hidapi calls.
#include "tavlo_emulator.h"

#include <QTest>
#include <cerrno>
#include <chrono>
#include <hidapi.h>

using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

// Plugs emulated devices, finds and opens them through hidapi, exchanges raw reports, and compares
// what the host read with what the emulator recorded. init() gives each test its own Emulator;
// cleanup() deletes it and then shuts hidapi down, so no device or library state carries over.
// enumerate(), send() and receive() turn hidapi's C lists and buffers into Qt values, and cmd()
// spells out the bytes of a command. Replies and mode changes come from the device's own thread,
// so tests wait on its record before they rely on a change.
struct Entry
{
    QString path, product;
    int vid, pid, usagePage, usage;
};

// Vendor and product 0 match every HID device. The strings are copied into each Entry, so the list
// can be freed before returning.
std::vector<Entry> enumerate()
{
    std::vector<Entry> out;
    hid_device_info *list = hid_enumerate(0, 0);
    for (auto *e = list; e; e = e->next)
        out.push_back(
            {e->path, QString::fromWCharArray(e->product_string), e->vendor_id, e->product_id, e->usage_page, e->usage});
    hid_free_enumeration(list);
    return out;
}

// Builds the 65 bytes hidapi expects: report number 0, then the command padded with zeros to 64.
// cmd({0x10, 0x00}) gets 62 zeros behind it. leftJustified() does not cut longer input, so a
// report over 64 bytes makes this return false.
bool send(hid_device *h, QByteArray report)
{
    report = QByteArray(1, '\0') + report.leftJustified(64, '\0');
    return hid_write(h, reinterpret_cast<const unsigned char *>(report.constData()), size_t(report.size())) == 65;
}

// Gives an empty array both on a time-out (0) and on a failed read (-1). A test that must tell
// them apart calls hid_read_timeout() itself.
QByteArray receive(hid_device *h, int timeoutMs = 2000)
{
    unsigned char buf[1024];
    const int n = hid_read_timeout(h, buf, sizeof buf, timeoutMs);
    return n > 0 ? QByteArray(reinterpret_cast<char *>(buf), n) : QByteArray();
}

// Takes ints so that values above 0x7F can be written plainly; char(b) keeps the low eight bits.
QByteArray cmd(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

} // namespace

class TestEmulator : public QObject
{
    Q_OBJECT
    Emulator *emu = nullptr;

private slots:
    void init() { emu = new Emulator(); }
    void cleanup()
    {
        delete emu;
        hid_exit();
    }

    void enumeratesWithTheVendorCollection()
    {
        DeviceConfig other;
        other.vendorId = 0x046D;
        other.productId = 0xC077;
        other.usagePage = 0x0001;
        other.usage = 0x0002;
        other.product = "Mouse";
        emu->plug({});
        emu->plug(other);
        const auto entries = enumerate();
        QCOMPARE(entries.size(), size_t(2));
        // The order of the enumeration is not relied on: the vendor id decides which entry is
        // which.
        const auto &tavlo = entries[0].vid == 0x1209 ? entries[0] : entries[1];
        const auto &mouse = entries[0].vid == 0x1209 ? entries[1] : entries[0];
        QCOMPARE(tavlo.pid, 0x5C);
        QCOMPARE(tavlo.usagePage, 0xFFC0);
        QCOMPARE(tavlo.usage, 1);
        QCOMPARE(tavlo.product, QString("Tavlo"));
        QVERIFY(tavlo.path.startsWith("/dev/hidraw"));
        QCOMPARE(mouse.usagePage, 0x0001);
        QCOMPARE(mouse.product, QString("Mouse"));
    }

    void versionQueryRoundTrip()
    {
        DeviceConfig c;
        c.version = "1.2:34";
        emu->plug(c);
        hid_device *h = hid_open_path(enumerate().at(0).path.toLatin1());
        QVERIFY(h);
        QVERIFY(send(h, cmd({0x10, 0x00})));
        const QByteArray reply = receive(h);
        QCOMPARE(reply.size(), 64);
        // The explicit length 7 takes in the zero after the six characters; the count below then
        // requires the other 58 bytes to be zero too.
        QCOMPARE(reply.left(7), QByteArray("1.2:34\0", 7));
        QCOMPARE(reply.count('\0'), 64 - 6);
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.received.size(), size_t(1));
        QCOMPARE(r.received[0].raw.size(), 65); // the report number is what the device layer added
        QCOMPARE(r.received[0].command, quint8(0x10));
        hid_close(h);
    }

    void jumpComesBackInBootloaderMode()
    {
        emu->plug({});
        const QString path = enumerate().at(0).path;
        hid_device *h = hid_open_path(path.toLatin1());
        QVERIFY(send(h, cmd({0x02, 0x00})));
        // Waits for the device to leave before reading, as the jump is carried out on the
        // emulator's side.
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &r) { return !r.attached; }));
        QCOMPARE(receive(h, 100), QByteArray()); // gone: the read fails
        hid_close(h);
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &r) { return r.attached; }));
        const auto entries = enumerate();
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries[0].path, path); // the same node by default
        QVERIFY(entries[0].product.contains("bootloader", Qt::CaseInsensitive));
        // The old handle ended with the device that left; coming back on the same path still takes
        // a new open.
        hid_device *again = hid_open_path(path.toLatin1());
        QVERIFY(again != nullptr);
        hid_close(again);
    }

    void programsAShortImage()
    {
        DeviceConfig c;
        c.bootloader = true;
        emu->plug(c);
        hid_device *h = hid_open_path(enumerate().at(0).path.toLatin1());
        QVERIFY(h);
        // A reply counts as a yes only when its first byte is 1; a time-out gives false. Joined
        // with && after send(), it does not wait for an answer to a report that was never written.
        const auto ack = [&] {
            const QByteArray r = receive(h);
            return !r.isEmpty() && r[0] == 1;
        };
        // The last four bytes are the address, high byte first: 00 00 08 00 is the 0x800 expected
        // below.
        QVERIFY(send(h, cmd({0xC0, 0x00, 0x00, 0x00, 0x08, 0x00})) && ack());
        QByteArray image;
        // 7 is odd, so the values i * 7 modulo 256 are all different over 100 bytes, and a
        // misplaced byte shows in the comparison.
        for (int i = 0; i < 100; ++i)
            image.append(char(i * 7));
        // A 64-byte report leaves 62 bytes after the command and the length. The 100 bytes go out
        // as 62 and 38, hence two 0xC1 commands; the length byte keeps the padding of the second
        // out of the flash.
        for (int at = 0; at < image.size(); at += 62) {
            const QByteArray chunk = image.mid(at, 62);
            QVERIFY(send(h, cmd({0xC1, int(chunk.size())}) + chunk) && ack());
        }
        QVERIFY(send(h, cmd({0xC2, 0x00})) && ack());
        QVERIFY(send(h, cmd({0xC3, 0x00})) && ack());
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.writeAddress, 0x800);
        QCOMPARE(r.flash, image);
        QCOMPARE(r.programs, 1);
        QCOMPARE(r.verifies, 1);
        QCOMPARE(r.count(0xC1), 2);
        hid_close(h);
    }

    void unplugMakesReadsFail()
    {
        emu->plug({});
        hid_device *h = hid_open_path(enumerate().at(0).path.toLatin1());
        QVERIFY(h);
        emu->unplug(0);
        unsigned char buf[64];
        // -1 is a failed read; a mere time-out would return 0.
        QCOMPARE(hid_read_timeout(h, buf, sizeof buf, 500), -1);
        QVERIFY(QString::fromWCharArray(hid_error(h)).contains("disconnected"));
        QVERIFY(enumerate().empty());
        hid_close(h);
    }

    void faultsShapeTheAnswers()
    {
        DeviceConfig c;
        c.version = "9.8:7";
        c.faults.splitInto = 32;
        emu->plug(c);
        hid_device *h = hid_open_path(enumerate().at(0).path.toLatin1());
        QVERIFY(send(h, cmd({0x10, 0x00})));
        QCOMPARE(receive(h).size(), 32); // the first of two short input reports
        QCOMPARE(receive(h).size(), 32);
        Faults silent;
        // The query above was command 1, so the next one is number 2. setFaults() replaces the
        // whole set of faults but does not restart that count.
        silent.silentAt = 2;
        emu->setFaults(0, silent);
        QVERIFY(send(h, cmd({0x10, 0x00})));
        QCOMPARE(receive(h, 200), QByteArray());
        hid_close(h);
    }

    // hidraw hands out one input report per read, however many wait; so does the emulator.
    void reportBoundariesAreKept()
    {
        DeviceConfig c;
        c.bootloader = true;
        c.faults.doubleAt = 1;
        emu->plug(c);
        hid_device *h = hid_open_path(enumerate().at(0).path.toLatin1());
        QVERIFY(send(h, cmd({0xC3, 0x00})));
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &r) { return !r.received.empty(); }));
        QTest::qWait(50); // both answers are queued before the first read
        // receive() offers 1024 bytes, so two answers run together would show up as 128.
        QCOMPARE(receive(h).size(), 64);
        QCOMPARE(receive(h).size(), 64);
        QCOMPARE(receive(h, 100), QByteArray());
        hid_close(h);
    }

    // A device that floods the host with answers it never reads loses the
    // newest ones, as hidraw does, and its own thread never blocks.
    void unreadAnswersNeverBlockTheDevice()
    {
        DeviceConfig c;
        c.faults.jumpReplies = 5000;
        c.leaveDelay = 5s;
        emu->plug(c);
        hid_device *h = hid_open_path(enumerate().at(0).path.toLatin1());
        QVERIFY(send(h, cmd({0x02, 0x00})));
        // Nothing is read here, so 64 of the 5000 answers stay queued and 4936 are dropped.
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &r) { return r.reportsDropped == 5000 - 64; }));
        emu->unplug(0); // answered at once: the device's thread is free
        QVERIFY(!emu->record(0).attached);
        hid_close(h);
    }

    void portStaysAcrossAJumpToAnotherNode()
    {
        DeviceConfig c;
        c.port = "3-1.4";
        c.faults.returnElsewhere = true;
        emu->plug(c);
        const QString before = emu->record(0).node;
        QCOMPARE(emu->record(0).port, QString("3-1.4"));
        hid_device *h = hid_open_path(before.toLatin1());
        QVERIFY(send(h, cmd({0x02, 0x00})));
        hid_close(h);
        // attached alone already holds before the device has left, so the wait asks for bootloader
        // mode as well.
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &r) { return r.attached && r.inBootloader; }));
        QVERIFY(emu->record(0).node != before);
        QCOMPARE(emu->record(0).port, QString("3-1.4"));
    }

    // A handle kept from before an unplug reaches nothing of the device
    // plugged in since, and keeps its node's number taken, as a hidraw
    // minor: the device comes back under the lowest free number, another one
    // while the old handle is open, the same once it is closed.
    void staleHandleDoesNotReachTheReplugged()
    {
        emu->plug({});
        const QString path = enumerate().at(0).path;
        hid_device *old = hid_open_path(path.toLatin1());
        emu->unplug(0);
        emu->replug(0);
        const QString elsewhere = enumerate().at(0).path;
        QVERIFY2(elsewhere != path, qPrintable(elsewhere));
        QVERIFY(!send(old, cmd({0x10, 0x00})));
        hid_close(old);
        QVERIFY(emu->record(0).received.empty());
        emu->unplug(0);
        // Given back once umockdev has seen the old handle closed.
        QTRY_COMPARE(emu->nodesTaken(), 0);
        emu->replug(0);
        QCOMPARE(enumerate().at(0).path, path);
        hid_device *fresh = hid_open_path(path.toLatin1());
        QVERIFY(send(fresh, cmd({0x10, 0x00})));
        QCOMPARE(receive(fresh).size(), 64);
        hid_close(fresh);
    }

    // The machine has so many hidraw minors: an attachment that finds none
    // free is on the bus without a node, and nothing enumerates it.
    void noFreeMinorMeansNoNode()
    {
        emu->setNodeLimit(1);
        emu->plug({});
        const int second = emu->plug({});
        QVERIFY(emu->record(second).attached);
        QVERIFY(emu->record(second).nodeless);
        QCOMPARE(enumerate().size(), 1);
        emu->setNodeLimit(64);
    }

    // A hung unit's endpoint takes nothing: the host's write blocks for the
    // USB time-out and fails with ETIMEDOUT, and the device received nothing.
    void aHungUnitBlocksTheWrite()
    {
        DeviceConfig c;
        c.faults.hangFrom = 2;
        c.writeTimeout = std::chrono::milliseconds(300);
        emu->plug(c);
        hid_device *h = hid_open_path(enumerate().at(0).path.toLatin1());
        QVERIFY(send(h, cmd({0x10, 0x00})));
        QCOMPARE(receive(h).size(), 64);
        const auto before = std::chrono::steady_clock::now();
        errno = 0;
        const QByteArray report = cmd({0x10, 0x00});
        const int written = hid_write(h, reinterpret_cast<const unsigned char *>(report.constData()), size_t(report.size()));
        const int reason = errno;
        QCOMPARE(written, -1);
        QCOMPARE(reason, ETIMEDOUT);
        QVERIFY(std::chrono::steady_clock::now() - before >= std::chrono::milliseconds(300));
        QCOMPARE(emu->record(0).received.size(), size_t(1));
        QCOMPARE(emu->record(0).writesTimedOut, 1);
        hid_close(h);
    }
};

// A QCoreApplication is enough here, so the test needs no display.
QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_emulator.moc"
