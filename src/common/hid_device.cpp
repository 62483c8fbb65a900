#include "hid_device.h"

#include "hid_worker.h"
#include "reply_gathering.h"
#include "timing.h"

#include <QCoroTimer>
#include <QSocketNotifier>
#include <fcntl.h>
#include <hidapi.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

int g_openDevices = 0;

// When a read last let the event loop run; all reads run on the one thread.
std::chrono::steady_clock::time_point g_lastTurn;

// Reads and writes of every device under way, waiting or between two turns of
// the event loop: a read or a write waits on the thread itself only while it
// is the only one, or it would keep the others' replies unread, and two
// conversations would take turns holding the thread instead of running side
// by side.
int g_activeWaits = 0;

struct ActiveWait
{
    ActiveWait() { ++g_activeWaits; }
    ~ActiveWait() { --g_activeWaits; }
    ActiveWait(const ActiveWait &) = delete;
    ActiveWait &operator=(const ActiveWait &) = delete;
};

QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

using Clock = std::chrono::steady_clock;

struct Opened
{
    int fd = -1;
    int error = 0;
};

// One open of the node, checked to be a HID device by the descriptor-size
// ioctl on the same descriptor (what hidapi's open asks too). Opening a
// hidraw node starts the device's input on a real bus and closing it stops it
// again: each open costs tens of milliseconds there, so there is exactly one.
Opened openNode(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {-1, errno};
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) {
        const int reason = errno;
        ::close(fd);
        return {-1, reason};
    }
    return {fd, 0};
}

// An open made on the device's thread. Its descriptor is closed with it
// unless taken: the side that awaits the open may never look at it.
std::shared_ptr<Opened> openedAside()
{
    return {new Opened{}, [](Opened *o) {
                if (o->fd >= 0)
                    ::close(o->fd);
                delete o;
            }};
}

// A turn of the event loop in the middle of a run of exchanges, so that the
// window redraws and answers input. Two: input reaches the widgets through
// two queues (the X connection's, then the window system's), one per turn.
QCoro::Task<> letEventLoopRun()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace

struct HidDevice::Descriptor
{
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

HidDeviceInfo HidDeviceInfo::fromHidapi(const hid_device_info &entry)
{
    HidDeviceInfo info;
    info.path = entry.path ? entry.path : "";
    info.vendorId = entry.vendor_id;
    info.productId = entry.product_id;
    info.serialNumber = fromWide(entry.serial_number);
    info.releaseNumber = entry.release_number;
    info.manufacturerString = fromWide(entry.manufacturer_string);
    info.productString = fromWide(entry.product_string);
    info.usagePage = entry.usage_page;
    info.usage = entry.usage;
    info.interfaceNumber = entry.interface_number;
    return info;
}

namespace {

// What the USB device above a hidraw node says of itself, read from sysfs.
template <typename Read>
auto readUsbDevice(const std::string &path, Read read) -> decltype(read(nullptr))
{
    static udev *context = udev_new();
    const auto slash = path.rfind('/');
    if (!context || slash == std::string::npos)
        return read(nullptr);
    udev_device *node = udev_device_new_from_subsystem_sysname(context, "hidraw", path.c_str() + slash + 1);
    if (!node)
        return read(nullptr);
    const auto value = read(udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device"));
    udev_device_unref(node); // the parent belongs to the node
    return value;
}

} // namespace

QString HidDeviceInfo::portOf(const std::string &path)
{
    return readUsbDevice(path,
                         [](udev_device *usb) { return usb ? QString::fromLatin1(udev_device_get_sysname(usb)) : QString(); });
}

int HidDeviceInfo::attachmentOf(const std::string &path)
{
    return readUsbDevice(path, [](udev_device *usb) {
        const char *number = usb ? udev_device_get_sysattr_value(usb, "devnum") : nullptr;
        bool ok = false;
        const int n = number ? QByteArray(number).trimmed().toInt(&ok) : -1;
        return ok ? n : -1;
    });
}

// Suspends a read until the device has input, the device is closed, or the wait is over.
struct HidDevice::ReadableOrTimeout
{
    HidDevice *device;
    std::chrono::microseconds wait;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        device->_waiting.push_back(handle);
        if (device->_notifier)
            device->_notifier->setEnabled(true);
        // One timer serves every waiter: it is set for the earliest wait; a read
        // woken before its own deadline reads, finds nothing and waits again.
        const auto ms = int(
            std::clamp<qint64>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 0, std::numeric_limits<int>::max()));
        if (!device->_wakeTimer.isActive() || device->_wakeTimer.remainingTime() > ms)
            device->_wakeTimer.start(ms);
    }
    void await_resume() const noexcept {}
};

HidDevice::HidDevice(HidDeviceInfo info, QObject *parent) : QObject(parent), _info(std::move(info))
{
    // Looked up for a device that gets a record, not for every entry of every polling pass.
    if (_info.port.isEmpty())
        _info.port = HidDeviceInfo::portOf(_info.path);
    if (_info.attachment < 0)
        _info.attachment = HidDeviceInfo::attachmentOf(_info.path);
    _wakeTimer.setSingleShot(true);
    _wakeTimer.setTimerType(Qt::PreciseTimer);
    connect(&_wakeTimer, &QTimer::timeout, this, &HidDevice::wake);
}

