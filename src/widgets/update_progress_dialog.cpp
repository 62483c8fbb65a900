#include "update_progress_dialog.h"

#include "common/device_lock.h"
#include "common/firmware_image.h"
#include "common/global.h"
#include "common/hid_device.h"
#include "common/install_rule.h"
#include "common/printable.h"
#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/history.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/elided_label.h"
#include "widgets/feed_offer.h"
#include "widgets/firmware_release.h"
#include "widgets/last_update.h"
#include "widgets/older_firmware_question.h"
#include "widgets/power_question.h"
#include "widgets/update_view_complete.h"
#include "widgets/update_view_fail.h"
#include "widgets/update_view_progress.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Which device a dialog or the update window acts on: two Tavlos of the same
// name differ by their USB port.
QString chooserText(const DevicesModelNotifiter &controller)
{
    const QString port = controller.model.port(), name = printableText(controller.model.name);
    return port.isEmpty() ? MyCustomDialog::tr("%1 (%2)", "a device without a USB port: its name and path")
                                .arg(name, printableText(controller.model.id))
                          : MyCustomDialog::tr("%1 at USB port %2").arg(name, port);
}

// The image's version as the update window shows it: whole, as every other
// view and tavlo-flash show it ("2.1:0417"), and "unknown" when there is none
// (no version block, or a build text alone).
QString imageVersionShown(const QString &version)
{
    return MyCustomDialog::_extractBeforeColon(version).isEmpty() ? FirmwareImage::shownVersion({})
                                                                  : FirmwareImage::shownVersion(version);
}

} // namespace

QString deviceLine(const DevicesModelNotifiter &controller)
{
    return MyCustomDialog::tr("Device: %1").arg(chooserText(controller));
}

std::optional<UpdatePlan> checkedPlan(const DevicesModelNotifiter *device, UpdatePlan::Choice choice, const QStringList &named,
                                      UpdateRoad road)
{
    UpdatePlan plan = ConfigNotifier::instance().updatePlan(choice, named);
    // A version still on its way is not the Tavlo saying nothing: what it
    // must meet is decided by the update, once the version has come.
    const bool versionKnown = device && (device->model.isEl || device->hasVersion());
    const QString why = !plan.valid()  ? plan.why()
                        : versionKnown ? InstallRule::refusal(plan, device->model.vid, device->model.pid, device->model.version)
                        : device       ? plan.refusal(device->model.vid, device->model.pid)
                                       : QString();
    if (why.isEmpty())
        return plan;
    LogsNotifiter::instance().addLog(ConfigNotifier::logTag(), QStringLiteral("The update was not started: ") + why);
    if (device)
        UpdateObserver::untouched({*device, &plan, road, 1, UntouchedUnit::Why::Refused, why});
    showNotice(why);
    return std::nullopt;
}

QString logFileLine()
{
    const QString path = LogFile::path();
    return path.isEmpty() ? QString() : MyCustomDialog::tr("The log of this run: %1").arg(path);
}

// ---- the update window ----

MyCustomDialog::MyCustomDialog(QWidget *parent) : QWidget(parent)
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(600, 260);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *footer = footerView({
        {MyCustomDialog::tr("Close"), [] { Global::exitProgram(); }},
        {MyCustomDialog::tr("Start"), [this] { start(); }},
    });
    _start = defaultButton(footer);
    _frame = new CustomWindow(mainView(deviceVersion, &_parts), footer, {}, this);
    _frame->setHeadline(_parts.headline);
    layout->addWidget(_frame);
    setFocusProxy(_frame); // "Start" has the focus
    connect(_parts.chooser, &QComboBox::activated, this,
            [this](int index) { choose(_parts.chooser->itemData(index).toString()); });
    // Downloaded and checked, the release is what Start installs: the keyboard goes there.
    connect(_parts.feed, &FeedOffer::loaded, this, [this] { _start->setFocus(Qt::OtherFocusReason); });
    // A log file that cannot be written is said here too: the owner who needs
    // the file for a report sees no console.
    LogFile::onFailure([self = QPointer<MyCustomDialog>(this)](const QString &) {
        if (self)
            self->rebuild();
    });
    _registrySub = DevicesNotifier::instance().subscribe([this] { onRegistryChanged(); });
    _configSub = ConfigNotifier::instance().subscribe([this] { rebuild(); });
    // The history says when the Tavlo was updated last, and whether it can be written.
    _historySub = History::instance().subscribe([this] { rebuild(); });
    // Another program's update of the device announces nothing here: look,
    // as often as the registry looks at the bus, whether one has begun or ended.
    _lockWatch.setInterval(timing().pollingInterval);
    connect(&_lockWatch, &QTimer::timeout, this, [this] {
        if (_device && isVisible() && DeviceLock::holder(_device->model.identity()) != _holder)
            rebuild();
    });
    _lockWatch.start();
    onRegistryChanged();
}

