// The main screen and the configuration screen, against emulated devices.
#include "cabinet_kit.h"
#include "common/global.h"
#include "common/hid_device.h"
#include "common/timing.h"
#include "config_setting_widget.h"
#include "device_list_screen.h"
#include "emulated_fixture.h"
#include "main_app.h"
#include "render_support.h"
#include "store/config_notifiter.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "test_support.h"
#include "ui_support.h"
#include "widgets/console_log_widget.h"
#include "widgets/custom_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/file_select_component.h"
#include "widgets/hid_device_grid.h"
#include "widgets/windows_button.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

// Searches all levels below the widget and takes the first exact, case-sensitive match. The result
// is null when no button has the caption, and the tests pass it straight to the click, so a
// renamed caption has to be changed here in the tests as well.
QPushButton *pushButton(QWidget *in, const QString &caption)
{
    for (auto *b : in->findChildren<QPushButton *>()) {
        if (b->text() == caption)
            return b;
    }
    return nullptr;
}

// The texts come in the order findChildren delivers the labels, and the tests rely on it: index 0
// is the product, 1 the port and 6 the version. The buttons of a row are not labels and do not
// appear.
QStringList rowTexts(QWidget *row)
{
    QStringList out;
    for (auto *l : row->findChildren<QLabel *>())
        out << l->text();
    return out;
}

QString colourOf(QPushButton *b)
{
    return captionHue(b);
}

} // namespace

// Takes the URLs the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

Q_DECLARE_METATYPE(Faults)

class TestWorkbench : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    // Declared after the emulator, so that it is also destroyed before it, the same order
    // cleanup() uses.
    std::unique_ptr<MyApp> app;

    // Looked up anew at each call, because the top route changes during a test. While a dialog is
    // on top there is no device list below it to find and the result is null, so grid() must not
    // be called then.
    DeviceListScreen *screen() const { return nav()->top()->findChild<DeviceListScreen *>(); }
    HidDeviceGrid *grid() const { return screen()->grid(); }
    // The configuration screen in a window that has the keyboard.
    ConfigSettingWidget *openConfiguration()
    {
        app = std::make_unique<MyApp>();
        app->show();
        // Without an active window the focus calls of the tests would have no focus widget to show
        // for it. QVERIFY cannot be used here, since it returns without a value; the callers check
        // for null instead.
        if (!QTest::qWaitForWindowActive(app.get()))
            return nullptr;
        nav()->replaceNamed("/firmware_update");
        return nav()->top()->findChild<ConfigSettingWidget *>();
    }
    // Returns without waiting, neither for the window to become active nor for the first rows.
    // Tests that need the keyboard wait for activation themselves, and those that need rows poll
    // rowCount().
    void openMainScreen()
    {
        app = std::make_unique<MyApp>();
        app->show();
        nav()->replaceNamed("/device_list");
    }

public:
    // QTEST_MAIN calls this before it creates the QApplication, the only moment for settings the
    // application reads at its start. It has to be static, as no test object exists yet.
    static void initMain() { useTestScreen(); }

