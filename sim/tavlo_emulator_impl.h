#pragma once

// The emulator's own parts, shared by its files: the devices, the node
// handlers' context and the glue that holds them. Not for tests.
#include "tavlo_emulator.h"
#include "tavlo_protocol.h"
#include "tavlo_udev_tree.h"

#include <condition_variable>
#include <deque>
#include <map>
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
    // Input reports not yet read by the host, one per read as hidraw gives them.
    std::deque<QByteArray> pending;
    qint64 lastReplyUs = -1; // when the last input report was queued, since firstPlug
};

// The attachment a host handle belongs to. A handle the host kept from before
// an unplug still reaches its number's handlers, and must not talk to the
// device plugged in since.
struct Binding
{
    Device *dev = nullptr;
    unsigned session = 0;
};

// The handlers of one node number's ioctl, read and write. umockdev's preload
// connects a host handle to them at its open, and umockdev takes the
// connection in on a thread of its own, on a busy machine a while later.
// Handlers detached meanwhile would close their listening socket, which
// resets every connection not yet taken in, and the host's next call on the
// node would abort the whole process. So they are attached once, at the
// number's first use, and stay until the emulator ends; each connection is
// bound to the attachment its number had when it was taken in.
struct NodeSlot
{
    Emulator::Impl *impl = nullptr;
    int node = -1;
    UMockdevIoctlBase *handlers = nullptr;
    // Under impl->nodesMutex, as umockdev's thread reads and counts them.
    Binding current;
    // Host handles connected, used and not yet closed: while one is, the number
    // stays taken after its device has left, as a hidraw minor stays taken
    // until the last handle on it is closed.
    int clients = 0;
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
    // By number, once used (tavlo_node.cpp).
    std::map<int, std::unique_ptr<NodeSlot>> slots;
    // Guards the slots' bindings and counts, and ending.
    std::mutex nodesMutex;
    // Set as the emulator ends: the handlers then answer on umockdev's thread.
    bool ending = false;
    // Like hidraw's minors, each new node takes the lowest free number, and
    // there are nodeLimit of them.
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

    // The lowest free number not in avoid; -1 when every one is taken (tavlo_node.cpp).
    int takeNode(const std::set<int> &avoid = {});
    // Numbers taken now: by an attached device, or by a host handle still
    // open on the node of a device that has left.
    std::set<int> nodesHeld();
    NodeSlot &slotFor(int node);
    void endHandlers();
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
    void queueReports(Device &dev, const std::vector<QByteArray> &reports);
    void changeMode(Device &dev, bool toBootloader, bool now = false);
    // Leaves the bus by a fault; with backAfter, plugs in again later.
    void pull(Device &dev);

    // Called on umockdev's thread; each hands its call to the devices' thread.
    static gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static gboolean handleRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static gboolean handleWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static void clientConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    // On the devices' thread.
    // size: the descriptor-size ioctl's argument, resolved on umockdev's thread.
    void answerIoctl(const Binding &binding, UMockdevIoctlClient *client, UMockdevIoctlData *size);
    void answerRead(const Binding &binding, UMockdevIoctlClient *client);
    void answerWrite(const Binding &binding, UMockdevIoctlClient *client);
};

} // namespace TavloSim
