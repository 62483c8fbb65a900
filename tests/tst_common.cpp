#include "common/change_notifier.h"
#include "common/firmware_version.h"
#include "common/hid_communication_protocol.h"
#include "common/hid_worker.h"
#include "common/int_extensions.h"
#include "common/transfer_plan.h"

#include <QTest>
#include <atomic>
#include <limits>
#include <poll.h>
#include <sched.h>

class TestCommon : public QObject
{
    Q_OBJECT
private slots:
    void toHexString_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<int>("padding");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero, width 2") << qint64(0) << 2 << "0x00";
        QTest::newRow("one, default width") << qint64(1) << 4 << "0x0001";
        QTest::newRow("wider than padding keeps digits") << qint64(65472) << 2 << "0xFFC0";
        QTest::newRow("upper-case digits, lower-case prefix") << qint64(0xabcdef) << 4 << "0xABCDEF";
        QTest::newRow("product ID") << qint64(92) << 4 << "0x005C";
        QTest::newRow("negative keeps a readable sign") << qint64(-2048) << 4 << "-0x0800";
        // The magnitude is 2^63, one more than qint64 can hold, so negating the value in its own
        // type would overflow.
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << 4 << "-0x8000000000000000";
    }
    void toHexString()
    {
        QFETCH(qint64, value);
        QFETCH(int, padding);
        QFETCH(QString, expected);
        QCOMPARE(IntExtensions::toHexString(value, padding), expected);
    }

    void hexDump_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("dump");
        // 65 bytes is one past the longest dump written in full. The first byte is set to 16 so
        // that 0x10 stands out from the zeros in the shortened text.
        QByteArray longReport(65, '\0');
        longReport[0] = 16;
        QByteArray full(64, '\x7F');
        full[0] = char(0xAB);
        QTest::newRow("empty") << QByteArray() << "";
        // The length 6 must be given: without it the constructor stops at the first zero byte and
        // keeps 0xC0 alone.
        QTest::newRow("write address") << QByteArray("\xC0\x00\x00\x00\x08\x00", 6) << "0xC0,0x00,0x00,0x00,0x08,0x00";
        QTest::newRow("64 bytes in full") << full << "0xAB" + QString(",0x7F").repeated(63);
        QTest::newRow("65 bytes cut to three") << longReport << "0x10,0x00,0x00,... 65 bytes";
    }
    void hexDump()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, dump);
        QCOMPARE(HidCommunicationProtocol::_uint8ListToHex(bytes), dump);
        // The same text as formatting each byte on its own.
        if (bytes.size() <= 64) {
            QStringList parts;
            // The cast to quint8 matters where char is signed: 0xAB would otherwise arrive as -85
            // and be written with a minus sign.
            for (char b : bytes)
                parts << IntExtensions::toHexString(quint8(b), 2);
            QCOMPARE(dump, parts.join(u','));
        }
    }

    void buildReport_data()
    {
        QTest::addColumn<int>("payloadSize");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("built");
        constexpr qint64 most = std::numeric_limits<qint64>::max();
        constexpr qint64 least = std::numeric_limits<qint64>::min();
        QTest::newRow("empty payload, smallest report") << 0 << qint64(2) << true;
        // Two bytes go to the head of the report, so 62 is the largest payload for a length of 64;
        // the next row adds one.
        QTest::newRow("payload fills the report") << 62 << qint64(64) << true;
        QTest::newRow("one byte too many") << 63 << qint64(64) << false;
        QTest::newRow("255 bytes: the length byte's limit") << 255 << qint64(257) << true;
        // The payload fits, as 256 + 2 = 258, so the refusal rests on the length byte alone: 256
        // cast to quint8 becomes 0.
        QTest::newRow("256 bytes would wrap the length byte") << 256 << qint64(258) << false;
        QTest::newRow("report of one byte") << 0 << qint64(1) << false;
        QTest::newRow("largest report") << 0 << Wire::maxReportLength << true;
        QTest::newRow("past the largest report") << 0 << Wire::maxReportLength + 1 << false;
        QTest::newRow("most positive length") << 4 << most << false;
        // Taking the two head bytes off this length would overflow, so the length has to be
        // checked before such arithmetic.
        QTest::newRow("most negative length") << 4 << least << false;
    }
    void buildReport()
    {
        QFETCH(int, payloadSize);
        QFETCH(qint64, length);
        QFETCH(bool, built);
        QByteArray payload(payloadSize, '\0');
        // Counting from 1 keeps the payload of every built row free of zeros, so payload and zero
        // padding cannot be mistaken for each other.
        for (int i = 0; i < payloadSize; ++i)
            payload[i] = char(i + 1);
        const Wire::Report r = Wire::buildReport(0xC1, quint8(payloadSize), payload, length);
        // Exactly one of the two is filled: bytes when the report was built, an error text when it
        // was refused.
        QCOMPARE(!r.bytes.isEmpty(), built);
        QCOMPARE(r.error.isEmpty(), built);
        if (!built)
            return;
        QCOMPARE(r.bytes.size(), length);
        QCOMPARE(quint8(r.bytes[0]), quint8(0xC1));
        QCOMPARE(quint8(r.bytes[1]), quint8(payloadSize));
        QCOMPARE(r.bytes.mid(2, payloadSize), payload);
        QCOMPARE(r.bytes.mid(2 + payloadSize), QByteArray(length - 2 - payloadSize, '\0'));
    }

    void transferPlan_data()
    {
        QTest::addColumn<qint64>("image");
        QTest::addColumn<qint64>("block");
        QTest::addColumn<qint64>("report");
        QTest::addColumn<QList<qint64>>("chunks"); // the chunk lengths of every block, 0 after each block
        constexpr qint64 most = std::numeric_limits<qint64>::max();
        constexpr qint64 least = std::numeric_limits<qint64>::min();
        // A report of 64 carries 62 bytes of data, and 256 = 4 * 62 + 8, hence four full chunks
        // and one of 8. The closing 0 marks the end of the block.
        QTest::newRow("one block, last chunk shorter")
            << qint64(256) << qint64(256) << qint64(64) << QList<qint64>{62, 62, 62, 62, 8, 0};
        QTest::newRow("a 1-byte last chunk") << qint64(63) << qint64(63) << qint64(64) << QList<qint64>{62, 1, 0};
        // 300 bytes make blocks of 128, 128 and 44. The first two split into 62 + 62 + 4, and the
        // last fits in a single chunk.
        QTest::newRow("shorter last block") << qint64(300) << qint64(128) << qint64(64)
                                            << QList<qint64>{62, 62, 4, 0, 62, 62, 4, 0, 44, 0};
        // Rounding up with image + block - 1 would overflow here, although the right answer is
        // simply one block.
        QTest::newRow("block size near the maximum") << qint64(100) << most << qint64(64) << QList<qint64>{62, 38, 0};
        QTest::newRow("report length near the maximum") << qint64(100) << qint64(50) << most << QList<qint64>{50, 0, 50, 0};
        QTest::newRow("chunks of one byte") << qint64(3) << qint64(2) << qint64(3) << QList<qint64>{1, 1, 0, 1, 0};
        QTest::newRow("report length 2: no room") << qint64(100) << qint64(50) << qint64(2) << QList<qint64>{};
        QTest::newRow("most negative report length") << qint64(100) << qint64(50) << least << QList<qint64>{};
        QTest::newRow("block size 0") << qint64(100) << qint64(0) << qint64(64) << QList<qint64>{};
        QTest::newRow("most negative block size") << qint64(100) << least << qint64(64) << QList<qint64>{};
    }
    void transferPlan()
    {
        QFETCH(qint64, image);
        QFETCH(qint64, block);
        QFETCH(qint64, report);
        QFETCH(QList<qint64>, chunks);
        const Wire::TransferPlan plan(image, block, report);
        // An empty list stands for a plan that must be invalid.
        QCOMPARE(plan.valid(), !chunks.isEmpty());
        QList<qint64> lengths;
        qint64 covered = 0;
        // An invalid plan must also report no blocks: each block adds at least its closing 0, and
        // the comparison with the empty list would then fail.
        for (qint64 i = 0; i < plan.blockCount(); ++i) {
            for (qint64 j = 0; j < plan.chunkCount(i); ++j) {
                QCOMPARE(plan.blockStart(i) + plan.chunkStart(j), covered); // contiguous, in order
                // chunkStart counts from the start of its block, while chunkEnd also needs the
                // block's index because the last block may be shorter.
                lengths << plan.chunkEnd(i, j) - plan.chunkStart(j);
                covered += lengths.last();
            }
            lengths << 0;
        }
        QCOMPARE(lengths, chunks);
        if (plan.valid())
            QCOMPARE(covered, image);
    }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        using O = FirmwareVersion::Order;
        const auto row = [](const char *name, const char *a, const char *b, O o) {
            QTest::newRow(name) << QString::fromUtf8(a) << QString::fromUtf8(b) << int(o);
        };
        row("equal", "2.1:0417", "2.1:0417", O::Same);
        row("major decides", "10.0:1", "9.9:9999", O::Newer);
        row("minor as a number, not as text", "2.10:1", "2.9:1", O::Newer);
        row("minor older", "2.1:0417", "2.2:0001", O::Older);
        row("build decides a tie", "2.1:0418", "2.1:0417", O::Newer);
        row("build as a number", "2.1:100", "2.1:99", O::Newer);
        row("leading zeros in the build", "2.1:0417", "2.1:417", O::Same);
        row("leading zeros in a part", "02.01:7", "2.1:7", O::Same);
        row("a longer version is newer", "2.1.1:0", "2.1:0", O::Newer);
        row("a longer version, even with a zero", "2.1.0:5", "2.1:5", O::Newer);
        row("a patch before the build", "2.1.3:1", "2.1.12:1", O::Older);
        row("without a build is older", "2.1", "2.1:0417", O::Older);
        row("no build on either", "1.0", "1.0", O::Same);
        row("numbers past 64 bits", "2.1:184467440737095516160", "2.1:18446744073709551615", O::Newer);
        row("build only", ":0417", "2.1:0417", O::Unordered);
        row("one part only", "2:1", "2.1:1", O::Unordered);
        row("letters in a part", "2.1a:1", "2.1:1", O::Unordered);
        row("letters in the build", "2.1:04b7", "2.1:0417", O::Unordered);
        row("empty", "", "2.1:0417", O::Unordered);
        row("empty against empty", "", "", O::Unordered);
        row("an image without its version block", ":", "1.0:7", O::Unordered);
        row("an empty part", "2..1:1", "2.1:1", O::Unordered);
        row("an empty build is none", "2.1:", "2.1", O::Same);
        row("a sign", "2.-1:1", "2.1:1", O::Unordered);
        row("spaces", " 2.1:1", "2.1:1", O::Unordered);
        row("a second colon", "2.1:1:2", "2.1:1", O::Unordered);
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(int(FirmwareVersion::compare(a, b)), order);
        // The order is one order: turned round, it turns round.
        const auto back = FirmwareVersion::compare(b, a);
        const auto expected = FirmwareVersion::Order(order);
        using O = FirmwareVersion::Order;
        const O mirrored = expected == O::Older ? O::Newer : expected == O::Newer ? O::Older : expected;
        QCOMPARE(back, mirrored);
    }

    void imageAgainstDevice_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("order");
        using O = FirmwareVersion::Order;
        QTest::newRow("a device that did not answer") << "2.1:0417"
                                                      << "0.0" << int(O::Newer);
        QTest::newRow("a command-line no answer") << "2.1:0417"
                                                  << "(no answer)" << int(O::Newer);
        QTest::newRow("a bootloader without a recorded version") << "2.1:0417"
                                                                 << "0.0:0" << int(O::Newer);
        QTest::newRow("nothing at all") << "2.1:0417"
                                        << "" << int(O::Newer);
        QTest::newRow("an image without a version on a silent device") << ":"
                                                                       << "0.0" << int(O::Newer);
        QTest::newRow("an image without a version on a device that answered") << ":"
                                                                              << "1.0:7" << int(O::Unordered);
        QTest::newRow("newer image") << "2.1:0417"
                                     << "1.0:100" << int(O::Newer);
        QTest::newRow("the same") << "2.1:0417"
                                  << "2.1:0417" << int(O::Same);
        QTest::newRow("older image") << "2.1:0417"
                                     << "9.9:9999" << int(O::Older);
        QTest::newRow("a device's text of no form") << "2.1:0417"
                                                    << "beta" << int(O::Unordered);
    }
    void imageAgainstDevice()
    {
        QFETCH(QString, image);
        QFETCH(QString, device);
        QFETCH(int, order);
        QCOMPARE(int(FirmwareVersion::imageAgainstDevice(image, device)), order);
    }

    // After both have run once, removing the first by its id must leave the second in place, so
    // the second round adds just one more "b".
    void notifierCallsEachListenerOnceInOrder()
    {
        ChangeNotifier n;
        QStringList calls;
        const auto a = n.addListener([&] { calls << "a"; });
        n.addListener([&] { calls << "b"; });
        n.notifyListeners();
        QCOMPARE(calls, QStringList({"a", "b"}));
        n.removeListener(a);
        n.notifyListeners();
        QCOMPARE(calls, QStringList({"a", "b", "b"}));
    }

    void listenerRemovedDuringNotificationDoesNotRun()
    {
        ChangeNotifier n;
        int second = 0;
        ChangeNotifier::ListenerId secondId = 0;
        // The lambda holds secondId by reference, so it sees the id assigned on the next line, not
        // the initial 0. By the time it runs, the second listener is registered and next in turn.
        n.addListener([&] { n.removeListener(secondId); });
        secondId = n.addListener([&] { ++second; });
        n.notifyListeners();
        QCOMPARE(second, 0);
        QCOMPARE(n.listenerCount(), size_t(1));
    }

    void subscriptionOutlivingItsNotifierIsHarmless()
    {
        // Declared outside the inner block so that it is still alive after the notifier has been
        // destroyed.
        ChangeNotifier::Subscription sub;
        int calls = 0;
        {
            ChangeNotifier n;
            sub = n.subscribe([&] { ++calls; });
            n.notifyListeners();
            QCOMPARE(calls, 1);
        }
        sub.reset(); // the notifier is gone: nothing to remove, nothing to crash
        QCOMPARE(calls, 1);
    }

    // A device's thread runs a call that its caller sleeps on beside the
    // caller, following it when it moves, and any other call wherever the
    // process may run.
    void workerPlacesCalls()
    {
        cpu_set_t allowed;
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        std::vector<int> processors;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &allowed))
                processors.push_back(i);
        if (processors.size() < 2)
            QSKIP("this process may use one processor only");
        struct Restore
        {
            cpu_set_t set;
            ~Restore() { sched_setaffinity(0, sizeof set, &set); }
        } restore{allowed};

        using Placement = HidWorker::Placement;
        HidWorker worker;
        const int first = processors.front(), last = processors.back();
        const std::vector<std::pair<int, Placement>> calls = {{last, Placement::BesideCaller},
                                                              {first, Placement::BesideCaller},
                                                              {last, Placement::Anywhere},
                                                              {last, Placement::BesideCaller}};
        for (const auto &[caller, placement] : calls) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(caller, &one);
            QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
            std::atomic<int> ranOn{-1}, mayRunOn{0};
            const auto call = worker.post(placement, [&] {
                ranOn = sched_getcpu();
                cpu_set_t own;
                sched_getaffinity(0, sizeof own, &own);
                mayRunOn = CPU_COUNT(&own);
            });
            while (!call->done.load()) {
                pollfd bell{worker.doorbell(), POLLIN, 0};
                QVERIFY2(::poll(&bell, 1, 10000) > 0, "the call did not end"); // a guard against a hang
                worker.clearDoorbell();
            }
            if (placement == Placement::BesideCaller) {
                QCOMPARE(ranOn.load(), caller);
                QCOMPARE(mayRunOn.load(), 1);
            } else {
                QCOMPARE(mayRunOn.load(), int(processors.size()));
            }
        }
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include below it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
