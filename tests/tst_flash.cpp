// tavlo-flash as engineers run it: the real program beside emulated devices
// (it inherits the test's umockdev testbed), its exit status, its output and
// what every device holds afterwards.
#include "emulated_fixture.h"
#include "store/config_notifiter.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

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
    return ConfigNotifier::loadImage(QStringLiteral(":/assets/data/MAINDATA"), 5120).prepared.image;
}

} // namespace

class TestFlash : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    QTemporaryDir state;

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
        if (!p.waitForStarted())
            return {};
        if (meanwhile)
            meanwhile(p);
        p.waitForFinished(60000);
        Run r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            if (doc.isObject())
                r.json << doc.object();
        }
        return r;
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

private slots:
    void init() { emu = std::make_unique<Emulator>(); }
    void cleanup() { emu.reset(); }

    // Three at once, one of them refusing verify: the other two are proven,
    // the third fails with its reason, and the status says so.
    void threeDevicesOneRefusingVerify()
    {
        DeviceConfig a, b, c;
        a.port = "1-1";
        b.port = "1-2";
        b.bootloader = true;
        c.port = "1-3";
        c.faults.nakType = 0xC3;
        for (const DeviceConfig &d : {a, b, c})
            emu->plug(d);
        const Run r = flash({"update", "--all", "--json"});
        QCOMPARE(r.exitCode, 1);
        // Every line of standard output is a JSON object.
        QCOMPARE(r.json.size(), r.out.count('\n'));
        const auto done = results(r);
        QCOMPARE(done.size(), 3);
        for (const char *proven : {"1-1", "1-2"}) {
            QCOMPARE(done[proven]["result"].toString(), QString("updated"));
            QCOMPARE(done[proven]["proven"].toBool(), true);
            QCOMPARE(done[proven]["version"].toString(), QString("2.1:0417"));
        }
        QCOMPARE(done["1-3"]["result"].toString(), QString("failed"));
        QCOMPARE(done["1-3"]["reason"].toString(), QString("The device refused the image at verify."));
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

    void choosingDevices_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("two attached, none chosen: refused and listed") << QStringList{"update"} << 2 << "2 devices are attached";
        QTest::newRow("a port that is not there") << QStringList{"update", "--device", "9-9"} << 3 << "no such device: 9-9";
        QTest::newRow("--all with --device") << QStringList{"update", "--all", "--device", "1-1"} << 2 << "exclude each other";
        QTest::newRow("an unknown setting") << QStringList{"update", "--set", "colour=red"} << 2 << "--set takes KEY=VALUE";
        QTest::newRow("a setting it cannot read") << QStringList{"update", "--set", "sRamSize=lots"} << 2 << "not a number";
        QTest::newRow("a file it cannot read")
            << QStringList{"update", "/nonexistent.hex"} << 2 << "cannot read firmware file /nonexistent.hex";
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

    void noDeviceExitsThree()
    {
        const Run r = flash({"update"});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(flash({"list"}).exitCode, 3);
    }

    void listShowsEveryDevice()
    {
        DeviceConfig a, b;
        a.port = "1-1";
        a.version = "1.2:34";
        b.port = "1-7";
        b.bootloader = true;
        emu->plug(a);
        emu->plug(b);
        const Run r = flash({"list", "--json"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.json.size(), 2);
        QCOMPARE(r.json[0]["port"].toString(), QString("1-1"));
        QCOMPARE(r.json[0]["mode"].toString(), QString("application"));
        QCOMPARE(r.json[0]["version"].toString(), QString("1.2:34"));
        QCOMPARE(r.json[0]["vendorId"].toString(), QString("0x1209"));
        QCOMPARE(r.json[1]["mode"].toString(), QString("bootloader"));
        QCOMPARE(r.json[1]["product"].toString(), QString("Tavlo Bootloader"));
    }

    // Piped, the output is one plain line per phase and one result line per device.
    void pipedOutputIsPlainLines()
    {
        emu->plug({});
        const Run r = flash({"update"});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, QStringList({"1-1 /dev/hidraw0: waiting for update mode", "1-1 /dev/hidraw0: address",
                                     "1-1 /dev/hidraw0: transfer", "1-1 /dev/hidraw0: verify", "1-1 /dev/hidraw0: restart",
                                     "1-1 /dev/hidraw0: version check",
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

    // Ctrl+C: no command after it, a result line for every device, status 1.
    void interruptedCleanly()
    {
        DeviceConfig a, b;
        a.port = "1-1";
        a.bootloader = true;
        a.faults.replyDelay = 2ms;
        b.port = "1-2";
        b.bootloader = true;
        b.faults.replyDelay = 2ms;
        emu->plug(a);
        emu->plug(b);
        size_t atInterrupt = 0;
        const Run r = flash({"update", "--all", "--json"}, {}, [&](QProcess &p) {
            QVERIFY(emu->waitFor(
                0, [](const DeviceRecord &d) { return d.count(0xC1) > 50; }, 20s));
            ::kill(pid_t(p.processId()), SIGINT);
            QTest::qWait(300);
            atInterrupt = emu->record(0).received.size();
        });
        QCOMPARE(r.exitCode, 1);
        const auto done = results(r);
        QCOMPARE(done.size(), 2);
        for (const auto &o : done)
            QCOMPARE(o["reason"].toString(), QString("interrupted at transfer"));
        QTest::qWait(300);
        QCOMPARE(emu->record(0).received.size(), atInterrupt); // nothing sent since
        QCOMPARE(emu->record(0).count(0xC3), 0);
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
