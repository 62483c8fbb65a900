/*
 * Puts the program's shared timings, settings and log into a known state for tests, builds
 * firmware images and HEX text for them, and observes a program through its log, its event loop or
 * a terminal. Timings and settings are process-wide objects changed in place, so a change lasts
 * into later tests until it is undone. useShortTimings belongs before resetStores, which copies
 * the bootloader wait from the timings into the settings.
 */
#include "test_support.h"

#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTimer>
#include <chrono>
#include <fcntl.h>
#include <linux/capability.h>
#include <pty.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

void useShortTimings()
{
    using namespace std::chrono_literals;
    Timing &t = timing();
    t = Timing{}; // what an earlier test changed goes back to the shipped value
    t.pauseAfterReadTimeout = 20ms;
    t.pollingInterval = 50ms;
    t.bootloaderWait = guardedWait;
    t.restartDelay = 200ms;
}

// Sets the wait in both places, since an update takes it from the setting. resetStores alone does
// not undo this: it copies the shortened wait back into the setting.
void shortenTheWait()
{
    timing().bootloaderWait = expiringWait;
    ConfigNotifier::instance().restartTimeout = expiringWait.count();
}

void guardTheWait()
{
    timing().bootloaderWait = guardedWait;
    ConfigNotifier::instance().restartTimeout = guardedWait.count();
}

void resetStores()
{
    ConfigNotifier &c = ConfigNotifier::instance();
    c.updateValue(ConfigType::vendorId, QStringLiteral("0x1209"));
    c.updateValue(ConfigType::productId, QStringLiteral("92,93,94,95"));
    c.updateValue(ConfigType::usagePages, QStringLiteral("0xFFC0"));
    c.sendPacketLength = 64;
    c.receivePacketLength = 64;
    c.sRamSize = 5120;
    c.updateValue(ConfigType::firmwareWriteAddress, QStringLiteral("0x0800"));
    c.firmwareOrigin.reset();
    c.firmwareRelease.reset();
    // Drops key folders that a test has appended, so that its keys verify nothing in the next one.
    c.trust = {{FirmwareCabinet::shippedKeyFolder()}, false};
    c.allowDataBelowWriteAddress = false;
    c.feed.clear();
    c.receiveTimeout = 5000;
    c.restartTimeout = timing().bootloaderWait.count();
    c.batteryThreshold = 10;
    c.isFilter = true;
    c.isAutoUpdate = true;
    c.firmwareVersion = QStringLiteral("9.9");
    c.firmwareFilePath.clear();
    c.historyDatabase.clear();
    LogsNotifiter::instance().clearLogs();
}

// The checksum makes all bytes of the record add up to 0 modulo 256. Type 4, address 0, data 08
// 00: 02+00+00+04+08+00 = 0x0E, so the last byte is 0xF2 and the line is :020000040800F2.
QByteArray hexRecord(int type, int address, const QByteArray &data)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address));
    bytes.append(char(type));
    bytes.append(data);
    quint8 sum = 0;
    for (char b : bytes)
        sum = quint8(sum + quint8(b));
    bytes.append(char(quint8(-sum)));
    return ':' + bytes.toHex().toUpper() + '\n';
}

// The type 4 record carries the upper 16 address bits, the data records the lower ones: 0x08001000
// gives 0800, then offsets 0x1000, 0x1010 and so on.
QByteArray toIntelHex(const QByteArray &image, quint32 address)
{
    QByteArray out = hexRecord(4, 0, bytes({int(address >> 24), int((address >> 16) & 0xFF)}));
    for (qsizetype at = 0; at < image.size(); at += 16)
        out += hexRecord(0, int((address + at) & 0xFFFF), image.mid(at, 16));
    return out + ":00000001FF\n";
}

struct EventLoopChecker::Timer
{
    QTimer timer;
    QElapsedTimer clock;
};

