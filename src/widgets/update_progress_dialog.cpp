#include "update_progress_dialog.h"

#include "common/global.h"
#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/update_view_progress.h"

#include <QCoroTimer>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

// ---- the update window ----

MyCustomDialog::MyCustomDialog(QWidget *parent) : QWidget(parent)
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(600, 260);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _frame = new CustomWindow(mainView(deviceVersion, &_current, &_update),
                              footerView({
                                  {QStringLiteral("Close"), [] { Global::exitProgram(); }},
                                  {QStringLiteral("Start"), [this] { start(); }},
                              }),
                              {}, this);
    layout->addWidget(_frame);
    _registrySub = DevicesNotifier::instance().subscribe([this] { onRegistryChanged(); });
    _configSub = ConfigNotifier::instance().subscribe([this] { rebuild(); });
    onRegistryChanged();
}

QString MyCustomDialog::_extractBeforeColon(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    return colon < 0 ? text : text.left(colon);
}

QWidget *MyCustomDialog::mainView(const QString &version, QLabel **currentLabel, QLabel **updateLabel)
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(0);
    auto line = [&](const QString &text, int indent, int above) {
        auto *label = new QLabel(text, view);
        label->setTextFormat(Qt::PlainText); // versions come from the device
        label->setWordWrap(true);
        label->setContentsMargins(indent, 0, 0, 0);
        column->addSpacing(above);
        column->addWidget(label);
        return label;
    };
    line(QStringLiteral("Updates the version of your Tavlo firmware."), 0, 0);
    line(QStringLiteral("Start your Tavlo in update mode by connecting the PC or mac with a USB cable and pressing the "
                        "SHIFT button and REC button."),
         20, 8);
    QLabel *current = line(QStringLiteral("Current Version: ") + _extractBeforeColon(version), 60, 16);
    if (currentLabel)
        *currentLabel = current;
    QLabel *update = line(QStringLiteral("Update Version:  ") + _extractBeforeColon(ConfigNotifier::instance().firmwareVersion), 60, 4);
    if (updateLabel)
        *updateLabel = update;
    column->addStretch();
    return view;
}

QWidget *MyCustomDialog::footerView(const std::vector<ButtonsArray> &buttons)
{
    return ::footerView(buttons);
}

void MyCustomDialog::onRegistryChanged()
{
    const auto devices = DevicesNotifier::instance().devices();
    _device = devices.empty() ? nullptr : devices.front();
    // The continuation of an update after the jump: the device is back, in its bootloader.
    if (_device && UpdateFlow::bootloaderWaitActive() && _device->model.isEl) {
        UpdateFlow::cancelBootloaderWait();
        UpdateFlow::startUpdate(_device);
    }
    _deviceSub = _device ? _device->subscribe([this] { rebuild(); }) : ChangeNotifier::Subscription();
    rebuild();
}

void MyCustomDialog::rebuild()
{
    if (_device)
        deviceVersion = _device->model.version;
    else if (!UpdateFlow::bootloaderWaitActive())
        deviceVersion = QStringLiteral("0.0:0");
    // The labels are updated in place: a transfer announces progress for every
    // chunk, and this window stays built under the progress view meanwhile.
    _current->setText(QStringLiteral("Current Version: ") + _extractBeforeColon(deviceVersion));
    _update->setText(QStringLiteral("Update Version:  ") + _extractBeforeColon(ConfigNotifier::instance().firmwareVersion));
}

void MyCustomDialog::start()
{
    const auto devices = DevicesNotifier::instance().devices();
    if (devices.empty()) {
        Global::push(RouteEnum::noDevice);
        return;
    }
    const auto device = devices.front();
    if (UpdateFlow::isBusy(device->model.id)) {
        UpdateFlow::refuseBusy(device);
        return;
    }
    Global::push(RouteEnum::progress);
    if (device->model.isEl) {
        UpdateFlow::cancelBootloaderWait();
        UpdateFlow::startUpdate(device);
        return;
    }
    [](std::shared_ptr<DevicesModelNotifiter> d, std::shared_ptr<void> /*busy*/) -> QCoro::Task<> {
        co_await d->setBootLoader();
    }(device, UpdateFlow::markBusy(device->model.id));
    UpdateFlow::startBootloaderWait();
}

// ---- the flow shared by the update window and its progress view ----

namespace UpdateFlow {

namespace {
QPointer<QTimer> g_wait;
QSet<QString> g_busy;
} // namespace

QTimer *bootloaderWaitTimer()
{
    return g_wait.data();
}

bool bootloaderWaitActive()
{
    return g_wait && g_wait->isActive();
}

void cancelBootloaderWait()
{
    if (g_wait) {
        g_wait->stop();
        g_wait->deleteLater();
    }
    g_wait = nullptr;
}

void startBootloaderWait()
{
    cancelBootloaderWait();
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        timer->deleteLater();
        Global::pop();
        Global::push(RouteEnum::updateFail);
    });
    timer->start(timing().bootloaderWait);
    g_wait = timer;
}

bool isBusy(const QString &deviceId)
{
    return g_busy.contains(deviceId);
}

std::shared_ptr<void> markBusy(const QString &deviceId)
{
    g_busy.insert(deviceId);
    return std::shared_ptr<void>(nullptr, [deviceId](void *) { g_busy.remove(deviceId); });
}

