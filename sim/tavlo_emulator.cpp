#include "tavlo_emulator.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <linux/hidraw.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace TavloSim {

namespace {

using Clock = std::chrono::steady_clock;

// Usage page 0xFFC0 (vendor), usage 1, one 64-byte input and one 64-byte output report.
QByteArray reportDescriptor(quint16 usagePage, quint16 usage)
{
    const unsigned char d[] = {
        0x06,
        quint8(usagePage),
        quint8(usagePage >> 8), // Usage Page
        0x09,
        quint8(usage), // Usage
        0xA1,
        0x01, // Collection (Application)
        0x15,
        0x00,
        0x26,
        0xFF,
        0x00, // Logical 0..255
        0x75,
        0x08,
        0x95,
        0x40, // 64 reports of 8 bits
        0x09,
        0x01,
        0x81,
        0x02, // Input
        0x09,
        0x01,
        0x91,
        0x02, // Output
        0xC0, // End Collection
    };
    return QByteArray(reinterpret_cast<const char *>(d), sizeof d);
}

quint32 le32(const QByteArray &b, qsizetype at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// What the device's application reports after a restart: the version and build
// texts of the image it now holds, found the way the image's own table says.
std::optional<QByteArray> versionOfImage(const QByteArray &image)
{
    if (image.size() < 316)
        return std::nullopt;
    const qint64 base = le32(image, 308);
    const qint64 table = qint64(le32(image, 312)) - base;
    if (table < 0 || table + 8 > image.size())
        return std::nullopt;
    const auto text = [&](qsizetype slot, int length) -> std::optional<QByteArray> {
        const qint64 at = qint64(le32(image, table + slot)) - base;
        if (at < 0 || at + length > image.size())
            return std::nullopt;
        QByteArray t = image.mid(at, length);
        const qsizetype zero = t.indexOf('\0');
        return (zero < 0 ? t : t.left(zero)).trimmed();
    };
    const auto version = text(0, 4);
    const auto build = text(4, 8);
    if (!version || !build)
        return std::nullopt;
    return *version + ':' + *build;
}

struct TimeoutCall
{
    std::function<void()> fn;
};

gboolean runTimeoutCall(gpointer data)
{
    static_cast<TimeoutCall *>(data)->fn();
    return G_SOURCE_REMOVE;
}

void deleteTimeoutCall(gpointer data)
{
    delete static_cast<TimeoutCall *>(data);
}

} // namespace

quint32 DeviceRecord::flashCrc32() const
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : flash) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QString DeviceRecord::toJson(int index) const
{
    QJsonObject counts;
    for (auto it = commandCounts.cbegin(); it != commandCounts.cend(); ++it)
        counts.insert(QStringLiteral("0x%1").arg(it.key(), 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x"), it.value());
    // When the write address and the verify command arrived (microseconds since
    // the first plug-in): the span of a transfer, timed on the device's side.
    qint64 addressAt = -1, verifyAt = -1;
    for (const ReceivedReport &r : received) {
        if (r.command == 0xC0 && addressAt < 0)
            addressAt = r.timeUs;
        if (r.command == 0xC3 && addressAt >= 0 && verifyAt < 0)
            verifyAt = r.timeUs;
    }
    QJsonArray arrived;
    for (const Arrival &a : arrivals)
        arrived.append(QJsonObject{{"atUs", a.atUs},
                                   {"firstCommandUs", a.firstCommandUs},
                                   {"mode", a.bootloader ? "bootloader" : "application"}});
    QJsonObject o{
        {"device", index},
        {"arrivals", arrived},
        {"port", port},
        {"addressAtUs", addressAt},
        {"verifyAtUs", verifyAt},
        {"node", node},
        {"attached", attached},
        {"mode", inBootloader ? "bootloader" : "application"},
        {"version", QString::fromLatin1(version)},
        {"bytesProgrammed", qint64(flash.size())},
        {"writeAddress", writeAddress},
        {"flashCrc32", QStringLiteral("0x%1").arg(flashCrc32(), 8, 16, QLatin1Char('0'))},
        {"programs", programs},
        {"verifies", verifies},
        {"restarts", restarts},
        {"jumps", jumps},
        {"reportsReceived", qint64(received.size())},
        {"commands", counts},
    };
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

struct Device
{
    int index = 0;
    DeviceConfig config;
    Faults faults;
    DeviceRecord record;
    int commandNumber = 0;
    std::set<int> typesSeen;
    Clock::time_point firstPlug{};
    int node = -1;
    unsigned session = 0; // bumped at every unplug: stale timers of the old session do nothing
    QByteArray blockBuffer;
    qsizetype flashCursor = 0;
    int lastCommand = -1;
    Clock::time_point openableAt{}; // of the current attachment

    std::string usbPath, interfacePath, hidPath, hidrawPath, nodeLink;
    int master = -1;
    int slave = -1;
    UMockdevIoctlBase *ioctl = nullptr;
    // Input reports not yet read by the host, one per read as hidraw gives them.
    std::deque<QByteArray> pending;
};

// What the node's read, write and ioctl handlers are given: the device and the
// session they were attached for. A handle the host kept from before an unplug
// still reaches its old handlers, and must not talk to the device plugged in since.
struct NodeContext
{
    Emulator::Impl *impl;
    Device *dev;
    unsigned session;
};

struct Emulator::Impl
{
    UMockdevTestbed *testbed = nullptr;
    QString root;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::thread thread;
    std::thread::id loopThread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::unique_ptr<Device>> devices;
    std::set<int> nodesInUse;
    int nextNode = 0;
    // The bus numbers every attachment anew, a restart's and a replug's too.
    int nextAttachment = 2;
    std::vector<int> lingering; // device sides of nodes that left without a hang-up

    void invoke(const std::function<void()> &fn)
    {
        if (std::this_thread::get_id() == loopThread) {
            fn();
            return;
        }
        std::promise<void> done;
        auto *call = new TimeoutCall{[&] {
            fn();
            done.set_value();
        }};
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, runTimeoutCall, call, deleteTimeoutCall);
        g_source_attach(source, context);
        g_source_unref(source);
        done.get_future().wait();
    }

    // Runs fn on the device's thread after what is under way there, in call order.
    void defer(std::function<void()> fn)
    {
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, runTimeoutCall, new TimeoutCall{std::move(fn)}, deleteTimeoutCall);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    void schedule(std::chrono::milliseconds delay, std::function<void()> fn)
    {
        GSource *source = g_timeout_source_new(guint(std::max<qint64>(delay.count(), 0)));
        g_source_set_callback(source, runTimeoutCall, new TimeoutCall{std::move(fn)}, deleteTimeoutCall);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    int takeNode()
    {
        while (nodesInUse.count(nextNode))
            ++nextNode;
        nodesInUse.insert(nextNode);
        return nextNode++;
    }

    void attach(Device &dev);
    void detach(Device &dev);
    void handleReport(Device &dev, const QByteArray &raw);
    void reply(Device &dev, QByteArray bytes, int commandNumber);
    void queueReport(Device &dev, const QByteArray &report);
    void changeMode(Device &dev, bool toBootloader, bool now = false);
    // Leaves the bus by a fault; with backAfter, plugs in again later.
    void pull(Device &dev);

    static gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static gboolean handleRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static gboolean handleWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
};

namespace {

// Like hidraw, a device keeps at most this many unread input reports; newer ones are lost.
constexpr size_t maxPendingReports = 64;

QString portOf(const Device &dev)
{
    return dev.config.port.isEmpty() ? QStringLiteral("1-%1").arg(dev.index + 1) : dev.config.port;
}

bool current(const NodeContext &c)
{
    return c.session == c.dev->session && c.dev->record.attached;
}

} // namespace

gboolean Emulator::Impl::handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    const auto *context = static_cast<NodeContext *>(data);
    const Device *dev = context->dev;
    // Not openable yet: hidapi's open asks this first, and fails with it.
    if (Clock::now() < dev->openableAt) {
        umockdev_ioctl_client_complete(client, -1, EACCES);
        return TRUE;
    }
    if (umockdev_ioctl_client_get_request(client) != HIDIOCGRDESCSIZE) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;
    UMockdevIoctlData *size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
    if (!size) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    const int length = int(reportDescriptor(dev->config.usagePage, dev->config.usage).size());
    std::memcpy(size->data, &length, sizeof length);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

// The host reads one input report per read, as from hidraw. The PTY behind the
// node carries one byte per queued report, so that poll() on the host's handle
// tells when a report waits; the byte is taken here together with its report.
gboolean Emulator::Impl::handleRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    const auto *context = static_cast<NodeContext *>(data);
    Device &dev = *context->dev;
    if (!current(*context)) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    if (dev.pending.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    const QByteArray report = dev.pending.front();
    dev.pending.pop_front();
    char doorbell;
    [[maybe_unused]] const auto taken = ::read(dev.slave, &doorbell, 1);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    guint8 *buffer = nullptr;
    gint capacity = 0;
    umockdev_ioctl_data_retrieve(arg, &buffer, &capacity);
    g_free(buffer); // a copy: only its length is wanted
    // A read shorter than the report gets its start; the rest is lost, as with hidraw.
    const gint length = std::min<gint>(capacity, gint(report.size()));
    umockdev_ioctl_data_update(arg, 0, reinterpret_cast<guint8 *>(const_cast<char *>(report.constData())), length);
    umockdev_ioctl_client_complete(client, length, 0);
    return TRUE;
}

// Every write of the host is one output report, whole.
gboolean Emulator::Impl::handleWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    const auto *context = static_cast<NodeContext *>(data);
    if (!current(*context)) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    guint8 *buffer = nullptr;
    gint length = 0;
    umockdev_ioctl_data_retrieve(arg, &buffer, &length);
    const QByteArray report(reinterpret_cast<const char *>(buffer), length);
    g_free(buffer); // retrieve hands out a copy
    Impl *impl = context->impl;
    Device *dev = context->dev;
    const qsizetype at = report.startsWith('\0') ? 1 : 0;
    if (dev->faults.leaveWithinJump && !dev->record.inBootloader && report.size() > at && quint8(report[at]) == 0x02) {
        // Gone before the write returns: the host's first read fails at once.
        impl->handleReport(*dev, report);
        umockdev_ioctl_client_complete(client, length, 0);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, length, 0);
    // The device reads the report after the host's write has returned, as over
    // USB: an answer is never already waiting when hid_write comes back.
    const unsigned session = context->session;
    impl->defer([impl, dev, session, report] {
        if (session == dev->session && dev->record.attached)
            impl->handleReport(*dev, report);
    });
    return TRUE;
}

void Emulator::Impl::attach(Device &dev)
{
    const DeviceConfig &c = dev.config;
    if (dev.node < 0)
        dev.node = takeNode();
    const int n = dev.node;
    const bool bl = dev.record.inBootloader;
    const QByteArray product = (bl ? c.bootloaderProduct : c.product).toUtf8();
    const QByteArray serial = c.serial ? c.serial->toUtf8() : QByteArray("TAVLO-") + QByteArray::number(dev.index);
    dev.openableAt = Clock::now() + c.openableAfter;
    const QByteArray usbName = portOf(dev).toLatin1();
    const QByteArray devpath = usbName.mid(usbName.indexOf('-') + 1);
    const QByteArray hex4vid = QByteArray::number(c.vendorId, 16).rightJustified(4, '0');
    const QByteArray hex4pid = QByteArray::number(c.productId, 16).rightJustified(4, '0');
    const QByteArray hidId = "0003:0000" + hex4vid.toUpper() + ":0000" + hex4pid.toUpper();
    const QByteArray hidName = c.manufacturer.toUtf8() + ' ' + product;

    auto add = [&](const char *subsystem, const QByteArray &name, const std::string &parent, std::vector<QByteArray> attrs,
                   std::vector<QByteArray> props) {
        std::vector<gchar *> a, p;
        for (auto &s : attrs)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (auto &s : props)
            p.push_back(s.data());
        p.push_back(nullptr);
        gchar *path = umockdev_testbed_add_devicev(testbed, subsystem, name.constData(),
                                                   parent.empty() ? nullptr : parent.c_str(), a.data(), p.data());
        std::string out = path ? path : "";
        g_free(path);
        return out;
    };

    dev.usbPath = add("usb", usbName, {},
                      {"idVendor", hex4vid, "idProduct", hex4pid, "manufacturer", c.manufacturer.toUtf8(), "product", product,
                       "serial", serial, "bcdDevice", "0100", "busnum", usbName.left(usbName.indexOf('-')), "devpath", devpath,
                       "devnum", QByteArray::number(nextAttachment++)},
                      {"DEVTYPE", "usb_device"});
    dev.interfacePath = add("usb", usbName + ":1.0", dev.usbPath, {"bInterfaceNumber", "00"}, {"DEVTYPE", "usb_interface"});
    const QByteArray uevent = "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=" + hidName + "\nHID_UNIQ=" + serial + "\n";
    dev.hidPath = add("hid",
                      hidId.mid(0, 4) + ':' + hex4vid.toUpper() + ':' + hex4pid.toUpper() + '.'
                          + QByteArray::number(n + 1).rightJustified(4, '0'),
                      dev.interfacePath, {"uevent", uevent},
                      {"DRIVER", "hid-generic", "HID_ID", hidId, "HID_NAME", hidName, "HID_UNIQ", serial});
    QByteArray descriptor = reportDescriptor(c.usagePage, c.usage);
    umockdev_testbed_set_attribute_binary(testbed, dev.hidPath.c_str(), "report_descriptor",
                                          reinterpret_cast<guint8 *>(descriptor.data()), int(descriptor.size()));
    const QByteArray nodeName = "/dev/hidraw" + QByteArray::number(n);

    // The node is a symlink to a PTY slave: hidapi's reads and writes then reach
    // the device side (the master) with poll() working as on a real hidraw node.
    openpty(&dev.master, &dev.slave, nullptr, nullptr, nullptr);
    // A process started beside the devices must not inherit the device side:
    // a master kept open there would keep the node alive after an unplug.
    fcntl(dev.master, F_SETFD, FD_CLOEXEC);
    fcntl(dev.slave, F_SETFD, FD_CLOEXEC);
    // Neither side may ever block the emulator's thread.
    fcntl(dev.master, F_SETFL, fcntl(dev.master, F_GETFL) | O_NONBLOCK);
    fcntl(dev.slave, F_SETFL, fcntl(dev.slave, F_GETFL) | O_NONBLOCK);
    if (c.nodeMode)
        ::chmod(ptsname(dev.master), mode_t(*c.nodeMode));
    termios raw{};
    tcgetattr(dev.slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(dev.slave, TCSANOW, &raw);
    dev.pending.clear();
    dev.ioctl = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    auto *node = new NodeContext{this, &dev, dev.session};
    // The handlers' context lives as long as the handler object: a host handle
    // from before an unplug keeps that object alive.
    g_object_set_data_full(G_OBJECT(dev.ioctl), "tavlo-context", node, [](gpointer p) { delete static_cast<NodeContext *>(p); });
    g_signal_connect(dev.ioctl, "handle-ioctl", G_CALLBACK(handleIoctl), node);
    g_signal_connect(dev.ioctl, "handle-read", G_CALLBACK(handleRead), node);
    g_signal_connect(dev.ioctl, "handle-write", G_CALLBACK(handleWrite), node);
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, nodeName.constData(), dev.ioctl, &error)) {
        g_warning("attach_ioctl: %s", error ? error->message : "?");
        g_clear_error(&error);
    }
    // The node appears only once its handler serves it: opened before, its
    // ioctls would reach the bare PTY and fail (ENOTTY).
    const QString devDir = root + QStringLiteral("/dev");
    QDir().mkpath(devDir);
    dev.nodeLink = (root + QString::fromLatin1(nodeName)).toStdString();
    ::unlink(dev.nodeLink.c_str());
    if (::symlink(ptsname(dev.master), dev.nodeLink.c_str()) != 0)
        g_warning("cannot link %s", dev.nodeLink.c_str());
    // The hidraw device is listed last, once its node opens and answers: as
    // the kernel makes the node before it announces the device, a program
    // that opens what it has just enumerated finds the node there.
    dev.hidrawPath = add("hidraw", "hidraw" + QByteArray::number(n), dev.hidPath, {"dev", "241:" + QByteArray::number(n)},
                         {"DEVNAME", nodeName});
    umockdev_testbed_set_attribute_link(testbed, dev.hidrawPath.c_str(), "device", "..");

    // Announced once the node can be opened, as udev does after its rules ran.
    umockdev_testbed_uevent(testbed, dev.hidrawPath.c_str(), "add");
    {
        std::lock_guard lock(mutex);
        dev.record.attached = true;
        dev.record.arrivals.push_back(
            {std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - dev.firstPlug).count(), -1, bl});
        dev.record.node = QString::fromLatin1(nodeName);
        dev.record.port = QString::fromLatin1(usbName);
        dev.record.plugCount++;
    }
    changed.notify_all();

    if (dev.faults.unplugAfter && dev.record.plugCount == 1) {
        const unsigned session = dev.session;
        schedule(*dev.faults.unplugAfter, [this, &dev, session] {
            if (session == dev.session && dev.record.attached)
                pull(dev);
        });
    }
}