HidDevice::~HidDevice()
{
    close();
    delete _doorbell; // before the worker and its eventfd
    _doorbell = nullptr;
}

int HidDevice::openDeviceCount()
{
    return g_openDevices;
}

namespace {

QString openError(const std::string &path, int reason)
{
    return QStringLiteral("Failed to open hid device. Error: Failed to open a device with path '%1': %2")
        .arg(QString::fromStdString(path), errorText(reason));
}

} // namespace

std::optional<QString> HidDevice::open()
{
    if (_descriptor)
        return std::nullopt;
    const Opened opened = openNode(_info.path);
    _accessDenied = opened.fd < 0 && (opened.error == EACCES || opened.error == EPERM);
    if (opened.fd < 0)
        return openError(_info.path, opened.error);
    install(opened.fd);
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> HidDevice::openAside()
{
    if (_descriptor)
        co_return std::nullopt;
    // Held by this object and by the call, not by this coroutine: one that is
    // never resumed must not keep the descriptor open.
    auto opening = openedAside();
    _opensAside.push_back(opening);
    const std::weak_ptr<Opened> pending = opening;
    const auto call = worker().post([found = std::move(opening), path = _info.path] { *found = openNode(path); });
    co_await ended(call);
    const auto found = pending.lock();
    std::erase(_opensAside, found);
    const Opened opened = found ? std::exchange(*found, Opened{}) : Opened{-1, ENODEV};
    if (_descriptor) { // another exchange of this device opened it meanwhile
        if (opened.fd >= 0)
            ::close(opened.fd);
        co_return std::nullopt;
    }
    _accessDenied = opened.fd < 0 && (opened.error == EACCES || opened.error == EPERM);
    if (opened.fd < 0)
        co_return openError(_info.path, opened.error);
    install(opened.fd);
    co_return std::nullopt;
}

void HidDevice::install(int fd)
{
    _descriptor = std::make_shared<Descriptor>(fd);
    _fd = fd;
    ++_opened;
    ++g_openDevices;
    _notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    _notifier->setEnabled(false);
    connect(_notifier, &QSocketNotifier::activated, this, &HidDevice::wake);
}

HidWorker &HidDevice::worker()
{
    if (!_worker) {
        _worker = std::make_unique<HidWorker>();
        _doorbell = new QSocketNotifier(_worker->doorbell(), QSocketNotifier::Read, this);
        _doorbell->setEnabled(false);
        connect(_doorbell, &QSocketNotifier::activated, this, &HidDevice::wakeCallers);
    }
    return *_worker;
}

// Suspends a coroutine until a call on the device's thread has ended.
struct HidDevice::CallEnded
{
    HidDevice *device;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        device->_callers.push_back(handle);
        device->_doorbell->setEnabled(true);
    }
    void await_resume() const noexcept {}
};

void HidDevice::wakeCallers()
{
    _worker->clearDoorbell();
    _doorbell->setEnabled(false);
    // Each looks at its own call again; one still under way waits again.
    const auto callers = std::exchange(_callers, {});
    for (const auto handle : callers)
        handle.resume();
}

QCoro::Task<> HidDevice::ended(std::shared_ptr<void> handed)
{
    const auto call = std::static_pointer_cast<HidWorker::Call>(handed);
    const ActiveWait active;
    const auto done = [&] { return call->done.load(std::memory_order_acquire); };
    if (!done() && g_activeWaits == 1) {
        // Alone, the call is awaited here: a write the device takes is over
        // long before a turn of the event loop would be.
        const auto until = Clock::now() + writeWaitBound;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
            if (left.count() <= 0)
                break;
            timespec pause{time_t(left.count() / 1'000'000'000), long(left.count() % 1'000'000'000)};
            pollfd bell{_worker->doorbell(), POLLIN, 0};
            ::ppoll(&bell, 1, &pause, nullptr);
            _worker->clearDoorbell();
        }
    }
    while (!done())
        co_await CallEnded{this};
}

void HidDevice::wake()
{
    _wakeTimer.stop();
    if (_notifier)
        _notifier->setEnabled(false);
    // Taken out first: a resumed read may wait again at once.
    const auto waiting = std::exchange(_waiting, {});
    for (const auto handle : waiting)
        handle.resume();
}

void HidDevice::close()
{
    if (!_descriptor)
        return;
    delete _notifier; // before the descriptor goes away
    _notifier = nullptr;
    // Closed at once unless a call on the device's thread still uses it (a
    // write that the device does not take): then when that call returns.
    _descriptor.reset();
    _fd = -1;
    --g_openDevices;
    if (!_waiting.empty()) // let the waiting reads see the closed handle on their next turn
        QTimer::singleShot(0, this, &HidDevice::wake);
}

