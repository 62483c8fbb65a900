// The device table's way through an update, in modal dialogs: the device's
// information with "Start", the progress with its restart and proof, and the
// completed or failed message. The same update flow as the update window's.
#include "device_update_dialogs.h"

#include "common/firmware_image.h"
#include "common/printable.h"
#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/history.h"
#include "store/update_flow.h"
#include "widgets/custom_dialog.h"
#include "widgets/firmware_release.h"
#include "widgets/last_update.h"
#include "widgets/older_firmware_question.h"
#include "widgets/power_question.h"
#include "widgets/update_progress_dialog.h"
#include "widgets/update_view_complete.h"
#include "widgets/update_view_progress.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

namespace {

class DeviceInfoBody : public QWidget
{
public:
    explicit DeviceInfoBody(std::shared_ptr<DevicesModelNotifiter> controller) : _controller(std::move(controller))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *title = dialogText(MyCustomDialog::tr("Updates the version of your Tavlo firmware."), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        column->addSpacing(8);
        column->addWidget(
            dialogText(MyCustomDialog::tr("   Start your Tavlo in update mode by connecting the PC or mac with a USB "
                                          "cable and pressing the SHIFT button and REC button."),
                       this));
        column->addSpacing(16);
        _current = greyText({}, this);
        _update = greyText({}, this);
        _device = greyText({}, this);
        _last = greyText({}, this);
        column->addWidget(_current);
        column->addSpacing(4);
        column->addWidget(_update);
        column->addSpacing(4);
        column->addWidget(_device);
        column->addSpacing(4);
        column->addWidget(_last);
        addReleaseLines(column);
        _controllerSub = _controller->subscribe([this] { refresh(); });
        _configSub = ConfigNotifier::instance().subscribe([this] { refresh(); });
        _historySub = History::instance().subscribe([this] { refresh(); });
        refresh();
    }

private:
    void refresh()
    {
        // In update mode it runs no firmware to name: what it reports there is
        // a placeholder (0.0:0), or the version it ran before it went there.
        const QString version = _controller->model.version;
        const bool recorded = !version.isEmpty() && version != QLatin1String("0.0:0");
        if (!_controller->model.isEl)
            _current->setText(MyCustomDialog::tr("    Current Version: Ver. %1").arg(printableText(version)));
        else if (recorded)
            _current->setText(
                MyCustomDialog::tr("    Current Version: in update mode (it ran Ver. %1 before)").arg(printableText(version)));
        else
            _current->setText(MyCustomDialog::tr("    Current Version: in update mode"));
        _update->setText(MyCustomDialog::tr("    Update Version: Ver. %1")
                             .arg(FirmwareImage::shownVersion(ConfigNotifier::instance().firmwareVersion)));
        _device->setText(QStringLiteral("    ") + deviceLine(*_controller));
        const QString last = lastUpdateLine(*_controller);
        _last->setText(QStringLiteral("    ") + last);
        _last->setVisible(!last.isEmpty());
        refreshReleaseLines();
    }
    // The firmware's product and signer, and whether it is for this device.
    void addReleaseLines(QVBoxLayout *column)
    {
        _product = greyText({}, this);
        _signer = greyText({}, this);
        _needs = greyText({}, this);
        _fit = greyText({}, this);
        _older = greyText({}, this);
        for (QLabel *line : {_product, _signer, _needs, _fit, _older}) {
            column->addSpacing(4);
            column->addWidget(line);
        }
    }
    void refreshReleaseLines()
    {
        _product->setText(MyCustomDialog::tr("    Product: %1").arg(FirmwareRelease::productText()));
        _signer->setText(MyCustomDialog::tr("    Signed by: %1").arg(FirmwareRelease::signerText()));
        const QString fit = FirmwareRelease::fitText(*_controller);
        _fit->setText(QStringLiteral("    ") + fit);
        _fit->setVisible(!fit.isEmpty());
        const QString needs = FirmwareRelease::requirementsText();
        _needs->setText(QStringLiteral("    ") + needs);
        _needs->setVisible(!needs.isEmpty());
        const QString older = OlderFirmware::note(*_controller);
        _older->setText(QStringLiteral("    ") + older);
        _older->setVisible(!older.isEmpty());
    }
    std::shared_ptr<DevicesModelNotifiter> _controller;
    ChangeNotifier::Subscription _controllerSub, _configSub, _historySub;
    QLabel *_current;
    QLabel *_update;
    QLabel *_device;
    QLabel *_last;
    QLabel *_product = nullptr;
    QLabel *_signer = nullptr;
    QLabel *_fit = nullptr;
    QLabel *_needs = nullptr;
    QLabel *_older = nullptr;
};

} // namespace

void showDeviceInfoDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    const DialogCloser closeIt;
    QWidget *footer = footerView({
        {MyCustomDialog::tr("Close"), closeIt},
        {MyCustomDialog::tr("Start"),
         [closeIt, controller] {
             closeIt();
             showUpdateProgressDialog(controller);
         }},
    });
    closeIt.attach(showDialog(new CustomDialog(new DeviceInfoBody(controller), footer, closeIt), true, QStringLiteral("info")));
}

namespace {

void runUpdate(std::shared_ptr<DevicesModelNotifiter> controller, const UpdatePlan &plan, bool allowOlder);

} // namespace

void showUpdateProgressDialog(std::shared_ptr<DevicesModelNotifiter> controller)
{
    // The row the user pressed names this very device: the filter may be off.
    const std::optional<UpdatePlan> plan =
        checkedPlan(controller.get(), UpdatePlan::Choice::Named, {controller->model.identity()}, UpdateRoad::DeviceTable);
    if (!plan)
        return;
    // Firmware older than what the Tavlo is known to run goes on only when its owner says so once more.
    // Then a battery about to run out is said, the last question before the update.
    const auto go = [controller, plan = *plan](bool allowOlder) {
        askAboutPower([controller, plan, allowOlder] { runUpdate(controller, plan, allowOlder); });
    };
    if (OlderFirmware::needsAsking(*controller)) {
        OlderFirmware::ask(*controller, deviceLine(*controller), [go] { go(true); });
        return;
    }
    go(false);
}

namespace {

void runUpdate(std::shared_ptr<DevicesModelNotifiter> controller, const UpdatePlan &plan, bool allowOlder)
{
    UpdateFlow::Options options;
    options.allowOlder = allowOlder;
    options.jump = false; // the device is in its bootloader already
    // The restart follows verify after a short pause, and the update is
    // completed only once the device is back with the image's version.
    options.restartDelay = timing().restartDelay;
    options.road = UpdateRoad::DeviceTable;
    QString refusal;
    const auto flow = UpdateFlow::create(controller, plan, options, &refusal);
    if (!flow) {
        showNotice(refusal);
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
    // The close symbol cannot end a running update; it says so instead.
    DialogRoute *route = showDialog(new CustomDialog(body, footer, [] { refuseToLeave(); }), false, QStringLiteral("progress"));
    if (!route)
        return;
    UpdateFlow *raw = flow.get();
    const QString which = deviceLine(*controller);
    // The result takes this very dialog's place, wherever it stands, and the
    // keyboard goes straight to it; a notice opened over it meanwhile goes
    // with the update it spoke of.
    QObject::connect(raw, &UpdateFlow::ended, route, [raw, route, controller, which] {
        if (raw->outcome() == UpdateFlow::Outcome::Completed)
            showUpdateCompletedDialog(controller, raw->reportedVersion(), route);
        else
            showUpdateFailedDialog(raw->reason(), which, raw->advice(), route);
    });
    flow->begin();
}

} // namespace

void showUpdateCompletedDialog(std::shared_ptr<DevicesModelNotifiter> controller, const QString &runs, QWidget *inPlaceOf)
{
    const QString version =
        runs.isEmpty() ? QString() : MyCustomDialog::tr("Your Tavlo now runs version %1.").arg(FirmwareImage::shownVersion(runs));
    showMessageDialog(messageBody(MyCustomDialog::tr("The update of your version of the Tavlo firmware is now completed."),
                                  {version, UpdateViewComplete::tr("You can unplug the Tavlo now.")}, deviceLine(*controller)),
                      {}, inPlaceOf);
}

void showUpdateFailedDialog(const QString &reason, const QString &device, const QString &advice, QWidget *inPlaceOf)
{
    showMessageDialog(messageBody(MyCustomDialog::tr("The update of your version of the Tavlo firmware has failed."),
                                  {reason, advice, logFileLine()}, device),
                      {}, inPlaceOf);
}
