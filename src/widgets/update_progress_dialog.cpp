#include "update_progress_dialog.h"

#include "common/global.h"
#include "common/hid_device.h"
#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/elided_label.h"
#include "widgets/firmware_release.h"
#include "widgets/update_view_fail.h"
#include "widgets/update_view_progress.h"

#include <QCoroTimer>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
DialogRoute *showMessageDialog(const QString &text, std::function<void()> afterOk);
} // namespace

std::optional<UpdatePlan> checkedPlan(const DevicesModelNotifiter *device)
{
    UpdatePlan plan = ConfigNotifier::instance().updatePlan();
    const QString why = !plan.valid() ? plan.why() : device ? plan.refusal(device->model.vid, device->model.pid) : QString();
    if (why.isEmpty())
        return plan;
    LogsNotifiter::instance().addLog(ConfigNotifier::logTag(), QStringLiteral("The update was not started: ") + why);
    showMessageDialog(why, {});
    return std::nullopt;
}

// ---- the update window ----

MyCustomDialog::MyCustomDialog(QWidget *parent) : QWidget(parent)
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(600, 260);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _frame = new CustomWindow(mainView(deviceVersion, &_current, &_update, &_access),
                              footerView({
                                  {QStringLiteral("Close"), [] { Global::exitProgram(); }},
                                  {QStringLiteral("Start"), [this] { start(); }},
                              }),
                              {}, this);
    layout->addWidget(_frame);
    setFocusProxy(_frame); // "Start" has the focus
    // A log file that cannot be written is said here too: the owner who needs
    // the file for a report sees no console.
    LogFile::onFailure([self = QPointer<MyCustomDialog>(this)](const QString &) {
        if (self)
            self->rebuild();
    });
    _registrySub = DevicesNotifier::instance().subscribe([this] { onRegistryChanged(); });
    _configSub = ConfigNotifier::instance().subscribe([this] { rebuild(); });
    onRegistryChanged();
}

QString MyCustomDialog::_extractBeforeColon(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    return colon < 0 ? text : text.left(colon);
}

QWidget *MyCustomDialog::mainView(const QString &version, ElidedLabel **currentLabel, ElidedLabel **updateLabel,
                                  QLabel **accessLabel)
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(0);
    auto place = [&](QLabel *label, int indent, int above) {
        label->setContentsMargins(indent, 0, 0, 0);
        column->addSpacing(above);
        column->addWidget(label);
        return label;
    };
    auto line = [&](const QString &text, int indent, int above) {
        auto *label = new QLabel(text, view);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return place(label, indent, above);
    };
    // A version is one line, however long the device or the file makes it.
    auto versionLine = [&](const QString &text, int above) {
        auto *label = new ElidedLabel(text, view);
        place(label, 60, above);
        return label;
    };
    line(QStringLiteral("Updates the version of your Tavlo firmware."), 0, 0);
    line(QStringLiteral("Start your Tavlo in update mode by connecting the PC or mac with a USB cable and pressing the "
                        "SHIFT button and REC button."),
         20, 8);
    ElidedLabel *current = versionLine(QStringLiteral("Current Version: ") + _extractBeforeColon(version), 16);
    if (currentLabel)
        *currentLabel = current;
    ElidedLabel *update =
        versionLine(QStringLiteral("Update Version:  ") + _extractBeforeColon(ConfigNotifier::instance().firmwareVersion), 4);
    if (updateLabel)
        *updateLabel = update;
    auto *release = new ReleaseLine(view);
    release->setContentsMargins(60, 0, 0, 0);
    column->addSpacing(2);
    column->addWidget(release);
    QLabel *access = line({}, 60, 8);
    access->setStyleSheet(QStringLiteral("color: #B71C1C;"));
    access->hide();
    if (accessLabel)
        *accessLabel = access;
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
    _deviceSub = _device ? _device->subscribe([this] { rebuild(); }) : ChangeNotifier::Subscription();
    rebuild();
}

void MyCustomDialog::rebuild()
{
    if (_device)
        deviceVersion = _device->model.version;
    else if (!UpdateFlow::bootloaderWaitActive())
        deviceVersion = QStringLiteral("0.0:0");
    // Covered by the progress view, the window is brought up to date when it
    // shows again: a transfer announces every chunk, and redrawing what nobody
    // sees costs the transfer its speed.
    if (!isVisible())
        return;
    _current->setText(QStringLiteral("Current Version: ") + _extractBeforeColon(deviceVersion));
    _update->setText(QStringLiteral("Update Version:  ") + _extractBeforeColon(ConfigNotifier::instance().firmwareVersion));
    const bool denied = _device && _device->model.hidDevice && _device->model.hidDevice->accessDenied();
    const QString problem =
        denied ? QStringLiteral("The Tavlo is attached but this user may not open it; see the README, section Device access.")
               : LogFile::failure();
    _access->setText(problem);
    _access->setVisible(!problem.isEmpty());
}

