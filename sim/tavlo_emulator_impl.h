#pragma once

// The emulator's own parts, shared by its files: the devices, the node
// handlers' context and the glue that holds them. Not for tests.
#include "tavlo_emulator.h"
#include "tavlo_protocol.h"
#include "tavlo_udev_tree.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <umockdev.h>

namespace TavloSim {

using Clock = std::chrono::steady_clock;

struct Device
{
    int index = 0;
    DeviceConfig config;
    Faults faults;
    DeviceRecord record;
    ProtocolState protocol;
    Clock::time_point firstPlug{};
    int node = -1;
    std::set<int> nodesHad;         // every node it was attached under
    unsigned session = 0;           // bumped at every unplug: stale timers of the old session do nothing
    Clock::time_point openableAt{}; // of the current attachment

    UdevTree tree;
    std::string nodeLink;
    int master = -1;
    int slave = -1;
    UMockdevIoctlBase *ioctl = nullptr;
    // Input reports not yet read by the host, one per read as hidraw gives them.
    std::deque<QByteArray> pending;
    qint64 lastReplyUs = -1; // when the last input report was queued, since firstPlug
};

// What the node's read, write and ioctl handlers are given: the device and the
// session they were attached for. A handle the host kept from before an unplug
// still reaches its old handlers, and must not talk to the device plugged in since.
struct NodeContext
{
    Emulator::Impl *impl;
    Device *dev;
    unsigned session;
    int node; // its number stays taken until the last host handle on it is closed, as a hidraw minor does
    ~NodeContext();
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
    // Node numbers taken: by an attached device, or by a host handle still open
    // on the node of a device that has left. Like hidraw's minors, each new
    // node takes the lowest free number, and there are nodeLimit of them.
    std::set<int> nodesInUse;
    // umockdev lets go of a node's handlers, and so of its number, on a thread
    // of its own when the host closes its last handle.
    std::mutex nodesMutex;
    int nodeLimit = 64;
    // Host writes the device does not take, completed with ETIMEDOUT after the
    // device's write time-out, or with EIO when the device leaves first.
    std::vector<std::pair<Device *, UMockdevIoctlClient *>> blockedWrites;
    // The bus numbers every attachment anew, a restart's and a replug's too.
    int nextAttachment = 2;
    std::vector<int> lingering; // device sides of nodes that left without a hang-up

    // Runs fn on the device's thread and waits for it.
    void invoke(const std::function<void()> &fn);
    // Runs fn on the device's thread after what is under way there, in call order.
    void defer(std::function<void()> fn);
    void schedule(std::chrono::milliseconds delay, std::function<void()> fn);

    // The lowest free number not in avoid; -1 when every one is taken.
    int takeNode(const std::set<int> &avoid = {})
    {
        std::lock_guard lock(nodesMutex);
        for (int n = 0; n < nodeLimit; ++n) {
            if (!avoid.count(n) && !nodesInUse.count(n)) {
                nodesInUse.insert(n);
                return n;
            }
        }
        return -1;
    }
    void completeBlockedWrites(Device &dev, int error);

    // Plugs the device in; while a listener has no room for the announcement,
    // a little later, so that the thread never waits for a listener that may
    // itself be waiting for this thread (its reads and writes of a node).
    void attach(Device &dev);
    // The device's second announcement, once a listener has room for it.
    void announce(Device &dev, unsigned session);
    // The node of the device's current attachment: a PTY behind the handlers (tavlo_node.cpp).
    void openNode(Device &dev);
    void detach(Device &dev);
    void handleReport(Device &dev, const QByteArray &raw);
    // One input report for the host to read; dropped, as by hidraw, when too many wait.
    void queueReport(Device &dev, const QByteArray &report);
    void changeMode(Device &dev, bool toBootloader, bool now = false);
    // Leaves the bus by a fault; with backAfter, plugs in again later.
    void pull(Device &dev);

    static gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static gboolean handleRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static gboolean handleWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
};

} // namespace TavloSim