QString MyCustomDialog::_extractBeforeColon(const QString &text)
{
    // "1.2:3" gives "1.2", "1.2" comes back whole, and ":3" gives an empty string.
    const qsizetype colon = text.indexOf(u':');
    return colon < 0 ? text : text.left(colon);
}

QWidget *MyCustomDialog::mainView(const QString &version, MainViewParts *parts)
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(16, 12, 16, 4);
    column->setSpacing(0);
    auto place = [&](QWidget *widget, int indent, int above) {
        widget->setContentsMargins(indent, 0, 0, 0);
        column->addSpacing(above);
        column->addWidget(widget);
        return widget;
    };
    auto line = [&](const QString &text, int indent, int above) {
        auto *label = new QLabel(text, view);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        place(label, indent, above);
        return label;
    };
    // A version is one line, however long the device or the file makes it.
    auto versionLine = [&](const QString &text, int above) {
        auto *label = new ElidedLabel(text, view);
        place(label, 60, above);
        return label;
    };
    MainViewParts made;
    made.headline = line(MyCustomDialog::tr("Updates the version of your Tavlo firmware."), 0, 0);
    // What Start does, and the way by hand for a Tavlo that does not react to it.
    // Two lines at the window's width, so that a note under the versions still fits.
    line(MyCustomDialog::tr("Start switches your Tavlo into update mode and writes the new firmware. If it does not "
                            "react, unplug it and plug it in again while holding SHIFT and REC, then press Start."),
         20, 8);
    made.current = versionLine(MyCustomDialog::tr("Current Version: %1").arg(version), 16);
    made.update =
        versionLine(MyCustomDialog::tr("Update Version:  %1").arg(imageVersionShown(ConfigNotifier::instance().firmwareVersion)),
                    4);
    // The release the image comes from, its signer, and its notes on request.
    auto *release = new ReleaseLine(view);
    release->setContentsMargins(60, 0, 0, 0);
    column->addSpacing(2);
    column->addWidget(release);
    // Newer firmware from the maker's feed, when there is any.
    made.feed = new FeedOffer(view);
    made.feed->setContentsMargins(60, 0, 0, 0);
    column->addWidget(made.feed);
    made.device = versionLine({}, 2);
    made.device->hide();
    made.lastUpdate = versionLine({}, 2);
    made.lastUpdate->hide();
    // With more than one Tavlo attached the owner picks the one to update:
    // a list that the keyboard reaches with Tab and changes with the arrows.
    auto *chooserRow = new QWidget(view);
    auto *chooserLayout = new QHBoxLayout(chooserRow);
    chooserLayout->setContentsMargins(60, 0, 0, 0);
    auto *chooserLabel = new QLabel(MyCustomDialog::tr("Update:"), chooserRow);
    made.chooser = new QComboBox(chooserRow);
    made.chooser->setAccessibleName(MyCustomDialog::tr("The Tavlo to update"));
    made.chooser->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    chooserLabel->setBuddy(made.chooser);
    chooserLayout->addWidget(chooserLabel);
    chooserLayout->addWidget(made.chooser);
    chooserLayout->addStretch();
    column->addSpacing(2);
    column->addWidget(chooserRow);
    chooserRow->hide();
    made.notice = line({}, 60, 4);
    made.notice->setStyleSheet(QStringLiteral("color: #B71C1C;"));
    made.notice->hide();
    column->addStretch();
    if (parts)
        *parts = made;
    return view;
}

QWidget *MyCustomDialog::footerView(const std::vector<ButtonsArray> &buttons)
{
    return ::footerView(buttons);
}

void MyCustomDialog::choose(const QString &identity)
{
    _chosen = identity;
    onRegistryChanged();
}

