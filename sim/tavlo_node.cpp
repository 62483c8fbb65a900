// The hidraw node of an emulated device: a PTY behind umockdev's handlers of
// the node's ioctl, read and write, each report whole, as hidraw hands them over.
#include "tavlo_emulator_impl.h"

#include <QDir>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace TavloSim {

namespace {

// Like hidraw, a device keeps at most this many unread input reports; newer ones are lost.
constexpr size_t maxPendingReports = 64;

bool current(const NodeContext &c)
{
    return c.session == c.dev->session && c.dev->record.attached;
}

} // namespace

NodeContext::~NodeContext()
{
    std::lock_guard lock(impl->nodesMutex);
    impl->nodesInUse.erase(node);
}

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
    if (!takesReport(dev->protocol, dev->faults)) {
        // Its endpoint takes nothing: the host's write blocks until the USB time-out.
        g_object_ref(client);
        impl->blockedWrites.emplace_back(dev, client);
        const unsigned session = context->session;
        impl->schedule(dev->config.writeTimeout, [impl, dev, client, session] {
            auto &blocked = impl->blockedWrites;
            const auto it = std::find(blocked.begin(), blocked.end(), std::make_pair(dev, client));
            if (it == blocked.end())
                return; // completed when the device left
            blocked.erase(it);
            if (session == dev->session) {
                std::lock_guard lock(impl->mutex);
                dev->record.writesTimedOut++;
            }
            umockdev_ioctl_client_complete(client, -1, ETIMEDOUT);
            g_object_unref(client);
            impl->changed.notify_all();
        });
        return TRUE;
    }
    if (leavesWithinWrite(dev->faults, dev->record.inBootloader, report)) {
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

void Emulator::Impl::openNode(Device &dev)
{
    const QByteArray nodeName = hidrawNodeName(dev.node);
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
    if (dev.config.nodeMode)
        ::chmod(ptsname(dev.master), mode_t(*dev.config.nodeMode));
    termios raw{};
    tcgetattr(dev.slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(dev.slave, TCSANOW, &raw);
    dev.pending.clear();
    dev.ioctl = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    auto *node = new NodeContext{this, &dev, dev.session, dev.node};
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
}

void Emulator::Impl::completeBlockedWrites(Device &dev, int error)
{
    for (auto it = blockedWrites.begin(); it != blockedWrites.end();) {
        if (it->first != &dev) {
            ++it;
            continue;
        }
        umockdev_ioctl_client_complete(it->second, -1, error);
        g_object_unref(it->second);
        it = blockedWrites.erase(it);
    }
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
    dev.lastReplyUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - dev.firstPlug).count();
    const char doorbell = 1;
    [[maybe_unused]] const auto rung = ::write(dev.master, &doorbell, 1);
}

} // namespace TavloSim
