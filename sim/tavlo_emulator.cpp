// The glue between the protocol and the host: the testbed, the timers of
// leaving and coming back, and the thread that runs the devices.
#include "tavlo_emulator_impl.h"

#include <future>
#include <glib.h>
#include <unistd.h>

namespace TavloSim {

namespace {

// Carries a std::function through GLib's untyped user data pointer. Each one is allocated for a
// single source and belongs to it from g_source_set_callback on.
struct TimeoutCall
{
    std::function<void()> fn;
};

gboolean runTimeoutCall(gpointer data)
{
    static_cast<TimeoutCall *>(data)->fn();
    // Makes every source one-shot: GLib destroys it after this call, and that runs
    // deleteTimeoutCall on the box.
    return G_SOURCE_REMOVE;
}

void deleteTimeoutCall(gpointer data)
{
    delete static_cast<TimeoutCall *>(data);
}

QString portOf(const Device &dev)
{
    // Without a configured port the index picks one, counted from 1: device 0 sits at "1-1",
    // device 2 at "1-3".
    return dev.config.port.isEmpty() ? QStringLiteral("1-%1").arg(dev.index + 1) : dev.config.port;
}

} // namespace

// Runs fn on the loop thread and returns once it has finished, so callers may capture their locals
// by reference. On the loop thread itself fn runs directly, as waiting there for a source that
// only this thread can dispatch would never end.
void Emulator::Impl::invoke(const std::function<void()> &fn)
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
    // The context holds its own reference from the attach on, so the source lives until it has
    // been dispatched.
    g_source_unref(source);
    done.get_future().wait();
}

// Unlike invoke, this never runs fn within the call, not even on the loop thread, and does not
// wait. What fn captures must therefore outlive the caller.
void Emulator::Impl::defer(std::function<void()> fn)
{
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, runTimeoutCall, new TimeoutCall{std::move(fn)}, deleteTimeoutCall);
    g_source_attach(source, context);
    g_source_unref(source);
}

void Emulator::Impl::schedule(std::chrono::milliseconds delay, std::function<void()> fn)
{
    // A negative delay becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned wait.
    GSource *source = g_timeout_source_new(guint(std::max<qint64>(delay.count(), 0)));
    g_source_set_callback(source, runTimeoutCall, new TimeoutCall{std::move(fn)}, deleteTimeoutCall);
    g_source_attach(source, context);
    g_source_unref(source);
}

// Runs on the loop thread. The device may still be detached when this returns: while the listeners
// have no room, the attempt is repeated every 2 ms.
void Emulator::Impl::attach(Device &dev)
{
    if (!listenersHaveRoom(root)) {
        const unsigned session = dev.session;
        schedule(std::chrono::milliseconds(2), [this, &dev, session] {
            // A detach since then has changed the session; another attach has not, so the attached
            // flag is tested as well.
            if (session == dev.session && !dev.record.attached)
                attach(dev);
        });
        return;
    }
    const DeviceConfig &c = dev.config;
    // A new node at every attachment, the lowest number free now: the one it
    // had if the host has closed its handle on it since, another one if not.
    dev.node = takeNode(dev.faults.returnElsewhere ? dev.nodesHad : std::set<int>{});
    if (dev.node >= 0)
        dev.nodesHad.insert(dev.node);
    const bool bl = dev.record.inBootloader;
    const QByteArray port = portOf(dev).toLatin1();
    dev.openableAt = Clock::now() + c.openableAfter;
    // The options are tested for being set, not for having text, so a serial set to empty stays
    // empty. In the bootloader its own serial goes first, then the common one; with neither,
    // device 0 gets "TAVLO-0".
    const QByteArray serial = bl && c.bootloaderSerial ? c.bootloaderSerial->toUtf8()
                              : c.serial               ? c.serial->toUtf8()
                                                       : QByteArray("TAVLO-") + QByteArray::number(dev.index);
    const int attachment = nextAttachment++;
    // Without a free minor the kernel attaches the device all the same, without a hidraw node.
    const int numbered = dev.node >= 0 ? dev.node : 1000 + attachment;
    dev.tree.addParents(testbed, {c.vendorId, c.productId, c.usagePage, c.usage, c.manufacturer.toUtf8(),
                                  (bl ? c.bootloaderProduct : c.product).toUtf8(), serial, port, numbered, attachment});
    if (dev.node >= 0) {
        openNode(dev);
        dev.tree.addHidraw(testbed, dev.node);
        announce(dev, dev.session);
    }
    {
        // The loop thread is the one that writes the record, so it locks for writes and reads
        // without; record() and waitFor() read under the lock from other threads.
        std::lock_guard lock(mutex);
        dev.record.attached = true;
        dev.record.nodeless = dev.node < 0;
        dev.record.arrivals.push_back(
            {std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - dev.firstPlug).count(), -1, bl});
        dev.record.node = dev.node >= 0 ? QString::fromLatin1(hidrawNodeName(dev.node)) : QString();
        dev.record.port = QString::fromLatin1(port);
        dev.record.plugCount++;
    }
    changed.notify_all();

    // Armed at the first attachment only, so a device that comes back is not pulled a second time.
    if (dev.faults.unplugAfter && dev.record.plugCount == 1) {
        const unsigned session = dev.session;
        schedule(*dev.faults.unplugAfter, [this, &dev, session] {
            if (session == dev.session && dev.record.attached)
                pull(dev);
        });
    }
}