void Emulator::Impl::detach(Device &dev)
{
    if (!dev.record.attached)
        return;
    ++dev.session;
    dev.pending.clear();
    const QByteArray nodeName = "/dev/hidraw" + QByteArray::number(dev.node);
    // The node goes before its handler, for the same reason it came after it.
    ::unlink(dev.nodeLink.c_str());
    GError *error = nullptr;
    umockdev_testbed_detach_ioctl(testbed, nodeName.constData(), &error);
    g_clear_error(&error);
    g_clear_object(&dev.ioctl);
    // No removal is announced: udev announces one only once the device is gone,
    // and umockdev can announce only a device that is still there; a listener
    // woken before the removal would see a device that is about to leave.
    for (const std::string *path : {&dev.hidrawPath, &dev.hidPath, &dev.interfacePath, &dev.usbPath})
        umockdev_testbed_remove_device(testbed, path->c_str());
    if (dev.faults.lingerOnLeave) {
        // Kept open: a host handle on the old node sees nothing but silence.
        lingering.push_back(dev.master);
        lingering.push_back(dev.slave);
    } else {
        ::close(dev.master);
        ::close(dev.slave);
    }
    dev.master = dev.slave = -1;
    {
        std::lock_guard lock(mutex);
        dev.record.attached = false;
    }
    changed.notify_all();
}

