#include "devices_notifiter.h"

#include "common/hid_device.h"
#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <hidapi.h>
#include <libudev.h>

#include <algorithm>

// ---- DeviceModel ----

DeviceModel::DeviceModel(const HidDeviceInfo &entry)
    : vid(entry.vendorId),
      pid(entry.productId),
      usagePage(entry.usagePage),
      usage(entry.usage),
      name(entry.productString),
      id(QString::fromLocal8Bit(entry.path.c_str())),
      isEl(entry.productString.toLower().contains(QLatin1String("bootloader"))),
      hidDevice(std::make_shared<HidDevice>(entry))
{}

QString DeviceModel::port() const
{
    return hidDevice ? hidDevice->info().port : QString();
}

QString DeviceModel::identity() const
{
    const QString p = port();
    return p.isEmpty() ? id : p;
}

QString DeviceModel::serial() const
{
    return hidDevice ? hidDevice->info().serialNumber : QString();
}

size_t qHash(const DeviceModel &model, size_t seed)
{
    return qHashMulti(seed, model.vid, model.pid, model.id);
}

// ---- DevicesModelNotifiter ----

QHash<QString, QString> DevicesModelNotifiter::oldVersion;

DevicesModelNotifiter::DevicesModelNotifiter(DeviceModel m) : model(std::move(m)), protocol(*this)
{
    protocol.setLogSink({[](const QString &tag, const QString &text) { LogsNotifiter::instance().addLog(tag, text); },
                         [](const QString &tag, const QByteArray &utf8) { LogsNotifiter::instance().addLogUtf8(tag, utf8); }});
}

UpdatePlan DevicesModelNotifiter::updatePlan() const
{
    return _plan ? *_plan : ConfigNotifier::instance().settingsPlan();
}

HidLink DevicesModelNotifiter::link() const
{
    return _plan ? _plan->link() : ConfigNotifier::instance().link();
}

DevicesModelNotifiter::~DevicesModelNotifiter()
{
    // Nothing uses this controller any more: give its handle back, so that a day
    // of plugging devices in and out does not pile up open descriptors.
    if (model.hidDevice)
        model.hidDevice->close();
}

std::shared_ptr<DevicesModelNotifiter> DevicesModelNotifiter::create(DeviceModel model)
{
    std::shared_ptr<DevicesModelNotifiter> controller(new DevicesModelNotifiter(std::move(model)));
    if (controller->model.isEl)
        controller->updateVersionOld();
    else
        controller->updateVersion();
    return controller;
}

QCoro::Task<> DevicesModelNotifiter::updateVersion()
{
    const auto self = shared_from_this(); // the read goes on after the registry lets go
    const QString version = co_await protocol.getDeviceVersion();
    model.version = version;
    _hasVersion = true;
    // A query that went unanswered (the device was leaving) is no version:
    // it must not take the place of one read before at the same node.
    if (protocol.versionAnswered() || !oldVersion.contains(model.id))
        oldVersion.insert(model.id, version);
    notifyListeners();
}

void DevicesModelNotifiter::askVersionAgain()
{
    _hasVersion = false;
    updateVersion();
}

void DevicesModelNotifiter::forgetVersion()
{
    oldVersion.remove(model.id);
    if (!model.isEl || model.version == QLatin1String("0.0:0"))
        return;
    model.version = QStringLiteral("0.0:0");
    notifyListeners();
}

void DevicesModelNotifiter::updateVersionOld()
{
    model.version = oldVersion.value(model.id, QStringLiteral("0.0:0"));
    _hasVersion = true;
    notifyListeners();
}

void DevicesModelNotifiter::udateProgress(double value)
{
    model.progress = value;
    notifyListeners();
}

QCoro::Task<> DevicesModelNotifiter::setBootLoader()
{
    const auto self = shared_from_this();
    co_await protocol.setBootloaderMode();
    DevicesNotifier::instance().removeDevice(self);
    letGo();
}

void DevicesModelNotifiter::letGo()
{
    // The device restarts and comes back as another attachment with a record
    // of its own: a descriptor kept on this one would hold a hidraw minor of
    // the machine's 64 until whoever holds this record lets it go.
    if (model.hidDevice)
        model.hidDevice->close();
}

