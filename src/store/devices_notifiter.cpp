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

    const bool changed = look(entries);
    if (changed)
        notifyListeners();
    scheduleNextPass();
}

bool DevicesNotifier::look(const std::vector<HidDeviceInfo> &entries)
{
    // The number the bus gave each attachment is read at every pass (a node
    // may hold another attachment by now); the port only for an attachment
    // not seen before. A read that fails for a moment (sysfs rewritten under
    // a busy bus) says nothing new: the node keeps what it was read as, as a
    // record keeps its port from when it was made.
    UnitTracker::Snapshot snapshot{std::chrono::steady_clock::now(), {}};
    std::map<QString, const HidDeviceInfo *> byNode;
    std::map<QString, std::pair<int, QString>> located;
    for (const HidDeviceInfo &info : entries) {
        UnitTracker::Entry e;
        e.node = QString::fromLocal8Bit(info.path.c_str());
        e.attachment = HidDeviceInfo::attachmentOf(info.path);
        const auto known = _located.find(e.node);
        const bool same = known != _located.end() && (e.attachment < 0 || known->second.first == e.attachment);
        e.port = same ? known->second.second : HidDeviceInfo::portOf(info.path);
        located[e.node] = {same && e.attachment < 0 ? known->second.first : e.attachment, e.port};
        e.vendorId = info.vendorId;
        e.productId = info.productId;
        e.product = info.productString;
        e.serial = info.serialNumber;
        e.bootloader = info.productString.toLower().contains(QLatin1String("bootloader"));
        byNode.emplace(e.node, &info);
        snapshot.entries.push_back(std::move(e));
    }
    _located = std::move(located);
    _tracker.setSettings({timing().bounceWindow});
    const UnitTracker::Step step = _tracker.step(snapshot);

    bool changed = false;
    // A record let go of (removeDevice, clearDevices) comes back at the next pass.
    for (const UnitTracker::SightingId s : _tracker.present()) {
        if (recordOf(s))
            continue;
        const UnitTracker::Entry &e = *_tracker.entry(s);
        // The record reads its port and attachment number itself as it is
        // made: what its transport checks the node against before it opens it.
        DeviceModel model(*byNode.at(e.node));
        model.sighting = s;
        const QString name = model.name;
        _devices.push_back(DevicesModelNotifiter::create(std::move(model)));
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Found device: ") + name);
        changed = true;
    }
    // A record is of one sighting: one node holding one attachment of a
    // device in one mode. A restart brings the device back under the same
    // node, and a record kept of what was there would hide what is there now.
    for (const UnitTracker::SightingId lost : step.lost) {
        const auto it = std::find_if(_devices.begin(), _devices.end(), [&](const auto &c) { return c->model.sighting == lost; });
        if (it == _devices.end())
            continue;
        const auto controller = *it;
        _devices.erase(it);
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Lost device: ") + controller->model.name);
        // Its node has gone (or holds another attachment): what still waits on it ends now.
        controller->letGo();
        changed = true;
    }
    if (!step.events.empty()) {
        _news = step.events;
        _unitNews.notifyListeners();
        _news.clear();
        changed = true;
    }
    return changed;
}

std::shared_ptr<DevicesModelNotifiter> DevicesNotifier::recordOf(UnitTracker::SightingId sighting) const
{
    const auto it = std::find_if(_devices.begin(), _devices.end(), [&](const auto &c) { return c->model.sighting == sighting; });
    return sighting && it != _devices.end() ? *it : nullptr;
}

std::vector<std::shared_ptr<DevicesModelNotifiter>> DevicesNotifier::recordsOf(UnitTracker::UnitId unit) const
{
    std::vector<std::shared_ptr<DevicesModelNotifiter>> out;
    for (const UnitTracker::SightingId s : _tracker.sightingsOf(unit))
        if (auto record = recordOf(s))
            out.push_back(std::move(record));
    return out;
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