EventLoopChecker::EventLoopChecker() : _timer(std::make_unique<Timer>())
{
    _timer->clock.start();
    _timer->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_timer->timer, &QTimer::timeout, [this] { ++_ticks; });
    _timer->timer.start(5);
}

// Defined here, where Timer is complete, as unique_ptr needs to delete it.
EventLoopChecker::~EventLoopChecker() = default;

bool EventLoopChecker::kept() const
{
    // After 100 ms, 20 ticks are due and 10 suffice; below 10 ms none is needed.
    const qint64 elapsedMs = _timer->clock.elapsed();
    return _ticks >= int(elapsedMs / 5 / 2);
}

namespace {

// Changes only the effective set of the calling thread. The permitted set stays as it was, which
// is what allows the capabilities to be raised again later.
bool setFileOverride(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (on)
            data[cap / 32].effective |= 1u << (cap % 32);
        else
            data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

WithoutFileOverride::WithoutFileOverride() : _dropped(geteuid() == 0 && setFileOverride(false)) {}

WithoutFileOverride::~WithoutFileOverride()
{
    if (_dropped)
        setFileOverride(true);
}

QStringList logLines()
{
    QStringList out;
    for (const LogsModel &m : LogsNotifiter::instance().logs())
        out << m.tap() + u'|' + m.log();
    return out;
}

// The filter must equal the whole tag; an empty one lets all lines through.
QStringList logTexts(const QString &tagFilter)
{
    QStringList out;
    for (const LogsModel &m : LogsNotifiter::instance().logs()) {
        if (tagFilter.isEmpty() || m.tap() == tagFilter)
            out << m.log();
    }
    return out;
}

QString writeTempFile(const QByteArray &bytes, const QString &suffix)
{
    // Owned by the application: removed when the test program ends.
    auto *file =
        new QTemporaryFile(QDir::tempPath() + QStringLiteral("/tavlo-test-XXXXXX") + suffix, QCoreApplication::instance());
    file->open();
    file->write(bytes);
    // The file stays open, so without this a reader of the path could miss buffered bytes.
    file->flush();
    return file->fileName();
}

QByteArray makeImage(qsizetype size, quint32 base, const QByteArray &version, const QByteArray &build, bool marker)
{
    // 0x418 is where the build text ends (0x410 + 8).
    QByteArray image(std::max<qsizetype>(size, 0x418), '\x5A');
    const auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = char(v >> (8 * i));
    };
    if (marker) {
        image[304] = char(0xA5);
        image[305] = char(0xA5);
        image[306] = char(0xED);
        image[307] = char(0xAE);
    }
    // Addresses are little-endian and lead to the texts in two steps: with base 0x08001000, offset
    // 312 holds 0x08001200, and the words there point to 0x08001400 (version) and 0x08001410
    // (build).
    put32(308, base);
    put32(312, base + 0x200);
    put32(0x200, base + 0x400);
    put32(0x204, base + 0x410);
    image.replace(0x400, 4, version.leftJustified(4, '\0', true));
    image.replace(0x410, 8, build.leftJustified(8, '\0', true));
    return image;
}

Terminal::Terminal(int columns, int rows)
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&_master, &_slave, nullptr, nullptr, &size) != 0) {
        _master = _slave = -1;
        return;
    }
    ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal()
{
    for (const int fd : {_master, _slave})
        if (fd >= 0)
            ::close(fd);
}

void Terminal::attach(QProcess &process)
{
    // Copied by value for the child, which runs the modifier between fork and exec.
    const int slave = _slave;
    process.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
}

void Terminal::started()
{
    if (_slave >= 0)
        ::close(_slave);
    // Keeps the destructor from closing a number that may by then belong to another file.
    _slave = -1;
}

// Reads until the non-blocking master has no more to give or fails. Raw bytes are kept and decoded
// anew each time, so a UTF-8 character split between two reads comes out whole.
QString Terminal::read()
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(_master, buffer, sizeof buffer)) > 0)
        _screen.append(buffer, n);
    return QString::fromUtf8(_screen);
}

} // namespace TestSupport