void Emulator::Impl::pull(Device &dev)
{
    detach(dev);
    if (!dev.faults.backAfter)
        return;
    const unsigned away = dev.session;
    schedule(*dev.faults.backAfter, [this, &dev, away] {
        if (away == dev.session && !dev.record.attached)
            attach(dev);
    });
}

void Emulator::Impl::queueReport(Device &dev, const QByteArray &report)
{
    if (dev.master < 0)
        return;
    if (dev.pending.size() >= maxPendingReports) {
        {
            std::lock_guard lock(mutex);
            dev.record.reportsDropped++;
        }
        changed.notify_all();
        return;
    }
    dev.pending.push_back(report);
    const char doorbell = 1;
    [[maybe_unused]] const auto rung = ::write(dev.master, &doorbell, 1);
}

void Emulator::Impl::reply(Device &dev, QByteArray bytes, int commandNumber)
{
    const Faults &f = dev.faults;
    if (f.oversizeTo > bytes.size())
        bytes.append(QByteArray(f.oversizeTo - bytes.size(), '\0'));
    const unsigned session = dev.session;
    const int split = f.splitInto;
    const int copies =
        (f.doubleAt && *f.doubleAt == commandNumber) || (f.doubleType && *f.doubleType == quint8(dev.lastCommand)) ? 2 : 1;
    auto send = [this, &dev, bytes, session, split, copies] {
        if (session != dev.session)
            return;
        for (int copy = 0; copy < copies; ++copy) {
            if (split <= 0 || split >= bytes.size()) {
                queueReport(dev, bytes);
                continue;
            }
            for (qsizetype at = 0; at < bytes.size(); at += split)
                queueReport(dev, bytes.mid(at, split));
        }
    };
    const bool delayed = f.replyDelay.count() > 0 && (!f.delayAt || *f.delayAt == commandNumber);
    if (delayed)
        schedule(f.replyDelay, send);
    else
        send();
}

