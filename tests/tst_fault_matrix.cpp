// The whole update from the update window (jump, wait, chain, result view)
// against every fault the emulated device can inject.
#include "common/global.h"
#include "common/hid_device.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"
#include "test_support.h"
#include "ui_support.h"
#include "widgets/update_progress_dialog.h"
#include "widgets/update_view_fail.h"
#include "widgets/windows_button.h"

#include <QTest>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

// Runs one complete update per row, each with its own fault. update_data() pairs a fault with the
// expected final route, log line, flash contents and restart count; update() plugs such a device,
// starts the application, clicks Start and checks all four once the result view is up. The stores
// are shared by the whole process, so update() resets them first, and cleanup() takes down
// application and emulator after each row. Rows that pass leave a line in _outcomes, printed at
// the end. Flash says how much of the image the device must hold: nothing programmed, a leading
// part, or all of it.
enum class Flash { Untouched, Partial, Whole };

// Commands in order on the way: version query (1), jump (2), then in the
// bootloader the address (3), the chunks and program commands, verify, restart.
constexpr int addressCommand = 3;
// A block of 5120 bytes in chunks of 62: 82 full ones and a last one of 36.
constexpr int chunksPerBlock = 83;

} // namespace

// Lets the test table store the type in a column and QFETCH read it back.
Q_DECLARE_METATYPE(Faults)
Q_DECLARE_METATYPE(Flash)

class TestFaultMatrix : public QObject
{
    Q_OBJECT
    QStringList _outcomes;
    std::unique_ptr<Emulator> emu;
    // Declared after emu, so it is destroyed first by default too.
    std::unique_ptr<MyApp> app;

private slots:
    void initTestCase()
    {
        useShortTimings();
        Global::setExitHandler([] {});
    }

    // Runs after every row, also one whose assertions failed: nothing of it may reach the next.
    void cleanup()
    {
        // The application goes first, while the devices it may still be using exist.
        app.reset();
        endEmulatedTest(emu);
    }

    void update_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<Flash>("flash");
        QTest::addColumn<int>("restarts");