QString MyCustomDialog::accessText() const
{
    return _access->isVisibleTo(this) ? _access->text() : QString();
}

void MyCustomDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    rebuild();
}

void MyCustomDialog::start()
{
    const auto devices = DevicesNotifier::instance().devices();
    if (devices.empty()) {
        Global::push(RouteEnum::noDevice);
        return;
    }
    // Nothing goes to the device before the whole update is known to be possible.
    const std::optional<UpdatePlan> plan = checkedPlan(devices.front().get());
    if (!plan)
        return;
    // At most one wait for a bootloader: a new start ends the one before.
    UpdateFlow::cancelBootloaderWait();
    startUpdate(devices.front(), *plan);
}

void refuseBusyDevice()
{
    // Nothing to confirm or cancel: one button.
    showMessageDialog(QStringLiteral("An update of this device is still running."), {});
}

std::shared_ptr<UpdateFlow> startUpdate(std::shared_ptr<DevicesModelNotifiter> controller, UpdatePlan plan)
{
    Navigator *nav = globalNavigatorKey().currentState();
    if (!nav)
        return nullptr;
    const auto flow = UpdateFlow::create(std::move(controller), std::move(plan), {});
    if (!flow) {
        refuseBusyDevice();
        return nullptr;
    }
    const QPointer<QWidget> progress = nav->pushNamed(routeName(RouteEnum::progress));
    if (auto *view = qobject_cast<UpdateViewProgress *>(progress.data()))
        view->follow(flow);
    // Bound to the navigator: when the window is gone, nothing is touched.
    UpdateFlow *raw = flow.get();
    QObject::connect(raw, &UpdateFlow::ended, nav, [raw, progress] {
        if (raw->outcome() == UpdateFlow::Outcome::Cancelled)
            return; // the progress view was closed before the transfer
        Navigator *n = globalNavigatorKey().currentState();
        if (!n)
            return;
        // This update's own progress view goes, wherever it stands now.
        if (progress)
            n->remove(progress);
        const bool done = raw->outcome() == UpdateFlow::Outcome::Completed;
        QWidget *result = n->pushNamed(routeName(done ? RouteEnum::completed : RouteEnum::updateFail));
        if (auto *failed = qobject_cast<UpdateViewFail *>(result))
            failed->setReason(raw->reason());
    });
    flow->begin();
    return flow;
}

// ---- the device table's dialogs ----

namespace {

QLabel *dialogText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // versions come from the device
    label->setWordWrap(true);
    return label;
}

// Which device a dialog of the device table acts on: two Tavlos of the same
// name differ by their USB port.
QString deviceLine(const DevicesModelNotifiter &controller)
{
    const QString port = controller.model.port();
    return port.isEmpty() ? QStringLiteral("Device: %1 (%2)").arg(controller.model.name, controller.model.id)
                          : QStringLiteral("Device: %1 at USB port %2").arg(controller.model.name, port);
}

QLabel *greyText(const QString &text, QWidget *parent)
{
    QLabel *label = dialogText(text, parent);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

// The text, then each further line 8 pixels lower (why, which device).
QWidget *messageBody(const QString &text, const QString &reason, const QString &device)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(dialogText(text, body));
    if (!reason.isEmpty())
        column->addWidget(dialogText(reason, body));
    if (!device.isEmpty())
        column->addWidget(greyText(device, body));
    return body;
}

// A dialog whose "Ok" (and close symbol) closes it, with an extra action after.
DialogRoute *showMessageDialog(QWidget *body, std::function<void()> afterOk)
{
    const DialogCloser closeIt;
    QWidget *footer = footerView({{QStringLiteral("Ok"), [closeIt, afterOk] {
                                       closeIt();
                                       if (afterOk)
                                           afterOk();
                                   }}});
    return closeIt.attach(showDialog(new CustomDialog(body, footer, closeIt), true, QStringLiteral("message")));
}