void MyCustomDialog::onRegistryChanged()
{
    const auto devices = DevicesNotifier::instance().devices();
    _device = nullptr;
    for (const auto &c : devices) {
        if (!_chosen.isEmpty() && c->model.identity() == _chosen) {
            _device = c;
            break;
        }
    }
    // The chosen device gone (or none chosen): the first one, as before.
    if (!_device && !devices.empty())
        _device = devices.front();
    _deviceSub = _device ? _device->subscribe([this] { rebuild(); }) : ChangeNotifier::Subscription();
    _parts.feed->setDevice(_device);
    fillChooser(devices);
    rebuild();
}

void MyCustomDialog::fillChooser(const std::vector<std::shared_ptr<DevicesModelNotifiter>> &devices)
{
    QComboBox *chooser = _parts.chooser;
    bool same = chooser->count() == int(devices.size());
    for (int i = 0; same && i < chooser->count(); ++i) {
        const DevicesModelNotifiter &c = *devices[size_t(i)];
        same = chooser->itemData(i).toString() == c.model.identity() && chooser->itemText(i) == chooserText(c);
    }
    if (!same) {
        const QSignalBlocker quiet(chooser);
        chooser->clear();
        for (const auto &c : devices)
            chooser->addItem(chooserText(*c), c->model.identity());
    }
    const int current = _device ? chooser->findData(_device->model.identity()) : -1;
    if (current >= 0 && current != chooser->currentIndex())
        chooser->setCurrentIndex(current);
    chooser->parentWidget()->setVisible(devices.size() > 1);
}

QString MyCustomDialog::currentVersionText() const
{
    if (_device && _device->model.isEl)
        return MyCustomDialog::tr("in update mode");
    // On its way into update mode, the device is off the list for a moment.
    if (_device || UpdateFlow::bootloaderWaitActive())
        return deviceVersion.isEmpty() ? QStringLiteral("—") : printableText(deviceVersion);
    return MyCustomDialog::tr("no Tavlo");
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
    const ConfigNotifier &config = ConfigNotifier::instance();
    const QString before = _frame->message();
    _parts.current->setText(MyCustomDialog::tr("Current Version: %1").arg(currentVersionText()));
    _parts.update->setText(MyCustomDialog::tr("Update Version:  %1").arg(imageVersionShown(config.firmwareVersion)));
    const bool several = _parts.chooser->parentWidget()->isVisibleTo(this);
    _parts.device->setText(_device ? deviceLine(*_device) : QString());
    _parts.device->setVisible(_device && !several);
    const QString last = _device ? lastUpdateLine(*_device) : QString();
    _parts.lastUpdate->setText(last);
    _parts.lastUpdate->setVisible(!last.isEmpty());
    const bool busy = _device && UpdateFlow::isBusy(*_device);
    // Another program (tavlo-flash, a second window) may be updating it too.
    _holder = _device && !busy ? DeviceLock::holder(_device->model.identity()) : QString();
    // Nothing to start while an update of this very device runs.
    _start->setEnabled(!busy && _holder.isEmpty());
    QStringList notes;
    if (_device && _device->model.hidDevice && _device->model.hidDevice->accessDenied())
        notes << MyCustomDialog::tr(
            "The Tavlo is attached but this user may not open it; see the README, section Device access.");
    else if (busy)
        notes << MyCustomDialog::tr("An update of this Tavlo is running.");
    else if (!_holder.isEmpty())
        notes << MyCustomDialog::tr("%1 is updating this Tavlo.").arg(_holder);
    // Left there by any road (an update that failed or was left, a Tavlo
    // started by hand): what it is in and what to press.
    else if (_device && _device->model.isEl)
        notes << MyCustomDialog::tr("This Tavlo is in update mode: press Start to write its firmware.");
    else if (_device && !OlderFirmware::note(*_device).isEmpty())
        notes << OlderFirmware::note(*_device);
    else if (_device && !_device->model.isEl && _device->hasVersion() && FirmwareImage::carriesVersion(config.firmwareVersion)
             && InstallRule::order(InstallRule::imageVersion(config.firmwareVersion, config.firmwareRelease),
                                   _device->model.version)
                    == FirmwareVersion::Order::Same)
        notes << MyCustomDialog::tr("Your Tavlo already runs this version; Start installs it again.");
    if (!LogFile::failure().isEmpty())
        notes << LogFile::failure();
    const History &history = History::instance();
    if (!history.failure().isEmpty())
        notes << history.failure();
    if (!history.lineProblem().isEmpty())
        notes << MyCustomDialog::tr("The line's database %1 does not take the update history's rows: %2. They wait on this "
                                    "computer and are sent when it does.")
                     .arg(history.lineShown(), history.lineProblem());
    _parts.notice->setText(notes.join(u'\n'));
    _parts.notice->setVisible(!notes.isEmpty());
    if (_frame->message() != before)
        _frame->textsChanged();
}

