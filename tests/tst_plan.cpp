// The update plan: whatever can be known before the first command decides
// here, as a value, whether an update may start at all.
#include "common/image_limits.h"
#include "common/update_plan.h"

#include <QTest>
#include <limits>

namespace {

// The inputs every test here starts from, and they make a valid plan. Whatever is not set below
// keeps the value UpdatePlan::Inputs gives it, and the expected sentences count on those: the
// block size is 5120, so 20480 bytes are exactly 4 blocks without padding, and the write address
// is 0x800.
UpdatePlan::Inputs defaults()
{
    UpdatePlan::Inputs in;
    in.image = QByteArray(20480, '\x5A');
    in.version = QStringLiteral("2.1:0417");
    // On, with one value in each list. The rows that turn the filter off change only its first
    // member, so the lists stay filled.
    in.filter = {true, {0x1209}, {0x5C}, {0xFFC0}};
    return in;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and _data behind it. No test
// leaves anything for the next: each builds its own inputs, so rows can be added or reordered
// freely.
class TestPlan : public QObject
{
    Q_OBJECT
private slots:
    // A change of one input from the defaults, and the sentence that refuses it
    // (empty: the plan stands).
    void check_data()
    {
        // The type must be the same here, in the row helper and in the QFETCH of check(), because
        // Qt Test compares it when the value is fetched.
        QTest::addColumn<std::function<void(UpdatePlan::Inputs &)>>("change");
        QTest::addColumn<QString>("why");
        using In = UpdatePlan::Inputs;
        // Taking the change as a std::function converts each lambda to the column's type before it
        // is streamed; a bare lambda has a type of its own and would not match the column.
        const auto row = [](const char *name, std::function<void(In &)> change, const QString &why) {
            QTest::newRow(name) << change << why;
        };
        const qint64 mib = qint64(1) << 20;
        row(
            "the defaults", [](In &) {}, "");
        row(
            "an empty image", [](In &in) { in.image.clear(); }, "The firmware image is empty: there is nothing to write.");
        row(
            "block size 0", [](In &in) { in.blockSize = 0; }, "The SRAM Size is 0; a block must be at least 1 byte.");
        row(
            "negative block size", [](In &in) { in.blockSize = -5120; },
            "The SRAM Size is -5120; a block must be at least 1 byte.");
        row(
            "the smallest block", [](In &in) { in.blockSize = 1; }, "");
        // One byte over the limit: 64 * 1048576 + 1 = 67108865. The image itself is small here, so
        // the block size alone is what refuses the plan.
        row(
            "a block larger than any image", [](In &in) { in.blockSize = 64 * mib + 1; },
            "The SRAM Size of 67108865 bytes is larger than the 67108864 bytes an image may have.");
        // A chunk is 2 bytes shorter than its report (258 carries 256). Length 6 therefore leaves
        // exactly the 4 bytes of an address, and 5 leaves only 3.
        row(
            "report length 5: no room for the address", [](In &in) { in.sendPacketLength = 5; },
            "The Send Packet Length of 5 bytes is too short: the write address command needs 6.");
        row(
            "report length 2: no room for data", [](In &in) { in.sendPacketLength = 2; },
            "The Send Packet Length of 2 bytes is too short: the write address command needs 6.");
        row(
            "the shortest report", [](In &in) { in.sendPacketLength = 6; }, "");
        // The upper edge: 257 - 2 = 255, the largest count one byte can hold.
        row(
            "the longest report the length byte can count", [](In &in) { in.sendPacketLength = 257; }, "");
        row(
            "one byte more", [](In &in) { in.sendPacketLength = 258; },
            "The Send Packet Length of 258 bytes would carry chunks of 256 bytes, more than the 255 that a "
            "report's length byte can count; at most 257.");
        row(
            "a reply of no bytes", [](In &in) { in.receivePacketLength = 0; },
            "The Recive Packet Length is 0; a reply needs at least 1 byte.");
        // The limit applies to the padded size. 67108863 bytes need 13108 blocks of 5120, which is
        // 67112960 bytes and past 67108864, although the file alone would fit.
        row(
            "a file just under the limit, padded past it", [=](In &in) { in.image = QByteArray(64 * mib - 1, '\1'); },
            "The image of 67108863 bytes padded to whole blocks of 5120 bytes would have more than the 67108864 bytes an "
            "image may have.");
        row(
            "the limit in whole blocks",
            [=](In &in) {
                // The same file as in the row before, but blocks of 1 MiB need just one byte of
                // padding, which makes exactly 64 MiB. The limit itself is allowed.
                in.image = QByteArray(64 * mib - 1, '\1');
                in.blockSize = mib;
            },
            "");
        row(
            "an address past 32 bits", [](In &in) { in.writeAddress = 0x100000800; },
            "The Firmware Address 0x100000800 does not fit the 32 bits of the address command.");
        // Widened to 64 bits before the subtraction, since taking 1 from the smallest qint32 would
        // overflow in 32 bits.
        row(
            "an address below -2^31", [](In &in) { in.writeAddress = qint64(std::numeric_limits<qint32>::min()) - 1; },
            "The Firmware Address -0x80000001 does not fit the 32 bits of the address command.");
        row(
            "a negative address from a marker stands for its two's complement",
            [](In &in) { in.writeAddress = std::numeric_limits<qint32>::min(); }, "");
        // 0xFFFFB000 + 0x5000 (20480) is 0x100000000, so the last byte lies at 0xFFFFFFFF. The
        // next row starts one byte higher and is refused.
        row(
            "an image that ends exactly at 4 GiB", [](In &in) { in.writeAddress = 0xFFFFB000; }, "");
        row(
            "an image that would end past 4 GiB", [](In &in) { in.writeAddress = 0xFFFFB001; },
            "The image of 20480 bytes from 0xFFFFB001 would end past the 32-bit address space.");
        row(
            "padding past 4 GiB",
            [](In &in) {
                // Unpadded, these 8 bytes would end exactly at 4 GiB. Padded to one block of 5120
                // they do not, so the end must be worked out from the padded size, which is also
                // the size the sentence names.
                in.image = QByteArray(8, '\1');
                in.writeAddress = 0xFFFFFFF8;
            },
            "The image of 5120 bytes from 0xFFFFFFF8 would end past the 32-bit address space.");
        // Valid because the default write address is 0x800 too. An origin has to be met exactly,
        // whereas an address marker, further down, only sets a lower bound.
        row(
            "Intel HEX data at its own address", [](In &in) { in.imageOrigin = 0x800; }, "");
        row(
            "Intel HEX data moved to another address",
            [](In &in) {
                in.imageOrigin = 0x800;
                in.writeAddress = 0x1000;
            },
            "The image comes from an Intel HEX file whose data starts at 0x00000800; written at 0x00001000, every byte "
            "would land at the wrong address.");
        row(
            "an image written below its address marker",
            [](In &in) {
                in.markedAddress = 0x800;
                in.writeAddress = 0;
            },
            "The image's address marker says it belongs at 0x00000800; written at 0x00000000, below that, it would "
            "overwrite what lies there (the bootloader, in the shipped layout). To write it there anyway, start the "
            "program with --allow-below-address.");
        row(
            "... when that is allowed",
            [](In &in) {
                in.markedAddress = 0x800;
                in.writeAddress = 0;
                in.allowBelowMarker = true;
            },
            "");
        row(
            "an image written above its address marker",
            [](In &in) {
                in.markedAddress = 0x800;
                in.writeAddress = 0x1000;
            },
            "");
        row(
            "every device with the filter off",
            [](In &in) {
                in.filter.enabled = false;
                in.choice = UpdatePlan::Choice::All;
            },
            "With the Device Filter off, every HID device of this machine would be updated; name the devices instead.");
        // Without the filter any HID device passes for a Tavlo: the program may not pick one itself.
        row(
            "the program's choice with the filter off", [](In &in) { in.filter.enabled = false; },
            "With the Device Filter off, any HID device could be taken for a Tavlo: switch the Device Filter on, or name "
            "the device to update (its row in the workbench, or --device).");
        // With the filter off, only devices named one by one are accepted, so this row needs both
        // the choice and the list.
        row(
            "named devices with the filter off",
            [](In &in) {
                in.filter.enabled = false;
                in.choice = UpdatePlan::Choice::Named;
                in.named = QStringList{"1-2"};
            },
            "");
        row(
            "every device with the filter on", [](In &in) { in.choice = UpdatePlan::Choice::All; }, "");
    }
    void check()
    {
        QFETCH(std::function<void(UpdatePlan::Inputs &)>, change);
        QFETCH(QString, why);
        UpdatePlan::Inputs in = defaults();
        change(in);
        const UpdatePlan plan = UpdatePlan::make(in);
        // The sentence is compared first and word for word, so a failing row shows what the plan
        // said instead of only that it was invalid. A change to the wording has to be made in the
        // rows as well.
        QCOMPARE(plan.why(), why);
        QCOMPARE(plan.valid(), why.isEmpty());
        if (!plan.valid())
            return;
        // A plan that stands covers the image once, in whole blocks, within the
        // limit and the address space, in reports that can be built.
        const Wire::TransferPlan &t = plan.transfer();
        QVERIFY(plan.image().startsWith(in.image));
        QCOMPARE(plan.image().size() % in.blockSize, 0);
        QCOMPARE(t.imageSize(), plan.image().size());
        QVERIFY(plan.image().size() <= maxImageBytes);
        // The sum needs 64 bits: in 32 bits, 0xFFFFB000 + 20480 would wrap to 0 and pass for any
        // limit.
        QVERIFY(qint64(plan.address()) + plan.image().size() <= (qint64(1) << 32));
        QVERIFY(t.chunkSize() >= 1 && t.chunkSize() <= Wire::maxPayload);
        QCOMPARE(t.blockCount() * in.blockSize, plan.image().size());
    }

    // An image loaded before the block size changed is padded to the new block
    // size, with zero bytes after its own.
    void repaddedForANewBlockSize()
    {
        UpdatePlan::Inputs in = defaults();
        // 20480 is no multiple of 3000: 6 blocks hold 18000 bytes, so a seventh is needed, giving
        // 21000 bytes, of which the last 520 are padding.
        in.blockSize = 3000;
        const UpdatePlan plan = UpdatePlan::make(in);
        QVERIFY(plan.valid());
        QCOMPARE(plan.image().size(), 21000);
        QCOMPARE(plan.image().mid(20480), QByteArray(520, '\0'));
        QCOMPARE(plan.transfer().blockCount(), 7);
    }

    // The payload is the address as 4 bytes, highest first. 259 is 0x103, whose two low bytes
    // differ, so a swapped order shows. A negative address is taken modulo 2^32: 0x100000000 -
    // 0x7FFFF000 = 0x80001000.
    void addressPayload_data()
    {
        QTest::addColumn<qint64>("address");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("2048") << qint64(2048) << QByteArray::fromHex("00000800");
        QTest::newRow("259") << qint64(259) << QByteArray::fromHex("00000103");
        QTest::newRow("negative: the low 32 bits") << qint64(-0x7FFFF000) << QByteArray::fromHex("80001000");
        QTest::newRow("the largest") << qint64(0xFFFFB000) << QByteArray::fromHex("ffffb000");
    }
    void addressPayload()
    {
        QFETCH(qint64, address);
        QFETCH(QByteArray, payload);
        UpdatePlan::Inputs in = defaults();
        in.writeAddress = address;
        const UpdatePlan plan = UpdatePlan::make(in);
        // Gives the plan's own reason if it is refused, before the payload is looked at.
        QVERIFY2(plan.valid(), qPrintable(plan.why()));
        QCOMPARE(plan.addressPayload(), payload);
    }

    // One image for every device: the plan shares the bytes it was given.
    void sharesTheImage()
    {
        UpdatePlan::Inputs in = defaults();
        const QByteArray image = in.image;
        const UpdatePlan plan = UpdatePlan::make(in);
        const UpdatePlan copy = plan;
        QCOMPARE(copy.image().constData(), image.constData());
    }

    // A device passes only if each of its three values is in the matching list. Each refused call
    // differs from an accepted combination in a single value, so each list is tested alone; 0x5D
    // shows that entries after the first count too.
    void filter()
    {
        const DeviceFilter on{true, {0x1209}, {0x5C, 0x5D}, {0xFFC0}};
        QVERIFY(on.passes(0x1209, 0x5D, 0xFFC0));
        QVERIFY(!on.passes(0x1234, 0x5D, 0xFFC0));
        QVERIFY(!on.passes(0x1209, 0x5E, 0xFFC0));
        QVERIFY(!on.passes(0x1209, 0x5C, 0x0001));
        // Switched off, the filter passes a device even though its lists are empty. The
        // parentheses around the braces keep the macro from splitting its argument at the commas.
        QVERIFY(DeviceFilter({false, {}, {}, {}}).passes(0x046D, 0xC52B, 0x0001));
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestPlan)
#include "tst_plan.moc"