DialogRoute *showMessageDialog(const QString &text, std::function<void()> afterOk)
{
    return showMessageDialog(messageBody(text, {}, {}), std::move(afterOk));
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
        _current = greyText({}, this);
        _update = greyText({}, this);
        _device = greyText({}, this);
        column->addWidget(_current);
        column->addSpacing(4);
        column->addWidget(_update);
        column->addSpacing(4);
        column->addWidget(_device);
        addReleaseLines(column);
        _controllerSub = _controller->subscribe([this] { refresh(); });
        _configSub = ConfigNotifier::instance().subscribe([this] { refresh(); });
        refresh();
    }

private:
    void refresh()
    {
        _current->setText(QStringLiteral("    Current Version: Ver. ") + _controller->model.version);
        _update->setText(QStringLiteral("    Update Version: Ver. ") + ConfigNotifier::instance().firmwareVersion);
        _device->setText(QStringLiteral("    ") + deviceLine(*_controller));
        refreshReleaseLines();
    }
    // The firmware's product and signer, and whether it is for this device.
    void addReleaseLines(QVBoxLayout *column)
    {
        _product = greyText({}, this);
        _signer = greyText({}, this);
        _fit = greyText({}, this);
        for (QLabel *line : {_product, _signer, _fit}) {
            column->addSpacing(4);
            column->addWidget(line);
        }
    }
    void refreshReleaseLines()
    {
        _product->setText(QStringLiteral("    Product: ") + FirmwareRelease::productText());
        _signer->setText(QStringLiteral("    Signed by: ") + FirmwareRelease::signerText());
        const QString fit = FirmwareRelease::fitText(*_controller);
        _fit->setText(QStringLiteral("    ") + fit);
        _fit->setVisible(!fit.isEmpty());
    }
    std::shared_ptr<DevicesModelNotifiter> _controller;
    ChangeNotifier::Subscription _controllerSub, _configSub;
    QLabel *_current;
    QLabel *_update;
    QLabel *_device;
    QLabel *_product = nullptr;
    QLabel *_signer = nullptr;
    QLabel *_fit = nullptr;
};

} // namespace

void showDeviceInfoDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    const DialogCloser closeIt;
    QWidget *footer = footerView({
        {QStringLiteral("Close"), closeIt},
        {QStringLiteral("Start"),
         [closeIt, controller] {
             closeIt();
             showUpdateProgressDialog(controller);
         }},
    });
    closeIt.attach(showDialog(new CustomDialog(new DeviceInfoBody(controller), footer, closeIt), true, QStringLiteral("info")));
}

void showUpdateProgressDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    const std::optional<UpdatePlan> plan = checkedPlan(controller.get());
    if (!plan)
        return;
    UpdateFlow::Options options;
    options.jump = false;    // the device is in its bootloader already
    options.restart = false; // "Ok" on the completed dialog restarts it
    const auto flow = UpdateFlow::create(controller, *plan, options);
    if (!flow) {
        refuseBusyDevice();
        return;
    }
    auto *footer = new QWidget; // no buttons
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *progress = new ProgressBody(controller, body);
    progress->follow(flow);
    column->addWidget(progress);
    QLabel *device = greyText(deviceLine(*controller), body);
    device->setAlignment(Qt::AlignCenter);
    column->addWidget(device);
    const DialogCloser closeIt;
    // The close symbol cannot end a running transfer; it says so instead.
    DialogRoute *route = closeIt.attach(
        showDialog(new CustomDialog(body, footer,
                                    [] { showWindowsConfirmDialog(QStringLiteral("Cannot close while updating.")); }),
                   false, QStringLiteral("progress")));
    if (!route)
        return;
    UpdateFlow *raw = flow.get();
    // Closes this very dialog, wherever it stands: a message opened over it
    // meanwhile stays until it is answered.
    QObject::connect(raw, &UpdateFlow::ended, route, [raw, closeIt, controller] {
        closeIt();
        if (raw->outcome() == UpdateFlow::Outcome::Completed)
            showUpdateCompletedDialog(controller);
        else
            showUpdateFailedDialog(raw->reason(), deviceLine(*controller));
    });
    flow->begin();
}

void showUpdateCompletedDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    QWidget *body = messageBody(QStringLiteral("The update of your version of the Tavlo firmware is now completed."), {},
                                deviceLine(*controller));
    showMessageDialog(body, [controller] {
        [](std::shared_ptr<DevicesModelNotifiter> c) -> QCoro::Task<> {
            co_await QCoro::sleepFor(timing().restartDelay);
            co_await c->resetDevice();
        }(controller);
    });
}

void showUpdateFailedDialog(const QString &reason, const QString &device)
{
    showMessageDialog(messageBody(QStringLiteral("The update of your version of the Tavlo firmware has failed."), reason, device),
                      {});
}