void Emulator::Impl::changeMode(Device &dev, bool toBootloader, bool now)
{
    const unsigned session = dev.session;
    auto leave = [this, &dev, session, toBootloader] {
        if (session != dev.session)
            return;
        detach(dev);
        if (dev.faults.neverReturn)
            return;
        const unsigned away = dev.session;
        schedule(dev.config.returnDelay, [this, &dev, away, toBootloader] {
            if (away != dev.session || dev.record.attached)
                return;
            if (dev.faults.returnElsewhere) {
                nodesInUse.erase(dev.node);
                dev.node = -1;
            }
            {
                std::lock_guard lock(mutex);
                dev.record.inBootloader = toBootloader;
            }
            attach(dev);
        });
    };
    if (now)
        leave();
    else
        schedule(dev.config.leaveDelay, leave);
}

void Emulator::Impl::handleReport(Device &dev, const QByteArray &raw)
{
    const QByteArray body = raw.startsWith('\0') ? raw.mid(1) : raw;
    if (body.isEmpty())
        return;
    const int number = ++dev.commandNumber;
    const quint8 command = quint8(body[0]);
    dev.lastCommand = command;
    const quint8 length = body.size() > 1 ? quint8(body[1]) : 0;
    const QByteArray payload = body.mid(2, command == 0xC0 ? 4 : length);
    const bool bl = dev.record.inBootloader;
    const Faults &f = dev.faults;
    const bool firstOfType = dev.typesSeen.insert(command).second;

    {
        std::lock_guard lock(mutex);
        ReceivedReport r;
        r.command = command;
        r.lengthByte = length;
        r.payload = payload;
        r.raw = raw;
        r.inBootloader = bl;
        r.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - dev.firstPlug).count();
        if (!dev.record.arrivals.empty() && dev.record.arrivals.back().firstCommandUs < 0)
            dev.record.arrivals.back().firstCommandUs = r.timeUs;
        dev.record.received.push_back(std::move(r));
        dev.record.commandCounts[command]++;
    }
    changed.notify_all();

    if ((f.unplugAt && *f.unplugAt == number) || (f.unplugEvery > 0 && number % f.unplugEvery == 0)
        || (f.unplugType && *f.unplugType == command && firstOfType)) {
        pull(dev);
        return;
    }
    const bool silent = (f.silentAt && *f.silentAt == number) || (f.silentFrom && number >= *f.silentFrom)
                        || (f.silentType && *f.silentType == command);
    const bool nak = (f.nakAt && *f.nakAt == number) || (f.nakType && *f.nakType == command);
    if (silent)
        return; // neither executed nor answered
    QByteArray answer(dev.config.reportSize, '\0');
    if (nak) {
        answer[0] = char(f.nakValue);
        reply(dev, answer, number);
        return;
    }
    answer[0] = 1;

    std::unique_lock lock(mutex);
    if (!bl) {
        switch (command) {
        case 0x10: {
            QByteArray text = dev.record.version.left(dev.config.reportSize);
            lock.unlock();
            reply(dev, text.leftJustified(dev.config.reportSize, '\0'), number);
            return;
        }
        case 0x02:
            dev.record.jumps++;
            lock.unlock();
            for (int k = 0; k < f.jumpReplies; ++k)
                reply(dev, answer, number);
            changeMode(dev, true, f.leaveWithinJump);
            return;
        default: return; // the application knows no other command
        }
    }
    switch (command) {
    case 0xC0:
        dev.record.writeAddress = qint64(qint32(quint32(quint8(payload.size() > 0 ? payload[0] : 0)) << 24
                                                | quint32(quint8(payload.size() > 1 ? payload[1] : 0)) << 16
                                                | quint32(quint8(payload.size() > 2 ? payload[2] : 0)) << 8
                                                | quint32(quint8(payload.size() > 3 ? payload[3] : 0))));
        dev.record.flash.clear();
        dev.flashCursor = 0;
        dev.blockBuffer.clear();
        break;
    case 0xC1: dev.blockBuffer.append(payload); break;
    case 0xC2:
        dev.record.flash.replace(dev.flashCursor, dev.blockBuffer.size(), dev.blockBuffer);
        dev.flashCursor += dev.blockBuffer.size();
        dev.blockBuffer.clear();
        dev.record.programs++;
        break;
    case 0xC3: dev.record.verifies++; break;
    case 0x01:
        dev.record.restarts++;
        if (const auto v = versionOfImage(dev.record.flash); v && !f.keepVersion)
            dev.record.version = *v;
        lock.unlock();
        reply(dev, answer, number);
        changeMode(dev, false);
        return;
    default: return;
    }
    lock.unlock();
    changed.notify_all();
    reply(dev, answer, number);
}