// A step run on its own is the planned step with a plan made of the settings
// as they stand: one path for the programs, the tests and the benchmarks.
QCoro::Task<bool> DevicesModelNotifiter::setLocaladdress()
{
    const bool result = co_await setLocaladdress(ConfigNotifier::instance().settingsPlan());
    co_return result;
}

QCoro::Task<bool> DevicesModelNotifiter::writeFirmware()
{
    const bool result = co_await writeFirmware(ConfigNotifier::instance().settingsPlan());
    co_return result;
}

QCoro::Task<bool> DevicesModelNotifiter::setLocaladdress(UpdatePlan plan)
{
    const auto self = shared_from_this();
    usePlan(std::move(plan));
    const bool result = co_await protocol.sendRstCommand();
    co_return result;
}

QCoro::Task<bool> DevicesModelNotifiter::writeFirmware(UpdatePlan plan)
{
    const auto self = shared_from_this();
    usePlan(std::move(plan));
    const bool result = co_await protocol.writeFirmware();
    co_return result;
}

QCoro::Task<bool> DevicesModelNotifiter::verifyFirmware()
{
    const auto self = shared_from_this();
    const bool result = co_await protocol.verifyFirmware();
    co_return result;
}

QCoro::Task<> DevicesModelNotifiter::resetDevice()
{
    const auto self = shared_from_this();
    co_await protocol.rebootDevice();
    DevicesNotifier::instance().removeDevice(self);
    letGo();
}

// ---- DevicesNotifier ----

DevicesNotifier *DevicesNotifier::_instance = nullptr;

DevicesNotifier &DevicesNotifier::instance()
{
    if (!_instance)
        _instance = new DevicesNotifier(); // lives until the process ends
    return *_instance;
}

// The udev monitor of hidraw devices: a device that arrives (or leaves) after
// a jump or a restart is seen the moment its node is there, not up to a
// polling interval later. Nothing in the pass itself changes; where there is
// no udev (a container without it), the timer alone finds devices.
struct DevicesNotifier::Arrivals
{
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Arrivals()
    {
        notifier.reset();
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }

    static std::unique_ptr<Arrivals> start(std::function<void()> onEvent)
    {
        auto a = std::make_unique<Arrivals>();
        a->context = udev_new();
        if (!a->context)
            return nullptr;
        a->monitor = udev_monitor_new_from_netlink(a->context, "udev");
        if (!a->monitor || udev_monitor_filter_add_match_subsystem_devtype(a->monitor, "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(a->monitor) < 0)
            return nullptr;
        const int fd = udev_monitor_get_fd(a->monitor);
        if (fd < 0)
            return nullptr;
        a->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        udev_monitor *monitor = a->monitor;
        QObject::connect(a->notifier.get(), &QSocketNotifier::activated, [monitor, onEvent] {
            // Every waiting event is read; one pass answers them all.
            bool any = false;
            while (udev_device *d = udev_monitor_receive_device(monitor)) {
                udev_device_unref(d);
                any = true;
            }
            if (any)
                onEvent();
        });
        return a;
    }
};

DevicesNotifier::DevicesNotifier()
{
    _nextPass.setSingleShot(true);
    QObject::connect(&_nextPass, &QTimer::timeout, &_nextPass, [this] { getHidDevices(); });
    listenForArrivals();
    getHidDevices();
}

void DevicesNotifier::listenForArrivals()
{
    _arrivals.reset();
    _arrivals = Arrivals::start([this] { getHidDevices(); });
}

DevicesNotifier::~DevicesNotifier() = default;

void DevicesNotifier::scheduleNextPass()
{
    _nextPass.start(timing().pollingInterval);
}

QCoro::Task<> DevicesNotifier::getHidDevices()
{
    if (hid_init() != 0) {
        // Keep polling: a passing failure must not end device discovery for the run.
        if (!_enumerationFailing)
            LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Device enumeration failed: ")
                                                           + QString::fromWCharArray(hid_error(nullptr)));
        _enumerationFailing = true;
        scheduleNextPass();
        co_return;
    }
    _enumerationFailing = false;

    const DeviceFilter filter = ConfigNotifier::instance().filter();
    static const DeviceFilter tavlo = ConfigNotifier::shippedFilter();
    std::vector<HidDeviceInfo> entries;
    _excluded.clear();
    hid_device_info *list = hid_enumerate(0, 0);
    for (const hid_device_info *entry = list; entry; entry = entry->next) {
        HidDeviceInfo info = HidDeviceInfo::fromHidapi(*entry);
        if (filter.passes(info.vendorId, info.productId, info.usagePage)) {
            entries.push_back(std::move(info));
        } else if (tavlo.passes(info.vendorId, info.productId, info.usagePage)) {
            const QString port = HidDeviceInfo::portOf(info.path);
            _excluded << QCoreApplication::translate("DevicesNotifier", "%1 at USB port %2")
                             .arg(info.productString, port.isEmpty() ? QString::fromLocal8Bit(info.path.c_str()) : port);
        }
    }
    hid_free_enumeration(list);
    if (HidDevice::openDeviceCount() == 0)
        hid_exit();

    // A record is of a device that left when its node now holds another
    // attachment of a device (the bus numbers every one anew) or the device in
    // its other mode: a restart brings the device back under the same node,
    // and a pass in the moment before it left may have registered it as it
    // was then. Kept, it would hide the device that is there now. A device
    // that stays on the bus keeps its record, however its exchanges fail.
    std::vector<const DevicesModelNotifiter *> stale;
    for (const auto &c : _devices) {
        const auto now = std::find_if(entries.begin(), entries.end(), [&](const HidDeviceInfo &e) {
            return QString::fromLocal8Bit(e.path.c_str()) == c->model.id;
        });
        if (now == entries.end())
            continue;
        const int was = c->model.hidDevice ? c->model.hidDevice->info().attachment : -1;
        const int is = was >= 0 ? HidDeviceInfo::attachmentOf(now->path) : -1;
        if (now->productString != c->model.name || (is >= 0 && is != was))
            stale.push_back(c.get());
    }
    const auto isStale = [&](const auto &c) { return std::find(stale.begin(), stale.end(), c.get()) != stale.end(); };

    bool changed = false;
    std::vector<QString> passIds;
    passIds.reserve(entries.size());
    for (const HidDeviceInfo &entry : entries) {
        // Compared before a record is made: making one opens nothing but still
        // builds a device object, which an already registered device does not need.
        const QString id = QString::fromLocal8Bit(entry.path.c_str());
        passIds.push_back(id);
        const bool known = std::any_of(_devices.begin(), _devices.end(), [&](const auto &c) {
            return c->model.vid == entry.vendorId && c->model.pid == entry.productId && c->model.id == id && !isStale(c);
        });
        if (known)
            continue;
        DeviceModel model(entry);
        const QString name = model.name;
        _devices.push_back(DevicesModelNotifiter::create(std::move(model)));
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Found device: ") + name);
        changed = true;
    }

    const auto snapshot = _devices;
    for (const auto &controller : snapshot) {
        if (std::find(passIds.begin(), passIds.end(), controller->model.id) != passIds.end() && !isStale(controller))
            continue;
        _devices.erase(std::find(_devices.begin(), _devices.end(), controller));
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Lost device: ") + controller->model.name);
        // Its node has gone (or holds another attachment): what still waits on it ends now.
        controller->letGo();
        changed = true;
    }

    if (changed)
        notifyListeners();
    scheduleNextPass();
}

void DevicesNotifier::removeDevice(const DevicesModelNotifiter *controller)
{
    const auto it = std::find_if(_devices.begin(), _devices.end(), [&](const auto &c) { return c.get() == controller; });
    if (it != _devices.end())
        _devices.erase(it);
    notifyListeners();
}

void DevicesNotifier::removeDevice(const std::shared_ptr<DevicesModelNotifiter> &controller)
{
    removeDevice(controller.get());
}

void DevicesNotifier::clearDevices()
{
    _devices.clear();
    notifyListeners();
}