        auto row = [](const char *name, std::function<void(Faults &)> set, const char *result, const char *line, Flash flash,
                      int restarts) {
            Faults f;
            set(f);
            QTest::newRow(name) << f << QString(result) << QString(line) << flash << restarts;
        };
        const char *fail = "/updatefail";
        const char *done = "/completed";
        // No answer at each step (the command is not carried out either).
        row(
            "no answer to the jump", [](Faults &f) { f.silentType = 0x02; }, fail, "[send]|Receive timeout", Flash::Untouched, 0);
        row(
            "no answer to the address", [](Faults &f) { f.silentType = 0xC0; }, fail, "[send]|Receive timeout", Flash::Untouched,
            0);
        row(
            "no answer to a chunk", [](Faults &f) { f.silentType = 0xC1; }, fail, "[send]|Receive timeout", Flash::Untouched, 0);
        row(
            "no answer to a program command", [](Faults &f) { f.silentType = 0xC2; }, fail,
            "|Send usbHidBlProg failed after block 0.", Flash::Untouched, 0);
        row(
            "no answer to verify", [](Faults &f) { f.silentType = 0xC3; }, fail, "[send]|Receive timeout", Flash::Whole, 0);
        row(
            "no answer to the restart", [](Faults &f) { f.silentType = 0x01; }, fail, "[send]|Receive timeout", Flash::Whole, 0);
        // A negative answer at each command type.
        row(
            "jump refused", [](Faults &f) { f.nakType = 0x02; }, fail, "[send]|0x00,0x00,0x00", Flash::Untouched, 0);
        row(
            "address refused", [](Faults &f) { f.nakType = 0xC0; }, fail, "[send]|0x00,0x00,0x00", Flash::Untouched, 0);
        row(
            "chunk refused", [](Faults &f) { f.nakType = 0xC1; }, fail, "[send]|0x00,0x00,0x00", Flash::Untouched, 0);
        row(
            "program refused", [](Faults &f) { f.nakType = 0xC2; }, fail, "|Send usbHidBlProg failed after block 0.",
            Flash::Untouched, 0);
        row(
            "verify refused", [](Faults &f) { f.nakType = 0xC3; }, fail, "[send]|0x00,0x00,0x00", Flash::Whole, 0);
        row(
            "restart refused", [](Faults &f) { f.nakType = 0x01; }, fail, "[send]|0x00,0x00,0x00", Flash::Whole, 0);
        // Back from the restart, but not with the image it was given.
        row(
            "restarted with the old version", [](Faults &f) { f.keepVersion = true; }, fail,
            "|The update failed: The device reports version 1.0:7", Flash::Whole, 1);
        // Unplugged at the worst moments.
        row(
            "unplugged during the jump", [](Faults &f) { f.unplugType = 0x02; }, fail, "[send]|Rect Error: ", Flash::Untouched,
            0);
        row(
            "unplugged during the transfer", [](Faults &f) { f.unplugAt = addressCommand + chunksPerBlock + 1 + 10; }, fail,
            "[send]|Rect Error: ", Flash::Partial, 0);
        row(
            "unplugged during verify", [](Faults &f) { f.unplugType = 0xC3; }, fail, "[send]|Rect Error: ", Flash::Whole, 0);
        row(
            "never comes back", [](Faults &f) { f.neverReturn = true; }, fail, "|Set bootloader mode", Flash::Untouched, 0);
        // Hung: its endpoint takes no report, and the write times out.
        row(
            "hung during the transfer", [](Faults &f) { f.hangFrom = addressCommand + 11; }, fail,
            "[send]|Send command error: ", Flash::Untouched, 0);
        row(
            "program answered twice, verify refused",
            [](Faults &f) {
                f.doubleType = 0xC2;
                f.nakType = 0xC3;
            },
            fail, "[send]|Discarded 1 stale input report before sending.", Flash::Whole, 0);
        // Replies in odd shapes and at odd times.
        row(
            "replies split into 16-byte reports", [](Faults &f) { f.splitInto = 16; }, done, "|Firmware write complete.",
            Flash::Whole, 1);
        row(
            "replies in 100-byte reports", [](Faults &f) { f.oversizeTo = 100; }, done, "|Firmware write complete.", Flash::Whole,
            1);
        row(
            "address answered just inside the time-out",
            [](Faults &f) {
                f.replyDelay = 200ms;
                f.delayAt = addressCommand;
            },
            done, "|Firmware write complete.", Flash::Whole, 1);
        row(
            "address answered just outside the time-out",
            [](Faults &f) {
                f.replyDelay = 450ms;
                f.delayAt = addressCommand;
            },
            done, "[send]|Receive timeout", Flash::Whole, 1);
    }
    void update()
    {
        QFETCH(Faults, faults);
        QFETCH(QString, result);
        QFETCH(QString, logLine);
        QFETCH(Flash, flash);
        QFETCH(int, restarts);

        resetStores();
        // Short where the row is about silence or a late answer; else a guard,
        // within which every answer comes however busy the machine is.
        const bool timed = faults.silentAt || faults.silentFrom || faults.silentType || faults.replyDelay > 0ms;
        ConfigNotifier::instance().receiveTimeout = timed ? 300 : guardedReceiveTimeout;
        // A device that stays away (silent, refusing or gone at its jump, or
        // never back) waits the wait out; one that comes back ends it.
        const bool staysAway =
            faults.silentType == 0x02 || faults.nakType == 0x02 || faults.unplugType == 0x02 || faults.neverReturn;
        staysAway ? shortenTheWait() : guardTheWait();
        run(ConfigNotifier::instance().loadMyBinaryFile());
        const QByteArray image = ConfigNotifier::instance().firmwareData;
        emu = std::make_unique<Emulator>();
        DeviceConfig c;
        c.faults = faults;
        c.writeTimeout = 300ms; // usbhid's is 5 s
        emu->plug(c);
        app = std::make_unique<MyApp>();
        app->show();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        QTRY_VERIFY_WITH_TIMEOUT(!DevicesNotifier::instance().devices().front()->model.version.isEmpty(), guardMs);
        LogsNotifiter::instance().clearLogs();
        QVERIFY(click("Start"));
        // A no that is there at the first read (the jump refused) may end the
        // update before the click returns: its result then has the place of
        // its progress already.
        const QStringList shown = nav()->routeNames();
        QVERIFY2(shown == QStringList({"/home", "/progress"}) || shown == QStringList({"/home", result}),
                 qPrintable(shown.join(u' ')));

        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames().size() == 2 && nav()->routeNames().last() != "/progress", true, guardMs);
        QCOMPARE(nav()->routeNames(), QStringList({"/home", result})); // never "completed" for a failed update
        QTest::qWait(400); // anything still under way (a restart, a late reply) settles
        QCOMPARE(nav()->routeNames(), QStringList({"/home", result}));
        const QStringList lines = logLines();
        QVERIFY2(lines.join('\n').contains(logLine), qPrintable(logLine));

        const DeviceRecord r = emu->record(0);
        switch (flash) {
        case Flash::Untouched: QCOMPARE(r.programs, 0); break;
        case Flash::Partial:
            QVERIFY(r.programs > 0 && r.flash.size() < image.size());
            QCOMPARE(r.flash, image.left(r.flash.size()));
            break;
        case Flash::Whole: QCOMPARE(r.flash, image); break;
        }
        QCOMPARE(r.restarts, restarts);
        // A failed update says why on its view, in one line.
        QString reason;
        if (auto *failed = qobject_cast<UpdateViewFail *>(nav()->top())) {
            reason = failed->reason();
            QVERIFY2(!reason.isEmpty(), "the failed view gives no reason");
        }
        _outcomes << QStringLiteral("| %1 | %2 | %3 | `%4` | %5 bytes programmed, %6 restart(s) |")
                         .arg(QString::fromLatin1(QTest::currentDataTag()), result, reason.isEmpty() ? "" : reason,
                              logLine.section('|', 1))
                         .arg(r.flash.size())
                         .arg(r.restarts);
    }

    void cleanupTestCase()
    {
        // The matrix as docs/fault-matrix.md shows it.
        for (const QString &line : std::as_const(_outcomes))
            qInfo().noquote() << line;
    }
};

// The update runs through real widgets, so this needs a full QApplication.
QTEST_MAIN(TestFaultMatrix)
#include "tst_fault_matrix.moc"
