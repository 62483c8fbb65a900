// The update window driven with clicks, against emulated devices through real hidapi.
#include "cabinet_kit.h"
#include "common/device_lock.h"
#include "common/global.h"
#include "common/hid_device.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "feed_kit.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/feed_fetch.h"
#include "store/firmware_feed_store.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"
#include "test_support.h"
#include "ui_support.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/elided_label.h"
#include "widgets/feed_offer.h"
#include "widgets/live_region.h"
#include "widgets/update_progress_dialog.h"
#include "widgets/update_view_fail.h"
#include "widgets/update_view_progress.h"
#include "widgets/windows_button.h"

#include "widgets/custom_dialog.h"
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Faults)

class TestUpdateWindow : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    std::unique_ptr<MyApp> app;
    int exits = 0;

    void startApp()
    {
        app = std::make_unique<MyApp>();
        app->show();
    }

    // "Start" on a device in application mode; the progress view, which
    // waits for it in update mode, or null.
    ProgressBody *startWaiting(const DeviceConfig &c)
    {
        emu->plug(c);
        startApp();
        if (!QTest::qWaitFor([] { return allText(nav()->top()).contains("Current Version: 1.0"); }) || !click("Start"))
            return nullptr;
        auto *body = nav()->top()->findChild<ProgressBody *>();
        return body && body->statusText() == QString("Waiting for the Tavlo to restart in update mode…") ? body : nullptr;
    }

public:
    static void initMain() { useTestScreen(); }

