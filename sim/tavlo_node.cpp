// The hidraw node of an emulated device: a PTY behind umockdev's handlers of
// the node's ioctl, read and write, each report whole, as hidraw hands them over.
#include "tavlo_emulator_impl.h"

#include <QDir>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace TavloSim {

namespace {

// Like hidraw, a device keeps at most this many unread input reports; newer ones are lost.
constexpr size_t maxPendingReports = 64;

bool current(const Binding &b)
{
    return b.session == b.dev->session && b.dev->record.attached;
}

// Whether a connection counts as a host handle on its number: from its first
// call on. umockdev's preload connects even for an open that failed, and that
// connection, never used, is never closed: it must not hold the number.
struct Counted
{
    NodeSlot *slot;
    bool counted = false;
};

enum class Call { Ioctl, Read, Write };

// Hands a host's call to the devices' thread, which owns the devices' state.
// Neither thread waits for the other: umockdev's waits on a host that is in
// the middle of a call, and a host stopped there (SIGSTOP) holds it as long.
gboolean handOver(NodeSlot *slot, UMockdevIoctlClient *client, Call call)
{
    Emulator::Impl *impl = slot->impl;
    // Resolving the descriptor-size ioctl's argument asks the host for its
    // memory and waits for the answer: here, not on the devices' thread, which
    // a host stopped in the middle of its call would otherwise hold.
    UMockdevIoctlData *size = nullptr;
    if (call == Call::Ioctl && umockdev_ioctl_client_get_request(client) == HIDIOCGRDESCSIZE) {
        GError *error = nullptr;
        size = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int), &error);
        g_clear_error(&error);
    }
    const auto *bound = static_cast<const Binding *>(g_object_get_data(G_OBJECT(client), "tavlo-binding"));
    auto *counted = static_cast<Counted *>(g_object_get_data(G_OBJECT(client), "tavlo-counted"));
    std::lock_guard lock(impl->nodesMutex);
    if (impl->ending || !bound || !counted) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (!counted->counted) {
        counted->counted = true;
        slot->clients++;
    }
    // Held until the call has been answered, or dropped unanswered with the emulator.
    const std::shared_ptr<UMockdevIoctlClient> held(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)), g_object_unref);
    impl->defer([impl, binding = *bound, held, call, size] {
        switch (call) {
        case Call::Ioctl: impl->answerIoctl(binding, held.get(), size); break;
        case Call::Read: impl->answerRead(binding, held.get()); break;
        case Call::Write: impl->answerWrite(binding, held.get()); break;
        }
    });
    return TRUE;
}

// umockdev lets go of a connection once the host has closed its handle.
void clientGone(gpointer data, GObject *)
{
    auto *c = static_cast<Counted *>(data);
    {
        std::lock_guard lock(c->slot->impl->nodesMutex);
        if (c->counted)
            c->slot->clients--;
    }
    delete c;
}

} // namespace

void Emulator::Impl::clientConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *slot = static_cast<NodeSlot *>(data);
    {
        std::lock_guard lock(slot->impl->nodesMutex);
        g_object_set_data_full(G_OBJECT(client), "tavlo-binding", new Binding(slot->current),
                               [](gpointer p) { delete static_cast<Binding *>(p); });
        auto *counted = new Counted{slot};
        g_object_set_data(G_OBJECT(client), "tavlo-counted", counted);
        g_object_weak_ref(G_OBJECT(client), clientGone, counted);
    }
}

gboolean Emulator::Impl::handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    return handOver(static_cast<NodeSlot *>(data), client, Call::Ioctl);
}

gboolean Emulator::Impl::handleRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    return handOver(static_cast<NodeSlot *>(data), client, Call::Read);
}

gboolean Emulator::Impl::handleWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    return handOver(static_cast<NodeSlot *>(data), client, Call::Write);
}

void Emulator::Impl::answerIoctl(const Binding &binding, UMockdevIoctlClient *client, UMockdevIoctlData *size)
{
    const Device *dev = binding.dev;
    // Asked on a node whose device has left, as hidraw answers it.
    if (!current(binding)) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // Not openable yet: hidapi's open asks this first, and fails with it.
    if (Clock::now() < dev->openableAt) {
        umockdev_ioctl_client_complete(client, -1, EACCES);
        return;
    }
    if (umockdev_ioctl_client_get_request(client) != HIDIOCGRDESCSIZE) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return;
    }
    if (!size) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const int length = int(reportDescriptor(dev->config.usagePage, dev->config.usage).size());
    std::memcpy(size->data, &length, sizeof length);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// The host reads one input report per read, as from hidraw. The PTY behind the
// node carries one byte per queued report, so that poll() on the host's handle
// tells when a report waits; the byte is taken here together with its report.
void Emulator::Impl::answerRead(const Binding &binding, UMockdevIoctlClient *client)
{
    Device &dev = *binding.dev;
    if (!current(binding)) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return;
    }
    if (dev.pending.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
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
}

