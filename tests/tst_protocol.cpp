// The emulated device's side of the protocol, one report at a time: the step
// alone, without a testbed, a node or a thread (tst_emulator drives the whole
// device through hidapi).
#include "tavlo_protocol.h"

#include <QTest>

using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

// An output report as hid_write hands it over: report number 0, then 64 bytes.
QByteArray report(const QString &hex)
{
    return '\0' + QByteArray::fromHex(hex.toLatin1()).leftJustified(64, '\0');
}

// A device driven by the step alone, moved between its modes as the emulator
// brings it back after a jump or a restart.
struct Played
{
    ProtocolState state;
    DeviceRecord record;
    Faults faults;
    qint64 clockUs = 0;

    explicit Played(bool bootloader, const Faults &injected = {}) : faults(injected)
    {
        record.version = "1.0:7";
        record.inBootloader = bootloader;
    }

    Step play(const QByteArray &raw)
    {
        const Step step = playReport(state, record, faults, 64, raw, clockUs += 10);
        if (step.bus == BusMove::Jump || step.bus == BusMove::JumpAtOnce)
            record.inBootloader = true;
        else if (step.bus == BusMove::Restart)
            record.inBootloader = false;
        return step;
    }

    // Commands in hex, separated by "|"; the step of the last.
    Step run(const QString &commands)
    {
        Step last;
        for (const QString &command : commands.split('|'))
            last = play(report(command));
        return last;
    }
};

// Each input report as its byte 0 and its size: "01/64 00/24".
QString shape(const Step &step)
{
    QStringList out;
    for (const QByteArray &r : step.reports)
        out << QStringLiteral("%1/%2").arg(quint8(r.at(0)), 2, 16, QLatin1Char('0')).arg(r.size());
    return out.join(' ');
}

// What the commands did beyond being received.
int effects(const DeviceRecord &r)
{
    return r.jumps + r.programs + r.verifies + r.restarts;
}

void put32(QByteArray &image, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = char(value >> (8 * i));
}

