#include "main_app.h"

#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"

MyApp::MyApp(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tavlo Update"));
    LogsNotifiter::instance();
    DevicesNotifier::instance();
    ConfigNotifier::instance();
}