void refuseBusy(const std::shared_ptr<DevicesModelNotifiter> &controller)
{
    LogsNotifiter::instance().addLog(controller->protocol.tap,
                                     QStringLiteral("An update of this device is still running; the second start was refused."));
    showWindowsConfirmDialog(QStringLiteral("An update of this device is still running."));
}

QCoro::Task<bool> writeAndVerify(std::shared_ptr<DevicesModelNotifiter> controller)
{
    // Each step only after the one before it gave true.
    bool ok = co_await controller->setLocaladdress();
    if (ok)
        ok = co_await controller->writeFirmware();
    if (ok)
        ok = co_await controller->verifyFirmware();
    co_return ok;
}

QCoro::Task<> startUpdate(std::shared_ptr<DevicesModelNotifiter> controller)
{
    if (isBusy(controller->model.id)) {
        refuseBusy(controller);
        co_return;
    }
    auto busy = markBusy(controller->model.id);
    const bool ok = co_await writeAndVerify(controller);
    Global::pop();
    if (!ok) {
        Global::push(RouteEnum::updateFail);
        co_return;
    }
    // The restart belongs to this update too: the device stays busy until it is sent.
    [](std::shared_ptr<DevicesModelNotifiter> c, std::shared_ptr<void>) -> QCoro::Task<> {
        co_await c->resetDevice();
    }(controller, std::move(busy));
    Global::push(RouteEnum::completed);
}

} // namespace UpdateFlow

// ---- the device table's dialogs ----

namespace {

QLabel *dialogText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // versions come from the device
    label->setWordWrap(true);
    return label;
}

// A dialog whose "Ok" (and close symbol) closes it, with an extra action after.
DialogRoute *showMessageDialog(const QString &text, std::function<void()> afterOk)
{
    const DialogCloser closeIt;
    QWidget *footer = footerView({{QStringLiteral("Ok"), [closeIt, afterOk] {
                                       closeIt();
                                       if (afterOk)
                                           afterOk();
                                   }}});
    return closeIt.attach(showDialog(new CustomDialog(dialogText(text, nullptr), footer, closeIt), true, QStringLiteral("message")));
}

class DeviceInfoBody : public QWidget
{
public:
    explicit DeviceInfoBody(std::shared_ptr<DevicesModelNotifiter> controller) : _controller(std::move(controller))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *title = dialogText(QStringLiteral("Updates the version of your Tavlo firmware."), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        column->addSpacing(8);
        column->addWidget(dialogText(QStringLiteral("   Start your Tavlo in update mode by connecting the PC or mac with a USB "
                                                    "cable and pressing the SHIFT button and REC button."),
                                     this));
        column->addSpacing(16);
        _current = dialogText({}, this);
        _update = dialogText({}, this);
        for (QLabel *l : {_current, _update})
            l->setStyleSheet(QStringLiteral("color: grey;"));
        column->addWidget(_current);
        column->addSpacing(4);
        column->addWidget(_update);
        _controllerSub = _controller->subscribe([this] { refresh(); });
        _configSub = ConfigNotifier::instance().subscribe([this] { refresh(); });
        refresh();
    }

private:
    void refresh()
    {
        _current->setText(QStringLiteral("    Current Version: Ver. ") + _controller->model.version);
        _update->setText(QStringLiteral("    Update Version: Ver. ") + ConfigNotifier::instance().firmwareVersion);
    }
    std::shared_ptr<DevicesModelNotifiter> _controller;
    ChangeNotifier::Subscription _controllerSub, _configSub;
    QLabel *_current;
    QLabel *_update;
};

} // namespace

void showDeviceInfoDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    const DialogCloser closeIt;
    QWidget *footer = footerView({
        {QStringLiteral("Close"), closeIt},
        {QStringLiteral("Start"), [closeIt, controller] {
             closeIt();
             showUpdateProgressDialog(controller);
         }},
    });
    closeIt.attach(showDialog(new CustomDialog(new DeviceInfoBody(controller), footer, closeIt), true, QStringLiteral("info")));
}

void showUpdateProgressDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    if (UpdateFlow::isBusy(controller->model.id)) {
        UpdateFlow::refuseBusy(controller);
        return;
    }
    auto *footer = new QWidget; // no buttons
    // The close symbol cannot end a running transfer; it says so instead.
    showDialog(new CustomDialog(new ProgressBody(controller), footer,
                                [] { showWindowsConfirmDialog(QStringLiteral("Cannot close while updating.")); }),
               false, QStringLiteral("progress"));
    [](std::shared_ptr<DevicesModelNotifiter> c, std::shared_ptr<void>) -> QCoro::Task<> {
        const bool ok = co_await UpdateFlow::writeAndVerify(c);
        Global::pop();
        if (ok)
            showUpdateCompletedDialog(c);
        else
            showUpdateFailedDialog();
    }(controller, UpdateFlow::markBusy(controller->model.id));
}

void showUpdateCompletedDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    showMessageDialog(QStringLiteral("The update of your version of the Tavlo firmware is now completed."), [controller] {
        [](std::shared_ptr<DevicesModelNotifiter> c) -> QCoro::Task<> {
            co_await QCoro::sleepFor(timing().restartDelay);
            co_await c->resetDevice();
        }(controller);
    });
}

void showUpdateFailedDialog()
{
    showMessageDialog(QStringLiteral("The update of your version of the Tavlo firmware has failed."), {});
}