private slots:
    void initTestCase()
    {
        useShortTimings();
        Global::setExitHandler([] {});
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = guardedReceiveTimeout;
        guardTheWait();
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
    }
    void cleanup()
    {
        LogsNotifiter::instance().setCapacity(LogsNotifiter::defaultCapacity);
        app.reset();
        endEmulatedTest(emu);
    }

    void filePanel()
    {
        openMainScreen();
        QCOMPARE(app->size(), QSize(1200, 800));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        FileSelectComponent *panel = screen()->filePanel();
        QCOMPARE(panel->labelText(0), QString("Selected File: None"));
        QCOMPARE(panel->labelText(1), QString("Firmware Version: 2.1:0417"));
        QCOMPARE(panel->labelText(2), QString("Firmware Address: 0x0800"));

        const QString path = writeTempFile(makeImage(3000, 0x12345, "4.5", "678"));
        for (bool accept : {false, true}) {
            QTest::mouseClick(pushButton(panel, "Select Firmware File"), Qt::LeftButton);
            QFileDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = app->findChild<QFileDialog *>("firmwareFileDialog")) != nullptr);
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(dialog->nameFilters(), QStringList({"Firmware (*.cab *.bin *.hex *.img)"}));
            if (!accept) {
                dialog->reject();
                QTRY_VERIFY(app->findChild<QFileDialog *>() == nullptr);
                QCOMPARE(panel->labelText(0), QString("Selected File: None"));
                continue;
            }
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();
        }
        QTRY_COMPARE(panel->labelText(0), "Selected File: " + path);
        QTRY_COMPARE(panel->labelText(1), QString("Firmware Version: 4.5:678"));
        QCOMPARE(panel->labelText(2), QString("Firmware Address: 0x12345")); // wider than four digits

        // Short of room (1024 × 768 at 2 ×: 512 × 384) the labels go on further
        // lines, none cut, rather than each giving up a part of its text.
        app->setFixedSize(512, 384);
        QApplication::processEvents();
        for (int i = 0; i < FileSelectComponent::labelCount; ++i) {
            for (auto *part : panel->value(i)->parentWidget()->findChildren<ElidedLabel *>())
                QVERIFY2(!part->isElided(), qPrintable(part->text()));
            QVERIFY(panel->value(i)->parentWidget()->geometry().right() <= panel->width());
        }
        app->setFixedSize(1200, 800);

        // A path longer than the panel is cut with "…", whole in its tooltip,
        // and leaves the version and the address whole.
        QTemporaryDir deep;
        const QString folder = deep.filePath(QString("a-rather-long-folder-name-").repeated(8));
        QVERIFY(QDir().mkpath(folder));
        const QString longPath = folder + "/firmware-with-a-long-name.bin";
        QFile::copy(path, longPath);
        ConfigNotifier::instance().updateValue(ConfigType::firmwareFilePath, longPath);
        QTRY_COMPARE(panel->labelText(0), "Selected File: " + longPath);
        QApplication::processEvents();
        QVERIFY(panel->value(0)->isElided());
        QCOMPARE(panel->value(0)->toolTip(), longPath);
        QVERIFY(!panel->value(1)->isElided());
        QVERIFY(!panel->value(2)->isElided());
        for (int i = 0; i < 3; ++i)
            QVERIFY(panel->value(i)->parentWidget()->geometry().right() <= panel->width());
    }

    // However the file dialog is closed, the keyboard is back on "Select
    // Firmware File" in the active window, with its ring. A key that reaches
    // a window that is not active (a window manager that gives it the
    // keyboard back late) presses nothing: the hidden "Enter BL" that Tab had
    // moved to unseen switches no Tavlo into its bootloader.
    void keyboardAfterTheFileDialog_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a file chosen") << "accept";
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("closed") << "close";
    }
    void keyboardAfterTheFileDialog()
    {
        QFETCH(QString, how);
        emu->plug({});
        openMainScreen();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QTRY_COMPARE(grid()->rowCount(), 1);
        QPushButton *select = pushButton(screen()->filePanel(), "Select Firmware File");
        QCOMPARE(QApplication::focusWidget(), select);
        QTest::keyClick(select, Qt::Key_Space);
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = app->findChild<QFileDialog *>("firmwareFileDialog")) != nullptr);
        if (how == "accept") {
            dialog->selectFile(writeTempFile(makeImage(3000, 0x800, "4.5", "678")));
            static_cast<QDialog *>(dialog)->accept();
        } else if (how == "cancel") {
            dialog->reject(); // its "Cancel", and Escape
        } else {
            dialog->close();
        }
        const QPointer<QFileDialog> gone(dialog);
        QTRY_VERIFY(!gone);
        QTRY_VERIFY(app->isActiveWindow());
        QTRY_COMPARE(QApplication::focusWidget(), select);
        QVERIFY(select->isVisible());

        QPushButton *enter = pushButton(grid()->row(0), "Enter BL");
        enter->setFocus(Qt::TabFocusReason);
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(app->focusWidget(), enter); // where the window's keys go, unseen
        QTest::keyClick(enter, Qt::Key_Space);
        QTest::keyClick(enter, Qt::Key_Return);
        // The key brought the window back instead (or, pressed, sent the jump).
        QTRY_VERIFY(app->isActiveWindow() || emu->record(0).jumps > 0);
        QCOMPARE(emu->record(0).jumps, 0);
        QCOMPARE(grid()->rowCount(), 1);
    }

    // Tab goes round every control of a full page and its app bar, forward
    // as backward, and comes back where it began.
    void tabGoesRoundThePage_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("workbench") << "/device_list";
        QTest::newRow("configuration") << "/firmware_update";
    }
    void tabGoesRoundThePage()
    {
        QFETCH(QString, route);
        emu->plug({});
        openMainScreen();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QTRY_COMPARE(grid()->rowCount(), 1);
        if (route != "/device_list")
            nav()->replaceNamed(route);
        QWidget *start = QApplication::focusWidget();
        QVERIFY(start && nav()->top()->isAncestorOf(start));
        for (bool forward : {true, false}) {
            QStringList tips;
            QWidget *w = start;
            for (int presses = 0; presses < 60; ++presses) {
                QTest::keyClick(w, forward ? Qt::Key_Tab : Qt::Key_Backtab);
                w = QApplication::focusWidget();
                QVERIFY(w && w->isVisible() && nav()->top()->isAncestorOf(w));
                if (w == start)
                    break;
                if (!w->toolTip().isEmpty())
                    tips << w->toolTip();
            }
            QCOMPARE(w, start);
            for (const char *tip : {"Go to Configuration", "Go to Device Online", "Go to Home"})
                QVERIFY2(tips.contains(tip), qPrintable((forward ? "Tab: " : "Shift+Tab: ") + tips.join(", ")));
        }
    }

    // An image that says nothing of its version is "unknown" on the
    // workbench, in the file panel and in the device dialog, not ":".
    void anImageWithoutAVersionIsUnknown()
    {
        DeviceConfig bl;
        bl.bootloader = true;
        emu->plug(bl);
        openMainScreen();
        const QString path = writeTempFile(QByteArray(300, '\x42')); // too short for a version block
        ConfigNotifier::instance().updateValue(ConfigType::firmwareFilePath, path);
        QTRY_COMPARE(ConfigNotifier::instance().firmwareVersion, QString(":"));
        QCOMPARE(screen()->filePanel()->labelText(1), QString("Firmware Version: unknown"));
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QVERIFY2(allText(nav()->top()).contains("    Update Version: Ver. unknown"), qPrintable(allText(nav()->top())));
    }

    // Devices 0 and 2 have the same configuration and differ only in their port; device 1 stands
    // between them with another product. All are plugged before the screen opens, so the first
    // scan finds them.
    void refreshAndClear()
    {
        emu->plug({});
        DeviceConfig other;
        other.product = "Tavlo Bootloader";
        other.bootloader = true;
        emu->plug(other);
        emu->plug({});
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 3);
        // Alternating rows: white, grey, white.
        const QColor expected[] = {Qt::white, QColor(0xFFE0E0E0), Qt::white};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(grid()->row(i)->palette().color(QPalette::Window), expected[i]);
        // Polled although the row is there already: a row may appear before all of its texts have
        // arrived.
        QTRY_COMPARE(rowTexts(grid()->row(0)),
                     QStringList({"Tavlo", emu->record(0).port, "0x1209", "0x005C", "0xFFC0", "0x0001", "1.0:7"}));
        QCOMPARE(rowTexts(grid()->row(2)).value(1), emu->record(2).port); // same name, told apart by the port
        QVERIFY(emu->record(0).port != emu->record(2).port);

        // Emptied first, so that the three "Found device" lines counted below can only come from
        // the refresh.
        LogsNotifiter::instance().clearLogs();
        QTest::mouseClick(pushButton(screen()->filePanel(), "Refresh Devices"), Qt::LeftButton);
        // Deliberately not polled: the click empties the table at once, before the new scan fills
        // it again. With a polled check a table that never emptied could not be told from a slow
        // one.
        QCOMPARE(grid()->rowCount(), 0);
        QTRY_COMPARE(grid()->rowCount(), 3);
        QCOMPARE(logTexts("Devices").filter("Found device: ").size(), 3);

        ConsoleLogWidget *console = screen()->console();
        // Makes sure there is something to clear; on an empty console the check after the click
        // would prove nothing.
        QVERIFY(console->model()->rowCount() > 0);
        QTest::mouseClick(pushButton(screen()->filePanel(), "Clear Logs"), Qt::LeftButton);
        QCOMPARE(console->model()->rowCount(), 0);
        LogsNotifiter::instance().addLog("Devices", "Found device: X");
        QCOMPARE(console->model()->rowCount(), 1);
        const QString line = console->model()->index(0).data().toString();
        QVERIFY2(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] \[Devices\] Found device: X$)").match(line).hasMatch(),
                 qPrintable(line));
        // With a single line in the console, selecting all and copying gives exactly that line,
        // without a line break at its end.
        console->view()->selectAll();
        console->copySelection();
        QCOMPARE(QApplication::clipboard()->text(), line);
    }

    // "Enter BL" on a Tavlo that another program is updating is refused by
    // name, as a second update is: no jump of this program reaches it.
    void enterBootloaderWhileAnotherProgramUpdates()
    {
        DeviceConfig c;
        c.leaveDelay = 1500ms; // held in application mode for a while after the jump
        emu->plug(c);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTemporaryDir state;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", state.path());
        QProcess flash;
        flash.setProcessEnvironment(env);
        flash.start(TAVLO_FLASH, {"update"});
        QTRY_COMPARE_WITH_TIMEOUT(emu->record(0).count(0x02), 1, guardMs);
        QTest::mouseClick(pushButton(grid()->row(0), "Enter BL"), Qt::LeftButton);
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "message"}));
        const QString holder = QString("tavlo-flash (process %1) is updating this device.").arg(flash.processId());
        QVERIFY2(allText(nav()->top()).contains(holder), qPrintable(allText(nav()->top())));
        QVERIFY(click("Ok"));
        QTRY_COMPARE_WITH_TIMEOUT(flash.state(), QProcess::NotRunning, guardMs);
        QCOMPARE(flash.exitCode(), 0);
        QCOMPARE(emu->record(0).count(0x02), 1); // tavlo-flash's jump alone
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    void actionButtons()
    {
        emu->plug({}); // application mode
        DeviceConfig bl;
        bl.bootloader = true;
        bl.bootloaderProduct = "TAVLO BOOTLOADER"; // the test ignores case
        emu->plug(bl);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 2);
        QWidget *appRow = grid()->row(0);
        QWidget *blRow = grid()->row(1);
        QCOMPARE(colourOf(pushButton(appRow, "update")), QString("grey"));
        QCOMPARE(colourOf(pushButton(appRow, "Enter BL")), QString("blue"));
        QCOMPARE(colourOf(pushButton(blRow, "update")), QString("blue"));
        QCOMPARE(colourOf(pushButton(blRow, "Enter BL")), QString("grey"));

        // Grey buttons take the press and do nothing.
        QTest::mouseClick(pushButton(appRow, "update"), Qt::LeftButton);
        QTest::mouseClick(pushButton(blRow, "Enter BL"), Qt::LeftButton);
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        QTest::qWait(100);
        QCOMPARE(emu->record(1).count(0x02), 0);

        // Without an image "update" is grey everywhere.
        ConfigNotifier::instance().updateValue(ConfigType::firmwareData, "");
        QCOMPARE(colourOf(pushButton(blRow, "update")), QString("grey"));
        run(ConfigNotifier::instance().loadMyBinaryFile());
        QCOMPARE(colourOf(pushButton(blRow, "update")), QString("blue"));

        // "Enter BL" jumps and the row goes; it comes back in bootloader mode.
        QTest::mouseClick(pushButton(appRow, "Enter BL"), Qt::LeftButton);
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTRY_COMPARE(emu->record(0).jumps, 1);
        QTRY_COMPARE_WITH_TIMEOUT(grid()->rowCount(), 2, guardMs);
        // Back at its port's place in the table.
        QTRY_COMPARE(rowTexts(grid()->row(0)).value(0), QString("Tavlo Bootloader"));
        QCOMPARE(rowTexts(grid()->row(0)).value(6), QString("1.0:7")); // recorded under the same path
    }

    // A device's own texts are shown as text: markup in a product string or
    // a version is neither rendered nor fetched, and a right-to-left
    // override, a line break or an escape sequence, which would show the
    // rest reversed, on a line of its own or not at all, is shown escaped;
    // in the table and in the dialog alike.
    void deviceTextIsShownAsText_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QStringList>("shownAs"); // a label that shows the device's text holds one of these
        QTest::addColumn<QStringList>("never");   // and no label holds these
        QTest::newRow("markup") << "<h1>Tavlo bootloader</h1><img src=\"http://example.invalid/x.png\">"
                                << QByteArray("<b>1.0</b>:<i>7</i>") << QStringList{"<h1>", "<b>"} << QStringList();
        QTest::newRow("controls") << QString::fromUtf8("Tavlo bootloader \u202Edetsurt\nx") << QByteArray("1.0\x1b[2J:7")
                                  << QStringList{"Tavlo bootloader \\u202edetsurt\\x0ax", "1.0\\x1b[2J"}
                                  << QStringList{QChar(0x202E), QChar(0x1b), "detsurt\n"};
    }
    void deviceTextIsShownAsText()
    {
        QFETCH(QString, product);
        QFETCH(QByteArray, version);
        QFETCH(QStringList, shownAs);
        QFETCH(QStringList, never);
        DeviceConfig hostile;
        hostile.bootloader = true;
        hostile.bootloaderProduct = product;
        emu->plug(hostile);
        DevicesModelNotifiter::oldVersion.insert(emu->record(0).node, QString::fromLatin1(version));
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 1);
        QWidget *table = grid();
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        int shown = 0;
        for (QWidget *root : {table, nav()->top()}) {
            for (auto *label : root->findChildren<QLabel *>()) {
                const QString text = label->text();
                for (const QString &raw : std::as_const(never))
                    QVERIFY2(!text.contains(raw), qPrintable(text));
                if (std::none_of(shownAs.begin(), shownAs.end(), [&](const QString &s) { return text.contains(s); }))
                    continue;
                ++shown;
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(text));
            }
        }
        // Name and version in the table; the version, the device and the note
        // that the version has no order against the image's in the dialog.
        QCOMPARE(shown, 5);
        // Where it is now, and what it ran before.
        QVERIFY(allText(nav()->top()).contains("    Current Version: in update mode (it ran Ver. " + shownAs.last()));
    }

    // The device table's road ends as the window's does: the restart follows
    // verify after its pause, and "completed" comes only once the device is
    // back with the image's version. Every other ending is the failed dialog
    // with its reason and a line in the console, not a silent bootloader row.
    void deviceTableUpdate_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("advice");
        Faults refused, silent, away, old;
        refused.nakType = 0x01;
        silent.silentType = 0x01;
        away.neverReturn = true;
        old.keepVersion = true;
        QTest::newRow("comes back with the image's version") << Faults{} << ""
                                                             << "";
        QTest::newRow("restart refused") << refused << "The device refused the restart."
                                         << "still in update mode";
        QTest::newRow("restart unanswered") << silent << "The device did not accept the restart."
                                            << "still in update mode";
        QTest::newRow("does not come back") << away << "The device did not come back with its new firmware within 3 seconds."
                                            << "has not come back";
        QTest::newRow("back with another version") << old << "The device reports version 1.0:7, not the image's 2.1:0417."
                                                   << "The Tavlo runs version 1.0:7";
    }
    void deviceTableUpdate()
    {
        QFETCH(Faults, faults);
        QFETCH(QString, reason);
        QFETCH(QString, advice);
        DeviceConfig bl;
        bl.bootloader = true;
        bl.faults = faults;
        if (faults.neverReturn)
            shortenTheWait();
        if (faults.silentType)
            ConfigNotifier::instance().receiveTimeout = 300; // the restart's silence, heard out soon
        emu->plug(bl);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "info"}));
        QVERIFY(allText(nav()->top()).contains("    Current Version: in update mode"));
        QVERIFY(allText(nav()->top()).contains("    Update Version: Ver. 2.1:0417"));
        QVERIFY(allText(nav()->top()).contains("    Device: Tavlo Bootloader at USB port " + emu->record(0).port));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "progress"}));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/device_list", "message"}), guardMs);
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(r.count(0x01), 1);
        // The restart came after the pause, as the device's clock saw it: a
        // busy machine can only make it later.
        const auto at = [&r](int command) {
            for (const ReceivedReport &report : r.received)
                if (report.command == command)
                    return report.timeUs;
            return qint64(-1);
        };
        QVERIFY2(at(0x01) - at(0xC3) >= std::chrono::microseconds(timing().restartDelay).count(),
                 qPrintable(QStringLiteral("%1 µs from verify to the restart").arg(at(0x01) - at(0xC3))));
        const QString text = allText(nav()->top());
        if (reason.isEmpty()) {
            QVERIFY(text.contains("The update of your version of the Tavlo firmware is now completed."));
            QVERIFY(text.contains("Your Tavlo now runs version 2.1:0417."));
        } else {
            QVERIFY2(text.contains("The update of your version of the Tavlo firmware has failed."), qPrintable(text));
            QVERIFY2(text.contains(reason), qPrintable(text));
            QVERIFY2(text.contains(advice), qPrintable(text)); // the Tavlo's state and what to do
            // ... and the console under the dialog says it too.
            QAbstractItemModel *console = app->findChild<DeviceListScreen *>()->console()->view()->model();
            QStringList lines;
            for (int i = 0; i < console->rowCount(); ++i)
                lines << console->index(i, 0).data().toString();
            QVERIFY2(lines.filter("The update failed: " + reason).size() == 1, qPrintable(lines.join('\n')));
        }
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list"}));
    }

    // The device table's way through the update starts from a checked plan
    // too: a block size the image cannot be cut by is said, and nothing is sent.
    void deviceTableRefusesAnUpdateThatCannotSucceed()
    {
        DeviceConfig bl;
        bl.bootloader = true;
        emu->plug(bl);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 1);
        // From 0xFFFFF000 only 4096 bytes are left below 2^32. The image has 20480, which is
        // 0x5000, and would end at 0x100004000, so the plan must be refused.
        ConfigNotifier::instance().updateValue(ConfigType::firmwareWriteAddress, "0xFFFFF000");
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QVERIFY(click("Start"));
        // Compared at once and without "progress" in the list: the refusal comes from the check
        // before the transfer, not from a transfer that failed.
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "message"}));
        QVERIFY2(allText(nav()->top())
                     .contains("The image of 20480 bytes from 0xFFFFF000 would end past the 32-bit address space."),
                 qPrintable(allText(nav()->top())));
        QTest::qWait(100);
        // Stricter than counting one type of report: the device must not have received anything
        // since it was plugged in.
        QVERIFY(emu->record(0).received.empty());
    }

    // A firmware cabinet on the workbench: the file panel and the device
    // dialog say which product it is for and who signed it, the dialog whether
    // it is for this device; one it is not for is refused and nothing is sent.
    // A raw image is not signed.
    void firmwareCabinetOnTheWorkbench()
    {
        CabinetKit kit;
        QVERIFY2(kit.error().isEmpty(), qPrintable(kit.error()));
        ConfigNotifier &config = ConfigNotifier::instance();
        const QString cab =
            kit.cabinet("workbench", config.firmwareData, "2.1:0417", CabinetKit::Signer::Trusted, {CabinetKit::guid5D()});
        QVERIFY2(!cab.isEmpty(), qPrintable(kit.error()));
        config.trust.keyFolders << kit.trustedKeys();
        DeviceConfig bl;
        bl.bootloader = true;
        emu->plug(bl);
        openMainScreen();
        FileSelectComponent *panel = screen()->filePanel();
        QCOMPARE(panel->labelText(4), QString("Signed By: not signed"));
        config.updateValue(ConfigType::firmwareFilePath, cab);
        QTRY_COMPARE(panel->labelText(0), "Selected File: " + cab);
        QCOMPARE(panel->labelText(1), QString("Firmware Version: 2.1:0417"));
        QCOMPARE(panel->labelText(3), QString("Product: Tavlo (com.tavlo.Tavlo.firmware)"));
        QCOMPARE(panel->labelText(4), QString("Signed By: maker.ed25519"));

        QTRY_COMPARE(grid()->rowCount(), 1);
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        const QString why =
            "The firmware is for another product: its cabinet (Tavlo) is not for this device (HIDRAW\\VEN_1209&DEV_005C).";
        const QString info = allText(nav()->top());
        for (const QString &line :
             {QString("    Product: Tavlo (com.tavlo.Tavlo.firmware)"), QString("    Signed by: maker.ed25519"), "    " + why})
            QVERIFY2(info.contains(line), qPrintable(info));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "message"}));
        QVERIFY(allText(nav()->top()).contains(why));
        QVERIFY(!allText(nav()->top()).contains("has failed")); // refused before an update began
        QTest::qWait(100);
        QVERIFY(emu->record(0).received.empty());
        QVERIFY(click("Ok"));

        // One signed by a key nobody trusts, chosen next, is refused with its
        // reason in the console; the panel keeps showing the cabinet it had.
        const QString untrusted = kit.cabinet("untrusted", config.firmwareData, "2.1:0417", CabinetKit::Signer::Untrusted);
        QVERIFY2(!untrusted.isEmpty(), qPrintable(kit.error()));
        const int lines = screen()->console()->model()->rowCount();
        config.updateValue(ConfigType::firmwareFilePath, untrusted);
        QTRY_VERIFY(screen()->console()->model()->rowCount() > lines);
        const QString line = screen()->console()->model()->index(screen()->console()->model()->rowCount() - 1).data().toString();
        QVERIFY2(line.contains("Cannot read firmware file " + untrusted
                               + ": the cabinet is signed, but \"firmware.bin\" is "
                                 "signed by no trusted key"),
                 qPrintable(line));
        QCOMPARE(panel->labelText(0), "Selected File: " + cab);
        QCOMPARE(panel->labelText(4), QString("Signed By: maker.ed25519"));
    }

    // The close symbol during the transfer opens a notice over the progress
    // dialog; the end of the update puts its result in the progress dialog's
    // place and takes the notice with it: none outlives its update. The
    // keyboard goes from the progress straight to "Ok", and back to "update".
    void progressDialogClosesItself()
    {
        DeviceConfig bl;
        bl.bootloader = true;
        bl.faults.replyDelay = 2ms;
        emu->plug(bl);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "progress"}));
        // Its content fits: no scroll bar, and every text whole at its width.
        QApplication::processEvents();
        for (auto *bar : nav()->top()->findChildren<QScrollBar *>())
            QVERIFY(!bar->isVisible());
        QTRY_VERIFY(DevicesNotifier::instance().devices().front()->model.progress > 0.0);
        for (auto *label : nav()->top()->findChildren<QLabel *>()) {
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            QVERIFY2(label->height() >= needed && label->width() >= label->minimumSizeHint().width(), qPrintable(label->text()));
        }
        const QString text = allText(nav()->top());
        QVERIFY(text.contains("Writing the firmware to the Tavlo…"));
        QVERIFY(text.contains("Device: Tavlo Bootloader at USB port " + emu->record(0).port));
        QTest::mouseClick(nav()->top()->findChild<TitleBar *>()->closeSymbol(), Qt::LeftButton);
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "progress", "message"}));
        QVERIFY(allText(nav()->top()).contains("Cannot close while updating."));
        // What the keyboard goes to, named as it goes there (a focus that
        // moved on may be gone by now).
        const auto focused = std::make_shared<QStringList>();
        const auto watch = connect(qApp, &QApplication::focusChanged, this, [focused](QWidget *, QWidget *now) {
            const auto *button = qobject_cast<QAbstractButton *>(now);
            *focused << (now ? QString::fromLatin1(now->metaObject()->className()) + u' ' + (button ? button->text() : QString())
                             : QString());
        });
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/device_list", "message"}), guardMs);
        disconnect(watch);
        QVERIFY(allText(nav()->top()).contains("is now completed."));
        QVERIFY(allText(nav()->top()).contains("You can unplug the Tavlo now."));
        QCOMPARE(focused->join(" / "), QString("WindowsButton Ok"));
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        QTest::qWait(50); // a notice that came back would be shown now
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list"}));
    }

    // In the device information dialog Enter presses the focused button: on
    // "Close" it closes, nothing is sent, and the focus goes back to "update".
    void deviceInfoDialogByKeyboard()
    {
        DeviceConfig bl;
        bl.bootloader = true;
        emu->plug(bl);
        openMainScreen();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QTRY_COMPARE(grid()->rowCount(), 1);
        // A guarded pointer, since a scan may rebuild the rows while the dialog is open; it then
        // becomes null instead of dangling.
        const QPointer<QPushButton> update = pushButton(grid()->row(0), "update");
        QTRY_VERIFY(update->isVisible()); // a new row shows with the next turn of the event loop
        update->setFocus();
        QCOMPARE(QApplication::focusWidget(), update.data());
        QTest::keyClick(update, Qt::Key_Space);
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "info"}));
        // Gives null when the focus is nowhere or on another kind of widget, which is why each use
        // tests the pointer before reading the text.
        const auto focused = [] { return qobject_cast<WindowsButton *>(QApplication::focusWidget()); };
        QVERIFY(focused() && focused()->text() == "Start");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(focused() && focused()->text() == "Close");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        if (update) // unless the row was rebuilt meanwhile
            QCOMPARE(QApplication::focusWidget(), update.data());
        // Leaves time for reports that would have been sent on closing, before the counts are
        // compared with zero.
        QTest::qWait(200);
        QCOMPARE(emu->record(0).count(0xC0), 0);
        QCOMPARE(emu->record(0).count(0xC1), 0);
    }

    // "Enter BL" on a Tavlo that runs newer firmware: its row in update mode
    // keeps the version it ran, and "update" names the older image and asks
    // once more; the answer Enter gives keeps the newer firmware. Once an
    // update has begun to write it, that version no longer holds: the
    // half-written Tavlo is updated again without a question, as a unit in its
    // bootloader is recovered.
    void deviceTableAsksBeforeOlderFirmware()
    {
        DeviceConfig c;
        c.version = "9.9:9999";
        c.faults.nakAt = 10; // a chunk of the first transfer
        emu->plug(c);
        openMainScreen();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTRY_COMPARE(rowTexts(grid()->row(0)).value(6), QString("9.9:9999"));
        QTest::mouseClick(pushButton(grid()->row(0), "Enter BL"), Qt::LeftButton);
        QTRY_COMPARE(emu->record(0).jumps, 1);
        QTRY_VERIFY_WITH_TIMEOUT(grid()->rowCount() == 1 && rowTexts(grid()->row(0)).value(0) == "Tavlo Bootloader", 5000);
        QCOMPARE(rowTexts(grid()->row(0)).value(6), QString("9.9:9999")); // recorded under the same path
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QVERIFY(allText(nav()->top()).contains("    The Tavlo runs 9.9:9999, newer than this firmware 2.1:0417."));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "older firmware"}));
        auto *focused = qobject_cast<WindowsButton *>(QApplication::focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->text(), QString("Keep the newer firmware"));
        QTest::keyClick(focused, Qt::Key_Return);
        QTRY_COMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        QTest::qWait(200);
        QCOMPARE(emu->record(0).count(0xC0), 0); // no write address, no chunk

        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QVERIFY(click("Start"));
        QVERIFY(click("Install it anyway"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/device_list", "message"}), 10000);
        QVERIFY(allText(nav()->top()).contains("The device refused the image data."));
        QVERIFY(click("Ok"));
        QCOMPARE(rowTexts(grid()->row(0)).value(6), QString("0.0:0"));
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list", "progress"}));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/device_list", "message"}), 10000);
        QVERIFY(allText(nav()->top()).contains("Your Tavlo now runs version 2.1:0417."));
        QCOMPARE(emu->record(0).flash, ConfigNotifier::instance().firmwareData);
    }

    void deviceTableUpdateFails()
    {
        DeviceConfig bl;
        bl.bootloader = true;
        bl.faults.nakType = 0xC3;
        emu->plug(bl);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTest::mouseClick(pushButton(grid()->row(0), "update"), Qt::LeftButton);
        QVERIFY(click("Start"));
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/device_list", "message"}), guardMs);
        const QString text = allText(nav()->top());
        QVERIFY(text.contains("The update of your version of the Tavlo firmware has failed."));
        QVERIFY(text.contains("The device refused the image at verify."));                     // why, as the failed view says
        QVERIFY(text.contains("Device: Tavlo Bootloader at USB port " + emu->record(0).port)); // and which device
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        QTest::qWait(int(timing().restartDelay.count()) + 300);
        QCOMPARE(emu->record(0).restarts, 0);
    }

    void appBarReplacesTheRoute()
    {
        openMainScreen();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        auto toolButton = [](const QString &tip) {
            for (auto *b : nav()->top()->findChildren<QAbstractButton *>())
                if (b->toolTip() == tip)
                    return b;
            return static_cast<QAbstractButton *>(nullptr);
        };
        // The keyboard starts on the page's first control, with its ring;
        // the app bar's icons are just before it.
        QCOMPARE(QApplication::focusWidget(), pushButton(screen()->filePanel(), "Select Firmware File"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), toolButton("Go to Home"));
        // Each icon is drawn at twice the scale as sharply as at once.
        for (const char *tip : {"Go to Configuration", "Go to Device Online", "Go to Home"}) {
            const QImage sharp = toolButton(tip)->icon().pixmap(QSize(24, 24), 2.0).toImage();
            QCOMPARE(sharp.size(), QSize(48, 48));
            int drawn = 0;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x)
                    drawn += sharp.pixelColor(x, y).alpha() > 0 ? 1 : 0;
            QVERIFY2(drawn > 48 * 48 / 5, tip);
        }
        QTest::mouseClick(toolButton("Go to Configuration"), Qt::LeftButton);
        QTRY_COMPARE(nav()->routeNames(), QStringList({"/firmware_update"}));
        QCOMPARE(app->size(), QSize(1200, 800)); // the configuration screen keeps the size
        QTest::mouseClick(toolButton("Go to Device Online"), Qt::LeftButton);
        QTRY_COMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        QTest::mouseClick(toolButton("Go to Home"), Qt::LeftButton);
        QTRY_COMPARE(nav()->routeNames(), QStringList({"/home"}));
        QCOMPARE(app->size(), QSize(600, 260));
    }

    void configurationScreen()
    {
        app = std::make_unique<MyApp>();
        app->show();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        nav()->replaceNamed("/firmware_update");
        auto *config = nav()->top()->findChild<ConfigSettingWidget *>();
        ConfigNotifier &store = ConfigNotifier::instance();
        auto field = [&](ConfigType key) { return config->field(key)->_controller; };
        QCOMPARE(field(ConfigType::productId)->text(), QString("0x005C,0x005D,0x005E,0x005F"));
        QCOMPARE(field(ConfigType::firmwareVersion)->text(), QString("2.1:0417"));
        QVERIFY(config->radio(ConfigType::isFilter)->yes()->isChecked());

        // Pasting over the whole text in one step: stored at once, shown in the
        // stored form once the field loses focus.
        QLineEdit *pid = field(ConfigType::productId);
        pid->setFocus();
        pid->selectAll();
        pid->insert("0x5C, 93");
        QCOMPARE(store.productId, QList<qint64>({92, 93}));
        QCOMPARE(pid->text(), QString("0x5C, 93"));
        QLineEdit *length = field(ConfigType::sendPacketLength);
        length->setFocus();
        QCOMPARE(pid->text(), QString("0x005C,0x005D"));

        length->selectAll();
        length->insert("064");
        QCOMPARE(store.sendPacketLength, 64);
        QTest::keyClick(length, Qt::Key_Return); // Enter normalises as well
        QCOMPARE(length->text(), QString("64"));

        // Deleting the last digit of the address.
        QLineEdit *address = field(ConfigType::firmwareWriteAddress);
        address->setFocus();
        address->end(false);
        QTest::keyClick(address, Qt::Key_Backspace);
        QCOMPARE(store.firmwareWriteAddress, 0x80);
        QCOMPARE(address->text(), QString("0x080"));
        address->selectAll();
        QTest::keyClick(address, Qt::Key_Backspace);
        QCOMPARE(address->text(), QString()); // an emptied field stays empty, marked
        QVERIFY(!config->field(ConfigType::firmwareWriteAddress)->problem().isEmpty());
        QTest::keyClick(address, Qt::Key_0);
        QCOMPARE(store.firmwareWriteAddress, 0);
        QCOMPARE(address->text(), QString("0"));
        QVERIFY(config->field(ConfigType::firmwareWriteAddress)->problem().isEmpty());

        QLineEdit *version = field(ConfigType::firmwareVersion);
        version->selectAll();
        version->insert("7.7:1");
        QCOMPARE(store.firmwareVersion, QString("7.7:1"));
    }

    // Typed with real keys, every number and list field stores exactly what
    // was typed, whatever the caret and the selection do on the way.
    void typedValuesAreStored_data()
    {
        // The key travels through the table as an int and is cast back in the test, so the
        // enumeration needs no registration as a metatype.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        auto row = [](const char *name, ConfigType key, const char *typed, const char *stored, const char *shown) {
            QTest::newRow(name) << int(key) << QString(typed) << QString(stored) << QString(shown);
        };
        row("address in decimal", ConfigType::firmwareWriteAddress, "4096", "0x1000", "0x1000");
        row("address in hex", ConfigType::firmwareWriteAddress, "0x1000", "0x1000", "0x1000");
        row("block size", ConfigType::sRamSize, "10240", "10240", "10240");
        row("send length", ConfigType::sendPacketLength, "32", "32", "32");
        // Cut in half, "+48" leaves a lone "+" in the field for a moment. Such an unreadable step
        // on the way must not disturb what is typed after it.
        row("receive length with a sign", ConfigType::receivePacketLength, "+48", "48", "48");
        // 4660 is 0x1234, and "stored" is the text form of the setting, so decimal input appears
        // there in hexadecimal.
        row("vendor IDs", ConfigType::vendorId, "0x1209,4660", "0x1209,0x1234", "0x1209,0x1234");
        row("product IDs with blanks", ConfigType::productId, "92, 0x5d", "0x005C,0x005D", "0x005C,0x005D");
        row("usage pages", ConfigType::usagePages, "65280", "0xFF00", "0xFF00");
    }
    void typedValuesAreStored()
    {
        QFETCH(int, key);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        ConfigSettingWidget *config = openConfiguration();
        QVERIFY(config);
        QLineEdit *edit = config->field(ConfigType(key))->_controller;
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        // Typed in two halves with caret moves between them.
        const int half = int(typed.size()) / 2;
        QTest::keyClicks(edit, typed.left(half));
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClicks(edit, typed.mid(half));
        QCOMPARE(edit->text(), typed);
        QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType(key)), stored);
        // A backspace and the same character again change nothing in the end.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed.right(1));
        QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType(key)), stored);
        // Taking the focus away brings the text into its stored form; the last comparison checks
        // that this rewriting does not change the value.
        config->field(ConfigType::firmwareVersion)->_controller->setFocus();
        QCOMPARE(edit->text(), shown);
        QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType(key)), stored);
    }

    // A text the setting cannot take, or a number it cannot carry, gets a
    // red frame and a tooltip that says why and what the setting holds now,
    // in a whole sentence; nothing of it is stored.
    void unreadableSettingsSayWhy_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("tip");
        auto row = [](const char *name, ConfigType key, const char *typed, const char *stored, const char *tip) {
            QTest::newRow(name) << int(key) << QString(typed) << QString(stored) << QString(tip);
        };
        row("emptied vendor IDs", ConfigType::vendorId, "", "0x1209", "The setting keeps 0x1209.");
        row("emptied usage pages", ConfigType::usagePages, "", "0xFFC0", "The setting keeps 0xFFC0.");
        row("emptied address", ConfigType::firmwareWriteAddress, "", "0x0800", "The setting keeps 0x0800.");
        row("letters in a length", ConfigType::sendPacketLength, "x64", "64", "The setting keeps 64.");
        // Numbers the setting cannot carry: what is shown must be what is used.
        // The setting by its caption, as the screen names it, not by a key.
        row("address beyond 32 bits", ConfigType::firmwareWriteAddress, "99999999999", "0x0800",
            "out of range: Firmware Address takes -0x80000000 to 0xFFFFFFFF, not 99999999999. The setting keeps 0x0800.");
        row("a product ID past 16 bits", ConfigType::productId, "0x5C,0x1FFFF", "0x005C,0x005D,0x005E,0x005F",
            "out of range: Product ID takes 0x0000 to 0xFFFF, not 0x1FFFF. The setting keeps 0x005C,0x005D,0x005E,0x005F.");
        row("negative length", ConfigType::sendPacketLength, "-1", "64", "The setting keeps 64.");
        row("send length 0", ConfigType::sendPacketLength, "0", "64", "The setting keeps 64.");
        row("send length above 4096", ConfigType::sendPacketLength, "4097", "64", "The setting keeps 64.");
        row("block size 0", ConfigType::sRamSize, "0", "5120", "The setting keeps 5120.");
        row("negative block size", ConfigType::sRamSize, "-5120", "5120", "The setting keeps 5120.");
        row("battery threshold above 100 %", ConfigType::batteryThreshold, "101", "10", "The setting keeps 10.");
    }
    void unreadableSettingsSayWhy()
    {
        QFETCH(int, key);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, tip);
        ConfigSettingWidget *config = openConfiguration();
        QVERIFY(config);
        QLineEdit *edit = config->field(ConfigType(key))->_controller;
        edit->setFocus();
        edit->selectAll();
        edit->insert(typed); // pasted over the whole text
        QCOMPARE(edit->text(), typed);
        QVERIFY(edit->styleSheet().contains("#D32F2F"));
        QVERIFY2(edit->toolTip().endsWith(tip), qPrintable(edit->toolTip()));
        QVERIFY(edit->toolTip().startsWith("Cannot read this: "));
        QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType(key)), stored);
    }

    // What a field leaves in the store is what it shows: the typed text when
    // it reads, or else the value from before the edit, never a prefix that
    // read on the way there. A text that does not read stays as typed, framed
    // red, wherever the focus goes next.
    void leavingAFieldStoresWhatItShows_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("keys"); // after Ctrl+A and Delete; \n is Enter, \x1b Escape, \x01 Ctrl+A
        QTest::addColumn<QString>("next"); // where the focus goes: "field", "radio", "app bar", "context menu" or ""
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("framed");
        const auto row = [](const char *name, ConfigType key, const char *keys, const char *next, const char *shown,
                            const char *stored, bool framed) {
            QTest::newRow(name) << int(key) << QString(keys) << QString(next) << QString(shown) << QString(stored) << framed;
        };
        const auto address = ConfigType::firmwareWriteAddress;
        const bool red = true, plain = false;
        row("address: nine F, then a field", address, "0x1FFFFFFFF", "field", "0x1FFFFFFFF", "0x0800", red);
        row("address: nine F, then a radio button", address, "0x1FFFFFFFF", "radio", "0x1FFFFFFFF", "0x0800", red);
        row("address: nine F, then the app bar", address, "0x1FFFFFFFF", "app bar", "0x1FFFFFFFF", "0x0800", red);
        row("address: nine F and Enter", address, "0x1FFFFFFFF\n", "", "0x1FFFFFFFF", "0x0800", red);
        row("address: nine F, Escape", address, "0x1FFFFFFFF\x1b", "field", "0x0800", "0x0800", plain);
        row("address: 0x1000, Escape", address, "0x1000\x1b", "field", "0x0800", "0x0800", plain);
        row("address: eight F", address, "0x1FFFFFFF", "field", "0x1FFFFFFF", "0x1FFFFFFF", plain);
        row("address in decimal, then the app bar", address, "4096", "app bar", "0x1000", "0x1000", plain);
        row("address: nine F after 0x1000 was entered", address,
            "0x1000\n\x01"
            "0x1FFFFFFFF",
            "field", "0x1FFFFFFFF", "0x1000", red);
        // The popup of the field's context menu takes the focus for a moment.
        row("address in decimal, a context menu", address, "4096", "context menu", "4096", "0x1000", plain);
        row("address: nine F, a context menu", address, "0x1FFFFFFFF", "context menu", "0x1FFFFFFFF", "0x0800", red);
        row("address: a letter after digits", address, "0x80x", "radio", "0x80x", "0x0800", red);
        row("block size past 64 MiB", ConfigType::sRamSize, "70000000", "radio", "70000000", "5120", red);
        row("send length past 4096", ConfigType::sendPacketLength, "40960", "field", "40960", "64", red);
        row("send length: a letter", ConfigType::sendPacketLength, "x", "field", "x", "64", red);
        row("receive length past 4096", ConfigType::receivePacketLength, "10000", "app bar", "10000", "64", red);
        row("vendor IDs: a bad last entry", ConfigType::vendorId, "0x1234,0x12345", "field", "0x1234,0x12345", "0x1209", red);
        row("product IDs: a trailing comma", ConfigType::productId, "0x5C,0x5D,", "radio", "0x5C,0x5D,",
            "0x005C,0x005D,0x005E,0x005F", red);
        row("product IDs: typed through a comma", ConfigType::productId, "0x5C,0x5D", "radio", "0x005C,0x005D", "0x005C,0x005D",
            plain);
        row("product IDs: one past 16 bits", ConfigType::productId, "0x1FFFF", "app bar", "0x1FFFF",
            "0x005C,0x005D,0x005E,0x005F", red);
        row("usage pages: a bad last entry and Enter", ConfigType::usagePages, "0xFF00, 0xFFFFF\n", "", "0xFF00, 0xFFFFF",
            "0xFFC0", red);
    }
    void leavingAFieldStoresWhatItShows()
    {
        QFETCH(int, key);
        QFETCH(QString, keys);
        QFETCH(QString, next);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QFETCH(bool, framed);
        ConfigSettingWidget *config = openConfiguration();
        QVERIFY(config);
        QLineEdit *edit = config->field(ConfigType(key))->_controller;
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        for (const QChar c : keys) {
            if (c == u'\n')
                QTest::keyClick(edit, Qt::Key_Return);
            else if (c == u'\x1b')
                QTest::keyClick(edit, Qt::Key_Escape);
            else if (c == u'\x01')
                QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            else
                QTest::keyClicks(edit, QString(c));
        }
        QAbstractButton *appBar = nullptr;
        for (auto *b : nav()->top()->findChildren<QAbstractButton *>())
            if (b->toolTip() == "Go to Device Online")
                appBar = b;
        QVERIFY(appBar);
        if (next == "field") { // clicked at its end: the caret moves, and the field hands its text to the store
            QLineEdit *version = config->field(ConfigType::firmwareVersion)->_controller;
            QTest::mouseClick(version, Qt::LeftButton, {}, QPoint(version->width() - 4, version->height() / 2));
            QCOMPARE(version->cursorPosition(), version->text().size());
            QCOMPARE(QApplication::focusWidget(), version);
        } else if (next == "radio") {
            QTest::mouseClick(config->radio(ConfigType::isAutoUpdate)->no(), Qt::LeftButton);
            QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType::isAutoUpdate), QString("F"));
        } else if (next == "app bar") {
            appBar->setFocus(Qt::TabFocusReason);
        } else if (next == "context menu") {
            QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
            QApplication::sendEvent(edit, &out);
        }
        QCOMPARE(edit->text(), shown);
        QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType(key)), stored);
        QCOMPARE(edit->styleSheet().contains("#D32F2F"), framed);
        if (framed)
            QVERIFY2(edit->toolTip().endsWith("The setting keeps " + stored + "."), qPrintable(edit->toolTip()));
        else
            QCOMPARE(edit->toolTip(), QString());
        // Nothing changes once the screen is left.
        QTest::mouseClick(appBar, Qt::LeftButton);
        QTRY_COMPARE(nav()->routeNames(), QStringList({"/device_list"}));
        QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType(key)), stored);
        if (ConfigType(key) == ConfigType::firmwareWriteAddress)
            QCOMPARE(screen()->filePanel()->labelText(2), "Firmware Address: " + stored);
    }

    // A refused text keeps its frame whatever announces next, also an image
    // that brings its own address, and gives way only to an edit.
    void aRefusedTextStaysUntilEditedAgain()
    {
        ConfigSettingWidget *config = openConfiguration();
        QVERIFY(config);
        QLineEdit *address = config->field(ConfigType::firmwareWriteAddress)->_controller;
        QLineEdit *length = config->field(ConfigType::sendPacketLength)->_controller;
        const auto clickAtEnd = [](QLineEdit *edit) {
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
        };
        clickAtEnd(address);
        QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(address, "0xFFFFFFFF0"); // one digit too many for 32 bits
        clickAtEnd(length);
        QTest::keyClick(length, Qt::Key_Backspace);
        QCOMPARE(ConfigNotifier::instance().sendPacketLength, 6); // another input announces
        QTest::mouseClick(config->radio(ConfigType::isFilter)->yes(), Qt::LeftButton);
        ConfigNotifier::instance().updateValue(ConfigType::firmwareFilePath, writeTempFile(makeImage(6000, 0x1000, "3.0", "7")));
        QTRY_COMPARE(ConfigNotifier::instance().firmwareWriteAddress, 0x1000);
        QCOMPARE(address->text(), QString("0xFFFFFFFF0"));
        QVERIFY(address->styleSheet().contains("#D32F2F"));
        QVERIFY2(address->toolTip().endsWith("The setting keeps 0x1000."), qPrintable(address->toolTip()));

        clickAtEnd(address);
        QCOMPARE(address->text(), QString("0xFFFFFFFF0")); // a click is no edit
        QVERIFY(address->styleSheet().contains("#D32F2F"));
        address->selectAll();
        QTest::keyClicks(address, "0x2000");
        QCOMPARE(ConfigNotifier::instance().firmwareWriteAddress, 0x2000);
        QCOMPARE(address->toolTip(), QString());
        QVERIFY(!address->styleSheet().contains("#D32F2F"));
    }

    void deviceFilterOffListsEveryDevice()
    {
        emu->plug({});
        DeviceConfig mouse;
        // Vendor and usage page are both outside the filter lists, so this device can only appear
        // while the filter is off.
        mouse.vendorId = 0x046D;
        mouse.usagePage = 1;
        mouse.product = "Mouse";
        emu->plug(mouse);
        app = std::make_unique<MyApp>();
        app->show();
        nav()->replaceNamed("/firmware_update");
        // One of the two devices is found while the configuration screen is open: the scan does
        // not depend on the device list being shown.
        QTRY_COMPARE(DevicesNotifier::instance().devices().size(), size_t(1));
        auto *config = nav()->top()->findChild<ConfigSettingWidget *>();
        QTest::mouseClick(config->radio(ConfigType::isFilter)->no(), Qt::LeftButton);
        QCOMPARE(ConfigNotifier::instance().getValueString(ConfigType::isFilter), QString("F"));
        // No refresh is pressed: changing the setting has to start a new scan by itself.
        QTRY_COMPARE(DevicesNotifier::instance().devices().size(), size_t(2));
    }

    // Long lines are shown whole: the console scrolls sideways to their end,
    // however long the longest is.
    void consoleShowsLongLinesWhole_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("a 64-byte report") << 64;
        QTest::newRow("a 1024-byte report") << 1024;
        QTest::newRow("a 4096-byte report") << 4096;
    }
    void consoleShowsLongLinesWhole()
    {
        QFETCH(int, bytes);
        openMainScreen();
        // The line has 4 characters for the first byte and 5 for each further one: 319 for 64
        // bytes and 20479 for 4096, before the time and source are added in front.
        LogsNotifiter::instance().addLog("0x1209:0x005C:0xFFC0:0x0001[send]", "0x01" + QString(",0x00").repeated(bytes - 1));
        LogsNotifiter::instance().addLog("Devices", "a short line after it");
        auto *view = screen()->console()->view();
        const QString line = view->model()->index(0, 0).data().toString();
        // Rebuilds the font the lines are drawn with, a fixed-width family at 14 pixels, to
        // measure the needed width independently of the view. A change of the console font has to
        // be made here too.
        QFont font = view->font();
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        font.setPixelSize(14);
        const int needed = QFontMetrics(font).horizontalAdvance(line);
        QTRY_VERIFY(view->horizontalScrollBar()->maximum() > 0);
        // The end of the scroll range plus the visible width is the full width of the content,
        // which must hold the whole line.
        QVERIFY(view->horizontalScrollBar()->maximum() + view->viewport()->width() >= needed);
        QVERIFY(view->visualRect(view->model()->index(1, 0)).width() >= needed); // one width for all
        view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::Select);
        // Copying has to give the complete text as well, not just the part in view.
        screen()->console()->copySelection();
        QCOMPARE(QApplication::clipboard()->text(), line);
    }

    // The console follows new lines while it is scrolled to the end, stays
    // where the user scrolled it otherwise, and keeps its place when the user
    // comes back from the configuration screen.
    void consoleFollowsAndKeepsItsPlace()
    {
        openMainScreen();
        // Fetched at each use, because the console shown after a change of route need not be the
        // one from before.
        const auto bar = [this] { return screen()->console()->view()->verticalScrollBar(); };
        const auto add = [](int n) {
            for (int i = 0; i < n; ++i)
                LogsNotifiter::instance().addLog("Devices", QString("line %1").arg(i));
        };
        // The view lays out new lines in batches; the range is whole once
        // every line is laid out.
        const auto laidOut = [&] { return bar()->maximum() == int(LogsNotifiter::instance().logs().size()) - bar()->pageStep(); };
        add(50);
        QTRY_VERIFY(laidOut());
        // Makes sure there is enough to scroll; if all lines fitted on the page, following and
        // staying would look the same.
        QVERIFY(bar()->maximum() > 20);
        QCOMPARE(bar()->value(), bar()->maximum());
        add(10);
        QTRY_VERIFY(laidOut());
        QCOMPARE(bar()->value(), bar()->maximum());

        bar()->triggerAction(QAbstractSlider::SliderPageStepSub); // the user scrolls up
        const int kept = bar()->value();
        QVERIFY(kept < bar()->maximum());
        const int before = bar()->maximum();
        add(10);
        // The range is awaited first. Comparing the position before the new lines are laid out
        // would pass without testing anything.
        QTRY_COMPARE(bar()->maximum(), before + 10);
        QCOMPARE(bar()->value(), kept);
        QScrollBar *sideways = screen()->console()->view()->horizontalScrollBar();
        QTRY_VERIFY(sideways->maximum() > 100);
        sideways->setValue(100);

        nav()->replaceNamed("/firmware_update");
        // These lines arrive while the console is not on screen, so its place has to be kept
        // elsewhere and applied again on the way back.
        add(5);
        nav()->replaceNamed("/device_list");
        // 10 lines from before and 5 from the other screen. The exact sums here and below hold
        // only while nothing else writes to the log.
        QTRY_COMPARE(bar()->maximum(), before + 15);
        QTRY_COMPARE(bar()->value(), kept);
        QTRY_COMPARE(screen()->console()->view()->horizontalScrollBar()->value(), 100);
        add(5);
        QTRY_COMPARE(bar()->maximum(), before + 20);
        QCOMPARE(bar()->value(), kept);

        // Reaching the end by scrolling is all it takes to follow again; no other switch is
        // involved.
        bar()->setValue(bar()->maximum()); // back at the end: it follows again
        add(5);
        QTRY_COMPARE(bar()->maximum(), before + 25);
        QTRY_COMPARE(bar()->value(), bar()->maximum());
        // Now the place to keep is "at the end" and not a number: after 5 more lines the old
        // position would no longer be the last one.
        nav()->replaceNamed("/firmware_update");
        add(5);
        nav()->replaceNamed("/device_list");
        QTRY_COMPARE(bar()->maximum(), before + 30);
        QTRY_COMPARE(bar()->value(), bar()->maximum());
    }

    // The log drops its oldest lines: a console scrolled up keeps showing the
    // same lines, also after a visit to the configuration screen.
    void consoleKeepsItsLinesAsTheLogDropsOld()
    {
        LogsNotifiter &log = LogsNotifiter::instance();
        // Small enough to overflow within the test; cleanup() puts the default back for the tests
        // that follow.
        log.setCapacity(200);
        openMainScreen();
        const auto view = [this] { return screen()->console()->view(); };
        const auto bar = [&] { return view()->verticalScrollBar(); };
        // As the bar counts in lines, its value is also the index of the topmost visible line.
        const auto top = [&] { return view()->model()->index(bar()->value(), 0).data().toString(); };
        // Runs on over all calls, so that every line has its own text. With repeated numbers the
        // comparison of the top line could succeed on a different line.
        int n = 0;
        const auto add = [&](int count) {
            for (int i = 0; i < count; ++i)
                log.addLog("Devices", QString("line %1").arg(n++));
        };
        const auto laidOut = [&] { return bar()->maximum() == int(log.logs().size()) - bar()->pageStep(); };
        add(150);
        QTRY_VERIFY(laidOut());
        bar()->setValue(bar()->maximum() - 60); // the user scrolls up
        const QString shown = top();
        const quint64 dropped = log.dropped();
        add(100);
        // Confirms that old lines really were dropped; otherwise the unchanged top line would
        // follow from the position staying the same.
        QVERIFY(log.dropped() > dropped);
        QTRY_VERIFY(laidOut());
        // The line is the same but its index is not: the position has to move up by as many lines
        // as were dropped in front of it.
        QCOMPARE(top(), shown);
        nav()->replaceNamed("/firmware_update");
        add(40);
        nav()->replaceNamed("/device_list");
        QTRY_COMPARE(top(), shown);
    }

    // Rows stand in the order of their USB ports, whenever each device came,
    // and the keyboard stays with a device's row: on its neighbour while the
    // device is away (after "Enter BL"), back on its row when it returns.
    void tableKeepsPortOrderAndTheKeyboard()
    {
        for (const char *port : {"1-3", "1-10", "1-2"}) {
            DeviceConfig c;
            c.port = port;
            emu->plug(c);
        }
        openMainScreen();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QTRY_COMPARE(grid()->rowCount(), 3);
        const auto ports = [this] {
            QStringList out;
            for (int i = 0; i < grid()->rowCount(); ++i)
                out << rowTexts(grid()->row(i)).value(1);
            return out;
        };
        QCOMPARE(ports(), QStringList({"1-2", "1-3", "1-10"}));

        // Down and Up move through the rows, Right to the row's other button.
        QPushButton *first = pushButton(grid()->row(0), "update");
        first->setFocus(Qt::TabFocusReason);
        QTest::keyClick(first, Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), pushButton(grid()->row(1), "Enter BL"));

        // Enter on "Enter BL" of 1-3: it leaves, the keyboard goes to the row
        // that took its place; it comes back in its bootloader, and so does the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(ports(), QStringList({"1-2", "1-10"}));
        QCOMPARE(QApplication::focusWidget(), pushButton(grid()->row(1), "Enter BL"));
        QTRY_COMPARE_WITH_TIMEOUT(ports(), QStringList({"1-2", "1-3", "1-10"}), guardMs);
        QTRY_COMPARE(rowTexts(grid()->row(1)).value(0), QString("Tavlo Bootloader"));
        QCOMPARE(QApplication::focusWidget(), pushButton(grid()->row(1), "Enter BL"));

        // Another device leaving and arriving leaves the keyboard where it is.
        QPushButton *update = pushButton(grid()->row(1), "update");
        update->setFocus(Qt::TabFocusReason);
        emu->unplug(2); // 1-2, the first row
        QTRY_COMPARE(ports(), QStringList({"1-3", "1-10"}));
        QCOMPARE(QApplication::focusWidget(), update);
        emu->replug(2);
        QTRY_COMPARE(ports(), QStringList({"1-2", "1-3", "1-10"}));
        QCOMPARE(QApplication::focusWidget(), update);

        // The last row going with the keyboard on it: the one before it takes it.
        QPushButton *last = pushButton(grid()->row(2), "Enter BL");
        last->setFocus(Qt::TabFocusReason);
        emu->unplug(1); // 1-10
        QTRY_COMPARE(ports(), QStringList({"1-2", "1-3"}));
        QCOMPARE(QApplication::focusWidget(), pushButton(grid()->row(1), "Enter BL"));
    }

    // A cell too narrow for its text ends in "…" and has the whole text as its
    // tooltip; the version and the buttons are never cut, at the workbench's
    // size and on a screen as small as 1024 × 768 at 1.5 × (683 × 512).
    void tableCellsEndInAnEllipsis_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("nameCut");
        QTest::newRow("1200 x 800") << QSize(1200, 800) << false;
        QTest::newRow("683 x 512") << QSize(683, 512) << true;
        QTest::newRow("800 x 600 at 1.5: 533 x 400") << QSize(533, 400) << true;
    }
    void tableCellsEndInAnEllipsis()
    {
        QFETCH(QSize, window);
        QFETCH(bool, nameCut);
        DeviceConfig c;
        c.product = "Tavlo Studio Controller";
        c.version = "12.345.6789-rc1:20261216";
        emu->plug(c);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 1);
        QTRY_COMPARE(rowTexts(grid()->row(0)).value(6), QString("12.345.6789-rc1:20261216"));
        app->setFixedSize(window);
        QApplication::processEvents();
        const auto cells = grid()->row(0)->findChildren<ElidedLabel *>();
        QCOMPARE(cells.size(), 7);
        QCOMPARE(cells[0]->isElided(), nameCut);
        QCOMPARE(cells[0]->toolTip(), nameCut ? QString("Tavlo Studio Controller") : QString());
        QVERIFY2(!cells[6]->isElided(), qPrintable(cells[6]->text()));
        for (auto *cell : cells)
            QCOMPARE(cell->toolTip(), cell->isElided() ? cell->text() : QString());
        // Where the columns' needs pass the width, the table scrolls sideways to the buttons.
        auto *rows = grid()->findChildren<QScrollArea *>().last();
        for (auto *b : grid()->row(0)->findChildren<QPushButton *>()) {
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            rows->ensureWidgetVisible(b, 0, 0);
            QVERIFY2(b->visibleRegion().boundingRect() == b->rect(), qPrintable(b->text()));
        }
        // The header stands over its column.
        for (int column = 0; column < grid()->columnCount(); ++column)
            QCOMPARE(grid()->headerCell(column)->width(), grid()->cell(0, column)->width());
    }

    // The engineer gives the console more room by dragging the line above
    // it; the console keeps that height for the rest of the run.
    void consoleHeightIsKept()
    {
        openMainScreen();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QSplitter *split = screen()->split();
        QCOMPARE(screen()->console()->height(), 100);
        QSplitterHandle *handle = split->handle(1);
        const QPoint middle = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, middle);
        QTest::mouseMove(handle, middle - QPoint(0, 100));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, middle - QPoint(0, 100));
        QTRY_COMPARE(screen()->console()->height(), 200);
        nav()->replaceNamed("/firmware_update");
        nav()->replaceNamed("/device_list");
        QApplication::processEvents();
        QCOMPARE(screen()->console()->height(), 200);
    }

    // The console's menu opens the folder of this run's log file.
    void consoleOpensTheLogFolder()
    {
        QTemporaryDir state;
        LogFile::startAt(state.filePath("run.log"));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        openMainScreen();
        const auto actions = screen()->console()->view()->actions();
        const auto open =
            std::find_if(actions.begin(), actions.end(), [](QAction *a) { return a->objectName() == "openLogFolder"; });
        QVERIFY(open != actions.end());
        QVERIFY((*open)->isEnabled());
        (*open)->trigger();
        QDesktopServices::unsetUrlHandler("file");
        LogFile::stop();
        QCOMPARE(catcher.opened, QList<QUrl>({QUrl::fromLocalFile(state.path())}));
    }

    void consoleTimeStamps()
    {
        const QDateTime midnight(QDate(2026, 12, 16), QTime(0, 0, 0, 250));
        const QDateTime morning(QDate(2026, 12, 16), QTime(9, 5, 7));
        // The time is given in microseconds since the epoch, hence the factor 1000. The 250
        // milliseconds and 17 microseconds are cut off, and midnight is written as 00.
        const LogsModel a("x", midnight.toMSecsSinceEpoch() * 1000 + 17, "Devices");
        const LogsModel b("y", morning.toMSecsSinceEpoch() * 1000, "t");
        QCOMPARE(LogsListModel::lineText(a), QString("[00:00:00] [Devices] x"));
        // Hours, minutes and seconds each keep their leading zero. Both times are built as local
        // time, so the result does not depend on the time zone of the machine.
        QCOMPARE(LogsListModel::lineText(b), QString("[09:05:07] [t] y"));
    }

    // With the maker's feed (here a folder of cabinets), the table shows
    // beside each Tavlo the newer release for its product, once it is known.
    void theNewestReleaseBesideEachUnit()
    {
        CabinetKit cabinets;
        QTemporaryDir folder;
        const QString cab =
            cabinets.cabinet("tavlo-2.2", makeImage(20480, 0x0800, "2.2", "0001"), "2.2:0001", CabinetKit::Signer::Trusted);
        QVERIFY(QFile::copy(cab, folder.filePath("tavlo-2.2.cab")));
        ConfigNotifier::instance().trust.keyFolders << cabinets.trustedKeys();
        ConfigNotifier::instance().updateValue(ConfigType::feed, folder.path());
        DeviceConfig mini;
        mini.productId = 0x5D;
        emu->plug({});
        emu->plug(mini);
        openMainScreen();
        QTRY_COMPARE(grid()->rowCount(), 2);
        QTRY_COMPARE(rowTexts(grid()->row(0)).value(6), QString("1.0:7 (2.2:0001 available)"));
        QCOMPARE(rowTexts(grid()->row(1)).value(6), QString("1.0:7")); // nothing for its product
    }
};

// Provides main() with a QApplication, which the widgets need. The moc output is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestWorkbench)
#include "tst_workbench.moc"
