// What an update asks of the machine it runs on: systemd-logind's block
// inhibitor from the jump to the proof, one for the process, on every road;
// and a discharging battery below the threshold said first (the window asks,
// tavlo-flash refuses, a station waits). Against python3-dbusmock's logind and
// UPower on a system bus the test starts itself, beside emulated devices.
#include "child_signal.h"
#include "common/timing.h"
#include "config_setting_widget.h"
#include "emulated_fixture.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/power_supply.h"
#include "store/sleep_inhibitor.h"
#include "store/update_flow.h"
#include "system_bus.h"
#include "test_support.h"
#include "ui_support.h"
#include "widgets/custom_dialog.h"
#include "widgets/device_update_dialogs.h"

#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

using Inhibitor = PrivateSystemBus::Inhibitor;

std::shared_ptr<DevicesModelNotifiter> registered(const QString &port)
{
    for (const auto &c : DevicesNotifier::instance().devices())
        if (c->model.port() == port && c->hasVersion())
            return c;
    return nullptr;
}

UpdatePlan plan()
{
    return ConfigNotifier::instance().updatePlan();
}

// Ours, as logind lists it.
bool isOurs(const Inhibitor &i, const QString &port)
{
    return i.what == "sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key" && i.who == "Tavlo Updater"
           && i.why == "Updating the firmware of the Tavlo at USB port " + port && i.mode == "block";
}

// The machine in each case the battery check tells apart.
struct Power
{
    bool upower = true;
    bool onBattery = false;
    bool present = false;
    unsigned state = 0; // UPower's: 1 charging, 2 discharging
    double percentage = 0;
};

Power powerOf(const QString &kind)
{
    if (kind == "low, on battery")
        return {true, true, true, 2, 8};
    if (kind == "low, charging")
        return {true, false, true, 1, 8};
    if (kind == "high, on battery")
        return {true, true, true, 2, 80};
    if (kind == "no UPower")
        return {false};
    // Charges a battery's driver may report that are no percentage at all.
    if (kind == "below 0 %, on battery")
        return {true, true, true, 2, -5};
    if (kind == "NaN %, on battery")
        return {true, true, true, 2, std::numeric_limits<double>::quiet_NaN()};
    return {}; // a desktop: UPower, and no battery
}

// tavlo-flash in a process of its own, beside the emulated devices, its JSON
// events read as they come.
class Flash
{
public:
    Flash(const QString &state, const QStringList &args, const QString &systemBus = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", state);
        if (!systemBus.isEmpty())
            env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
        _process.setProcessEnvironment(env);
        endWithThisProcess(_process);
        _process.start(QStringLiteral(TAVLO_FLASH), args);
        _process.waitForStarted();
    }
    ~Flash()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
        if (QTest::currentTestFailed())
            qWarning("tavlo-flash said:\n%s\n%s", _out.constData(), qPrintable(errors));
    }
    // Waits, with the event loop running, for an event that passes the test.
    bool waitFor(const std::function<bool(const QJsonObject &)> &test)
    {
        return QTest::qWaitFor(
                   [&] {
                       read();
                       return std::any_of(events.begin(), events.end(), test) || _process.state() == QProcess::NotRunning;
                   },
                   60000)
               && (read(), std::any_of(events.begin(), events.end(), test));
    }
    int finish()
    {
        _process.waitForFinished(60000);
        read();
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }
    int stop(int sig)
    {
        signalChild(_process, sig);
        return finish();
    }
    // The events of one kind, in their order.
    QList<QJsonObject> of(const QString &event) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : events)
            if (o["event"].toString() == event)
                out << o;
        return out;
    }
    qsizetype indexOf(const std::function<bool(const QJsonObject &)> &test) const
    {
        for (qsizetype i = 0; i < events.size(); ++i)
            if (test(events[i]))
                return i;
        return -1;
    }

    QList<QJsonObject> events; // every line of standard output, as JSON
    QString errors;

private:
    void read()
    {
        const QByteArray more = _process.readAllStandardOutput();
        _out += more;
        _buffer += more;
        errors += QString::fromLocal8Bit(_process.readAllStandardError());
        for (qsizetype end; (end = _buffer.indexOf('\n')) >= 0; _buffer.remove(0, end + 1))
            events << QJsonDocument::fromJson(_buffer.left(end)).object();
    }
    QProcess _process;
    QByteArray _buffer, _out;
};