// Tries again every 2 ms until the listeners have room, and gives up once the device has left the
// session it was to announce.
void Emulator::Impl::announce(Device &dev, unsigned session)
{
    if (session != dev.session)
        return;
    if (listenersHaveRoom(root)) {
        dev.tree.announceHidraw(testbed);
        return;
    }
    schedule(std::chrono::milliseconds(2), [this, &dev, session] { announce(dev, session); });
}

void Emulator::Impl::detach(Device &dev)
{
    if (!dev.record.attached)
        return;
    // Cancels what is still scheduled for this attachment: delayed replies, the announcement, a
    // timed unplug or a mode change compare the session they captured with this one and do
    // nothing.
    ++dev.session;
    dev.pending.clear();
    // A write blocked on a device that leaves fails at once, as usbhid's does.
    completeBlockedWrites(dev, EIO);
    if (dev.node >= 0) {
        // Its handlers stay (NodeSlot): a handle opened before answers as a
        // departed node's, and the number is free again once none is open.
        ::unlink(dev.nodeLink.c_str());
    }
    dev.tree.remove(testbed);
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
    // Read after detach has raised it, so it stands for this absence: if the device is attached
    // and leaves again before the timer fires, the timer does nothing.
    const unsigned away = dev.session;
    schedule(*dev.faults.backAfter, [this, &dev, away] {
        if (away == dev.session && !dev.record.attached)
            attach(dev);
    });
}