// Every write of the host is one output report, whole.
void Emulator::Impl::answerWrite(const Binding &binding, UMockdevIoctlClient *client)
{
    if (!current(binding)) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return;
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    guint8 *buffer = nullptr;
    gint length = 0;
    umockdev_ioctl_data_retrieve(arg, &buffer, &length);
    const QByteArray report(reinterpret_cast<const char *>(buffer), length);
    g_free(buffer); // retrieve hands out a copy
    Device *dev = binding.dev;
    if (!takesReport(dev->protocol, dev->faults)) {
        // Its endpoint takes nothing: the host's write blocks until the USB time-out.
        g_object_ref(client);
        blockedWrites.emplace_back(dev, client);
        const unsigned session = binding.session;
        schedule(dev->config.writeTimeout, [this, dev, client, session] {
            const auto it = std::find(blockedWrites.begin(), blockedWrites.end(), std::make_pair(dev, client));
            if (it == blockedWrites.end())
                return; // completed when the device left
            blockedWrites.erase(it);
            if (session == dev->session) {
                std::lock_guard lock(mutex);
                dev->record.writesTimedOut++;
            }
            umockdev_ioctl_client_complete(client, -1, ETIMEDOUT);
            g_object_unref(client);
            changed.notify_all();
        });
        return;
    }
    if (leavesWithinWrite(dev->faults, dev->record.inBootloader, report)) {
        // Gone before the write returns: the host's first read fails at once.
        handleReport(*dev, report);
        umockdev_ioctl_client_complete(client, length, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, length, 0);
    // The device reads the report after the host's write has returned, as over
    // USB: an answer is never already waiting when hid_write comes back.
    const unsigned session = binding.session;
    defer([this, dev, session, report] {
        if (session == dev->session && dev->record.attached)
            handleReport(*dev, report);
    });
}

NodeSlot &Emulator::Impl::slotFor(int node)
{
    auto &slot = slots[node];
    if (slot)
        return *slot;
    slot = std::make_unique<NodeSlot>();
    slot->impl = this;
    slot->node = node;
    slot->handlers = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(slot->handlers, "client-connected", G_CALLBACK(clientConnected), slot.get());
    g_signal_connect(slot->handlers, "handle-ioctl", G_CALLBACK(handleIoctl), slot.get());
    g_signal_connect(slot->handlers, "handle-read", G_CALLBACK(handleRead), slot.get());
    g_signal_connect(slot->handlers, "handle-write", G_CALLBACK(handleWrite), slot.get());
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, hidrawNodeName(node).constData(), slot->handlers, &error)) {
        g_warning("attach_ioctl: %s", error ? error->message : "?");
        g_clear_error(&error);
    }
    return *slot;
}

int Emulator::Impl::takeNode(const std::set<int> &avoid)
{
    std::set<int> attached;
    for (const auto &dev : devices)
        if (dev->record.attached && dev->node >= 0)
            attached.insert(dev->node);
    for (int n = 0; n < nodeLimit; ++n) {
        if (avoid.count(n) || attached.count(n))
            continue;
        const auto slot = slots.find(n);
        if (slot == slots.end())
            return n;
        std::lock_guard lock(nodesMutex);
        if (slot->second->clients == 0)
            return n;
    }
    return -1;
}

std::set<int> Emulator::Impl::nodesHeld()
{
    std::set<int> held;
    for (const auto &dev : devices)
        if (dev->record.attached && dev->node >= 0)
            held.insert(dev->node);
    std::lock_guard lock(nodesMutex);
    for (const auto &[n, slot] : slots)
        if (slot->clients > 0)
            held.insert(n);
    return held;
}

void Emulator::Impl::endHandlers()
{
    {
        std::lock_guard lock(nodesMutex);
        ending = true;
    }
    for (auto &[n, slot] : slots) {
        GError *error = nullptr;
        umockdev_testbed_detach_ioctl(testbed, hidrawNodeName(n).constData(), &error);
        g_clear_error(&error);
        g_signal_handlers_disconnect_by_data(slot->handlers, slot.get());
        g_clear_object(&slot->handlers);
    }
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
    NodeSlot &slot = slotFor(dev.node);
    {
        // Connections taken in from now on are this attachment's. One made
        // to the node before it left and taken in only after this (the
        // number given again at once) is bound here: its host's descriptor
        // is the old node's all the same, hung up, and its reads fail.
        std::lock_guard lock(nodesMutex);
        slot.current = Binding{&dev, dev.session};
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

// The reports of one answer (a doubled reply, a split one) ring the doorbell
// in one write: the PTY passes a write on to the node's reader as a whole, so
// a host that takes the first report finds the rest already waiting, as a
// device's reports that came in one go wait together in hidraw's queue.
void Emulator::Impl::queueReports(Device &dev, const std::vector<QByteArray> &reports)
{
    if (dev.master < 0)
        return;
    std::string doorbells;
    for (const QByteArray &report : reports) {
        if (dev.pending.size() >= maxPendingReports) {
            {
                std::lock_guard lock(mutex);
                dev.record.reportsDropped++;
            }
            changed.notify_all();
            continue;
        }
        dev.pending.push_back(report);
        doorbells.push_back(1);
    }
    if (doorbells.empty())
        return;
    dev.lastReplyUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - dev.firstPlug).count();
    [[maybe_unused]] const auto rung = ::write(dev.master, doorbells.data(), doorbells.size());
}

} // namespace TavloSim