QCoro::Task<HidDevice::Sent> HidDevice::sendReport(QByteArray report)
{
    QByteArray buffer;
    buffer.reserve(report.size() + 1);
    buffer.append('\0');
    buffer.append(report);
    const QString failed = QStringLiteral("Failed to write %1 bytes. Error: ").arg(buffer.size());
    if (!_descriptor)
        co_return Sent{failed + QStringLiteral("device closed"), false};
    struct Result
    {
        ssize_t written = 0;
        int error = 0;
    };
    auto result = std::make_shared<Result>();
    const auto placement = g_activeWaits == 0 ? HidWorker::Placement::BesideCaller : HidWorker::Placement::Anywhere;
    std::shared_ptr<HidWorker::Call> call = worker().post(placement, [result, descriptor = _descriptor, buffer] {
        result->written = ::write(descriptor->fd, buffer.constData(), size_t(buffer.size()));
        result->error = result->written < 0 ? errno : 0;
    });
    co_await ended(call);
    if (result->written >= 0)
        co_return Sent{};
    const bool timedOut = result->error == ETIMEDOUT;
    if (!timedOut)
        close();
    co_return Sent{failed + errorText(result->error), timedOut};
}

namespace {

// One non-blocking read: the byte count, 0 when nothing waits, -1 with errno
// on an error. Asked of poll() first, as hidapi does: a node whose device has
// gone reports it there (POLLHUP, POLLERR) without a read, and a read is made
// only when a report waits (an emulated node answers every read through its
// emulator, which may be gone with the device).
ssize_t readOnce(int fd, unsigned char *buffer, size_t size)
{
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) < 0)
        return errno == EINTR ? 0 : -1;
    if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        errno = ENODEV;
        return -1;
    }
    if (!(ready.revents & POLLIN))
        return 0;
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return n;
}

} // namespace

HidDevice::Discarded HidDevice::discardPending()
{
    Discarded out;
    if (!_descriptor)
        return out;
    // Bounded: a device that answers as fast as it is read must not hold the
    // user-interface thread here. hidraw keeps at most 64 reports.
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = readOnce(_fd, _readBuffer.data(), _readBuffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            out.error = QStringLiteral("Failed to receive input report. Error: ") + errorText(errno);
            close();
            break;
        }
        ++out.reports;
    }
    return out;
}

void HidDevice::pauseForInput(std::chrono::microseconds duration) const
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(duration, std::chrono::microseconds(0)));
    timespec pause{time_t(ns.count() / 1'000'000'000), long(ns.count() % 1'000'000'000)};
    if (_fd >= 0) {
        pollfd input{_fd, POLLIN, 0};
        ::ppoll(&input, 1, &pause, nullptr);
    } else {
        ::nanosleep(&pause, nullptr);
    }
}

QCoro::Task<HidDevice::Received> HidDevice::receiveReport(qint64 count, qint64 timeoutMs)
{
    if (count <= 0)
        co_return Received{Received::Ok, {}, {}};
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::clamp<qint64>(timeoutMs, 0, maxTimeoutMs));
    QByteArray gathered;
    const ActiveWait active;
    const quint64 opened = _opened;
    // Until when this read waits on the thread itself; set at its first empty read.
    std::optional<Clock::time_point> waitHereUntil;
    while (true) {
        if (!_descriptor || _opened != opened)
            co_return Received{Received::Error, {}, QStringLiteral("Failed to receive input report. Error: device closed")};
        const auto n = readOnce(_fd, _readBuffer.data(), _readBuffer.size());
        if (n < 0) {
            const QString error = QStringLiteral("Failed to receive input report. Error: ") + errorText(errno);
            close();
            co_return Received{Received::Error, {}, error};
        }
        if (n > 0) {
            if (gatherReply(gathered, reinterpret_cast<const char *>(_readBuffer.data()), n, count)) {
                if (Clock::now() - g_lastTurn > timing().longestStretch) {
                    co_await letEventLoopRun();
                    g_lastTurn = Clock::now();
                }
                co_return Received{Received::Ok, gathered, {}};
            }
            continue; // more may already be waiting
        }
        const auto now = Clock::now();
        if (now >= deadline)
            co_return Received{Received::Timeout, gathered, {}};
        if (!waitHereUntil)
            waitHereUntil = std::min(deadline, now + timing().replyWaitBound);
        if (now < *waitHereUntil && g_activeWaits == 1) {
            if (now - g_lastTurn > timing().longestStretch) {
                // The turn that is due runs while the device prepares its
                // reply: a redraw then costs the transfer nothing.
                co_await letEventLoopRun();
                g_lastTurn = Clock::now();
                continue;
            }
            // On the descriptor the pause ends when input waits, so it may
            // last the whole bound; polled blind, it is the short pause.
            auto pause = std::chrono::ceil<std::chrono::microseconds>(*waitHereUntil - now);
            if (_fd < 0)
                pause = std::min(pause, timing().readPollPause);
            pauseForInput(pause);
            continue;
        }
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        if (!_notifier)
            wait = std::min(wait, timing().readPollPause);
        ++_eventLoopWaits;
        co_await ReadableOrTimeout{this, wait};
        g_lastTurn = Clock::now();
    }
}