bool inhibitorEvent(const QJsonObject &o, const QString &what)
{
    return o["event"].toString() == "inhibitor" && o["inhibitor"].toString() == what;
}

} // namespace

class TestPower : public QObject
{
    Q_OBJECT
    std::unique_ptr<PrivateSystemBus> bus;
    std::unique_ptr<Emulator> emu;
    std::unique_ptr<MyApp> app;
    QTemporaryDir state;

    // The machine as UPower reports it; for this process, once it reads so.
    bool setPower(const QString &kind)
    {
        const Power p = powerOf(kind);
        if (!p.upower) {
            bus->stopUPower();
        } else if ((!bus->upowerRunning() && !bus->startUPower())
                   || !bus->setPower(p.onBattery, p.present, p.state, p.percentage)) {
            qWarning("%s", qPrintable(bus->error()));
            return false;
        }
        return QTest::qWaitFor([&] {
            const PowerSupply::Reading &r = PowerSupply::instance().reading();
            // A charge that is no percentage may be read as unknown.
            const bool inRange = p.percentage >= 0 && p.percentage <= 100;
            const bool charge = r.percentage == p.percentage || (!inRange && std::isnan(r.percentage));
            return p.upower
                       ? r.known && r.onBattery == p.onBattery && r.battery == p.present && charge && int(r.state) == int(p.state)
                       : !r.known;
        });
    }

    // The emulated device's commands after its version query: what an update sent.
    int updateCommands(int device) const
    {
        const auto received = emu->record(device).received;
        return int(std::count_if(received.begin(), received.end(), [](const ReceivedReport &r) { return r.command != 0x10; }));
    }

    void startApp()
    {
        app = std::make_unique<MyApp>();
        app->show();
    }

public:
    static void initMain() { useTestScreen(); }

private slots:
    void initTestCase()
    {
        bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(bus->error().isEmpty(), qPrintable(bus->error()));
        bus->useForThisProcess();
        QVERIFY2(bus->startLogind(), qPrintable(bus->error()));
        QVERIFY2(bus->startUPower(), qPrintable(bus->error()));
        QVERIFY(setPower("desktop"));
        useShortTimings();
        // The update waits for the login manager's answer before it writes;
        // here without bound, so that a busy machine cannot let a transfer
        // begin before the inhibitor is listed.
        timing().inhibitorWait = 60s;
        Global::setExitHandler([] {});
        QVERIFY(state.isValid());
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = 300;
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
        QVERIFY(setPower("desktop"));
    }
    void cleanup()
    {
        app.reset();
        endEmulatedTest(emu);
        // What one test held is gone before the next begins.
        QTRY_VERIFY_WITH_TIMEOUT(bus->inhibitors().isEmpty(), 20000);
        QCOMPARE(SleepInhibitor::instance().holders(), 0);
    }
    void cleanupTestCase() { bus.reset(); }