// Leaves after leaveDelay, or within this call when now is set, then attaches again after the
// return delay of the target mode. Each stage checks the session, so an unplug in between ends the
// sequence.
void Emulator::Impl::changeMode(Device &dev, bool toBootloader, bool now)
{
    const unsigned session = dev.session;
    auto leave = [this, &dev, session, toBootloader] {
        if (session != dev.session)
            return;
        detach(dev);
        if (dev.faults.neverReturn) {
            // Gone, but in the mode it went into: plugged in again, it is there.
            std::lock_guard lock(mutex);
            dev.record.inBootloader = toBootloader;
            return;
        }
        const unsigned away = dev.session;
        const auto back =
            toBootloader ? dev.config.bootloaderReturnDelay.value_or(dev.config.returnDelay) : dev.config.returnDelay;
        schedule(back, [this, &dev, away, toBootloader] {
            if (away != dev.session || dev.record.attached)
                return;
            {
                // The mode changes just before the attach that reads it; while the device is away
                // the record still shows the old one.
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

// The protocol decides under the lock, as the record is read from other threads;
// its answers and its move on the bus are carried out here.
void Emulator::Impl::handleReport(Device &dev, const QByteArray &raw)
{
    Step step;
    {
        std::lock_guard lock(mutex);
        const qint64 timeUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - dev.firstPlug).count();
        const size_t before = dev.record.received.size();
        step = playReport(dev.protocol, dev.record, dev.faults, dev.config.reportSize, raw, timeUs);
        // Only a report that playReport added to the record gets the time since the last reply:
        // received at 5000 us after a reply at 4200 us, it notes 800. A negative lastReplyUs means
        // there is none to measure from.
        if (dev.record.received.size() > before && dev.lastReplyUs >= 0)
            dev.record.received.back().sinceReplyUs = timeUs - dev.lastReplyUs;
    }
    changed.notify_all();
    if (!step.reports.empty()) {
        const unsigned session = dev.session;
        auto send = [this, &dev, session, reports = std::move(step.reports)] {
            if (session != dev.session)
                return;
            queueReports(dev, reports);
        };
        if (step.delayed)
            schedule(dev.faults.replyDelay, std::move(send));
        else
            send();
    }
    // Comes after the replies are handed over. Unplug and JumpAtOnce detach right here, which
    // drops delayed replies and whatever is left in dev.pending; Jump and Restart wait for
    // leaveDelay first.
    switch (step.bus) {
    case BusMove::Stay: break;
    case BusMove::Unplug: pull(dev); break;
    case BusMove::Jump: changeMode(dev, true); break;
    case BusMove::JumpAtOnce: changeMode(dev, true, true); break;
    case BusMove::Restart: changeMode(dev, false); break;
    }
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
    // invoke compares against loopThread, so the constructor must not return before the thread has
    // set it.
    started.get_future().wait();
}

Emulator::~Emulator()
{
    // Detaching comes first, as it may add descriptors to lingering. Having waited for this call
    // also means the loop is running, so the quit below is not lost. Timers still pending are
    // freed with the context, without running.
    d->invoke([this] {
        for (auto &dev : d->devices)
            d->detach(*dev);
        for (int fd : d->lingering)
            ::close(fd);
        d->endHandlers();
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
        dev->record.clockOriginUs =
            std::chrono::duration_cast<std::chrono::microseconds>(dev->firstPlug.time_since_epoch()).count();
        index = dev->index;
        // The device stays at this address while the vector grows, as the vector holds pointers;
        // the timers capture references to it and rely on that.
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
    // Calls detach rather than pull, so backAfter does not bring the device back; replug does.
    d->invoke([&] { d->detach(*d->devices.at(device)); });
}

void Emulator::replug(int device, std::optional<bool> inBootloader)
{
    d->invoke([&] {
        Device &dev = *d->devices.at(device);
        // For an attached device the whole call does nothing, and the requested mode is ignored
        // too.
        if (dev.record.attached)
            return;
        if (inBootloader) {
            std::lock_guard lock(d->mutex);
            dev.record.inBootloader = *inBootloader;
        }
        d->attach(dev);
    });
}

void Emulator::setNodeLimit(int limit)
{
    d->invoke([&] { d->nodeLimit = limit; });
}

int Emulator::nodesTaken() const
{
    int taken = 0;
    d->invoke([&] { taken = int(d->nodesHeld().size()); });
    return taken;
}

void Emulator::setFaults(int device, const Faults &faults)
{
    // Replaces the working copy; config.faults stays as it was. Timers already running keep their
    // delay, and an unplugAfter set once the first attachment is done has no effect.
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
    // The predicate is tested before the first wait and after each notification, with the mutex
    // held, so it must not call record() or deviceCount(). The result is false if it still does
    // not hold at the timeout.
    return d->changed.wait_for(lock, timeout, [&] { return predicate(d->devices.at(device)->record); });
}

QString Emulator::rootDir() const
{
    return d->root;
}

} // namespace TavloSim
