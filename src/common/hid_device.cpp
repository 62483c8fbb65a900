#include "hid_device.h"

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

namespace {

int g_openDevices = 0;

// When a read last let the event loop run; all reads run on the one thread.
std::chrono::steady_clock::time_point g_lastTurn;

// Reads of every device under way, waiting or between two turns of the event
// loop: a read waits on the thread itself only while it is the only one, or
// it would keep the others' replies unread, and two conversations would take
// turns holding the thread instead of running side by side.
int g_activeReads = 0;

struct ActiveRead
{
    ActiveRead() { ++g_activeReads; }
    ~ActiveRead() { --g_activeReads; }
    ActiveRead(const ActiveRead &) = delete;
    ActiveRead &operator=(const ActiveRead &) = delete;
};

QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

QString hidError(hid_device *handle)
{
    return fromWide(hid_error(handle));
}

using Clock = std::chrono::steady_clock;

// Why a node cannot be opened as a HID device (errno), or nothing. hidapi
// 0.13.1 frees its handle when a node does not answer the descriptor-size
// ioctl and then writes its error text into the freed handle (the text is
// lost and the memory written after it was freed), so such a node is found
// out here and never handed to it. The same ioctl is what tells a hidraw node
// from another file.
std::optional<int> unopenable(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int size = 0;
    const int answered = ::ioctl(fd, HIDIOCGRDESCSIZE, &size);
    const int reason = errno;
    ::close(fd);
    return answered < 0 ? std::optional<int>(reason) : std::nullopt;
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
}

int HidDevice::openDeviceCount()
{
    return g_openDevices;
}

std::optional<QString> HidDevice::open()
{
    if (_handle)
        return std::nullopt;
    if (const std::optional<int> reason = unopenable(_info.path)) {
        _accessDenied = *reason == EACCES || *reason == EPERM;
        return QStringLiteral("Failed to open hid device. Error: Failed to open a device with path '%1': %2")
            .arg(QString::fromStdString(_info.path), QString::fromLocal8Bit(std::strerror(*reason)));
    }
    errno = 0;
    hid_device *handle = hid_open_path(_info.path.c_str());
    if (!handle) {
        const int reason = errno;
        const QString error = hidError(nullptr);
        // hidapi ends its text with strerror of the failed open (in this locale).
        _accessDenied = reason == EACCES || error.endsWith(QString::fromLocal8Bit(std::strerror(EACCES)));
        return QStringLiteral("Failed to open hid device. Error: ") + error;
    }
    _accessDenied = false;
    if (hid_set_nonblocking(handle, 1) != 0) {
        // A handle left in blocking mode would freeze the window on its first read.
        const QString error = QStringLiteral("Failed to set non blocking mode. Error: ") + hidError(handle);
        hid_close(handle);
        return error;
    }
    _handle = handle;
    ++_opened;
    ++g_openDevices;
    watchDescriptor();
    return std::nullopt;
}

void HidDevice::watchDescriptor()
{
    // hidapi keeps the hidraw descriptor private. Its Linux backend stores it as
    // the first member of the handle; that value is used only after fstat shows
    // it is the very device that this path opens, and then only to learn when
    // input is waiting: the reads themselves still go through hid_read. The path
    // is opened once more for the comparison because stat() on it may describe
    // the node rather than what opening it reaches.
    const int fd = *reinterpret_cast<const int *>(_handle);
    const int probe = ::open(_info.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat byDescriptor
    {};
    struct stat byPath
    {};
    const bool same = fd >= 0 && probe >= 0 && fstat(fd, &byDescriptor) == 0 && fstat(probe, &byPath) == 0
                      && S_ISCHR(byDescriptor.st_mode) && byDescriptor.st_rdev == byPath.st_rdev;
    if (probe >= 0)
        ::close(probe);
    if (!same)
        return;
    _descriptor = fd;
    _notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    _notifier->setEnabled(false);
    connect(_notifier, &QSocketNotifier::activated, this, &HidDevice::wake);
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
    if (!_handle)
        return;
    delete _notifier; // before the descriptor goes away
    _notifier = nullptr;
    _descriptor = -1;
    hid_close(_handle);
    _handle = nullptr;
    --g_openDevices;
    if (!_waiting.empty()) // let the waiting reads see the closed handle on their next turn
        QTimer::singleShot(0, this, &HidDevice::wake);
}

std::optional<QString> HidDevice::sendReport(const QByteArray &report)
{
    QByteArray buffer;
    buffer.reserve(report.size() + 1);
    buffer.append('\0');
    buffer.append(report);
    if (!_handle)
        return QStringLiteral("Failed to write %1 bytes. Error: device closed").arg(buffer.size());
    const int written = hid_write(_handle, reinterpret_cast<const unsigned char *>(buffer.constData()), size_t(buffer.size()));
    if (written == -1) {
        const QString error = QStringLiteral("Failed to write %1 bytes. Error: ").arg(buffer.size()) + hidError(_handle);
        close();
        return error;
    }
    return std::nullopt;
}

HidDevice::Discarded HidDevice::discardPending()
{
    Discarded out;
    if (!_handle)
        return out;
    // Bounded: a device that answers as fast as it is read must not hold the
    // user-interface thread here. hidraw keeps at most 64 reports.
    for (int i = 0; i < 256; ++i) {
        const int n = hid_read(_handle, _readBuffer.data(), _readBuffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            out.error = QStringLiteral("Failed to receive input report. Error: ") + hidError(_handle);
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
    if (_descriptor >= 0) {
        pollfd input{_descriptor, POLLIN, 0};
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
    const ActiveRead active;
    const quint64 opened = _opened;
    // Until when this read waits on the thread itself; set at its first empty read.
    std::optional<Clock::time_point> waitHereUntil;
    while (true) {
        if (!_handle || _opened != opened)
            co_return Received{Received::Error, {}, QStringLiteral("Failed to receive input report. Error: device closed")};
        const int n = hid_read(_handle, _readBuffer.data(), _readBuffer.size());
        if (n < 0) {
            const QString error = QStringLiteral("Failed to receive input report. Error: ") + hidError(_handle);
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
        if (now < *waitHereUntil && g_activeReads == 1) {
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
            if (_descriptor < 0)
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