QString MyCustomDialog::accessText() const
{
    return _parts.notice->isVisibleTo(this) ? _parts.notice->text() : QString();
}

void MyCustomDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // isVisible() is true by now, so this call reaches the labels and makes up for the rebuilds
    // that stopped early.
    rebuild();
}

void MyCustomDialog::start()
{
    DevicesNotifier &registry = DevicesNotifier::instance();
    if (!_device) {
        // A Tavlo that the filter's settings keep out is attached all the same:
        // "not connected" would send its owner looking at the cable.
        if (!registry.excludedTavlos().isEmpty()) {
            showNotice(MyCustomDialog::tr("%1 is attached, but the device filter on the configuration screen (Vendor ID, "
                                          "Product ID, Usage Page) does not let it through.")
                           .arg(registry.excludedTavlos().join(QStringLiteral(", "))));
            return;
        }
        Global::push(RouteEnum::noDevice);
        return;
    }
    if (UpdateFlow::isBusy(*_device))
        return; // Start is grey: an update of this device runs
    // Nothing goes to the device before the whole update is known to be possible.
    const std::optional<UpdatePlan> plan = checkedPlan(_device.get());
    if (!plan)
        return;
    const auto go = [device = _device, plan = *plan](bool allowOlder) {
        // A battery about to run out is said last, right before the update.
        askAboutPower([device, plan, allowOlder] {
            // At most one wait for a bootloader: a new start ends the one before.
            UpdateFlow::cancelBootloaderWait();
            startUpdate(device, plan, allowOlder);
        });
    };
    // Firmware older than what the Tavlo runs goes on only when its owner says so once more.
    if (OlderFirmware::needsAsking(*_device)) {
        OlderFirmware::ask(*_device, deviceLine(*_device), [go] { go(true); });
        return;
    }
    go(false);
}

std::shared_ptr<UpdateFlow> startUpdate(std::shared_ptr<DevicesModelNotifiter> controller, UpdatePlan plan, bool allowOlder)
{
    Navigator *nav = globalNavigatorKey().currentState();
    if (!nav)
        return nullptr;
    QString refusal;
    UpdateFlow::Options options;
    options.allowOlder = allowOlder;
    const auto flow = UpdateFlow::create(std::move(controller), std::move(plan), options, &refusal);
    if (!flow) {
        showNotice(refusal);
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
        // The result view says everything before it is shown: a screen
        // reader reads it whole as the keyboard comes to its button.
        const bool done = raw->outcome() == UpdateFlow::Outcome::Completed;
        const QString name = routeName(done ? RouteEnum::completed : RouteEnum::updateFail);
        QWidget *result = n->buildNamed(name);
        if (auto *failed = qobject_cast<UpdateViewFail *>(result)) {
            // Reasons may quote the device (the version it reports).
            failed->setReason(printableText(raw->reason()),
                              printableText(raw->advice()) + (logFileLine().isEmpty() ? QString() : u'\n' + logFileLine()));
            failed->setAttempt(raw->attemptId(), raw->serial());
            if (raw->worthTryingAgain())
                failed->setRetry([identity = raw->identity()] { tryAgain(identity); });
        }
        if (auto *completed = qobject_cast<UpdateViewComplete *>(result))
            completed->setResult(chooserText(*raw->device()), raw->reportedVersion());
        // In place of this update's own progress view, wherever it stands now.
        n->replaceRoute(progress, result, name, false);
    });
    flow->begin();
    return flow;
}

void tryAgain(const QString &identity)
{
    Navigator *nav = globalNavigatorKey().currentState();
    if (!nav)
        return;
    const auto devices = DevicesNotifier::instance().devices();
    const bool attached =
        std::any_of(devices.begin(), devices.end(), [&](const auto &c) { return c->model.identity() == identity; });
    // Never another Tavlo in its place: without it, the view that says what to check.
    if (!attached) {
        Global::push(RouteEnum::noDevice);
        return;
    }
    auto *window = qobject_cast<MyCustomDialog *>(nav->pushNamed(routeName(RouteEnum::home)));
    if (!window)
        return;
    window->choose(identity);
    window->start();
}