private slots:
    void initTestCase()
    {
        useShortTimings();
        Global::setExitHandler([this] { ++exits; });
        run(ConfigNotifier::instance().loadMyBinaryFile());
    }
    void init()
    {
        guardTheWait();
        resetStores();
        ConfigNotifier::instance().receiveTimeout = guardedReceiveTimeout;
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
        exits = 0;
    }
    void cleanup()
    {
        app.reset();
        endEmulatedTest(emu);
    }

    void noDeviceThenANewUpdateWindow()
    {
        startApp();
        QCOMPARE(app->size(), QSize(600, 260));
        QVERIFY(app->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(allText(nav()->top()).contains("Current Version: no Tavlo"));
        QVERIFY(allText(nav()->top()).contains("Update Version:  2.1:0417"));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/nodevcie"}));
        // 400 wide as asked, higher where its advice needs more lines.
        QCOMPARE(app->width(), 400);
        QVERIFY(app->height() >= 180);
        QVERIFY(allText(nav()->top()).contains("Your Tavlo is not connected"));
        QVERIFY(allText(nav()->top()).contains("Check that the Tavlo is connected to this computer with its USB cable"));
        // It follows the Tavlo: plugged in now, it is said to be there.
        emu->plug({});
        QTRY_VERIFY(allText(nav()->top()).contains("Your Tavlo is connected now"));
        QVERIFY(allText(nav()->top()).contains("Press Ok to go on to the update."));
        QCOMPARE(nav()->top()->findChild<LiveRegion *>()->said(),
                 QString("Your Tavlo is connected now Press Ok to go on to the update."));
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/nodevcie", "/home"}));
        QCOMPARE(app->width(), 600);
        QTRY_VERIFY(allText(nav()->top()).contains("Device: Tavlo at USB port"));
        // The no-device view's close control does what its button does.
        emu->unplug(0);
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: no Tavlo"));
        QVERIFY(click("Start"));
        nav()->top()->findChild<CustomWindow *>()->pressClose();
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/nodevcie", "/home", "/nodevcie", "/home"}));
        QCOMPARE(exits, 0);
    }

    // An update that could not succeed is not begun: "Start" says why, and the
    // device, still running its application, receives nothing but its version query.
    void anUpdateThatCannotSucceedIsNotStarted_data()
    {
        QTest::addColumn<std::function<void(ConfigNotifier &)>>("change");
        QTest::addColumn<QString>("why");
        QTest::newRow("no image") << std::function<void(ConfigNotifier &)>([](ConfigNotifier &c) { c.firmwareData.clear(); })
                                  << "The firmware image is empty: there is nothing to write.";
        QTest::newRow("a report too short for the address")
            << std::function<void(ConfigNotifier &)>([](ConfigNotifier &c) { c.updateValue(ConfigType::sendPacketLength, "5"); })
            << "The Send Packet Length of 5 bytes is too short: the write address command needs 6.";
        QTest::newRow("an Intel HEX image moved by hand")
            << std::function<void(ConfigNotifier &)>([](ConfigNotifier &c) { c.firmwareOrigin = 0x2000; })
            << "The image comes from an Intel HEX file whose data starts at 0x00002000; written at 0x00000800, every byte "
               "would land at the wrong address.";
        QTest::newRow("an image moved below its address marker")
            << std::function<void(ConfigNotifier &)>(
                   [](ConfigNotifier &c) { c.updateValue(ConfigType::firmwareWriteAddress, "0x0400"); })
            << "The image's address marker says it belongs at 0x00000800; written at 0x00000400, below that, it would "
               "overwrite what lies there (the bootloader, in the shipped layout). To write it there anyway, start the "
               "program with --allow-below-address.";
    }
    // A Tavlo that cannot be locked against other programs (its lock folder
    // may be written by other users) is not updated: "Start" says why, and
    // the device receives nothing but its version query.
    void noUpdateWithoutTheLock()
    {
        emu->plug({});
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        QCOMPARE(DeviceLock::folderProblem(), QString());
        const QString folder = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")) + "/tavlo-updater";
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "message"}));
        const QString why = "The device cannot be locked against other programs (" + folder + " may be written by other users)";
        QVERIFY2(allText(nav()->top()).contains(why), qPrintable(allText(nav()->top())));
        QVERIFY(click("Ok"));
        QTest::qWait(100);
        QCOMPARE(emu->record(0).received.size(), size_t(1)); // the version query
    }

    void anUpdateThatCannotSucceedIsNotStarted()
    {
        QFETCH(std::function<void(ConfigNotifier &)>, change);
        QFETCH(QString, why);
        emu->plug({});
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        change(ConfigNotifier::instance());
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "message"}));
        QVERIFY2(allText(nav()->top()).contains(why), qPrintable(allText(nav()->top())));
        QVERIFY(logLines().contains("Config|The update was not started: " + why));
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home"}));
        QTest::qWait(100);
        QCOMPARE(emu->record(0).received.size(), size_t(1)); // the version query
        QVERIFY(!UpdateFlow::bootloaderWaitActive());
    }

    // A firmware cabinet shows its release and, on request, its notes and
    // what it requires. A Tavlo it is for is updated byte-exact; "Start"
    // refuses one it is not for, or that does not meet what it requires,
    // naming why; that Tavlo then receives nothing but its version query.
    void firmwareCabinet_data()
    {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("needs");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("for this Tavlo") << CabinetKit::guid5C() << QString() << QString();
        QTest::newRow("for another product")
            << CabinetKit::guid5D() << QString()
            << "The firmware is for another product: its cabinet (Tavlo) is not for this device (HIDRAW\\VEN_1209&DEV_005C).";
        QTest::newRow("for a Tavlo with newer firmware")
            << CabinetKit::guid5C() << "<firmware compare=\"ge\" version=\"3.0:0000\"/>"
            << "The firmware requires a Tavlo that runs firmware 3.0:0000 or newer (firmware ge 3.0:0000); this Tavlo runs "
               "1.0:7.";
    }
    void firmwareCabinet()
    {
        QFETCH(QString, guid);
        QFETCH(QString, needs);
        QFETCH(QString, refusal);
        CabinetKit kit;
        QVERIFY2(kit.error().isEmpty(), qPrintable(kit.error()));
        ConfigNotifier &config = ConfigNotifier::instance();
        const QByteArray image = config.firmwareData; // the shipped one, padded
        const QString cab = kit.cabinet("window", image, "2.1:0417", CabinetKit::Signer::Trusted, {guid},
                                        needs.isEmpty() ? QString() : "<requires>" + needs + "</requires>");
        QVERIFY2(!cab.isEmpty(), qPrintable(kit.error()));
        config.trust.keyFolders << kit.trustedKeys();
        QCOMPARE(run(config.loadFile(cab)), QString());
        emu->plug({});
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        QVERIFY(allText(nav()->top()).contains("Release 2.1:0417, signed by maker.ed25519"));
        auto *notes = nav()->top()->findChild<QPushButton *>("releaseNotesButton");
        QVERIFY(notes && notes->isVisible());
        QTest::mouseClick(notes, Qt::LeftButton);
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "release notes"}));
        QCOMPARE(nav()->top()->findChild<QLabel *>("releaseNotes")->text(), CabinetKit::notesText());
        auto *required = nav()->top()->findChild<QLabel *>("releaseRequirements");
        QCOMPARE(required ? required->text() : QString(),
                 needs.isEmpty() ? QString() : QString("Requires: Tavlo firmware 3.0:0000 or newer"));
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home"}));
        QVERIFY(click("Start"));
        if (refusal.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), guardMs);
            QTRY_COMPARE(emu->record(0).restarts, 1);
            QCOMPARE(emu->record(0).flash, image);
            return;
        }
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "message"}));
        QVERIFY2(allText(nav()->top()).contains(refusal), qPrintable(allText(nav()->top())));
        QVERIFY(click("Ok"));
        QTest::qWait(100);
        QCOMPARE(emu->record(0).received.size(), size_t(1)); // the version query
    }

    // "Start" pressed while the Tavlo's version is still on its way: that is
    // not a Tavlo that says nothing. What the cabinet requires is decided
    // once the version has come, and this one meets it.
    void aVersionOnItsWayMeetsTheCabinet()
    {
        CabinetKit kit;
        QVERIFY2(kit.error().isEmpty(), qPrintable(kit.error()));
        ConfigNotifier &config = ConfigNotifier::instance();
        const QByteArray image = config.firmwareData;
        const QString cab = kit.cabinet("late", image, "2.1:0417", CabinetKit::Signer::Trusted, {CabinetKit::guid5C()},
                                        "<requires><firmware compare=\"ge\" version=\"1.0:5\"/></requires>");
        QVERIFY2(!cab.isEmpty(), qPrintable(kit.error()));
        config.trust.keyFolders << kit.trustedKeys();
        QCOMPARE(run(config.loadFile(cab)), QString());
        config.receiveTimeout = 5000; // the answer is late, not missing
        DeviceConfig c;
        c.faults.replyDelay = 2000ms;
        c.faults.delayAt = 1; // its answer to the version query
        emu->plug(c);
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Device: Tavlo at USB port 1-1"));
        QVERIFY(!DevicesNotifier::instance().devices().front()->hasVersion());
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress"}));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), 15000);
        QCOMPARE(emu->record(0).flash, image);
    }

    // A raw image (the shipped one here) is not signed, and has no notes to show.
    void rawImageIsNotSigned()
    {
        startApp();
        QVERIFY(allText(nav()->top()).contains("Not signed"));
        QVERIFY(!nav()->top()->findChild<QPushButton *>("releaseNotesButton")->isVisible());
    }

    // A log file that cannot be written is said in the update window as well:
    // the owner who is asked for the file sees no console.
    void aLogFileThatCannotBeWrittenIsSaid()
    {
        startApp();
        QCOMPARE(app->findChild<MyCustomDialog *>()->accessText(), QString());
        LogFile::startAt("/nonexistent/folder/run.log");
        QCOMPARE(app->findChild<MyCustomDialog *>()->accessText(),
                 QString("Cannot write the event log to /nonexistent/folder/run.log: No such file or directory; it is kept "
                         "in memory only."));
        QVERIFY(logTexts().contains(app->findChild<MyCustomDialog *>()->accessText()));
        // Written again, the file is no problem any more.
        QTemporaryDir dir;
        LogFile::startAt(dir.filePath("run.log"));
        LogFile::stop();
    }

    // A device in application mode: the jump, the wait, and what comes of it.
    // A bootloader that reports a serial number of its own is the device's.
    void updateFromApplicationMode_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("bootloaderSerial");
        QTest::newRow("comes back in its bootloader") << true << "/completed" << QSize(500, 200) << QString();
        QTest::newRow("never comes back") << false << "/updatefail" << QSize(550, 250) << QString();
        QTest::newRow("its bootloader with a serial number of its own")
            << true << "/completed" << QSize(500, 200) << QString("BLSN");
    }
    void updateFromApplicationMode()
    {
        QFETCH(bool, comesBack);
        QFETCH(QString, result);
        QFETCH(QSize, size);
        QFETCH(QString, bootloaderSerial);
        DeviceConfig c;
        c.version = "1.2:34";
        c.faults.neverReturn = !comesBack;
        if (!bootloaderSerial.isEmpty())
            c.bootloaderSerial = bootloaderSerial;
        if (!comesBack)
            shortenTheWait();
        emu->plug(c);
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.2"));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress"}));
        QCOMPARE(app->size(), QSize(500, 200));
        QVERIFY(UpdateFlow::bootloaderWaitActive());
        // What a screen reader is told while the owner waits: every phase
        // after the first (which is read with the view), once each.
        QSignalSpy said(nav()->top()->findChild<LiveRegion *>(), &LiveRegion::spoken);
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", result}), guardMs);
        QStringList spoken;
        for (const QList<QVariant> &s : std::as_const(said))
            spoken << s.at(0).toString();
        if (comesBack)
            QCOMPARE(spoken,
                     QStringList({"Sending the write address to the Tavlo…", "Writing the firmware to the Tavlo…",
                                  "Waiting for the Tavlo to verify the firmware…", "Restarting the Tavlo with its new firmware…",
                                  "Waiting for the Tavlo to come back with its new firmware…"}));
        else
            QCOMPARE(spoken, QStringList());
        QCOMPARE(app->size(), size);
        QVERIFY(!UpdateFlow::bootloaderWaitActive());
        if (comesBack) {
            QTRY_COMPARE(emu->record(0).restarts, 1);
            QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
            QCOMPARE(emu->record(0).writeAddress, 0x800);
        } else {
            QCOMPARE(emu->record(0).count(0xC0), 0);
        }
        // Both result views end the program, by their button and by their close control.
        QCOMPARE(exits, 0);
        QVERIFY(click(comesBack ? "Ok" : "Close"));
        nav()->top()->findChild<CustomWindow *>()->pressClose();
        QCOMPARE(exits, 2);
        QVERIFY(nav()->top()->findChildren<DialogRoute *>().isEmpty());
    }

    // A device already in its bootloader: no jump, no wait; the chain ends the flow.
    void updateFromBootloader_data()
    {
        QTest::addColumn<int>("refusedCommand");
        QTest::addColumn<QString>("result");
        QTest::newRow("all steps acknowledged") << 0 << "/completed";
        QTest::newRow("address refused") << 0xC0 << "/updatefail";
        QTest::newRow("a program command refused") << 0xC2 << "/updatefail";
        QTest::newRow("verify refused") << 0xC3 << "/updatefail";
    }
    void updateFromBootloader()
    {
        QFETCH(int, refusedCommand);
        QFETCH(QString, result);
        DeviceConfig c;
        c.bootloader = true;
        if (refusedCommand)
            c.faults.nakType = refusedCommand;
        emu->plug(c);
        startApp();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        // Its firmware may be anything: it says what it is in and what to press.
        QVERIFY(allText(nav()->top()).contains("Current Version: in update mode"));
        QCOMPARE(app->findChild<MyCustomDialog *>()->accessText(),
                 QString("This Tavlo is in update mode: press Start to write its firmware."));
        QVERIFY(click("Start"));
        QVERIFY(!UpdateFlow::bootloaderWaitActive());
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", result}), guardMs);
        QTRY_COMPARE(emu->record(0).restarts, refusedCommand ? 0 : 1);
        QTest::qWait(50);
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.restarts, refusedCommand ? 0 : 1); // no restart after a failed step
        if (!refusedCommand)
            QCOMPARE(r.flash, ConfigNotifier::instance().firmwareData);
        if (refusedCommand == 0xC0)
            QCOMPARE(r.count(0xC1), 0);
    }

    // "Start" updates the device that was first when it was pressed: after the
    // jump it is found again by its USB port, whatever else is attached.
    void twoDevicesInBothOrders_data()
    {
        QTest::addColumn<bool>("bootloaderFirst");
        QTest::newRow("application device first: jumped, then flashed") << false;
        QTest::newRow("bootloader device first: flashed at once") << true;
    }
    void twoDevicesInBothOrders()
    {
        QFETCH(bool, bootloaderFirst);
        // The list follows the ports, so the one plugged first gets the first port.
        DeviceConfig application;
        application.product = "Tavlo A";
        application.port = bootloaderFirst ? "1-2" : "1-1";
        DeviceConfig other;
        other.bootloader = true;
        other.bootloaderProduct = "Tavlo B Bootloader";
        other.port = bootloaderFirst ? "1-1" : "1-2";
        emu->plug(bootloaderFirst ? other : application);
        emu->plug(bootloaderFirst ? application : other);
        startApp();
        QTRY_COMPARE(DevicesNotifier::instance().devices().size(), size_t(2));
        QTRY_VERIFY(!DevicesNotifier::instance().devices().back()->model.version.isEmpty());
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), guardMs);
        const int flashed = 0; // the first device plugged in is the first in the list
        QTRY_COMPARE(emu->record(flashed).restarts, 1);
        QCOMPARE(emu->record(flashed).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(emu->record(1).received.size(), bootloaderFirst ? size_t(1) : size_t(0)); // at most its version query
        QCOMPARE(emu->record(1).count(0xC0), 0);
        QCOMPARE(emu->record(1).jumps, 0);
    }

    // The device is back in update mode while the read after the jump still
    // waits on its old node: the update goes on and ends on a result view.
    void continuationWhileTheJumpStillReads()
    {
        DeviceConfig c;
        c.faults.lingerOnLeave = true;
        c.returnDelay = 200ms;
        QVERIFY(startWaiting(c));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), guardMs);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // Every phase says what the update waits for, on a line that keeps its
    // place: a device that never answers verify is seen waiting for it, and
    // nothing in the view has moved since the wait for update mode.
    void progressViewSaysEachPhase()
    {
        DeviceConfig c;
        c.faults.silentType = 0xC3;
        c.returnDelay = 300ms;
        ConfigNotifier::instance().receiveTimeout = 300; // verify's silence, heard out soon
        ProgressBody *body = startWaiting(c);
        QVERIFY(body);
        QApplication::processEvents();
        const auto place = [body] {
            QList<QRect> rects;
            for (QWidget *w : body->findChildren<QWidget *>()) {
                if (!w->isHidden() && !w->size().isEmpty()) // what is drawn, not the live region's notes
                    rects << w->geometry();
            }
            return rects;
        };
        const QList<QRect> waiting = place();
        QTRY_COMPARE_WITH_TIMEOUT(body->statusText(), QString("Waiting for the Tavlo to verify the firmware…"), guardMs);
        QCOMPARE(body->percentText(), QString("100%"));
        // Unanswered, it is waited for again, and the line says so.
        QTRY_COMPARE(body->statusText(), QString("Verify: no answer yet, waiting again, 2 of 4…"));
        QApplication::processEvents();
        QCOMPARE(place(), waiting);
        // At 100 %, during verify, closing is refused as during the transfer.
        nav()->top()->findChild<CustomWindow *>()->pressClose();
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress", "message"}));
        QVERIFY(click("Ok"));
        // Title, 16, hint, 16, bar, 8, percentage; the bar as wide as the text.
        QLabel *title = nullptr, *hint = nullptr, *percent = nullptr;
        for (auto *l : body->findChildren<QLabel *>()) {
            if (l->text().startsWith("Updates the version"))
                title = l;
            else if (l->text().startsWith("Please wait"))
                hint = l;
            else if (l->text() == "100%")
                percent = l;
        }
        auto *bar = body->findChild<ProgressLine *>();
        QVERIFY(title && hint && percent && bar);
        QCOMPARE(hint->y() - title->geometry().bottom() - 1, 16);
        QCOMPARE(bar->y() - hint->geometry().bottom() - 1, 16);
        QCOMPARE(percent->y() - bar->geometry().bottom() - 1, 8);
        QCOMPARE(bar->width(), hint->width());
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames().last(), QString("/updatefail"), guardMs);
    }

    // A version too long for its line ends in "…" and is whole in the
    // tooltip; it stays on its line, inside the window.
    void longVersionsAreElided()
    {
        const QString version = "9." + QString("1234567890").repeated(20);
        ConfigNotifier::instance().updateValue(ConfigType::firmwareVersion, version + ":7");
        startApp();
        QApplication::processEvents();
        ElidedLabel *current = nullptr, *update = nullptr;
        for (auto *l : nav()->top()->findChildren<ElidedLabel *>()) {
            if (l->text().startsWith("Current"))
                current = l;
            else if (l->text().startsWith("Update"))
                update = l;
        }
        QVERIFY(current && update);
        QCOMPARE(update->text(), "Update Version:  " + version + ":7");
        QVERIFY(update->isElided());
        QCOMPARE(update->toolTip(), update->text());
        QVERIFY(update->mapTo(app.get(), QPoint(update->width(), 0)).x() <= app->width());
        QVERIFY(update->y() > current->geometry().bottom()); // one line each, one under the other
        QVERIFY(!current->isElided());
        QVERIFY(current->toolTip().isEmpty());
    }

    // A node this user may not open: the log says why and what to do, the
    // window says it in one line, and "Start" ends on the failed view with that reason.
    void deviceThatMayNotBeOpened()
    {
        WithoutFileOverride asAUser;
        DeviceConfig c;
        c.nodeMode = 0;
        emu->plug(c);
        startApp();
        auto *window = qobject_cast<MyCustomDialog *>(nav()->top());
        QTRY_COMPARE(window->accessText(),
                     QString("The Tavlo is attached but this user may not open it; see the README, section Device access."));
        // Said once the open has been tried for a while: a node's access may lag its announcement.
        QStringList lines;
        QTRY_VERIFY((lines = logTexts("0x1209:0x005C:0xFFC0:0x0001@1-1")).filter("Error opening device").size() > 0);
        const int error = int(lines.indexOf(QRegularExpression("^Error opening device: .*Permission denied.*")));
        QVERIFY2(error >= 0, qPrintable(lines.join('\n')));
        QVERIFY(lines.value(error + 1).startsWith(
            "This user may not open /dev/hidraw0 (permission denied): install the device rule 70-tavlo.rules"));
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/updatefail"}), guardMs);
        QVERIFY(allText(nav()->top()).contains("This user may not open the device; see the README, section Device access."));
        // The same user would be refused the same way: nothing to try again.
        QVERIFY(qobject_cast<UpdateViewFail *>(nav()->top())->retryButton()->isHidden());
    }

    // The failed view says why, in one line under its own text.
    void failedViewGivesTheReason()
    {
        DeviceConfig c;
        c.bootloader = true;
        c.faults.nakType = 0xC3;
        emu->plug(c);
        startApp();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/updatefail"}), guardMs);
        const QString text = allText(nav()->top());
        QVERIFY(text.contains("The update of your version of the Tavlo firmware has failed."));
        QVERIFY2(text.contains("The device refused the image at verify."), qPrintable(text));
        // Starting again can help: "Try again" is offered and has the keyboard.
        auto *failed = qobject_cast<UpdateViewFail *>(nav()->top());
        QVERIFY(failed && failed->retryButton()->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QCOMPARE(QApplication::focusWidget(), failed->retryButton());
        emu->setFaults(0, Faults{}); // whatever made it refuse has passed
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/updatefail", "/home", "/progress"}));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/updatefail", "/home", "/completed"}), guardMs);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // Every route and every dialog has a control that leads out of it.
    void everyRouteHasAWayOut_data()
    {
        QTest::addColumn<QString>("route");
        for (const char *r : {"/home", "/progress", "/nodevcie", "/completed", "/updatefail", "/noupdate", "/device_list",
                              "/firmware_update", "/", "/unknown"})
            QTest::newRow(r) << QString(r);
    }
    void everyRouteHasAWayOut()
    {
        QFETCH(QString, route);
        startApp();
        nav()->pushNamed(route);
        const QStringList before = nav()->routeNames();
        const int exitsBefore = exits;
        // Whatever is on top: its frame's close control, else its app bar's "Go to Home", else any button.
        QWidget *top = nav()->top();
        if (auto *frame = top->findChild<CustomWindow *>()) {
            frame->pressClose();
            if (nav()->routeNames().last() == "confirm")
                QVERIFY(click("OK")); // the confirmation ends the program
        } else {
            QAbstractButton *home = nullptr;
            for (auto *b : top->findChildren<QAbstractButton *>())
                if (b->toolTip() == "Go to Home" && b->isVisible())
                    home = b;
            QVERIFY2(home, "no control leads out");
            QTest::mouseClick(home, Qt::LeftButton);
        }
        QVERIFY(nav()->routeNames() != before || exits > exitsBefore || !app->isVisible());
    }

    // Leaving while the Tavlo switches into update mode asks first, by the
    // close control, Escape and the desktop's close (Alt+F4) alike. Staying,
    // the update goes on; a question left open goes by itself once the Tavlo
    // is back; leaving ends the wait, and the next window names the Tavlo in
    // update mode and what to press.
    void leavingTheWaitAsksFirst_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("answer");
        QTest::newRow("close control, the owner stays") << "close"
                                                        << "Cancel";
        QTest::newRow("close control, the owner leaves") << "close"
                                                         << "OK";
        QTest::newRow("Escape, no answer before the Tavlo is back") << "Escape"
                                                                    << "";
        QTest::newRow("the desktop's close, the owner stays") << "desktop"
                                                              << "Cancel";
        QTest::newRow("the desktop's close, the owner leaves") << "desktop"
                                                               << "OK";
    }
    void leavingTheWaitAsksFirst()
    {
        QFETCH(QString, way);
        QFETCH(QString, answer);
        DeviceConfig c;
        c.returnDelay = 1500ms;
        ProgressBody *body = startWaiting(c);
        QVERIFY(body);
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        if (way == "close")
            nav()->top()->findChild<CustomWindow *>()->pressClose();
        else if (way == "Escape")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QVERIFY(!app->close());
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress", "confirm"}));
        QVERIFY2(allText(nav()->top())
                     .contains("The Tavlo is switching to update mode. If you leave now, it stays in update "
                               "mode, without working firmware, until it is updated. Leave anyway?"),
                 qPrintable(allText(nav()->top())));
        QVERIFY(UpdateFlow::bootloaderWaitActive());
        if (!answer.isEmpty())
            QVERIFY(click(answer));
        if (answer != "OK") {
            // Still waiting, and then the update: no question is left behind it.
            QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), guardMs);
            QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
            QVERIFY(app->isVisible());
            return;
        }
        QVERIFY(!UpdateFlow::bootloaderWaitActive());
        if (way == "desktop") {
            QVERIFY(!app->isVisible()); // the program ends
            app.reset();
            startApp(); // the owner starts it again
        } else {
            QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress", "/home"}));
        }
        auto *window = qobject_cast<MyCustomDialog *>(nav()->top());
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(window->accessText(),
                                  QString("This Tavlo is in update mode: press Start to write its firmware."), guardMs);
        QVERIFY(allText(window).contains("Current Version: in update mode"));
        QCOMPARE(emu->record(0).programs, 0);
        QVERIFY(!nav()->routeNames().contains("/updatefail"));
    }

    void progressViewCloseControl()
    {
        // At 42 % it refuses, and the view stays.
        emu->plug({});
        startApp();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        const auto device = DevicesNotifier::instance().devices().front();
        Global::push(RouteEnum::progress);
        device->udateProgress(0.42);
        auto *body = nav()->top()->findChild<ProgressBody *>();
        QTRY_COMPARE(body->percentText(), QString("42%")); // drawn with the next frame
        nav()->top()->findChild<CustomWindow *>()->pressClose();
        QCOMPARE(nav()->routeNames().last(), QString("message"));
        QVERIFY(allText(nav()->top()).contains("Cannot close while updating."));
        QCOMPARE(nav()->top()->findChildren<WindowsButton *>().size(), 1); // a notice: nothing to cancel
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames().last(), QString("/progress"));
    }

    // Once the device is in update mode the view stays until the result,
    // before the transfer (0 %) and after it (verify, restart, the proof) as
    // during it; and no window offers "Start" for a device being updated.
    void closingIsRefusedWhileTheDeviceChanges()
    {
        DeviceConfig c;
        c.bootloader = true;
        c.faults.replyDelay = 800ms;
        c.faults.delayAt = 1; // the write address is answered late: progress stays at 0
        emu->plug(c);
        ConfigNotifier::instance().receiveTimeout = 3000;
        startApp();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        QVERIFY(click("Start"));
        nav()->top()->findChild<CustomWindow *>()->pressClose();
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress", "message"}));
        QVERIFY(allText(nav()->top()).contains("Cannot close while updating."));
        QVERIFY(click("Ok"));
        // The desktop's close (Alt+F4, the taskbar) is refused the same way.
        QVERIFY(!app->close());
        QVERIFY(app->isVisible());
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress", "message"}));
        QVERIFY(allText(nav()->top()).contains("Cannot close while updating."));
        QVERIFY(click("Ok"));
        // A window opened all the same (the workbench's app bar leads to one) has nothing to start.
        Global::push(RouteEnum::home);
        QVERIFY(allText(nav()->top()).contains("An update of this Tavlo is running."));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress", "/home"}));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames().last(), QString("/completed"), guardMs);
        QCOMPARE(emu->record(0).count(0xC0), 1); // one conversation only
    }

    // "Completed" only for a device that came back in its application at its
    // port and reports the image's version; every other ending fails, says
    // why, what state the Tavlo is in and what to do.
    void completedOnlyWhenProven_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<QByteArray>("version"); // the device's before the update, kept by keepVersion
        Faults refused, silent, away, old, mute;
        refused.nakType = 0x01;
        silent.silentType = 0x01;
        mute.silentType = 0x10;
        away.neverReturn = true;
        old.keepVersion = true;
        QTest::newRow("comes back with the image's version") << Faults{} << "/completed"
                                                             << ""
                                                             << "" << QByteArray();
        QTest::newRow("restart refused") << refused << "/updatefail"
                                         << "The device refused the restart."
                                         << "still in update mode" << QByteArray();
        QTest::newRow("restart unanswered") << silent << "/updatefail"
                                            << "The device did not accept the restart."
                                            << "still in update mode" << QByteArray();
        QTest::newRow("does not come back") << away << "/updatefail"
                                            << "The device did not come back with its new firmware within 3 seconds."
                                            << "has not come back" << QByteArray();
        QTest::newRow("back with another version") << old << "/updatefail"
                                                   << "The device reports version 1.0:7, not the image's 2.1:0417."
                                                   << "The Tavlo runs version 1.0:7" << QByteArray();
        QTest::newRow("back, but silent to the version query")
            << mute << "/updatefail"
            << "After its restart the device did not answer the version query within 3 seconds: the new version cannot be "
               "proven."
            << "which version it runs is not known" << QByteArray();
        // The device's text in the reason is shown, not obeyed.
        QTest::newRow("back with a version that holds an escape sequence")
            << old << "/updatefail"
            << "The device reports version 1.0\\x1b[2J:7, not the image's 2.1:0417."
            << "The Tavlo runs version 1.0\\x1b[2J:7" << QByteArray("1.0\x1b[2J:7");
    }
    void completedOnlyWhenProven()
    {
        QFETCH(Faults, faults);
        QFETCH(QString, result);
        QFETCH(QString, reason);
        QFETCH(QString, advice);
        QFETCH(QByteArray, version);
        DeviceConfig c;
        c.bootloader = true;
        c.faults = faults;
        // Away, or back and silent: the wait running out is the outcome.
        if (faults.neverReturn || faults.silentType == 0x10)
            shortenTheWait();
        if (faults.silentType)
            ConfigNotifier::instance().receiveTimeout = 300;
        if (!version.isEmpty())
            c.version = version;
        emu->plug(c);
        QTemporaryDir dir;
        LogFile::startAt(dir.filePath("run.log"));
        const auto stopTheLog = qScopeGuard([] { LogFile::stop(); }); // a row that fails leaves none to the next
        startApp();
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        QVERIFY(click("Start"));
        auto *view = qobject_cast<UpdateViewProgress *>(nav()->top());
        QVERIFY(view && view->flow());
        // Each line the view shows, as the phase changes (the view redraws first).
        QStringList lines;
        const QPointer<ProgressBody> body = view->body();
        connect(view->flow().get(), &UpdateFlow::phaseChanged, body, [&] { lines << body->statusText(); });
        QTRY_VERIFY_WITH_TIMEOUT(nav()->routeNames().last() != "/progress", guardMs);
        QCOMPARE(nav()->routeNames(), QStringList({"/home", result}));
        QVERIFY(lines.contains("Restarting the Tavlo with its new firmware…"));
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        const QString text = allText(nav()->top());
        if (reason.isEmpty()) {
            QVERIFY(lines.contains("Waiting for the Tavlo to come back with its new firmware…"));
            QVERIFY2(text.contains("Tavlo at USB port " + emu->record(0).port + " now runs version 2.1:0417."), qPrintable(text));
            QVERIFY(text.contains("You can unplug the Tavlo now."));
        } else {
            auto *failed = qobject_cast<UpdateViewFail *>(nav()->top());
            QVERIFY(failed);
            QCOMPARE(failed->reason(), reason);
            QVERIFY2(failed->advice().contains(advice), qPrintable(failed->advice()));
            QVERIFY(failed->advice().contains("The log of this run: " + dir.filePath("run.log")));
            QVERIFY(logTexts().filter("The update failed: " + reason).size() == 1);
        }
    }

    // Two Tavlos: the window names the one "Start" updates, the owner picks
    // the other by keyboard, and the first gets nothing but its version query.
    void twoTavlosTheOwnerChooses()
    {
        DeviceConfig a, b;
        a.port = "1-1";
        b.port = "1-2";
        b.version = "1.1:9";
        emu->plug(a);
        emu->plug(b);
        startApp();
        auto *chooser = nav()->top()->findChild<QComboBox *>();
        QTRY_COMPARE(chooser->count(), 2);
        QVERIFY(chooser->isVisible());
        QCOMPARE(chooser->currentText(), QString("Tavlo at USB port 1-1"));
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        // The list stays as it is while the registry announces: a screen
        // reader keeps its place in it.
        QSignalSpy inserted(chooser->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(chooser->model(), &QAbstractItemModel::rowsRemoved);
        for (int i = 0; i < 3; ++i)
            DevicesNotifier::instance().notifyListeners();
        QCOMPARE(inserted.size() + removed.size(), 0);
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        chooser->setFocus();
        QTest::keyClick(chooser, Qt::Key_Down);
        QCOMPARE(chooser->currentText(), QString("Tavlo at USB port 1-2"));
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.1"));
        // Enter in the list chooses and no more: no update starts.
        QTest::keyClick(chooser, Qt::Key_Return);
        QCOMPARE(nav()->routeNames(), QStringList({"/home"}));
        QCOMPARE(chooser->currentText(), QString("Tavlo at USB port 1-2"));
        QCOMPARE(inserted.size() + removed.size(), 0);
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), guardMs);
        QCOMPARE(emu->record(1).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(emu->record(0).received.size(), size_t(1)); // its version query, nothing more
        // One Tavlo: named, not offered as a choice.
        app.reset();
        emu->unplug(1);
        startApp();
        QTRY_VERIFY(!nav()->top()->findChild<QComboBox *>()->isVisible());
        QVERIFY(allText(nav()->top()).contains("Device: Tavlo at USB port 1-1"));
    }

    // One updater per device across programs: while tavlo-flash updates the
    // Tavlo the window offers no "Start" and names the holder; while the
    // window updates it, tavlo-flash is refused before it sends anything. Each
    // time the flash holds the image byte for byte.
    void oneUpdaterAcrossPrograms()
    {
        DeviceConfig c;
        c.bootloader = true;
        c.faults.replyDelay = 10ms; // transfers long enough to meet each other
        emu->plug(c);
        QTemporaryDir state;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", state.path());
        QProcess flash;
        flash.setProcessEnvironment(env);
        startApp();
        auto *window = app->findChild<MyCustomDialog *>();
        QTRY_VERIFY(window->device());
        WindowsButton *start = nullptr;
        for (auto *b : window->findChildren<WindowsButton *>())
            start = b->text() == "Start" ? b : start;
        QVERIFY(start && start->isEnabled());

        flash.start(TAVLO_FLASH, {"update", "--json"});
        QVERIFY(flash.waitForStarted());
        const QString holder = QString("tavlo-flash (process %1) is updating this Tavlo.").arg(flash.processId());
        QTRY_COMPARE_WITH_TIMEOUT(window->accessText(), holder, guardMs);
        QVERIFY(!start->isEnabled());
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home"}));
        QTRY_COMPARE_WITH_TIMEOUT(flash.state(), QProcess::NotRunning, guardMs);
        QCOMPARE(flash.exitCode(), 0);
        QTRY_VERIFY(start->isEnabled());
        QVERIFY(window->accessText() != holder);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(emu->record(0).count(0xC0), 1);

        // The window's update holds the device: tavlo-flash is refused by name.
        // First the window must see the restarted Tavlo back in its application;
        // pressed before, Start finds no device ("/nodevcie").
        QTRY_VERIFY_WITH_TIMEOUT(window->device() && !window->device()->model.isEl && window->device()->hasVersion(), guardMs);
        const int chunks = emu->record(0).count(0xC1);
        QVERIFY(click("Start"));
        QTRY_VERIFY2_WITH_TIMEOUT(emu->record(0).count(0xC1) > chunks + 20,
                                  qPrintable(nav()->routeNames().join(' ') + '\n'
                                             + logLines().mid(logLines().size() - 40).join('\n')),
                                  guardMs);
        flash.start(TAVLO_FLASH, {"update", "--device", emu->record(0).port, "--json"});
        // Waited for without turning the event loop: the window's update stands
        // still in the middle, holding the device, however long tavlo-flash
        // takes to start on a busy machine. (Its read takes the reply that
        // waits once the loop turns again.) The deadline only guards a hang.
        QVERIFY(flash.waitForFinished(guardMs));
        const QString out = QString::fromUtf8(flash.readAllStandardOutput());
        QVERIFY2(flash.exitCode() == 1, qPrintable(out + flash.readAllStandardError()));
        const QString refusal = QString("%1 (process %2) is updating this device.")
                                    .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                    .arg(QCoreApplication::applicationPid());
        QVERIFY2(out.contains(refusal), qPrintable(out));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), guardMs);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(emu->record(0).count(0xC0), 2); // one write address from each update, none from the refused one
    }

    // With the device filter off every HID device is listed: the window takes
    // none of them itself. And a Tavlo that a filter typo keeps out is said to
    // be there, not "not connected".
    void noDeviceNobodyChose()
    {
        DeviceConfig other;
        other.vendorId = 0x1234;
        other.product = "Other Gadget";
        emu->plug(other);
        ConfigNotifier::instance().updateValue(ConfigType::isFilter, "F");
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Device: Other Gadget"));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "message"}));
        QVERIFY(allText(nav()->top()).contains("With the Device Filter off, any HID device could be taken for a Tavlo"));
        QVERIFY(click("Ok"));
        QTest::qWait(200);
        QCOMPARE(emu->record(0).received.size(), size_t(1)); // the version query of the listing only
        QCOMPARE(emu->record(0).count(0x02), 0);

        ConfigNotifier::instance().updateValue(ConfigType::isFilter, "T");
        ConfigNotifier::instance().updateValue(ConfigType::vendorId, "0x1290");
        emu->plug({});
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: no Tavlo"));
        // Once the registry has looked at the bus, the Tavlo it keeps out is known.
        QTRY_VERIFY(!DevicesNotifier::instance().excludedTavlos().isEmpty());
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "message"}));
        QVERIFY2(allText(nav()->top()).contains("Tavlo at USB port 1-2 is attached, but the device filter"),
                 qPrintable(allText(nav()->top())));
    }

    // What the owner should know before "Start": the image's version already
    // on the Tavlo (by the version order, not the text), newer firmware on it,
    // and an image without a version shown as "unknown", which may be older.
    void versionsTheOwnerReads()
    {
        DeviceConfig c;
        c.version = "2.1:0417";
        emu->plug(c);
        startApp();
        auto *window = app->findChild<MyCustomDialog *>();
        QTRY_COMPARE(window->accessText(), QString("Your Tavlo already runs this version; Start installs it again."));
        ConfigNotifier::instance().updateValue(ConfigType::firmwareVersion, "2.1:417");
        QCOMPARE(window->accessText(), QString("Your Tavlo already runs this version; Start installs it again."));
        ConfigNotifier::instance().updateValue(ConfigType::firmwareVersion, "3.0:1");
        QTRY_VERIFY(allText(nav()->top()).contains("Update Version:  3.0"));
        QCOMPARE(window->accessText(), QString());
        ConfigNotifier::instance().updateValue(ConfigType::firmwareVersion, "2.0:9");
        QCOMPARE(window->accessText(), QString("The Tavlo runs 2.1:0417, newer than this firmware 2.0:9."));
        // No version block, or a build text alone: "unknown", never a blank.
        for (const QString version : {":", ":0417"}) {
            ConfigNotifier::instance().updateValue(ConfigType::firmwareVersion, version);
            QTRY_VERIFY2(allText(nav()->top()).contains("Update Version:  unknown"), qPrintable(version));
            QCOMPARE(window->accessText(),
                     QString("The Tavlo runs 2.1:0417; this firmware does not say its version, so it may be older."));
        }
    }

    // Firmware older than what the Tavlo runs is named before Start and asked
    // for once more after it: the answer that Enter gives (the focus starts
    // there) keeps the newer firmware, and the Tavlo gets nothing but its
    // version query; "Install it anyway" installs the older one.
    void olderFirmwareIsAskedFor()
    {
        DeviceConfig c;
        c.version = "9.9:9999";
        emu->plug(c);
        startApp();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        auto *window = app->findChild<MyCustomDialog *>();
        QTRY_COMPARE(window->accessText(), QString("The Tavlo runs 9.9:9999, newer than this firmware 2.1:0417."));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "older firmware"}));
        QVERIFY(allText(nav()->top()).contains("Installing it takes the Tavlo back to older firmware."));
        QVERIFY(allText(nav()->top()).contains("Device: Tavlo at USB port 1-1"));
        auto *focused = qobject_cast<WindowsButton *>(QApplication::focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->text(), QString("Keep the newer firmware"));
        QTest::keyClick(focused, Qt::Key_Return);
        QTRY_COMPARE(nav()->routeNames(), QStringList({"/home"}));
        QTest::qWait(200);
        QCOMPARE(emu->record(0).received.size(), size_t(1)); // its version query
        QVERIFY(click("Start"));
        QVERIFY(click("Install it anyway"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), 10000);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    // A Tavlo in its bootloader that says nothing of its version is updated
    // without a question: that is how a unit is recovered. While it is waited
    // for, the progress view counts the seconds it may still take.
    void aBootloaderIsAlwaysUpdatedAndTheWaitCountsDown()
    {
        DeviceConfig c;
        c.bootloader = true;
        c.faults.neverReturn = true; // after its restart, until the test plugs it in again
        emu->plug(c);
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Device: Tavlo Bootloader at USB port 1-1"));
        QVERIFY(allText(nav()->top()).contains("Current Version: in update mode"));
        QCOMPARE(app->findChild<MyCustomDialog *>()->accessText(),
                 QString("This Tavlo is in update mode: press Start to write its firmware."));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress"}));
        auto *body = nav()->top()->findChild<ProgressBody *>();
        QVERIFY(body);
        // The seconds left, as the line says them; -1 while it says none.
        const auto left = [body] {
            static const QRegularExpression seconds(QStringLiteral("Up to (\\d+) s left: keep the Tavlo plugged in\\."));
            const QRegularExpressionMatch m = seconds.match(body->statusText());
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(left() > 0, guardMs);
        QCOMPARE(body->statusText().section('\n', 0, 0), QString("Waiting for the Tavlo to come back with its new firmware…"));
        const int first = left();
        QTRY_VERIFY_WITH_TIMEOUT(left() > 0 && left() < first, guardMs); // it counts down
        emu->replug(0);
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), guardMs);
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    void confirmationDialog()
    {
        startApp();
        auto closeOnHome = [] { nav()->top()->findChild<CustomWindow *>()->pressClose(); };
        closeOnHome();
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "confirm"}));
        QVERIFY(allText(nav()->top()).contains("Are you sure you want to close the program?"));
        QVERIFY(click("Cancel"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home"}));

        closeOnHome();
        auto *route = qobject_cast<DialogRoute *>(nav()->top());
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3)); // outside the dialog
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "confirm"}));
        // The dialog's own close symbol acts as "Cancel".
        QTest::mouseClick(route->findChild<TitleBar *>()->closeSymbol(), Qt::LeftButton);
        QTRY_COMPARE(nav()->routeNames(), QStringList({"/home"}));
        QVERIFY(app->isVisible());

        bool finished = false;
        [](bool &done) -> QCoro::Task<> {
            co_await showWindowsConfirmDialog(QStringLiteral("Without an action"));
            done = true;
        }(finished);
        QVERIFY(click("OK"));
        QTRY_VERIFY(finished);
        QVERIFY(app->isVisible());

        closeOnHome();
        QVERIFY(click("OK"));
        QVERIFY(!app->isVisible()); // the window closed: the program ends
    }

    // In the close confirmation, Enter and Space press the button that shows
    // the focus, Tab goes round inside the dialog, Escape backs out, and the
    // focus comes back where it was when the dialog goes.
    void confirmationByKeyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("ends");
        const int shiftTab = int(Qt::Key_Tab) | int(Qt::ShiftModifier);
        QTest::newRow("Enter on OK") << QList<int>{Qt::Key_Return} << true;
        QTest::newRow("Tab, Enter on Cancel") << QList<int>{Qt::Key_Tab, Qt::Key_Return} << false;
        QTest::newRow("Tab, Space on Cancel") << QList<int>{Qt::Key_Tab, Qt::Key_Space} << false;
        QTest::newRow("Shift+Tab, Enter on Cancel") << QList<int>{shiftTab, Qt::Key_Enter} << false;
        QTest::newRow("Tab twice goes round to OK") << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return} << true;
        QTest::newRow("Tab never reaches Close behind")
            << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space} << false;
        QTest::newRow("Escape") << QList<int>{Qt::Key_Escape} << false;
        QTest::newRow("Escape, from Close") << QList<int>{Qt::Key_Escape} << false;
        QTest::newRow("a click on the text, then Enter") << QList<int>{0, Qt::Key_Return} << true;
    }
    void confirmationByKeyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, ends);
        startApp();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        const auto focused = [] { return qobject_cast<WindowsButton *>(QApplication::focusWidget()); };
        QVERIFY(focused());
        QCOMPARE(focused()->text(), QString("Start"));
        const QString before = QString(QTest::currentDataTag()).endsWith("from Close") ? "Close" : "Start";
        if (before == "Close")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focused()->text(), before);
        // Escape on the update window asks, as its close control does.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "confirm"}));
        auto *dialog = nav()->top()->findChild<CustomDialog *>();
        QVERIFY(focused() && focused()->text() == "OK");
        for (int key : keys) {
            if (key == 0) {
                QTest::mouseClick(dialog->findChild<QLabel *>(), Qt::LeftButton);
                QCOMPARE(QApplication::focusWidget(), dialog); // no button has the focus now
                continue;
            }
            QWidget *target = QApplication::focusWidget();
            QVERIFY(target == dialog || dialog->isAncestorOf(target));
            const int modifiers = key & int(Qt::KeyboardModifierMask);
            QTest::keyClick(target, Qt::Key(key & ~modifiers), Qt::KeyboardModifiers(modifiers));
        }
        QCOMPARE(!app->isVisible(), ends);
        QCOMPARE(exits, 0);
        if (!ends) {
            QCOMPARE(nav()->routeNames(), QStringList({"/home"}));
            QVERIFY(focused());
            QCOMPARE(focused()->text(), before);
        }
    }

    // The compact views start with the focus on their main button; Enter and
    // Space press it; Escape backs out where a way back exists and never ends
    // the program.
    void compactViewsByKeyboard_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("then"); // the top route afterwards, or "exit"
        auto row = [](const char *name, const char *route, const char *focused, int key, const char *then) {
            QTest::newRow(name) << QString(route) << QString(focused) << key << QString(then);
        };
        row("update window, Enter", "/home", "Start", Qt::Key_Return, "/nodevcie");
        row("update window, Space", "/home", "Start", Qt::Key_Space, "/nodevcie");
        row("update window, Escape asks", "/home", "Start", Qt::Key_Escape, "confirm");
        row("no device, Enter", "/nodevcie", "Ok", Qt::Key_Enter, "/home");
        row("no device, Escape", "/nodevcie", "Ok", Qt::Key_Escape, "/home");
        row("no update, Space", "/noupdate", "Ok", Qt::Key_Space, "/home");
        row("no update, Escape", "/noupdate", "Ok", Qt::Key_Escape, "/home");
        row("completed, Enter", "/completed", "Ok", Qt::Key_Return, "exit");
        row("completed, Escape does nothing", "/completed", "Ok", Qt::Key_Escape, "/completed");
        row("failed, Space", "/updatefail", "Close", Qt::Key_Space, "exit");
        row("failed, Escape does nothing", "/updatefail", "Close", Qt::Key_Escape, "/updatefail");
        row("progress without a device, Escape", "/progress", "", Qt::Key_Escape, "/home");
    }
    void compactViewsByKeyboard()
    {
        QFETCH(QString, route);
        QFETCH(QString, focused);
        QFETCH(int, key);
        QFETCH(QString, then);
        startApp();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        if (route != "/home")
            nav()->pushNamed(route);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus && nav()->top()->isAncestorOf(focus));
        if (!focused.isEmpty()) {
            auto *button = qobject_cast<WindowsButton *>(focus);
            QVERIFY(button && button->isVisible());
            QCOMPARE(button->text(), focused);
        }
        const int depth = nav()->depth();
        QTest::keyClick(focus, Qt::Key(key));
        if (then == "exit") {
            QCOMPARE(exits, 1);
            return;
        }
        QCOMPARE(exits, 0);
        QCOMPARE(nav()->routeNames().last(), then);
        QCOMPARE(nav()->depth(), then == route ? depth : depth + 1);
    }

    // A short message stays on one line, in a dialog as wide as it needs.
    void dialogWidth()
    {
        startApp();
        nav()->top()->findChild<CustomWindow *>()->pressClose();
        auto *dialog = nav()->top()->findChild<CustomDialog *>();
        auto *message = dialog->findChild<QLabel *>();
        QCOMPARE(message->text(), QString("Are you sure you want to close the program?"));
        QCOMPARE(message->heightForWidth(message->width()), message->heightForWidth(10000)); // one line
        QVERIFY(dialog->width() < 500);
    }

    // A long message scrolls past 400 pixels; title bar and buttons stay in view.
    void longMessageScrolls()
    {
        startApp();
        app->setFixedSize(600, 700);
        showWindowsConfirmDialog(QStringList(60, QStringLiteral("A line of a long message.")).join('\n'));
        auto *dialog = nav()->top()->findChild<CustomDialog *>();
        QApplication::processEvents();
        auto *area = dialog->findChild<QScrollArea *>();
        QVERIFY(area->height() <= 400);
        QTRY_VERIFY(area->verticalScrollBar()->isVisible());
        QVERIFY(click("OK"));
    }

    void windowsButtonSlidOff()
    {
        int taps = 0;
        QWidget holder;
        holder.resize(300, 100);
        auto *b = new WindowsButton(
            "Press", [&] { ++taps; }, &holder);
        b->setGeometry(10, 10, 100, 30);
        holder.show();
        QVERIFY(!b->isPressed());
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(50, 15));
        QVERIFY(b->isPressed());
        QMouseEvent move(QEvent::MouseMove, QPointF(250, 80), QPointF(250, 80), b->mapToGlobal(QPointF(250, 80)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b, &move);
        QVERIFY(!b->isPressed()); // raised again once the pointer is off
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(250, 80));
        QCOMPARE(taps, 0);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(50, 15));
        QCOMPARE(taps, 1);
    }

    void routeResolution()
    {
        startApp();
        Global::push(RouteEnum::noUpdate);
        QCOMPARE(nav()->routeNames().last(), QString("/noupdate"));
        QCOMPARE(app->size(), QSize(350, 150));
        QVERIFY(allText(nav()->top()).contains("Your Tavlo firmware is up to date."));
        Global::push(RouteEnum::home); // pushed on top, nothing popped
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/noupdate", "/home"}));
        for (const char *unknown : {"/", "/settings"}) {
            nav()->pushNamed(unknown);
            QCOMPARE(allText(nav()->top()), QString("404"));
        }
        Global::pop();
        QCOMPARE(nav()->routeNames().size(), 4);
        QCOMPARE(MyCustomDialog::_extractBeforeColon("1.2:34"), QString("1.2"));
        QCOMPARE(MyCustomDialog::_extractBeforeColon("9.9"), QString("9.9"));
        QCOMPARE(ProgressBody::percent(0.423), QString("42%"));
        QCOMPARE(ProgressBody::percent(0.425), QString("43%"));
        QCOMPARE(ProgressBody::percent(1.0), QString("100%"));
    }

    // The maker's feed, looked at when the window opens: the newer release is
    // offered with its notes, "Download" fetches and checks it and hands the
    // keyboard to Start, and Start installs it byte-exact and proven.
    void aNewerReleaseFromTheFeed()
    {
        CabinetKit cabinets;
        FeedKit feed(cabinets);
        QVERIFY2(feed.error().isEmpty(), qPrintable(feed.error()));
        const QByteArray image = makeImage(20480, 0x0800, "2.2", "0001");
        QVERIFY(!feed.publish({feed.release("tavlo-2.2", image, "2.2:0001", 1798848000)}).isEmpty());
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/tavlo-updater/feeds").removeRecursively();
        QCOMPARE(FeedFetch::trustCaFile(feed.caFile()), QString());
        ConfigNotifier::instance().trust.keyFolders << cabinets.trustedKeys();
        ConfigNotifier::instance().updateValue(ConfigType::feed, feed.url("good"));
        emu->plug({});
        startApp();
        auto *offer = nav()->top()->findChild<FeedOffer *>();
        QVERIFY(offer);
        QTRY_COMPARE_WITH_TIMEOUT(offer->text(), QString("Version 2.2 is available"), 10000);
        QVERIFY(offer->notesButton()->isVisible());
        QCOMPARE(app->size(), QSize(600, 260)); // the line has its room in the window as it is
        QCOMPARE(offer->downloadButton()->accessibleName(), QString("Download version 2.2"));
        QCOMPARE(offer->toolTip(), QString("Faster start.")); // its release notes
        QTest::mouseClick(offer->downloadButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(offer->text(), QString("Version 2.2 is downloaded: Start installs it."), 10000);
        QVERIFY(allText(nav()->top()).contains("Update Version:  2.2"));
        auto *start = qobject_cast<WindowsButton *>(QApplication::focusWidget());
        QVERIFY(start);
        QCOMPARE(start->text(), QString("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home"})); // no dialog on the way
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), 10000);
        QCOMPARE(emu->record(0).flash, image);
        QCOMPARE(emu->record(0).version, QByteArray("2.2:0001"));
    }

    // A feed nobody answers at: one quiet line, no dialog, and Start still
    // installs the firmware the program carries.
    void anUnreachableFeedIsQuiet()
    {
        ConfigNotifier::instance().updateValue(ConfigType::feed, "https://127.0.0.1:1/firmware.xml.gz");
        emu->plug({});
        startApp();
        auto *offer = nav()->top()->findChild<FeedOffer *>();
        QVERIFY(offer);
        QTRY_COMPARE_WITH_TIMEOUT(offer->text(), QString("The firmware feed cannot be reached right now."), 10000);
        QVERIFY(!offer->downloadButton()->isVisible());
        QVERIFY2(offer->toolTip().contains("Connection refused"), qPrintable(offer->toolTip()));
        QCOMPARE(nav()->routeNames(), QStringList({"/home"}));
        // The feed may answer before the first pass has found the Tavlo.
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.0"));
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), 10000);
    }
};

QTEST_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"