// An image linked at 0x800 whose version table names "2.1" and "0417".
QByteArray imageWithVersion()
{
    QByteArray image(512, '\xFF');
    put32(image, 308, 0x800);
    put32(image, 312, 0x800 + 0x100);
    put32(image, 0x100, 0x800 + 0x180);
    put32(image, 0x104, 0x800 + 0x190);
    image.replace(0x180, 4, QByteArray("2.1\0", 4));
    image.replace(0x190, 8, QByteArray("0417\0\0\0\0", 8));
    return image;
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    // The commands of both modes, and the faults that decide per command: the
    // answers to the last command, whether the reply delay applies, the move on
    // the bus, and how many of the commands took effect.
    void command_data()
    {
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<bool>("delayed");
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("effects");
        const auto row = [](const char *name, bool bootloader, const Faults &faults, const char *commands, const char *answers,
                            BusMove bus = BusMove::Stay, int effects = 0, bool delayed = false) {
            QTest::newRow(name) << bootloader << faults << QString(commands) << QString(answers) << delayed << int(bus)
                                << effects;
        };
        const bool app = false, bl = true;
        using enum BusMove;

        row("application: version query", app, Faults{}, "10 00", "31/64");
        row("application: jump", app, Faults{}, "02 00", "", Jump, 1);
        row("application: jump answered twice", app, Faults{.jumpReplies = 2}, "02 00", "01/64 01/64", Jump, 1);
        row("application: gone within the jump's write", app, Faults{.leaveWithinJump = true}, "02 00", "", JumpAtOnce, 1);
        row("application: ignores the bootloader's commands", app, Faults{}, "c0 04 00000800|c3 00|01 00", "");
        row("application: back in it after a jump and a restart", app, Faults{}, "02 00|01 00|10 00", "31/64", Stay, 2);
        row("bootloader: address", bl, Faults{}, "c0 04 00000800", "01/64");
        row("bootloader: chunk", bl, Faults{}, "c1 02 aabb", "01/64");
        row("bootloader: program", bl, Faults{}, "c2 00", "01/64", Stay, 1);
        row("bootloader: verify", bl, Faults{}, "c3 00", "01/64", Stay, 1);
        row("bootloader: restart", bl, Faults{}, "01 00", "01/64", Restart, 1);
        row("bootloader: ignores the version query and the jump", bl, Faults{}, "10 00|02 00", "");

        row("silentAt: that command", bl, Faults{.silentAt = 2}, "c3 00|c3 00", "", Stay, 1);
        row("silentAt: not the next", bl, Faults{.silentAt = 2}, "c3 00|c3 00|c3 00", "01/64", Stay, 2);
        row("silentFrom: and every later one", bl, Faults{.silentFrom = 2}, "c3 00|c3 00|c3 00", "", Stay, 1);
        row("silentType: every one of the type", bl, Faults{.silentType = 0xC3}, "c2 00|c3 00", "", Stay, 1);
        row("silentType: the version query", app, Faults{.silentType = 0x10}, "10 00", "");
        row("nakAt: answered 0, not done", bl, Faults{.nakAt = 2}, "c3 00|c3 00", "00/64", Stay, 1);
        row("nakType with nakValue", bl, Faults{.nakType = 0xC2, .nakValue = 0x7F}, "c3 00|c2 00", "7f/64", Stay, 1);
        row("nakAt: a refused jump stays", app, Faults{.nakAt = 1}, "02 00", "00/64");
        row("nakType: the version query", app, Faults{.nakType = 0x10}, "10 00", "00/64");
        row("unplugAt: leaves, not done", bl, Faults{.unplugAt = 2}, "c3 00|c3 00", "", Unplug, 1);
        row("unplugEvery: the third", bl, Faults{.unplugEvery = 3}, "c3 00|c3 00|c3 00", "", Unplug, 2);
        row("unplugEvery: not the fourth", bl, Faults{.unplugEvery = 3}, "c3 00|c3 00|c3 00|c3 00", "01/64", Stay, 3);
        row("unplugType: the first of the type", bl, Faults{.unplugType = 0xC3}, "c2 00|c3 00", "", Unplug, 1);
        row("unplugType: not the second", bl, Faults{.unplugType = 0xC3}, "c3 00|c3 00", "01/64", Stay, 1);
        row("an unplug comes before silence and refusal", bl, Faults{.silentAt = 1, .nakAt = 1, .unplugAt = 1}, "c3 00", "",
            Unplug);
        row("silence comes before refusal", bl, Faults{.silentAt = 1, .nakAt = 1}, "c3 00", "");
        row("doubleAt", bl, Faults{.doubleAt = 2}, "c3 00|c3 00", "01/64 01/64", Stay, 2);
        row("doubleType", app, Faults{.doubleType = 0x10}, "10 00", "31/64 31/64");
        row("doubleAt a refusal", bl, Faults{.nakAt = 1, .doubleAt = 1}, "c3 00", "00/64 00/64");
        row("splitInto", bl, Faults{.splitInto = 24}, "c3 00", "01/24 00/24 00/16", Stay, 1);
        row("splitInto the whole report", bl, Faults{.splitInto = 64}, "c3 00", "01/64", Stay, 1);
        row("oversizeTo", bl, Faults{.oversizeTo = 100}, "c3 00", "01/100", Stay, 1);
        row("oversizeTo less than a report", bl, Faults{.oversizeTo = 32}, "c3 00", "01/64", Stay, 1);
        row("oversized, then split", bl, Faults{.splitInto = 50, .oversizeTo = 100}, "c3 00", "01/50 00/50", Stay, 1);
        row("split and doubled", bl, Faults{.splitInto = 40, .doubleAt = 1}, "c3 00", "01/40 00/24 01/40 00/24", Stay, 1);
        row("jump replies split", app, Faults{.splitInto = 40, .jumpReplies = 2}, "02 00", "01/40 00/24 01/40 00/24", Jump, 1);
        row("replyDelay", bl, Faults{.replyDelay = 5ms}, "c3 00", "01/64", Stay, 1, true);
        row("delayAt: that command", bl, Faults{.replyDelay = 5ms, .delayAt = 2}, "c3 00|c3 00", "01/64", Stay, 2, true);
        row("delayAt: not another", bl, Faults{.replyDelay = 5ms, .delayAt = 2}, "c3 00", "01/64", Stay, 1);
        row("delayAt without a delay", bl, Faults{.delayAt = 1}, "c3 00", "01/64", Stay, 1);
    }

    void command()
    {
        QFETCH(bool, bootloader);
        QFETCH(Faults, faults);
        QFETCH(QString, commands);
        Played device(bootloader, faults);
        const Step step = device.run(commands);
        QTEST(shape(step), "answers");
        QTEST(step.delayed, "delayed");
        QTEST(int(step.bus), "bus");
        QTEST(effects(device.record), "effects");
        QCOMPARE(device.record.received.size(), size_t(commands.count('|') + 1));
    }

    // The version query answers the version text in one report, padded with zeros or cut.
    void versionAnswer_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("padded") << QByteArray("1.2:34") << QByteArray("1.2:34").leftJustified(64, '\0');
        QTest::newRow("cut") << QByteArray(70, '7') << QByteArray(64, '7');
    }

    void versionAnswer()
    {
        QFETCH(QByteArray, version);
        Played device(false);
        device.record.version = version;
        const Step step = device.run("10 00");
        QCOMPARE(step.reports.size(), size_t(1));
        QTEST(step.reports[0], "answer");
    }

    // The four bytes after the command and its length byte, big-endian and signed.
    void writeAddress_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<qint64>("address");
        QTest::newRow("0x800") << report("c0 04 00000800") << qint64(0x800);
        QTest::newRow("the highest") << report("c0 04 7fffffff") << qint64(0x7FFFFFFF);
        QTest::newRow("the lowest") << report("c0 04 80000000") << -qint64(0x80000000);
        QTest::newRow("-256") << report("c0 04 ffffff00") << qint64(-256);
        QTest::newRow("whatever the length byte says") << report("c0 00 00000800") << qint64(0x800);
        QTest::newRow("without the report number") << QByteArray::fromHex("c00400000800") << qint64(0x800);
        QTest::newRow("a short report: missing bytes are 0") << QByteArray::fromHex("00c00408") << qint64(0x08000000);
    }

    void writeAddress()
    {
        QFETCH(QByteArray, raw);
        Played device(true);
        QCOMPARE(device.play(raw).reports.size(), size_t(1));
        QTEST(device.record.writeAddress, "address");
    }

    // Chunks gather into a block; each program command appends the block to the flash.
    void transfer_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QList<QByteArray>>("raws");
        QTest::addColumn<QByteArray>("flash");
        QTest::addColumn<int>("programs");
        const QByteArray address = report("c0 04 00000800"), program = report("c2 00");
        QTest::newRow("two blocks") << Faults{}
                                    << QList{address, report("c1 03 010203"), report("c1 02 0405"), program, report("c1 01 06"),
                                             program, report("c3 00")}
                                    << QByteArray::fromHex("010203040506") << 2;
        QTest::newRow("a chunk longer than its report")
            << Faults{} << QList{address, QByteArray::fromHex("00c1080102"), program} << QByteArray::fromHex("0102") << 1;
        QTest::newRow("a new address starts over")
            << Faults{} << QList{address, report("c1 01 aa"), program, report("c1 01 bb"), address, report("c1 01 cc"), program}
            << QByteArray::fromHex("cc") << 2;
        QTest::newRow("a refused chunk is not kept")
            << Faults{.nakAt = 3} << QList{address, report("c1 01 aa"), report("c1 01 bb"), report("c1 01 cc"), program}
            << QByteArray::fromHex("aacc") << 1;
        QTest::newRow("a silent program writes nothing, the next writes all")
            << Faults{.silentAt = 3} << QList{address, report("c1 01 aa"), program, report("c1 01 bb"), program}
            << QByteArray::fromHex("aabb") << 1;
    }

    void transfer()
    {
        QFETCH(Faults, faults);
        QFETCH(QList<QByteArray>, raws);
        Played device(true, faults);
        for (const QByteArray &raw : raws)
            device.play(raw);
        QTEST(device.record.flash, "flash");
        QTEST(device.record.programs, "programs");
        QCOMPARE(device.record.count(0xC2), int(raws.count(report("c2 00"))));
    }

    // After a restart the application reports the version of the image it holds.
    void restart_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("keepVersion");
        QTest::addColumn<QByteArray>("version");
        QByteArray outside = imageWithVersion();
        put32(outside, 0x104, 0x800 + 0x1FC); // the build text runs past the end
        QTest::newRow("from the version table") << imageWithVersion() << false << QByteArray("2.1:0417");
        QTest::newRow("keepVersion") << imageWithVersion() << true << QByteArray("1.0:7");
        QTest::newRow("an image too short for a table") << QByteArray(300, 'x') << false << QByteArray("1.0:7");
        QTest::newRow("a text outside the image") << outside << false << QByteArray("1.0:7");
    }

    void restart()
    {
        QFETCH(QByteArray, image);
        QFETCH(bool, keepVersion);
        Played device(true, Faults{.keepVersion = keepVersion});
        device.run("c0 04 00000800");
        for (qsizetype at = 0; at < image.size(); at += 62) {
            const QByteArray chunk = image.mid(at, 62);
            device.play(report(QStringLiteral("c1 %1").arg(chunk.size(), 2, 16, QLatin1Char('0')) + chunk.toHex()));
        }
        device.run("c2 00");
        QCOMPARE(device.record.flash, image);
        QCOMPARE(int(device.run("01 00").bus), int(BusMove::Restart));
        QCOMPARE(device.record.restarts, 1);
        QFETCH(QByteArray, version);
        QCOMPARE(device.record.version, version);
        QCOMPARE(device.run("10 00").reports.at(0), version.leftJustified(64, '\0'));
    }

    // The record keeps every report as received; an empty one is not a command.
    void record()
    {
        Played device(true, Faults{.silentAt = 1});
        device.record.arrivals.push_back({5, -1, true});
        QVERIFY(device.play(QByteArray(1, '\0')).reports.empty());
        QVERIFY(device.record.received.empty());
        device.play(report("c3 00")); // command 1, silent
        device.play(report("c1 02 aabbcc"));
        QCOMPARE(device.record.received.size(), size_t(2));
        const ReceivedReport &chunk = device.record.received[1];
        QCOMPARE(chunk.command, quint8(0xC1));
        QCOMPARE(chunk.lengthByte, quint8(2));
        QCOMPARE(chunk.payload, QByteArray::fromHex("aabb"));
        QCOMPARE(chunk.raw, report("c1 02 aabbcc"));
        QVERIFY(chunk.inBootloader);
        QCOMPARE(chunk.timeUs, qint64(30));
        QCOMPARE(device.record.arrivals.back().firstCommandUs, qint64(20)); // the first command, not the empty report
        QCOMPARE(device.record.count(0xC3), 1);
        QCOMPARE(device.record.count(0xC1), 1);
    }

    void leavesWithinWrite()
    {
        Faults f;
        f.leaveWithinJump = true;
        QVERIFY(TavloSim::leavesWithinWrite(f, false, report("02 00")));
        QVERIFY(TavloSim::leavesWithinWrite(f, false, QByteArray::fromHex("0200")));
        QVERIFY(!TavloSim::leavesWithinWrite(f, true, report("02 00")));
        QVERIFY(!TavloSim::leavesWithinWrite(f, false, report("10 00")));
        QVERIFY(!TavloSim::leavesWithinWrite({}, false, report("02 00")));
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
