// The update window driven with clicks, against emulated devices through real hidapi.
#include "common/global.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"
#include "test_support.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/update_progress_dialog.h"
#include "widgets/update_view_progress.h"
#include "widgets/windows_button.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

Navigator *nav()
{
    return globalNavigatorKey().currentState();
}

// The WindowsButton with this caption on the top route.
WindowsButton *button(const QString &caption)
{
    QWidget *top = nav()->top();
    for (auto *b : top->findChildren<WindowsButton *>()) {
        if (b->text() == caption && b->isVisible())
            return b;
    }
    return nullptr;
}

bool click(const QString &caption)
{
    WindowsButton *b = button(caption);
    if (!b)
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

QString allText(QWidget *w)
{
    QStringList out;
    for (auto *l : w->findChildren<QLabel *>())
        out << l->text();
    return out.join('\n');
}

} // namespace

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

private slots:
    void initTestCase()
    {
        useShortTimings();
        Global::setExitHandler([this] { ++exits; });
        run(ConfigNotifier::instance().loadMyBinaryFile());
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = 300;
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
        exits = 0;
    }
    void cleanup()
    {
        app.reset();
        UpdateFlow::cancelBootloaderWait();
        emu.reset();
        DevicesNotifier::instance().clearDevices();
        QTest::qWait(150);
        DevicesModelNotifiter::oldVersion.clear();
    }

    void noDeviceThenANewUpdateWindow()
    {
        startApp();
        QCOMPARE(app->size(), QSize(600, 260));
        QVERIFY(app->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(allText(nav()->top()).contains("Current Version: 0.0"));
        QVERIFY(allText(nav()->top()).contains("Update Version:  2.1"));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/nodevcie"}));
        QCOMPARE(app->size(), QSize(400, 180));
        QVERIFY(allText(nav()->top()).contains("Your Tavlo is not connected"));
        QVERIFY(click("Ok"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/nodevcie", "/home"}));
        QCOMPARE(app->size(), QSize(600, 260));
    }

    void applicationDeviceIsUpdated()
    {
        DeviceConfig c;
        c.version = "1.2:34";
        emu->plug(c);
        startApp();
        QTRY_VERIFY(allText(nav()->top()).contains("Current Version: 1.2"));
        QVERIFY(click("Start"));
        QCOMPARE(nav()->routeNames(), QStringList({"/home", "/progress"}));
        QCOMPARE(app->size(), QSize(500, 200));
        QVERIFY(UpdateFlow::bootloaderWaitActive());
        QTRY_COMPARE_WITH_TIMEOUT(nav()->routeNames(), QStringList({"/home", "/completed"}), 10000);
        QCOMPARE(app->size(), QSize(500, 200));
        QVERIFY(!UpdateFlow::bootloaderWaitActive());
        QVERIFY(emu->waitFor(0, [](const DeviceRecord &r) { return r.restarts == 1; }));
        const DeviceRecord r = emu->record(0);
        QCOMPARE(r.flash, ConfigNotifier::instance().firmwareData);
        QCOMPARE(r.writeAddress, 0x800);
        QCOMPARE(exits, 0);
        QVERIFY(click("Ok"));
        QCOMPARE(exits, 1);
    }
};

QTEST_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"