Emulator::Emulator() : d(std::make_unique<Impl>())
{
    d->testbed = umockdev_testbed_new();
    gchar *root = umockdev_testbed_get_root_dir(d->testbed);
    d->root = QString::fromLocal8Bit(root);
    g_free(root);
    d->context = g_main_context_new();
    d->loop = g_main_loop_new(d->context, FALSE);
    std::promise<void> started;
    d->thread = std::thread([this, &started] {
        g_main_context_push_thread_default(d->context);
        d->loopThread = std::this_thread::get_id();
        started.set_value();
        g_main_loop_run(d->loop);
        g_main_context_pop_thread_default(d->context);
    });
    started.get_future().wait();
}

Emulator::~Emulator()
{
    d->invoke([this] {
        for (auto &dev : d->devices)
            d->detach(*dev);
        for (int fd : d->lingering)
            ::close(fd);
    });
    g_main_loop_quit(d->loop);
    d->thread.join();
    g_main_loop_unref(d->loop);
    g_main_context_unref(d->context);
    g_object_unref(d->testbed);
}

int Emulator::plug(const DeviceConfig &config)
{
    int index = -1;
    d->invoke([&] {
        auto dev = std::make_unique<Device>();
        dev->index = int(d->devices.size());
        dev->config = config;
        dev->faults = config.faults;
        dev->record.version = config.version;
        dev->record.inBootloader = config.bootloader;
        dev->firstPlug = Clock::now();
        index = dev->index;
        Device &ref = *dev;
        {
            std::lock_guard lock(d->mutex);
            d->devices.push_back(std::move(dev));
        }
        d->attach(ref);
    });
    return index;
}

void Emulator::unplug(int device)
{
    d->invoke([&] { d->detach(*d->devices.at(device)); });
}

void Emulator::replug(int device)
{
    d->invoke([&] {
        Device &dev = *d->devices.at(device);
        if (!dev.record.attached)
            d->attach(dev);
    });
}

void Emulator::setFaults(int device, const Faults &faults)
{
    d->invoke([&] { d->devices.at(device)->faults = faults; });
}

DeviceRecord Emulator::record(int device) const
{
    std::lock_guard lock(d->mutex);
    return d->devices.at(device)->record;
}

int Emulator::deviceCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->devices.size());
}

bool Emulator::waitFor(int device, const std::function<bool(const DeviceRecord &)> &predicate,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, timeout, [&] { return predicate(d->devices.at(device)->record); });
}

QString Emulator::rootDir() const
{
    return d->root;
}

} // namespace TavloSim
