// Takes the README's screenshots of the real views on a real X display, beside
// an emulated device (scripts/screenshots starts Xvfb and tavlo-sim around it).
#include "common/global.h"
#include "main_app.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"
#include "translations.h"
#include "widgets/custom_dialog.h"
#include "widgets/device_update_dialogs.h"
#include "widgets/update_progress_dialog.h"
#include "widgets/update_view_fail.h"
#include "widgets/windows_button.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdio>

namespace {

// Drives the real main window through its routes and saves a PNG at each stop. main() sets this
// directory before the first shoot(), then follows one of three paths: the desktop pair with its
// configuration screen, the small screen, or the full tour with a running update. Between shots
// waitUntil() polls the shared DevicesNotifier or the navigator until the app has reached the
// wanted state.
QString g_dir;

void shoot(QWidget *window, const char *name)
{
    // Handles pending events first, so that a route just changed is laid out before the grab. The
    // grab covers the window and its child widgets, not other top-level windows.
    QApplication::processEvents();
    const QString path = g_dir + u'/' + QLatin1String(name) + QStringLiteral(".png");
    window->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

// Checks every 50 ms, and qWait() runs the event loop in between, without which the app could not
// move on. The check after the loop counts a condition met during the last pause; with ms at 0 it
// is the only one.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Translations::install(); // the desktop's language, as the program takes it
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    // "--small-screen": only the workbench, as the whole screen shows it.
    // "--desktop NAME": the update window and the workbench as they look on
    // another desktop (a dark colour scheme, another language), named after it.
    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool smallScreen = mode == "--small-screen";
    // Without a name after it, "--desktop" leaves this empty and the full tour runs.
    const QString desktop = mode == "--desktop" && argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QDir().mkpath(g_dir);
    Global::setExitHandler([] {}); // the views' buttons must not end the run
    MyApp root;
    Navigator *nav = globalNavigatorKey().currentState();
    // Asks the notifier anew at each call, so a wait sees devices that turn up later. The
    // conditions test for an empty list before they touch front().
    const auto devices = [] { return DevicesNotifier::instance().devices(); };
    if (!desktop.isEmpty()) {
        root.prepareWindow();
        waitUntil([&] { return !devices().empty() && !devices().front()->model.version.isEmpty(); }, 5000);
        shoot(&root, qPrintable(QStringLiteral("update-window-") + desktop));
        nav->replaceNamed(QStringLiteral("/device_list"));
        waitUntil([&] { return !devices().empty() && !devices().front()->model.version.isEmpty(); }, 5000);
        QTest::qWait(300);
        shoot(&root, qPrintable(QStringLiteral("main-screen-") + desktop));
        nav->replaceNamed(QStringLiteral("/firmware_update"));
        shoot(&root, qPrintable(QStringLiteral("configuration-screen-") + desktop));
        return 0;
    }
    if (smallScreen) {
        // Here the route changes before prepareWindow(); the other two paths prepare the window
        // first.
        nav->replaceNamed(QStringLiteral("/device_list"));
        root.prepareWindow();
        waitUntil([&] { return !devices().empty() && !devices().front()->model.version.isEmpty(); }, 5000);
        QTest::qWait(500);
        const QString path = g_dir + QStringLiteral("/workbench-1024x768.png");
        // Window 0 is the whole screen, not just the app's window. The picture is not scaled, so
        // the display must be 1024x768 for the file name to hold.
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        std::printf("%s\n", qPrintable(path));
        return 0;
    }
    root.prepareWindow();

    waitUntil([&] { return !devices().empty() && !devices().front()->model.version.isEmpty(); }, 5000);
    shoot(&root, "update-window");
    for (auto *b : nav->top()->findChildren<WindowsButton *>())
        if (b->text() == QLatin1String("Start"))
            QTest::mouseClick(b, Qt::LeftButton);
    QTest::qWait(100);
    shoot(&root, "waiting-view"); // the device restarts in its bootloader
    waitUntil([&] { return !devices().empty() && devices().front()->model.progress > 0.3; }, 15000);
    shoot(&root, "progress-view");
    // Nothing here opens this route: the update started by the click has to get there by itself,
    // within 30 seconds.
    waitUntil([&] { return nav->routeNames().last() == QLatin1String("/completed"); }, 30000);
    shoot(&root, "completed-view");
    // The failed view as it tells why (the device above does not fail).
    if (auto *failed = qobject_cast<UpdateViewFail *>(nav->pushNamed(QStringLiteral("/updatefail")))) {
        // Looked up in the "UpdateFlow" context; a text without a translation there comes out in
        // English as written.
        failed->setReason(QCoreApplication::translate("UpdateFlow", "The device refused the image at verify."),
                          QCoreApplication::translate("UpdateFlow", "The whole new firmware was written, but the Tavlo did not "
                                                                    "accept it at verify and is still in update mode: start "
                                                                    "the update again."));
        failed->setRetry([] {});
    }
    shoot(&root, "failed-view");
    // Takes the failed view off again, so the tour goes on from the route below it.
    nav->pop();

    nav->replaceNamed(QStringLiteral("/device_list"));
    waitUntil([&] { return !devices().empty() && !devices().front()->model.version.isEmpty(); }, 5000);
    QTest::qWait(300);
    shoot(&root, "main-screen");
    // The dialog has to be on the navigator's stack without blocking this call: the shot is taken
    // while it is open, and the pop() after it closes it.
    showDeviceInfoDialog(devices().front());
    QTest::qWait(100);
    shoot(&root, "device-dialog");
    nav->pop();
    nav->replaceNamed(QStringLiteral("/firmware_update"));
    shoot(&root, "configuration-screen");
    nav->replaceNamed(QStringLiteral("/home"));
    // Stays open: the run ends after this shot.
    showWindowsConfirmDialog(QStringLiteral("Are you sure you want to close the program?"));
    QTest::qWait(100);
    shoot(&root, "confirmation-dialog");
    return 0;
}
