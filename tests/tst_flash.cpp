// tavlo-flash as engineers run it: the real program beside emulated devices
// (it inherits the test's umockdev testbed), its exit status, its output and
// what every device holds afterwards.
#include "cabinet_kit.h"
#include "child_signal.h"
#include "common/firmware_image.h"
#include "emulated_fixture.h"
#include "feed_kit.h"
#include "store/config_notifiter.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(TavloSim::DeviceConfig)

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
    QList<QJsonObject> json; // stdout as JSON lines, when it is
};

QByteArray shippedImage()
{
    return FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120).prepared.image;
}

} // namespace

class TestFlash : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    QTemporaryDir state;
    std::unique_ptr<CabinetKit> kit;
    std::unique_ptr<FeedKit> feed;

    // A feed of two releases of the Tavlo and one of the Tavlo Mini (its own
    // product ID), served over HTTPS; the arguments that name it and trust it.
    QStringList publishFeed(const QList<FeedKit::Entry> &entries)
    {
        if (!feed)
            feed = std::make_unique<FeedKit>(*kit);
        if (!feed->error().isEmpty() || feed->publish(entries).isEmpty())
            return {};
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/tavlo-updater/feeds").removeRecursively();
        return {"--feed", feed->url("good"), "--trusted-keys", kit->trustedKeys()};
    }
    static QByteArray imageOf(const QByteArray &version, const QByteArray &build)
    {
        return makeImage(20480, 0x0800, version, build);
    }

    // Runs tavlo-flash beside the emulated devices; wrap puts a program before it (setpriv).
    Run flash(const QStringList &args, const QStringList &wrap = {}, const std::function<void(QProcess &)> &meanwhile = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", state.path());
        p.setProcessEnvironment(env);
        QStringList command = wrap;
        command << QStringLiteral(TAVLO_FLASH) << args;
        p.start(command.takeFirst(), command);
        Run r;
        if (!p.waitForStarted()) {
            r.err = QStringLiteral("[tavlo-flash did not start: %1]").arg(p.errorString());
            return r;
        }
        if (meanwhile)
            meanwhile(p);
        p.waitForFinished(60000);
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        if (r.exitCode < 0) // a failed comparison then says what became of the program
            r.err += QStringLiteral("\n[tavlo-flash did not end by itself: %1, state %2]").arg(p.errorString()).arg(p.state());
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            if (doc.isObject())
                r.json << doc.object();
        }
        return r;
    }

    // The newest log file of a tavlo-flash update run.
    QString lastLog() const
    {
        const QDir dir(state.path() + "/tavlo-updater");
        const QStringList runs = dir.entryList({"*-tavlo-flash.log"}, QDir::Files, QDir::Name);
        QFile f(dir.filePath(runs.value(runs.size() - 1)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The last event of each device: its result.
    static QMap<QString, QJsonObject> results(const Run &r)
    {
        QMap<QString, QJsonObject> out;
        for (const QJsonObject &o : r.json)
            if (o.contains("result"))
                out[o["device"].toString()] = o;
        return out;
    }

    // A cabinet that must never reach a device, made by the maker's tools
    // (see badCabinetsAreRefusedBeforeAnyDevice), and what must say so.
    QString badCabinet(const QString &kind)
    {
        using Signer = CabinetKit::Signer;
        const QByteArray image = shippedImage();
        const QByteArray metainfo = CabinetKit::metainfo(image, "2.1:0417");
        if (kind == "wrong checksum")
            return kit->make(kind,
                             {{"firmware.bin", image},
                              {"firmware.metainfo.xml",
                               CabinetKit::metainfo(image, "2.1:0417", {CabinetKit::guid5C()}, QString(64, 'a'))}},
                             Signer::Trusted);
        if (kind == "altered after signing") {
            QByteArray altered = image;
            altered[100] = char(altered[100] ^ 1);
            return kit->make(kind, {{"firmware.bin", image}, {"firmware.metainfo.xml", metainfo}}, Signer::Trusted,
                             {"firmware.bin", "firmware.metainfo.xml"}, false,
                             {{"firmware.bin", altered}, {"firmware.metainfo.xml", CabinetKit::metainfo(altered, "2.1:0417")}});
        }
        if (kind == "untrusted signer")
            return kit->cabinet(kind, image, "2.1:0417", Signer::Untrusted);
        if (kind == "metainfo not signed")
            return kit->make(kind, {{"firmware.bin", image}, {"firmware.metainfo.xml", metainfo}}, Signer::Trusted,
                             {"firmware.bin"});
        if (kind == "unsigned")
            return kit->cabinet(kind, image, "2.1:0417", Signer::None);
        if (kind == "raw image")
            return writeTempFile(image);
        if (kind == "another product")
            return kit->cabinet(kind, image, "2.1:0417", Signer::Trusted, {CabinetKit::guid5D()});
        if (kind == "version mismatch")
            return kit->cabinet(kind, image, "2.2:0001", Signer::Trusted);
        if (kind == "path traversal") {
            // gcab keeps names inside the archive; the name is set in the archive's bytes afterwards.
            const QString cab =
                kit->make(kind, {{"firmware.bin", image}, {"firmware.metainfo.xml", metainfo}, {"AAAAAAAAAA.txt", "x"}},
                          Signer::None);
            QFile f(cab);
            if (!f.open(QIODevice::ReadWrite))
                return {};
            QByteArray bytes = f.readAll();
            bytes.replace("AAAAAAAAAA.txt", "..\\..\\evil.txt");
            f.seek(0);
            f.write(bytes);
            return cab;
        }
        if (kind == "archive bomb") {
            const QByteArray huge(70 << 20, '\0');
            return kit->make(kind, {{"firmware.bin", huge}, {"firmware.metainfo.xml", CabinetKit::metainfo(huge, "2.1:0417")}},
                             Signer::None, {}, true);
        }
        if (kind == "truncated archive" || kind == "cut in its header") {
            const QString cab = kit->cabinet(kind, image, "2.1:0417", Signer::Trusted);
            QFile f(cab);
            if (!f.open(QIODevice::ReadWrite) || !f.resize(kind == "cut in its header" ? 3 : f.size() / 2))
                return {};
            return cab;
        }
        if (kind == "no metainfo")
            return kit->make(kind, {{"firmware.bin", image}}, Signer::None);
        if (kind == "two firmware components")
            return kit->make(kind, {{"firmware.bin", image}, {"a.metainfo.xml", metainfo}, {"b.metainfo.xml", metainfo}},
                             Signer::None);
        return {};
    }

private slots:
    void initTestCase()
    {
        kit = std::make_unique<CabinetKit>();
        QVERIFY2(kit->error().isEmpty(), qPrintable(kit->error()));
    }
    void init() { emu = std::make_unique<Emulator>(); }
    void cleanup() { emu.reset(); }

    // Four at once, one of them refusing verify and one its jump: the other
    // two are proven, the two fail with their reasons, and the status says so.
    void fourDevicesTwoRefusing()
    {
        DeviceConfig a, b, c, d;
        a.port = "1-1";
        b.port = "1-2";
        b.bootloader = true;
        c.port = "1-3";
        c.faults.nakType = 0xC3;
        d.port = "1-4";
        d.faults.nakType = 0x02;
        for (const DeviceConfig &config : {a, b, c, d})
            emu->plug(config);
        const Run r = flash({"update", "--all", "--json"});
        QCOMPARE(r.exitCode, 1);
        // Every line of standard output is a JSON object, and each says what
        // was written where and by what; each of a device names its serial number.
        QCOMPARE(r.json.size(), r.out.count('\n'));
        for (const QJsonObject &o : r.json) {
            for (const char *key : {"imageFile", "imageSha256", "host", "program"})
                QVERIFY2(!o[key].toString().isEmpty(), qPrintable(QJsonDocument(o).toJson()));
            if (o.contains("device"))
                QVERIFY2(o["serial"].toString().startsWith("TAVLO-"), qPrintable(QJsonDocument(o).toJson()));
        }
        const auto done = results(r);
        QCOMPARE(done.size(), 4);
        for (const char *proven : {"1-1", "1-2"}) {
            QCOMPARE(done[proven]["result"].toString(), QString("updated"));
            QCOMPARE(done[proven]["proven"].toBool(), true);
            QCOMPARE(done[proven]["version"].toString(), QString("2.1:0417"));
        }
        QCOMPARE(done["1-1"]["identity"].toString(), QString("serial number"));
        QCOMPARE(done["1-3"]["result"].toString(), QString("failed"));
        QCOMPARE(done["1-3"]["reason"].toString(), QString("The device refused the image at verify."));
        QCOMPARE(done["1-4"]["result"].toString(), QString("failed"));
        QCOMPARE(done["1-4"]["reason"].toString(),
                 QString("The Tavlo refused to switch to update mode; its firmware was not changed."));
        QCOMPARE(emu->record(3).jumps, 0);
        QCOMPARE(emu->record(3).programs, 0);
        const QByteArray image = shippedImage();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(emu->record(i).flash, image);
        QCOMPARE(emu->record(2).restarts, 0);
        // The devices ran at the same time, not one after the other.
        QVERIFY(emu->record(0).received.back().timeUs > emu->record(1).received.at(100).timeUs);
    }

    // After the jump the device is found again by its port, under another node.
    void comesBackUnderAnotherNode()
    {
        DeviceConfig d;
        d.port = "2-4.1";
        d.faults.returnElsewhere = true;
        emu->plug(d);
        const QString before = emu->record(0).node;
        const Run r = flash({"update", "--device", "2-4.1", "--json"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(results(r)["2-4.1"]["proven"].toBool(), true);
        QVERIFY(emu->record(0).node != before);
        QCOMPARE(results(r)["2-4.1"]["path"].toString(), emu->record(0).node);
        QCOMPARE(emu->record(0).flash, shippedImage());
    }

    // Across its jump the unit is the one that comes back at its port: a
    // bootloader that reports a serial number of its own is updated, and a
    // unit pulled as it took its jump and back in its application says so,
    // untouched, and is updated by the next run.
    void theUnitAcrossItsJump_data()
    {
        QTest::addColumn<DeviceConfig>("unit");
        QTest::addColumn<QString>("reason");
        DeviceConfig own, pulled;
        own.serial = "APPSN";
        own.bootloaderSerial = "BLSN";
        pulled.faults.unplugType = 0x02; // the jump
        pulled.faults.backAfter = 800ms; // in the mode it had
        QTest::newRow("a bootloader with a serial number of its own") << own << QString();
        QTest::newRow("pulled at its jump, back in its application")
            << pulled << "The device came back in its application, not in update mode: it left the bus before the jump took.";
    }
    void theUnitAcrossItsJump()
    {
        QFETCH(DeviceConfig, unit);
        QFETCH(QString, reason);
        emu->plug(unit);
        const Run r = flash({"update", "--json"});
        const QJsonObject done = results(r)["1-1"];
        if (reason.isEmpty()) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
            QCOMPARE(done["proven"].toBool(), true);
            QCOMPARE(done["identity"].toString(), QString("serial number"));
            QCOMPARE(emu->record(0).flash, shippedImage());
            return;
        }
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(done["reason"].toString(), reason);
        QVERIFY(emu->record(0).flash.isEmpty());
        QVERIFY(emu->waitFor(
            0, [](const DeviceRecord &d) { return d.attached && !d.inBootloader; }, 10s));
        const Run again = flash({"update", "--json"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err + again.out));
        QCOMPARE(emu->record(0).flash, shippedImage());
    }

    void choosingDevices_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("two attached, none chosen: refused and listed") << QStringList{"update"} << 2 << "2 devices are attached";
        QTest::newRow("a port that is not there") << QStringList{"update", "--device", "9-9"} << 3 << "no such device: 9-9";
        // The node's number is the kernel's at each attachment: the port is what stays.
        QTest::newRow("a node that is not there") << QStringList{"update", "--device", "/dev/hidraw7"} << 3
                                                  << "its USB port does not: name it by its port (--device PORT)";
        QTest::newRow("--all with --device") << QStringList{"update", "--all", "--device", "1-1"} << 2 << "exclude each other";
        QTest::newRow("an unknown setting") << QStringList{"update", "--set", "colour=red"} << 2 << "--set takes KEY=VALUE";
        QTest::newRow("a setting it cannot read") << QStringList{"update", "--set", "sRamSize=lots"} << 2 << "not a number";
        QTest::newRow("a file it cannot read")
            << QStringList{"update", "/nonexistent.hex"} << 2 << "cannot read firmware file /nonexistent.hex";
        QTest::newRow("watch: --jobs that is not a number") << QStringList{"watch", "--jobs", "many"} << 2 << "--jobs takes";
        QTest::newRow("watch: --jobs below 0") << QStringList{"watch", "--jobs", "-1"} << 2 << "--jobs takes";
        QTest::newRow("watch: an option of update") << QStringList{"watch", "--device", "1-1"} << 2 << "watch takes no option";
        QTest::newRow("update: an option of watch") << QStringList{"update", "--force"} << 2 << "update takes no option";
        QTest::newRow("watch: a plan that cannot be carried out")
            << QStringList{"watch", "--set", "sendPacketLength=5"} << 2 << "too short";
    }
    void choosingDevices()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        DeviceConfig a, b;
        a.port = "1-1";
        b.port = "1-2";
        emu->plug(a);
        emu->plug(b);
        const Run r = flash(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        if (exitCode == 2 && said.startsWith("2 devices"))
            QVERIFY(r.err.contains("/dev/hidraw0") && r.err.contains("1-2"));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(emu->record(i).count(0x02) + emu->record(i).count(0xC0), 0); // nothing but version queries
    }

    // With --skip-current a device that already reports the image's version
    // gets nothing but the version query; without it, it is updated as any other.
    void skipCurrent_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::newRow("--skip-current") << true;
        QTest::newRow("without it") << false;
    }
    void skipCurrent()
    {
        QFETCH(bool, skip);
        DeviceConfig current, old;
        current.port = "1-1";
        current.version = "2.1:0417";
        old.port = "1-2";
        emu->plug(current);
        emu->plug(old);
        QStringList args{"update", "--all", "--json"};
        if (skip)
            args << "--skip-current";
        const Run r = flash(args);
        QCOMPARE(r.exitCode, 0);
        const auto done = results(r);
        QCOMPARE(done["1-1"]["result"].toString(), skip ? QString("up to date") : QString("updated"));
        QCOMPARE(done["1-1"]["version"].toString(), QString("2.1:0417"));
        QCOMPARE(done["1-2"]["result"].toString(), QString("updated"));
        QCOMPARE(emu->record(0).jumps, skip ? 0 : 1);
        QCOMPARE(emu->record(0).received.size() == size_t(emu->record(0).count(0x10)), skip);
        QCOMPARE(emu->record(1).flash, shippedImage());
    }

    void noDeviceExitsThree()
    {
        const Run r = flash({"update"});
        QVERIFY2(r.exitCode == 3, qPrintable(QStringLiteral("status %1: %2").arg(r.exitCode).arg(r.err)));
        const Run listed = flash({"list"});
        QVERIFY2(listed.exitCode == 3, qPrintable(QStringLiteral("status %1: %2").arg(listed.exitCode).arg(listed.err)));
    }

    void listShowsEveryDevice()
    {
        DeviceConfig a, b, silent;
        a.port = "1-1";
        a.version = "1.2:34";
        b.port = "1-7";
        b.bootloader = true;
        b.serial = "";
        silent.port = "1-8";
        silent.faults.silentType = 0x10;
        emu->plug(a);
        emu->plug(b);
        emu->plug(silent);
        const Run r = flash({"list", "--json", "--set", "receiveTimeout=200"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.json.size(), 3);
        // A version it did not say is none: not "0.0".
        QVERIFY(r.json[2]["version"].isNull());
        QCOMPARE(r.json[0]["port"].toString(), QString("1-1"));
        QCOMPARE(r.json[0]["mode"].toString(), QString("application"));
        QCOMPARE(r.json[0]["version"].toString(), QString("1.2:34"));
        QCOMPARE(r.json[0]["vendorId"].toString(), QString("0x1209"));
        QCOMPARE(r.json[0]["serial"].toString(), QString("TAVLO-0"));
        QCOMPARE(r.json[1]["mode"].toString(), QString("bootloader"));
        QCOMPARE(r.json[1]["product"].toString(), QString("Tavlo Bootloader"));
        QCOMPARE(r.json[1]["serial"].toString(), QString());
        // The table shows the serial number, a dash for a device without one.
        const Run table = flash({"list", "--set", "receiveTimeout=200"});
        QVERIFY2(table.out.contains(QRegularExpression("1-1 .* TAVLO-0 ")), qPrintable(table.out));
        QVERIFY2(table.out.contains(QRegularExpression("1-7 .* - +Tavlo Bootloader")), qPrintable(table.out));
        QVERIFY2(table.out.contains(QRegularExpression("1-8 .* TAVLO-2 +Tavlo +\\(no answer\\)")), qPrintable(table.out));
    }

    // Piped, the output is one plain line per phase and one result line per device.
    void pipedOutputIsPlainLines()
    {
        emu->plug({});
        const Run r = flash({"update"});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // A wait says how long it may take: the device must stay plugged in meanwhile.
        QCOMPARE(lines, QStringList({"1-1 /dev/hidraw0: waiting for update mode (up to 10 s)", "1-1 /dev/hidraw0: address",
                                     "1-1 /dev/hidraw0: transfer", "1-1 /dev/hidraw0: verify", "1-1 /dev/hidraw0: restart",
                                     "1-1 /dev/hidraw0: version check (up to 10 s)",
                                     "1-1 /dev/hidraw0: updated, proven: the device reports 2.1:0417"}));
    }

    void aDeviceThisUserMayNotOpen()
    {
        if (geteuid() == 0 && QProcess::execute("setpriv", {"--bounding-set=-dac_override,-dac_read_search", "true"}) != 0)
            QSKIP("setpriv cannot drop the file override here");
        DeviceConfig d;
        d.bootloader = true;
        d.nodeMode = 0;
        emu->plug(d);
        const QStringList asAUser =
            geteuid() == 0 ? QStringList{"setpriv", "--bounding-set=-dac_override,-dac_read_search"} : QStringList{};
        const Run r = flash({"update"}, asAUser);
        QCOMPARE(r.exitCode, 4);
        QVERIFY2(r.err.contains("permission denied. Install the device rule 70-tavlo.rules"), qPrintable(r.err));
        QCOMPARE(emu->record(0).received.size(), size_t(0));
    }

    // Ctrl+C, SIGTERM (a service stopped) and SIGHUP (the terminal closed):
    // no command after it, a result line for every device, status 1, and a
    // log file that holds every command that was sent.
    void interruptedCleanly_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void interruptedCleanly()
    {
        QFETCH(int, sig);
        DeviceConfig a, b;
        a.port = "1-1";
        a.bootloader = true;
        a.faults.replyDelay = 2ms;
        b.port = "1-2";
        b.bootloader = true;
        b.faults.replyDelay = 2ms;
        emu->plug(a);
        emu->plug(b);
        const Run r = flash({"update", "--all", "--json"}, {}, [&](QProcess &p) {
            QVERIFY(emu->waitFor(
                0, [](const DeviceRecord &d) { return d.count(0xC1) > 50; }, 20s));
            signalChild(p, sig);
        });
        QCOMPARE(r.exitCode, 1);
        const auto done = results(r);
        QCOMPARE(done.size(), 2);
        for (const auto &o : done)
            QCOMPARE(o["reason"].toString(), QString("interrupted at transfer"));
        QCOMPARE(emu->record(0).count(0xC3), 0);
        const QString log = lastLog();
        const QString stopped =
            QStringLiteral("Stopped by signal %1 (%2); no further command is sent.").arg(sig).arg(strsignal(sig));
        QVERIFY2(log.contains(stopped), qPrintable(log.right(2000)));
        // Nothing sent since, whenever the signal came through: every command
        // asked for after the stop was refused before it was written.
        const QString after = log.mid(log.indexOf(stopped));
        QCOMPARE(after.count("Send command: "), after.count("Send command error: stopped"));
        // Every chunk a device received was written to the file before the end.
        QCOMPARE(log.count(QRegularExpression("\\[send\\]\\] 0xC1,")), emu->record(0).count(0xC1) + emu->record(1).count(0xC1));
        QVERIFY(log.endsWith('\n'));
    }

    // A hang-up that was set to be ignored when it started (nohup) passes the
    // update by: it asked for exactly that.
    void anIgnoredHangUpPassesBy()
    {
        DeviceConfig d;
        d.bootloader = true;
        d.faults.replyDelay = 2ms;
        const int i = emu->plug(d);
        const Run r = flash({"update"}, {"nohup"}, [&](QProcess &p) {
            QVERIFY(emu->waitFor(
                i, [](const DeviceRecord &rec) { return rec.count(0xC1) > 20; }, 20s));
            signalChild(p, SIGHUP);
        });
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(emu->record(i).flash, shippedImage());
        QVERIFY(!lastLog().contains("Stopped by signal"));
    }

    // A reader that goes away (tavlo-flash ... | head -1) must not stop the
    // update half way: it ends as it would have, and the log says so.
    void aClosedPipeDoesNotStopTheUpdate()
    {
        emu->plug({});
        const Run r = flash({"update"}, {"bash", "-c", "\"$0\" \"$@\" | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(emu->record(0).flash, shippedImage());
        QCOMPARE(emu->record(0).restarts, 1);
        QVERIFY(lastLog().contains("Firmware write complete."));
    }

    // A log that cannot be written is said once where the engineer looks, and
    // the update goes on.
    void aLogThatCannotBeWrittenIsSaid()
    {
        emu->plug({});
        const Run r = flash({"update"}, {"env", "XDG_STATE_HOME=/dev/null/state"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err.count("tavlo-flash: Cannot write the event log to /dev/null/state/tavlo-updater: the folder cannot "
                             "be made; it is kept in memory only."),
                 1);
    }

    // Stopped while it still finds devices: a line and status 1, as documented.
    void interruptedWhileFindingDevices()
    {
        DeviceConfig d;
        d.faults.silentType = 0x10; // the version query goes unanswered: the search waits for it
        emu->plug(d);
        const Run r = flash({"update"}, {}, [&](QProcess &p) {
            QVERIFY(emu->waitFor(
                0, [](const DeviceRecord &rec) { return rec.count(0x10) > 0; }, 20s));
            signalChild(p, SIGINT);
        });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("tavlo-flash: interrupted before any device was touched"), qPrintable(r.err));
        QCOMPARE(emu->record(0).count(0x02), 0);
    }

    // Whatever can be known before the first command stops the run before it:
    // status 2, one line saying why, and not one report to any device.
    void refusedBeforeAnyDeviceIsTouched_data()
    {
        QTest::addColumn<QStringList>("args"); // FILE stands for the file below
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("fileSize"); // a sparse file of this size instead
        QTest::addColumn<QString>("said");
        const QByteArray image = makeImage(3000, 0x2000, "3.0", "1", false);
        const auto row = [](const char *name, QStringList args, QByteArray file, QString said, qint64 size = 0) {
            QTest::newRow(name) << args << file << size << said;
        };
        row("an empty file", {"update", "FILE"}, "", "The firmware image is empty: there is nothing to write.");
        row("Intel HEX with only its end record", {"update", "FILE"}, ":00000001FF\n",
            "The firmware image is empty: there is nothing to write.");
        row("a block size of 0", {"update", "--set", "sRamSize=0"}, {},
            "--set sRamSize: out of range: SRAM Size takes 1 to 67108864, not 0");
        row("a report too short for the address", {"update", "--set", "sendPacketLength=5"}, {},
            "The Send Packet Length of 5 bytes is too short: the write address command needs 6. (--set "
            "sendPacketLength) Nothing was sent.");
        row("chunks longer than the length byte counts", {"update", "--set", "sendPacketLength=300"}, {},
            "would carry chunks of 298 bytes");
        row("a file that padding takes past the limit", {"update", "FILE"}, {},
            "padded to whole blocks of 5120 bytes would have more than the 67108864 bytes", (qint64(64) << 20) - 1);
        row("an address past 32 bits", {"update", "--set", "firmwareWriteAddress=0x100000800"}, {},
            "--set firmwareWriteAddress: out of range: Firmware Address takes -0x80000000 to 0xFFFFFFFF, not 0x100000800");
        row("Intel HEX data padded past 4 GiB", {"update", "FILE"}, toIntelHex("01234567", 0xFFFFFFF8),
            "The image of 5120 bytes from 0xFFFFFFF8 would end past the 32-bit address space.");
        row("Intel HEX data below the write address", {"update", "FILE"}, toIntelHex(image, 0x0000),
            "its data starts at 0x00000000, below the write address 0x00000800");
        row("Intel HEX data and another explicit address", {"update", "FILE", "--set", "firmwareWriteAddress=0x1000"},
            toIntelHex(image, 0x2000), "every byte would land at the wrong address");
        row("a product ID list with a typo in its last entry", {"update", "--set", "productId=0x5C,0x1FFFF"}, {},
            "--set productId: out of range: Product ID takes 0x0000 to 0xFFFF, not 0x1FFFF");
        row("a switch written another way", {"update", "--all", "--set", "isFilter=true"}, {},
            "--set isFilter: Device Filter takes T (on) or F (off), not \"true\"");
        row("every HID device with the filter off", {"update", "--all", "--set", "isFilter=F"}, {},
            "every HID device of this machine would be updated");
        // Without the filter the mouse receiver passes for a Tavlo as well: only a named device is updated.
        row("the program's choice with the filter off", {"update", "--set", "isFilter=F"}, {},
            "With the Device Filter off, any HID device could be taken for a Tavlo");
        // Moved by the file's records away from where its own marker puts it:
        // said as that, not as the bootloader's place, which an option would pass.
        for (const char *name : {"Intel HEX data moved from where its marker puts it", "... and the option for low data"}) {
            QStringList args{"update", "FILE"};
            if (name[0] == '.')
                args << "--allow-below-address";
            row(name, args, toIntelHex(makeImage(3000, 0x800, "3.0", "1"), 0x400),
                "its records put the data at 0x00000400, but the image's address marker says it belongs at 0x00000800");
        }
        row("Intel HEX data below a write address that was set", {"update", "FILE", "--set", "firmwareWriteAddress=0x1000"},
            toIntelHex(image, 0x0800),
            "its data starts at 0x00000800, below the write address 0x00001000 that was set; an Intel HEX file is "
            "written where its records put it, so set no write address for it");
    }
    void refusedBeforeAnyDeviceIsTouched()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, file);
        QFETCH(qint64, fileSize);
        QFETCH(QString, said);
        emu->plug({});
        DeviceConfig receiver; // a mouse receiver: not a Tavlo
        receiver.vendorId = 0x046D;
        receiver.productId = 0xC52B;
        receiver.usagePage = 0x0001;
        emu->plug(receiver);
        const QString path = writeTempFile(file, ".hex");
        if (fileSize > 0)
            QFile::resize(path, fileSize);
        args.replaceInStrings(QRegularExpression("^FILE$"), path);
        const Run r = flash(args);
        QVERIFY2(r.exitCode == 2, qPrintable(QStringLiteral("status %1: %2").arg(r.exitCode).arg(r.err)));
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QCOMPARE(r.err.count('\n'), said.startsWith("--set") ? 2 : 1); // and --help's hint for a usage error
        QTest::qWait(100);
        for (int i = 0; i < 2; ++i)
            QVERIFY(emu->record(i).received.empty());
    }

    // With --no-check, a restart that the device refuses or never answers
    // leaves it in its bootloader: a failure, not "updated".
    void noCheckStillNeedsTheRestart_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << false << "The device refused the restart.";
        QTest::newRow("never answered") << true << "The device did not accept the restart.";
    }
    void noCheckStillNeedsTheRestart()
    {
        QFETCH(bool, silent);
        QFETCH(QString, reason);
        DeviceConfig d;
        d.bootloader = true;
        if (silent)
            d.faults.silentType = 0x01;
        else
            d.faults.nakType = 0x01;
        emu->plug(d);
        const Run r = flash({"update", "--no-check", "--json", "--set", "receiveTimeout=100"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(results(r)["1-1"]["result"].toString(), QString("failed"));
        QCOMPARE(results(r)["1-1"]["reason"].toString(), reason);
        QCOMPARE(emu->record(0).flash, shippedImage());
    }

    // With the filter off a device that the user names is updated, and the
    // one beside it, which passes for a Tavlo as well, gets nothing but the
    // listing's version query.
    void filterOffUpdatesOnlyTheNamedDevice()
    {
        DeviceConfig named, other;
        named.port = "1-1";
        other.port = "1-2";
        other.vendorId = 0x1234;
        other.product = "Other Gadget";
        emu->plug(named);
        emu->plug(other);
        const Run r = flash({"update", "--set", "isFilter=F", "--device", "1-1", "--json"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(results(r)["1-1"]["proven"].toBool());
        QVERIFY(!results(r).contains("1-2"));
        QCOMPARE(emu->record(0).flash, shippedImage());
        const DeviceRecord untouched = emu->record(1);
        QCOMPARE(untouched.received.size(), size_t(untouched.count(0x10)));
        QVERIFY(untouched.count(0x10) <= 1);
    }

    // One updater per device: a second run on a device that a first one is
    // writing is refused before it sends anything, naming the holder; the
    // lock goes with its holder however it ends, a kill included, and the
    // next run writes the device whole.
    void oneUpdaterPerDevice()
    {
        DeviceConfig d;
        d.port = "1-1";
        d.faults.replyDelay = 3ms; // a transfer long enough to meet it
        emu->plug(d);
        Run second;
        qint64 firstPid = 0;
        const Run first = flash({"update", "--json"}, {}, [&](QProcess &p) {
            firstPid = p.processId();
            QVERIFY(emu->waitFor(
                0, [](const DeviceRecord &r) { return r.count(0xC1) > 20; }, 10000ms));
            second = flash({"update", "--device", "1-1", "--json"});
            signalProcess(firstPid, SIGKILL); // a crash, with the device half written
        });
        QCOMPARE(first.exitCode, -1);
        QCOMPARE(second.exitCode, 1);
        const QString holder = QStringLiteral("tavlo-flash (process %1) is updating this device.").arg(firstPid);
        QCOMPARE(results(second)["1-1"]["reason"].toString(), holder);
        QCOMPARE(results(second)["1-1"]["result"].toString(), QString("failed"));
        const DeviceRecord half = emu->record(0);
        QCOMPARE(half.count(0xC0), 1); // the second sent not one report: one write address only
        QVERIFY(half.inBootloader);
        QVERIFY(half.flash != shippedImage());

        emu->setFaults(0, {});
        const Run third = flash({"update", "--device", "1-1", "--json"});
        QVERIFY2(third.exitCode == 0, qPrintable(third.err));
        QVERIFY(results(third)["1-1"]["proven"].toBool());
        QCOMPARE(emu->record(0).flash, shippedImage());
        QCOMPARE(emu->record(0).count(0xC0), 2);
    }

    // The run stopped (Ctrl+Z, a suspended laptop) for longer than the wait:
    // across the jump, the wait's deadline and the device back in its
    // bootloader are due at once when it runs again; across the proof, the
    // restarted device's answer to the version query is there before the run
    // looks at its clock. Either way it goes on once and proves the device.
    void aPauseOfTheRun_data()
    {
        QTest::addColumn<bool>("inTheProof");
        QTest::newRow("across the jump") << false;
        QTest::newRow("across the proof, its answer already there") << true;
    }
    void aPauseOfTheRun()
    {
        QFETCH(bool, inTheProof);
        emu->plug(deviceForAPause(inTheProof));
        const Run r = flash({"update", "--json"}, {}, [&](QProcess &p) {
            QVERIFY(emu->waitFor(
                0, [inTheProof](const DeviceRecord &rec) { return pauseDue(rec, inTheProof); }, 20000ms));
            QThread::msleep(200);
            signalChild(p, SIGSTOP);
            QThread::msleep(11000); // the wait is 10 s
            signalChild(p, SIGCONT);
        });
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(results(r)["1-1"]["result"].toString(), QString("updated"));
        QCOMPARE(results(r)["1-1"]["proven"].toBool(), true);
        QCOMPARE(emu->record(0).flash, shippedImage());
        QCOMPARE(emu->record(0).count(0xC0), 1);
    }

    // Texts from a device reach a terminal as text, never as control sequences;
    // JSON keeps them as they are, escaped the JSON way.
    void deviceTextsAreShownNotObeyed()
    {
        DeviceConfig d;
        d.version = "1.0\x1b[2J\x07";
        const QString forged = "\n[2027-01-01 00:00:00.000000] [Devices] forged";
        d.product = QString::fromUtf8("Tavlo \u202Eolvat\u2066x") + forged;
        emu->plug(d);
        const Run plain = flash({"list"});
        QCOMPARE(plain.exitCode, 0);
        QVERIFY2(plain.out.contains("1.0\\x1b[2J\\x07"), qPrintable(plain.out));
        QVERIFY(!plain.out.contains(QChar(0x1b)) && !plain.out.contains(QChar(0x07)));
        // A right-to-left override would show the rest of the line reversed.
        QVERIFY2(plain.out.contains("Tavlo \\u202eolvat\\u2066x\\x0a[2027"), qPrintable(plain.out));
        QVERIFY(!plain.out.contains(QChar(0x202E)) && !plain.out.contains(QChar(0x2066)));
        // Nor in the event log, which an engineer reads in a terminal: its
        // lines are its own, none forged by a device.
        const QDir logs(state.path() + "/tavlo-updater");
        QFile file(logs.filePath(logs.entryList({"*-list.log"}, QDir::Files, QDir::Time).value(0)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        QVERIFY2(log.contains("Found device: Tavlo \\u202eolvat\\u2066x\\x0a[2027-01-01"), qPrintable(log));
        QVERIFY(!log.contains(forged) && !log.contains(QChar(0x1b)) && !log.contains(QChar(0x202E)));
        const Run json = flash({"list", "--json"});
        QCOMPARE(json.json.value(0)["version"].toString(), QString("1.0\x1b[2J\x07"));
    }

    // A version text the device leaves empty is an answer like any other.
    void anEmptyVersionIsAnAnswer()
    {
        DeviceConfig d;
        d.version = "";
        emu->plug(d);
        // Waiting for it as if it were still on its way would take five
        // time-outs of 30 s, longer than this run is given.
        const Run r = flash({"list", "--json", "--set", "receiveTimeout=30000"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.json.value(0)["version"].toString(), QString(""));
    }

    // A file is named as the file system names it: not every name is UTF-8.
    // An image without a version block says so in words; held against a
    // device that reports its version it has no order, and goes on only with --allow-older.
    void anyFileNameAndNoVersion()
    {
        emu->plug({});
        const QByteArray dir = QFile::encodeName(state.path());
        const QByteArray name = dir + "/fw-\xff\xfe.bin";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        const QByteArray image(300, '\x42'); // too short for a version block
        QCOMPARE(::write(fd, image.constData(), size_t(image.size())), ssize_t(image.size()));
        ::close(fd);
        // QProcess hands arguments over as text; a shell gives the bytes as they are.
        const QString script = QStringLiteral("exec \"$0\" \"$@\" \"$(printf '%1/fw-\\377\\376.bin')\"").arg(state.path());
        const Run refused = flash({"update"}, {"bash", "-c", script});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("1-1 /dev/hidraw0: the image carries no version to hold against the 1.0:7 this Tavlo "
                                      "runs; --allow-older installs it. Nothing was sent."),
                 qPrintable(refused.err));
        QCOMPARE(emu->record(0).jumps, 0);
        const Run r = flash({"update", "--allow-older"}, {"bash", "-c", script});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains("firmware unknown (5120 bytes) at 0x0800"), qPrintable(r.err));
        QVERIFY2(r.out.contains("updated to unknown (restarted; the image carries no version to check)"), qPrintable(r.out));
        QCOMPARE(emu->record(0).flash.left(300), image);
    }

    // Which firmware goes on which unit: an image older than what the unit
    // reports (or of no order against it) only with --allow-older, the same
    // version again, a bootloader that says nothing always; a cabinet's
    // requirements whatever is asked. Whatever is refused is refused before
    // the first command: the unit gets its version query and nothing else.
    void whichFirmwareGoesOn_data()
    {
        QTest::addColumn<QString>("unit");  // "bootloader", or the version it reports
        QTest::addColumn<QString>("needs"); // the cabinet's <requires>, "older cabinet"; empty: the carried image
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        const QStringList none, older{"--allow-older"};
        const auto row = [](const char *name, const char *unit, const QString &needs, const QStringList &args, int exit,
                            const QString &says) { QTest::newRow(name) << QString(unit) << needs << args << exit << says; };
        const QString ge3 = "<firmware compare=\"ge\" version=\"3.0:0000\"/>";
        row("an older image is refused", "9.9:9999", {}, none, 2,
            "tavlo-flash: 1-1 /dev/hidraw0: the image 2.1:0417 is older than the 9.9:9999 this Tavlo runs; --allow-older "
            "installs it. Nothing was sent.");
        row("--allow-older installs it", "9.9:9999", {}, older, 0, "updated, proven: the device reports 2.1:0417");
        row("the same version again", "2.1:0417", {}, none, 0, "updated, proven");
        row("leading zeros make it no newer", "2.1:417", {}, none, 0, "updated, proven");
        row("a version of no order", "beta", {}, none, 2,
            "the image 2.1:0417 has no order against the beta this Tavlo runs; --allow-older installs it.");
        row("a bootloader is always updated", "bootloader", {}, none, 0, "updated, proven");
        row("an older cabinet, signed, with --require-signed", "9.9:9999", "older cabinet", {"--require-signed"}, 2,
            "the image 2.1:0417 is older than the 9.9:9999 this Tavlo runs");
        row("a requirement met", "1.0:7", "<firmware compare=\"ge\" version=\"1.0:5\"/>", none, 0, "requires: firmware ge 1.0:5");
        row("a requirement not met, --allow-older or not", "1.0:100", ge3, older, 2,
            "tavlo-flash: 1-1 /dev/hidraw0: The firmware requires a Tavlo that runs firmware 3.0:0000 or newer (firmware ge "
            "3.0:0000); this Tavlo runs 1.0:100. Nothing was sent.");
        row("a requirement on a bootloader that says nothing", "bootloader", ge3, none, 2,
            "this Tavlo does not say which version it runs");
        row("a requirement that cannot be read", "1.0:7", "<firmware compare=\"ge\"/>", none, 2,
            "its requirements are not met: The firmware has a requirement that cannot be read (firmware ge)");
        row("a requirement of a kind not known", "1.0:7", "<hardware>6de5d951-d755-576b-bd09-c5cf66b27234</hardware>", none, 2,
            "this program cannot check (hardware 6de5d951-d755-576b-bd09-c5cf66b27234)");
        row("a program newer than this one", "1.0:7", "<id compare=\"ge\" version=\"99.0\">com.tavlo.Updater</id>", none, 2,
            "The firmware requires Tavlo Updater 99.0 or newer");
    }
    void whichFirmwareGoesOn()
    {
        QFETCH(QString, unit);
        QFETCH(QString, needs);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        DeviceConfig d;
        d.bootloader = unit == "bootloader";
        if (!d.bootloader)
            d.version = unit.toLatin1();
        emu->plug(d);
        QStringList command{"update"};
        if (!needs.isEmpty()) {
            const QString more = needs == "older cabinet" ? QString() : "<requires>" + needs + "</requires>";
            const QString cab =
                kit->cabinet("which", shippedImage(), "2.1:0417", CabinetKit::Signer::Trusted, {CabinetKit::guid5C()}, more);
            QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
            command << cab << "--trusted-keys" << kit->trustedKeys();
        }
        const Run r = flash(command << args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.err + r.out));
        QVERIFY2((r.err + r.out).contains(says), qPrintable(r.err + r.out));
        const DeviceRecord rec = emu->record(0);
        if (exitCode == 0) {
            QCOMPARE(rec.flash, shippedImage());
            return;
        }
        QCOMPARE(rec.received.size(), size_t(rec.count(0x10))); // its version query at most
        QVERIFY(rec.flash.isEmpty());
    }

    // How long a unit may take to come back is a setting, and a cabinet may
    // ask for longer for its product: a bootloader that takes 1.5 s to come
    // back is waited for, or given up on after the 1 s the setting says (one
    // that stays away: a busy machine cannot make it back in time). A wait is
    // said in whole seconds, never shorter than it is.
    void aCabinetAsksForALongerWait_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        const QString longer = "<custom><value key=\"com.tavlo.Updater::RestartTimeout\">60000</value></custom>";
        QTest::newRow("as the setting says") << QString() << "1000" << 1 << "did not come back in update mode within 1 seconds";
        QTest::newRow("as the cabinet asks") << longer << "1000" << 0 << "waiting for update mode (up to 60 s)";
        QTest::newRow("part of a second") << QString() << "600" << 1
                                          << "waiting for update mode (up to 1 s)\n1-1 /dev/hidraw0: failed: The device did not "
                                             "come back in update mode within 1 seconds.";
    }
    void aCabinetAsksForALongerWait()
    {
        QFETCH(QString, custom);
        QFETCH(QString, setting);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        DeviceConfig d;
        d.bootloaderReturnDelay = 1500ms;
        d.faults.neverReturn = exitCode != 0;
        emu->plug(d);
        const QString cab =
            kit->cabinet("wait", shippedImage(), "2.1:0417", CabinetKit::Signer::Trusted, {CabinetKit::guid5C()}, custom);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        const Run r = flash({"update", cab, "--trusted-keys", kit->trustedKeys(), "--set", "restartTimeout=" + setting});
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.err + r.out));
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
    }

    // At the real length: a unit whose bootloader takes 12 s to come back is
    // updated once the wait is set to 20 s, and every line says how long the
    // wait may still take.
    void aSlowBootloaderWithTheWaitItNeeds()
    {
        DeviceConfig d;
        d.bootloaderReturnDelay = 12s;
        emu->plug(d);
        const Run r = flash({"update", "--set", "restartTimeout=20000"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        QVERIFY2(r.out.contains("1-1 /dev/hidraw0: waiting for update mode (up to 20 s)"), qPrintable(r.out));
        QVERIFY2(r.out.contains("updated, proven: the device reports 2.1:0417"), qPrintable(r.out));
        QCOMPARE(emu->record(0).flash, shippedImage());
    }

    // On a terminal, the line of a unit on its way back counts the seconds down.
    void aTerminalShowsTheTimeLeft()
    {
        DeviceConfig d;
        d.faults.neverReturn = true; // back when the count has gone down, by the test's hand
        const int i = emu->plug(d);
        Terminal terminal(120, 20);
        QVERIFY(terminal.ok());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", state.path());
        p.setProcessEnvironment(env);
        terminal.attach(p);
        p.start(QStringLiteral(TAVLO_FLASH), {"update", "--set", "restartTimeout=5000"});
        QVERIFY(p.waitForStarted());
        terminal.started();
        const QString left = QStringLiteral("waiting for update mode  [....................]   0%  %1 s left");
        QTRY_VERIFY_WITH_TIMEOUT(terminal.read().contains(left.arg(4)), guardMs);
        emu->setFaults(i, {});
        QVERIFY(emu->waitFor(i, [](const DeviceRecord &r) { return !r.attached; }));
        emu->replug(i);
        QTRY_VERIFY_WITH_TIMEOUT((terminal.read(), p.state() == QProcess::NotRunning), guardMs);
        QCOMPARE(p.exitCode(), 0);
        const QString text = terminal.read();
        for (int seconds : {5, 4})
            QVERIFY2(text.contains(left.arg(seconds)), qPrintable(text));
    }

    // A firmware cabinet that must not reach a device is refused with its
    // reason before any is touched: the device (in its bootloader, so that not
    // even a version query goes to it) receives no report at all.
    void badCabinetsAreRefusedBeforeAnyDevice_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        const QStringList none, require{"--require-signed"};
        QTest::newRow("wrong checksum") << "wrong checksum" << none
                                        << "the SHA-256 checksum of \"firmware.bin\" is not the one its metainfo gives";
        QTest::newRow("image altered after signing")
            << "altered after signing" << none << "\"firmware.bin\" is signed by no trusted key";
        QTest::newRow("signed by a key nobody trusts")
            << "untrusted signer" << none << "\"firmware.bin\" is signed by no trusted key";
        QTest::newRow("image signed, metainfo not")
            << "metainfo not signed" << none << "its metainfo \"firmware.metainfo.xml\" is signed by no trusted key";
        QTest::newRow("unsigned, with --require-signed")
            << "unsigned" << require << "the cabinet is not signed, and only signed firmware is taken (--require-signed)";
        QTest::newRow("a raw image, with --require-signed") << "raw image" << require << "it is not a signed firmware cabinet";
        QTest::newRow("a folder of trusted keys that is not there")
            << "unsigned" << QStringList{"--trusted-keys", "/nonexistent/keys"}
            << "--trusted-keys: /nonexistent/keys is not a folder";
        QTest::newRow("the carried image, with --require-signed")
            << "" << require << "--require-signed takes a signed firmware cabinet only";
        QTest::newRow("another product's GUID")
            << "another product" << none
            << "The firmware is for another product: its cabinet (Tavlo) is not for this device (HIDRAW\\VEN_1209&DEV_005C).";
        QTest::newRow("release version is not the image's")
            << "version mismatch" << none << "the image carries version 2.1:0417, but its cabinet's release is version 2.2:0001";
        QTest::newRow("a file name that leaves the archive")
            << "path traversal" << none << "a file named \"..\\..\\evil.txt\", which would land outside the archive";
        QTest::newRow("archive bomb") << "archive bomb" << none << "the cabinet's files would unpack to";
        QTest::newRow("truncated archive") << "truncated archive" << none << "the cabinet archive is damaged or cut short";
        QTest::newRow("cut before it says it is a cabinet")
            << "cut in its header" << none << "it is named as a firmware cabinet (.cab), but it is not one";
        QTest::newRow("no metainfo") << "no metainfo" << none << "the cabinet holds no metainfo file";
        QTest::newRow("two firmware components")
            << "two firmware components" << none << "the cabinet describes 2 firmware components";
    }
    void badCabinetsAreRefusedBeforeAnyDevice()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        const QString file = kind.isEmpty() ? QString() : badCabinet(kind);
        QVERIFY2(kind.isEmpty() || !file.isEmpty(), qPrintable(kit->error()));
        if (kind == "archive bomb")
            QVERIFY(QFileInfo(file).size() < (1 << 20)); // small archive, huge content
        QStringList command{"update"};
        if (!file.isEmpty())
            command << file;
        const Run r = flash(command << "--trusted-keys" << kit->trustedKeys() << args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(reason), qPrintable(r.err));
        QVERIFY(emu->record(0).received.empty());
    }

    // A good cabinet is flashed byte-exact and proven, and what it says is
    // printed first; a raw image is "not signed".
    void goodCabinetIsFlashed()
    {
        const QByteArray image = shippedImage();
        const QString cab = kit->cabinet("good", image, "2.1:0417", CabinetKit::Signer::Trusted);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        QFile file(cab);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        emu->plug({});
        const Run r = flash({"update", cab, "--trusted-keys", kit->trustedKeys(), "--json"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(results(r)["1-1"]["proven"].toBool(), true);
        QCOMPARE(emu->record(0).flash, image);
        const QJsonObject first = r.json.value(0);
        QCOMPARE(first["signer"].toString(), QString("maker.ed25519"));
        QCOMPARE(first["release"].toString(), QString("2.1:0417"));
        QCOMPARE(first["product"].toString(), QString("Tavlo"));
        QCOMPARE(first["cabinetSha256"].toString(), sha);

        const Run raw = flash({"update", writeTempFile(image), "--skip-current"});
        QCOMPARE(raw.exitCode, 0);
        QVERIFY2(raw.err.contains("\nnot signed: a raw image\n"), qPrintable(raw.err));
    }

    // New firmware from the maker's feed, as an engineer takes it: refresh
    // fetches the signed metadata, list names the newest release newer than
    // each unit runs, update --latest fetches that cabinet, checks it and
    // flashes it byte-exact; a unit of a product the feed gives nothing newer
    // for is up to date.
    void refreshListUpdateLatest()
    {
        FeedKit::Entry current, newer, mini;
        const QStringList args = publishFeed({});
        QVERIFY2(!args.isEmpty(), qPrintable(feed->error()));
        current = feed->release("tavlo-2.1", imageOf("2.1", "0417"), "2.1:0417", 1798761600);
        newer = feed->release("tavlo-2.2", imageOf("2.2", "0001"), "2.2:0001", 1798848000);
        mini = feed->release("mini-1.5", imageOf("1.5", "0003"), "1.5:0003", 1798848000, {CabinetKit::guid5D()},
                             "com.tavlo.TavloMini.firmware", "Tavlo Mini");
        QVERIFY(!publishFeed({newer, current, mini}).isEmpty());
        DeviceConfig a, b;
        a.port = "1-1";
        a.version = "2.1:0417";
        b.port = "1-2";
        b.productId = 0x5D;
        b.version = "1.5:0003";
        emu->plug(a);
        emu->plug(b);

        const Run fresh = flash(QStringList{"refresh", "--ca-file", feed->caFile()} + args);
        QVERIFY2(fresh.exitCode == 0, qPrintable(fresh.err));
        QVERIFY2(fresh.out.startsWith(QStringLiteral("feed %1: 3 releases, signed by maker.ed25519, dated "
                                                     "2027-01-02T00:00:00Z")
                                          .arg(feed->url("good"))),
                 qPrintable(fresh.out));

        const Run listed = flash(QStringList{"list", "--json"} + args);
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.err));
        QCOMPARE(listed.json.size(), 2);
        QCOMPARE(listed.json[0]["available"].toString(), QString("2.2:0001"));
        QVERIFY(listed.json[1]["available"].isNull()); // runs the newest of its product
        const Run table = flash(QStringList{"list"} + args);
        QVERIFY2(table.out.contains(QRegularExpression(" 2\\.1:0417 +2\\.2:0001\n")), qPrintable(table.out));

        const Run r = flash(QStringList{"update", "--latest", "--all", "--json", "--ca-file", feed->caFile()} + args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains("release 2.2:0001 of Tavlo (com.tavlo.Tavlo.firmware): its cabinet"), qPrintable(r.err));
        QCOMPARE(results(r)["1-1"]["result"].toString(), QString("updated"));
        QCOMPARE(results(r)["1-1"]["version"].toString(), QString("2.2:0001"));
        QCOMPARE(results(r)["1-1"]["imageSha256"].toString(), newer.sha256);
        QCOMPARE(results(r)["1-2"]["result"].toString(), QString("up to date"));
        QCOMPARE(emu->record(0).flash, imageOf("2.2", "0001"));
        QVERIFY(emu->record(1).flash.isEmpty());
        QCOMPARE(r.json.value(0)["release"].toString(), QString("2.2:0001"));

        // The unit runs the newest now; nothing more is fetched for it.
        const Run again = flash(QStringList{"update", "--latest", "--device", "1-1", "--ca-file", feed->caFile()} + args);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QCOMPARE(emu->record(0).restarts, 1);
    }

    // A cabinet that is not the one the metadata describes is refused before
    // any unit is touched: the units get nothing but their version query.
    // A feed that cannot be reached is one line, and the cache stays.
    void feedRefusalsTouchNoDevice()
    {
        FeedKit::Entry newer;
        QVERIFY(!publishFeed({}).isEmpty());
        newer = feed->release("tavlo-2.2", imageOf("2.2", "0001"), "2.2:0001", 1798848000);
        FeedKit::Entry altered = newer;
        altered.sha256 = QString(64, 'b');
        const QStringList args = publishFeed({altered});
        emu->plug({});
        QCOMPARE(flash(QStringList{"refresh", "--ca-file", feed->caFile()} + args).exitCode, 0);
        const Run r = flash(QStringList{"update", "--latest", "--ca-file", feed->caFile()} + args);
        QVERIFY2(r.exitCode == 2, qPrintable(r.err));
        QVERIFY2(r.err.contains("The SHA-256 of the cabinet of release 2.2:0001 is not the one the feed's metadata gives; "
                                "it is not the one the maker published. Nothing was sent."),
                 qPrintable(r.err));
        QCOMPARE(emu->record(0).jumps, 0);
        for (const auto &report : emu->record(0).received)
            QCOMPARE(int(report.command), 0x10); // the version query alone

        // A private feed's password is never printed.
        const QString unreachable = "https://maker:s3cret@127.0.0.1:1/firmware.xml.gz";
        const Run offline = flash({"refresh", "--feed", unreachable, "--trusted-keys", kit->trustedKeys()});
        QVERIFY2(offline.exitCode == 1, qPrintable(offline.err));
        QVERIFY2(offline.err.endsWith("cannot be reached: Connection refused. The cache is as it was.\n"),
                 qPrintable(offline.err));
        const Run unknown = flash({"update", "--latest", "--feed", unreachable});
        QVERIFY2(unknown.exitCode == 2, qPrintable(unknown.err));
        QVERIFY2(unknown.err.contains("Nothing is known yet of the feed https://maker@127.0.0.1:1/"), qPrintable(unknown.err));
        QVERIFY2(!(offline.err + offline.out + unknown.err + unknown.out).contains("s3cret"), qPrintable(offline.err));
    }

    // A proxy that the environment names carries the feed's requests
    // (through CONNECT: the proxy sees the host, never what is fetched). The
    // feed's host is a name only the proxy knows: reached, it went through it.
    void proxyFromTheEnvironment()
    {
        QVERIFY(!publishFeed({}).isEmpty());
        const QString host = QStringLiteral("feed.example.com:%1").arg(feed->port("otherHost"));
        qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(feed->port("proxy")).toLatin1());
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        const Run r = flash({"refresh", "--feed", "https://" + host + "/firmware.xml.gz", "--trusted-keys", kit->trustedKeys(),
                             "--ca-file", feed->caFile()});
        qunsetenv("https_proxy");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        int tunnels = 0, fetched = 0;
        for (const QJsonObject &request : feed->requests()) {
            tunnels += request["proxy"].toString() == QStringLiteral("CONNECT %1 HTTP/1.1").arg(host) ? 1 : 0;
            fetched += request["listener"].toString() == "otherHost" ? 1 : 0;
        }
        QVERIFY(tunnels >= 1); // one connection may carry both
        QCOMPARE(fetched, 2);  // the metadata and its signature
    }

    // It needs no display: no Gui, Widgets or X library is linked.
    void linksNoGuiLibrary()
    {
        QProcess ldd;
        ldd.start("ldd", {QStringLiteral(TAVLO_FLASH)});
        QVERIFY(ldd.waitForFinished());
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY(libraries.contains("libQt6Core"));
        for (const char *gui : {"libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libGL"})
            QVERIFY2(!libraries.contains(gui), gui);
    }
};

QTEST_GUILESS_MAIN(TestFlash)
#include "tst_flash.moc"