    // Listed in the middle of the update with what, who, why and mode, and
    // gone once it has ended, however it ends.
    void theInhibitorSpansTheUpdate_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("completed") << "completed";
        QTest::newRow("refused at verify") << "refused at verify";
        QTest::newRow("cancelled while waiting for update mode") << "cancelled";
    }
    void theInhibitorSpansTheUpdate()
    {
        QFETCH(QString, ending);
        DeviceConfig c;
        c.port = "1-2";
        if (ending == "refused at verify")
            c.faults.nakType = 0xC3;
        if (ending == "cancelled")
            c.faults.neverReturn = true;
        if (ending == "cancelled")
            ConfigNotifier::instance().restartTimeout = 60000; // it waits until it is cancelled
        emu->plug(c);
        QTRY_VERIFY(registered("1-2"));
        const auto flow = UpdateFlow::create(registered("1-2"), plan(), {});
        QVERIFY(flow);
        QList<Inhibitor> during;
        connect(flow.get(), &UpdateFlow::phaseChanged, this, [&] {
            if (flow->phase() != UpdateFlow::Phase::Transferring || !during.isEmpty())
                return;
            during = bus->inhibitors();
        });
        QSignalSpy ended(flow.get(), &UpdateFlow::ended);
        flow->begin();
        if (ending == "cancelled") {
            // The device stays away: the update waits for it, holding the inhibitor.
            QTRY_VERIFY(SleepInhibitor::instance().state() == SleepInhibitor::State::Held);
            during = bus->inhibitors();
            flow->cancelWait();
        }
        QVERIFY(flow->finished() || ended.wait(30000));
        const UpdateFlow::Outcome expected = ending == "completed"   ? UpdateFlow::Outcome::Completed
                                             : ending == "cancelled" ? UpdateFlow::Outcome::Cancelled
                                                                     : UpdateFlow::Outcome::Failed;
        QVERIFY2(flow->outcome() == expected, qPrintable(flow->reason()));
        QCOMPARE(during.size(), 1);
        QVERIFY(isOurs(during[0], "1-2"));
        QTRY_VERIFY_WITH_TIMEOUT(bus->inhibitors().isEmpty(), 20000);
        const QStringList said = logTexts("Power");
        QCOMPARE(said.filter("holds a block inhibitor").size(), 1);
        QCOMPARE(said.filter("The inhibitor is released").size(), 1);
    }

    // A login manager that comes onto the bus while an update runs, late or
    // restarted (and so without what it held), is asked again: the machine
    // is kept awake for the rest of the update, and let go at its end.
    void theInhibitorIsTakenAgainWhenLogindComesBack_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("restarted during the update") << true;
        QTest::newRow("started during the update") << false;
    }
    void theInhibitorIsTakenAgainWhenLogindComesBack()
    {
        QFETCH(bool, restarted);
        DeviceConfig c;
        c.port = "1-2";
        c.faults.neverReturn = true; // the update waits for it, holding the inhibitor, until it is cancelled
        ConfigNotifier::instance().restartTimeout = 60000;
        emu->plug(c);
        QTRY_VERIFY(registered("1-2"));
        if (!restarted)
            bus->stopLogind();
        const auto flow = UpdateFlow::create(registered("1-2"), plan(), {});
        QVERIFY(flow);
        flow->begin();
        SleepInhibitor &inhibitor = SleepInhibitor::instance();
        QTRY_VERIFY_WITH_TIMEOUT(inhibitor.state()
                                     == (restarted ? SleepInhibitor::State::Held : SleepInhibitor::State::Unavailable),
                                 20000);
        QSignalSpy taken(&inhibitor, &SleepInhibitor::taken);
        if (restarted) {
            bus->stopLogind();
            QTRY_VERIFY_WITH_TIMEOUT(inhibitor.state() == SleepInhibitor::State::Unavailable, 20000);
        }
        // Starting it runs the event loop: the inhibitor may be taken again meanwhile.
        QVERIFY2(bus->startLogind(), qPrintable(bus->error()));
        QVERIFY2(!taken.isEmpty() || taken.wait(20000), qPrintable(logTexts("Power").join('\n')));
        const QList<Inhibitor> listed = bus->inhibitors();
        QVERIFY(!flow->finished());
        flow->cancelWait();
        QCOMPARE(listed.size(), 1);
        QVERIFY(isOurs(listed[0], "1-2"));
        QTRY_VERIFY_WITH_TIMEOUT(bus->inhibitors().isEmpty(), 20000);
        QCOMPARE(inhibitor.state(), SleepInhibitor::State::Released);
        QCOMPARE(logTexts("Power").filter("The inhibitor is released").size(), 1);
    }

    // The same on tavlo-flash's road, as its JSON tells it: taken, lost with
    // the login manager, taken again, released at the end.
    void tavloFlashTakesItAgainWhenLogindComesBack()
    {
        DeviceConfig c;
        c.faults.neverReturn = true; // the update waits for it, holding the inhibitor, until it is stopped
        emu->plug(c);
        Flash flash(state.path(), {"update", "--json", "--set", "restartTimeout=60000"});
        const auto said = [&](const QString &what, int times) {
            return flash.waitFor([&](const QJsonObject &) {
                return std::count_if(flash.events.begin(), flash.events.end(),
                                     [&](const QJsonObject &o) { return inhibitorEvent(o, what); })
                       >= times;
            });
        };
        QVERIFY(said("taken", 1));
        bus->stopLogind();
        QVERIFY(said("unavailable", 1));
        QVERIFY2(bus->startLogind(), qPrintable(bus->error()));
        QVERIFY(said("taken", 2));
        const QList<Inhibitor> listed = bus->inhibitors();
        QCOMPARE(flash.stop(SIGINT), 1);
        QCOMPARE(listed.size(), 1);
        QVERIFY(isOurs(listed[0], "1-1"));
        QTRY_VERIFY_WITH_TIMEOUT(bus->inhibitors().isEmpty(), 20000);
        QStringList told;
        for (const QJsonObject &o : flash.of("inhibitor"))
            told << o["inhibitor"].toString();
        QCOMPARE(told, QStringList({"taken", "unavailable", "taken", "released"}));
    }

    // Four units at once hold one inhibitor, which goes with the last of them.
    void oneInhibitorForFourUnits()
    {
        std::vector<std::shared_ptr<UpdateFlow>> flows;
        for (const QString port : {"1-1", "1-2", "1-3", "1-4"}) {
            DeviceConfig c;
            c.port = port;
            c.bootloader = true;
            c.faults.replyDelay = 1ms; // long enough for all four to be under way at once
            emu->plug(c);
        }
        for (const QString port : {"1-1", "1-2", "1-3", "1-4"}) {
            QTRY_VERIFY(registered(port));
            flows.push_back(UpdateFlow::create(registered(port), plan(), {}));
            QVERIFY(flows.back());
        }
        QList<int> listedWhileWriting, listedAtEnds;
        int running = int(flows.size());
        int allAtOnce = 0;
        for (const auto &flow : flows) {
            connect(flow.get(), &UpdateFlow::phaseChanged, this, [&, f = flow.get()] {
                if (f->phase() != UpdateFlow::Phase::Transferring || f->device()->model.progress > 0)
                    return;
                listedWhileWriting << int(bus->inhibitors().size());
                allAtOnce = std::max<int>(allAtOnce, int(std::count_if(flows.begin(), flows.end(), [](const auto &g) {
                                              return g->phase() == UpdateFlow::Phase::Transferring;
                                          })));
            });
            connect(flow.get(), &UpdateFlow::ended, this, [&] {
                if (--running > 0)
                    listedAtEnds << int(bus->inhibitors().size());
            });
        }
        for (const auto &flow : flows)
            flow->begin();
        QTRY_VERIFY_WITH_TIMEOUT(running == 0, 60000);
        for (const auto &flow : flows)
            QCOMPARE(flow->outcome(), UpdateFlow::Outcome::Completed);
        QCOMPARE(allAtOnce, 4);
        QCOMPARE(listedWhileWriting, QList<int>({1, 1, 1, 1}));
        QCOMPARE(listedAtEnds, QList<int>({1, 1, 1}));
        QTRY_VERIFY_WITH_TIMEOUT(bus->inhibitors().isEmpty(), 20000);
        QCOMPARE(logTexts("Power").filter("holds a block inhibitor").size(), 1);
        QCOMPARE(logTexts("Power").filter("The inhibitor is released").size(), 1);
    }

    // No login manager: one line in the log, and the update goes on to its end.
    void withoutALoginManagerTheUpdateGoesOn()
    {
        bus->stopLogind();
        DeviceConfig c;
        c.port = "1-3";
        emu->plug(c);
        QTRY_VERIFY(registered("1-3"));
        const auto flow = UpdateFlow::create(registered("1-3"), plan(), {});
        QSignalSpy ended(flow.get(), &UpdateFlow::ended);
        flow->begin();
        const bool over = flow->finished() || ended.wait(30000);
        const QStringList said = logTexts("Power");
        QVERIFY(bus->startLogind());
        QVERIFY(over);
        QCOMPARE(flow->outcome(), UpdateFlow::Outcome::Completed);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(said.filter("cannot be kept from sleeping").size(), 1);
        QVERIFY2(said.filter("cannot be kept from sleeping")[0].contains("no login manager (org.freedesktop.login1) is on the "
                                                                         "system bus"),
                 qPrintable(said.join('\n')));
    }

    // A login manager slow to answer holds the update up for a moment only;
    // its answer, when it comes after the update, is let go of at once.
    void aLoginManagerThatIsSlowToAnswer()
    {
        DeviceConfig c;
        c.bootloader = true; // no jump: its first write follows the request at once
        emu->plug(c);
        QTRY_VERIFY(registered("1-1"));
        const auto flow = UpdateFlow::create(registered("1-1"), plan(), {});
        timing().inhibitorWait = 300ms;
        bus->pauseLogind(true);
        QSignalSpy ended(flow.get(), &UpdateFlow::ended);
        flow->begin();
        const bool over = flow->finished() || ended.wait(30000);
        const SleepInhibitor::State meanwhile = SleepInhibitor::instance().state();
        QSignalSpy answered(&SleepInhibitor::instance(), &SleepInhibitor::answered);
        bus->pauseLogind(false);
        timing().inhibitorWait = 60s;
        QVERIFY(over);
        QCOMPARE(flow->outcome(), UpdateFlow::Outcome::Completed);
        QCOMPARE(meanwhile, SleepInhibitor::State::Asking);
        QVERIFY(logTexts(flow->device()->protocol.tap).filter("has not answered within 300 ms").size() == 1);
        QVERIFY(answered.wait(30000));
        QCOMPARE(SleepInhibitor::instance().state(), SleepInhibitor::State::Released);
        QTRY_VERIFY_WITH_TIMEOUT(bus->inhibitors().isEmpty(), 20000);
        QCOMPARE(logTexts("Power").filter("came after the update had ended; it is released at once").size(), 1);
    }

    // tavlo-flash says when it took and released the inhibitor, or why it had
    // none, and updates all the same.
    void tavloFlashSaysWhatItHeld_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("said");
        QTest::newRow("logind") << "logind"
                                << "taken";
        QTest::newRow("no login manager") << "no login manager"
                                          << "no login manager (org.freedesktop.login1) is on the system bus";
        QTest::newRow("no system bus") << "no system bus"
                                       << "there is no system bus";
        QTest::newRow("refused") << "refused"
                                 << "the login manager refused (org.freedesktop.DBus.Error.AccessDenied: Permission denied)";
    }
    void tavloFlashSaysWhatItHeld()
    {
        QFETCH(QString, system);
        QFETCH(QString, said);
        emu->plug({});
        if (system == "no login manager")
            bus->stopLogind();
        if (system == "refused")
            QVERIFY2(bus->refuseInhibitors(), qPrintable(bus->error()));
        Flash flash(state.path(), {"update", "--json"},
                    system == "no system bus" ? "unix:path=" + state.filePath("nothing-here") : QString());
        const int exit = flash.finish();
        if (system == "no login manager" || system == "refused")
            QVERIFY(bus->startLogind());
        QCOMPARE(exit, 0);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        const QList<QJsonObject> inhibitor = flash.of("inhibitor");
        if (system == "logind") {
            QCOMPARE(inhibitor.size(), 2);
            QCOMPARE(inhibitor[0]["inhibitor"].toString(), QString("taken"));
            QCOMPARE(inhibitor[0]["who"].toString(), QString("Tavlo Updater"));
            QCOMPARE(inhibitor[0]["why"].toString(), QString("Updating the firmware of the Tavlo at USB port 1-1"));
            QCOMPARE(inhibitor[0]["mode"].toString(), QString("block"));
            QCOMPARE(inhibitor[1]["inhibitor"].toString(), QString("released"));
            // Taken before the first write, released after the proof.
            const auto phase = [&](const QString &p) {
                return flash.indexOf([&](const QJsonObject &o) { return o["phase"].toString() == p; });
            };
            const auto at = [&](const QString &what) {
                return flash.indexOf([&](const QJsonObject &o) { return inhibitorEvent(o, what); });
            };
            QVERIFY(at("taken") < phase("address"));
            QVERIFY(at("released") > phase("version check"));
            QVERIFY(QDateTime::fromString(inhibitor[1]["time"].toString(), Qt::ISODateWithMs).isValid());
        } else {
            QCOMPARE(inhibitor.size(), 1);
            QCOMPARE(inhibitor[0]["inhibitor"].toString(), QString("unavailable"));
            QVERIFY2(inhibitor[0]["reason"].toString().contains(said), qPrintable(inhibitor[0]["reason"].toString()));
        }
    }

    // Stopped in the middle of the transfer, by Ctrl+C or by kill -9: the
    // program lets go of the inhibitor, or the kernel closes its descriptor
    // and logind lets go.
    void stoppedTheInhibitorGoesWithTheProcess_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("kill -9") << int(SIGKILL);
    }
    void stoppedTheInhibitorGoesWithTheProcess()
    {
        QFETCH(int, sig);
        DeviceConfig c;
        c.faults.replyDelay = 20ms; // a transfer of seconds
        emu->plug(c);
        Flash flash(state.path(), {"update", "--json"});
        QVERIFY(flash.waitFor([](const QJsonObject &o) { return o["phase"].toString() == "transfer"; }));
        const QList<Inhibitor> listed = bus->inhibitors();
        QCOMPARE(listed.size(), 1);
        QVERIFY(isOurs(listed[0], "1-1"));
        QCOMPARE(flash.stop(sig), sig == SIGKILL ? -1 : 1);
        QTRY_VERIFY_WITH_TIMEOUT(bus->inhibitors().isEmpty(), 20000);
        QVERIFY(emu->record(0).flash != ConfigNotifier::instance().firmwareData); // it was stopped half way
        if (sig == SIGINT)
            QCOMPARE(flash.of("inhibitor").last()["inhibitor"].toString(), QString("released"));
    }

    // tavlo-flash refuses a discharging battery below the threshold, before
    // any device is touched, and nothing else.
    void tavloFlashChecksTheBattery_data()
    {
        QTest::addColumn<QString>("power");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("low");
        QTest::newRow("low, on battery") << "low, on battery" << QStringList() << 5 << true;
        QTest::newRow("low, on battery, --ignore-power") << "low, on battery" << QStringList{"--ignore-power"} << 0 << true;
        QTest::newRow("low, charging") << "low, charging" << QStringList() << 0 << false;
        QTest::newRow("high, on battery") << "high, on battery" << QStringList() << 0 << false;
        QTest::newRow("high, below a raised threshold")
            << "high, on battery" << QStringList{"--set", "batteryThreshold=90"} << 5 << true;
        QTest::newRow("low, with the check off") << "low, on battery" << QStringList{"--set", "batteryThreshold=0"} << 0 << false;
        QTest::newRow("no UPower") << "no UPower" << QStringList() << 0 << false;
        QTest::newRow("a desktop") << "desktop" << QStringList() << 0 << false;
        QTest::newRow("below 0 %, on battery") << "below 0 %, on battery" << QStringList() << 0 << false;
        QTest::newRow("NaN %, on battery") << "NaN %, on battery" << QStringList() << 0 << false;
    }
    void tavloFlashChecksTheBattery()
    {
        QFETCH(QString, power);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(bool, low);
        QVERIFY(setPower(power));
        emu->plug({});
        Flash flash(state.path(), QStringList{"update", "--json"} + args);
        QCOMPARE(flash.finish(), exitCode);
        const QList<QJsonObject> checks = flash.of("power");
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks[0]["low"].toBool(), low);
        QCOMPARE(checks[0]["upower"].toBool(), power != "no UPower");
        QCOMPARE(checks[0]["ignored"].toBool(), args.contains("--ignore-power"));
        if (exitCode == 5) {
            QVERIFY2(flash.errors.contains("the computer runs on its battery at"), qPrintable(flash.errors));
            QVERIFY(flash.errors.contains("Connect the charger, or update all the same with --ignore-power. Nothing was sent."));
            QCOMPARE(updateCommands(0), 0);
            QVERIFY(flash.of("inhibitor").isEmpty());
            // The history has the unit as refused, and why.
            Flash history(state.path(), {"history", "--json"});
            QCOMPARE(history.finish(), 0);
            QVERIFY(!history.events.isEmpty());
            QCOMPARE(history.events.last()["result"].toString(), QString("refused"));
            QVERIFY2(history.events.last()["reason"].toString().contains("discharging battery"),
                     qPrintable(QJsonDocument(history.events.last()).toJson()));
        } else {
            QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        }
        if (power == "low, on battery" && low)
            QCOMPARE(checks[0]["power"].toString(), QString("on battery, 8 %, discharging, below 10 %"));
        if (power.contains(" %, on battery")) {
            QCOMPARE(checks[0]["power"].toString(), QString("on battery, charge unknown, discharging"));
            QVERIFY(checks[0]["percentage"].isNull());
        }
    }

    // The window says it before Start does anything, and asks: Cancel leaves
    // the Tavlo untouched, OK updates it. In every other case it just starts.
    void theWindowAsksOnALowBattery_data()
    {
        QTest::addColumn<QString>("power");
        QTest::addColumn<QString>("answer");    // none: nothing is asked
        QTest::addColumn<QString>("threshold"); // typed on the configuration screen first; none: the default
        QTest::newRow("low, on battery: Cancel") << "low, on battery"
                                                 << "Cancel"
                                                 << "";
        QTest::newRow("low, on battery: OK") << "low, on battery"
                                             << "OK"
                                             << "";
        QTest::newRow("low, on battery: Escape") << "low, on battery"
                                                 << "Escape"
                                                 << "";
        QTest::newRow("low, charging") << "low, charging"
                                       << ""
                                       << "";
        QTest::newRow("high, on battery") << "high, on battery"
                                          << ""
                                          << "";
        QTest::newRow("high, below a threshold raised on the screen") << "high, on battery"
                                                                      << "Cancel"
                                                                      << "90";
        QTest::newRow("low, the check turned off on the screen") << "low, on battery"
                                                                 << ""
                                                                 << "0";
        QTest::newRow("no UPower") << "no UPower"
                                   << ""
                                   << "";
        QTest::newRow("a desktop") << "desktop"
                                   << ""
                                   << "";
        QTest::newRow("below 0 %, on battery") << "below 0 %, on battery"
                                               << ""
                                               << "";
    }
    void theWindowAsksOnALowBattery()
    {
        QFETCH(QString, power);
        QFETCH(QString, answer);
        QFETCH(QString, threshold);
        QVERIFY(setPower(power));
        emu->plug({});
        startApp();
        if (!threshold.isEmpty()) {
            nav()->replaceNamed("/firmware_update");
            auto *config = nav()->top()->findChild<ConfigSettingWidget *>();
            QVERIFY(config && config->field(ConfigType::batteryThreshold));
            QLineEdit *edit = config->field(ConfigType::batteryThreshold)->_controller;
            edit->selectAll();
            edit->insert(threshold);
            QCOMPARE(ConfigNotifier::instance().batteryThreshold, threshold.toLongLong());
            nav()->replaceNamed("/home");
        }
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        QVERIFY(click("Start"));
        if (answer.isEmpty()) {
            QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress"}));
        } else {
            QCOMPARE(nav()->routeNames(), QStringList({"/home", "confirm"}));
            const QString said = QString("The battery is at %1 % and discharging.").arg(powerOf(power).percentage);
            QVERIFY2(allText(nav()->top()).contains(said), qPrintable(allText(nav()->top())));
            // What a screen reader reads of the dialog.
            auto *dialog = nav()->top()->findChild<CustomDialog *>();
            QVERIFY(dialog);
            QVERIFY(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Description).contains(said));
            QCOMPARE(updateCommands(0), 0); // asked before anything is sent
            if (answer == "Escape")
                QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
            else
                QVERIFY(click(answer));
        }
        if (answer == "Cancel" || answer == "Escape") {
            QCOMPARE(nav()->routeNames(), QStringList({"/home"}));
            QCOMPARE(updateCommands(0), 0);
            QTRY_COMPARE(logTexts("Power").filter("the owner did not want it on the battery").size(), 1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), 30000);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // The device table's road asks the same before its progress dialog.
    void theDeviceTableAsksOnALowBattery()
    {
        QVERIFY(setPower("low, on battery"));
        DeviceConfig c;
        c.bootloader = true;
        emu->plug(c);
        startApp();
        QTRY_VERIFY(registered("1-1"));
        for (const QString answer : {"Cancel", "OK"}) {
            showDeviceInfoDialog(registered("1-1"));
            QVERIFY(click("Start"));
            QCOMPARE(nav()->routeNames(), QStringList({"/home", "confirm"}));
            QVERIFY(allText(nav()->top()).contains("The battery is at 8 % and discharging."));
            QVERIFY(click(answer));
        }
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "progress"}));
        QTRY_VERIFY_WITH_TIMEOUT(allText(nav()->top()).contains("is now completed"), 30000);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // A station on a low battery starts no unit, says so, and starts it the
    // moment the charger is back; it holds the inhibitor while it writes.
    void theStationWaitsForThePower()
    {
        QVERIFY(setPower("low, on battery"));
        DeviceConfig c;
        c.bootloader = true;
        emu->plug(c);
        Flash watch(state.path(), {"watch", "--json"});
        QVERIFY(watch.waitFor([](const QJsonObject &o) { return o["event"].toString() == "arrival"; }));
        const QList<QJsonObject> first = watch.of("power");
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0]["low"].toBool(), true);
        QVERIFY(bus->setPower(false, true, 1, 9)); // the charger
        QVERIFY(watch.waitFor([](const QJsonObject &o) { return o["event"].toString() == "power" && !o["low"].toBool(); }));
        QVERIFY(watch.waitFor([](const QJsonObject &o) { return o["event"].toString() == "result"; }));
        QVERIFY(watch.waitFor([](const QJsonObject &o) { return inhibitorEvent(o, "released"); }));
        QCOMPARE(watch.stop(SIGINT), 0);
        const qsizetype back =
            watch.indexOf([](const QJsonObject &o) { return o["event"].toString() == "power" && !o["low"].toBool(); });
        const qsizetype firstPhase = watch.indexOf([](const QJsonObject &o) { return o["event"].toString() == "phase"; });
        QVERIFY2(firstPhase > back, "a unit started on the low battery");
        QVERIFY(watch.indexOf([](const QJsonObject &o) { return inhibitorEvent(o, "taken"); }) > back);
        QCOMPARE(watch.of("result")[0]["result"].toString(), QString("updated"));
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // A battery that goes low while a station writes a unit stops nothing:
    // the unit under way (here, jumped and on its way back in update mode) is
    // finished, and the unit that arrives meanwhile waits for the charger.
    void theStationFinishesTheUnitUnderWay()
    {
        DeviceConfig first;
        first.port = "1-1";
        first.faults.neverReturn = true; // away after its jump until the test brings it back
        const int under = emu->plug(first);
        Flash watch(state.path(), {"watch", "--json", "--set", "restartTimeout=60000"});
        const auto of = [](const QString &event, const QString &port) {
            return [=](const QJsonObject &o) { return o["event"].toString() == event && o["device"].toString() == port; };
        };
        QVERIFY(watch.waitFor(
            [&](const QJsonObject &o) { return of("phase", "1-1")(o) && o["phase"] == "waiting for update mode"; }));
        QVERIFY(watch.waitFor([](const QJsonObject &o) { return inhibitorEvent(o, "taken"); }));
        QVERIFY(bus->setPower(true, true, 2, 8));
        QVERIFY(watch.waitFor([](const QJsonObject &o) { return o["event"].toString() == "power" && o["low"].toBool(); }));
        DeviceConfig second;
        second.port = "1-2";
        second.bootloader = true;
        emu->plug(second);
        QVERIFY(watch.waitFor(of("arrival", "1-2")));
        emu->setFaults(under, {});
        emu->replug(under, true);
        QVERIFY(watch.waitFor(of("result", "1-1")));
        QCOMPARE(watch.of("result")[0]["result"].toString(), QString("updated"));
        QCOMPARE(watch.indexOf(of("phase", "1-2")), -1);
        QVERIFY(bus->setPower(false, true, 1, 9)); // the charger
        QVERIFY(watch.waitFor(of("result", "1-2")));
        QCOMPARE(watch.stop(SIGINT), 0);
        const qsizetype back =
            watch.indexOf([](const QJsonObject &o) { return o["event"].toString() == "power" && !o["low"].toBool(); });
        QVERIFY(watch.indexOf(of("phase", "1-2")) > back);
        QCOMPARE(watch.of("result")[1]["result"].toString(), QString("updated"));
        QCOMPARE(emu->record(under).flash, ConfigNotifier::instance().firmwareData);
    }
};

QTEST_MAIN(TestPower)
#include "tst_power.moc"
