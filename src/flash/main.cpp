// tavlo-flash: the command-line updater, for engineers who flash Tavlo devices
// by the dozen. It drives the same update flow, controller operations and
// transport as the window, for every chosen device at once on one event loop,
// and proves the result by reading the version back after the restart.
#include "common/hid_device.h"
#include "common/int_extensions.h"
#include "common/timing.h"
#include "flash/flash_output.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum Exit { ok = 0, failed = 1, usage = 2, noDevice = 3, noAccess = 4 };

const char *const helpText = R"(Usage: tavlo-flash list [--json] [--set KEY=VALUE]...
       tavlo-flash update [FILE] [--device PATH|PORT]... [--all] [--no-restart]
                          [--no-check] [--json] [--set KEY=VALUE]...

Updates the firmware of Tavlo devices attached by USB, several at once.

  list           the attached devices that pass the device filter: path, USB port,
                 vendor and product IDs, mode (application or bootloader), product
                 string and firmware version
  update [FILE]  updates the chosen devices with FILE (a raw image or Intel HEX), or
                 with the firmware the program carries: each device is switched into
                 its bootloader when it runs its application, found again by its USB
                 port, sent the write address and the image, verified and restarted,
                 and then must report the image's version

Options:
  --device PATH|PORT  a device by its node (/dev/hidraw3) or its USB port (1-2.3);
                      may be given several times. Without it, update takes the one
                      attached device and refuses when there are more.
  --all               every attached device that passes the filter
  --no-restart        leave the devices in their bootloader after verify (no check)
  --no-check          do not wait for the restarted device to report its version
  --json              only JSON lines on standard output, one per event; messages
                      go to standard error
  --set KEY=VALUE     a setting, in the text form of the configuration screen: vendorId,
                      productId, usagePages (lists like 0x1209,0x1234), sendPacketLength,
                      receivePacketLength, receiveTimeout (ms), sRamSize (block size),
                      firmwareWriteAddress, isFilter (T or F)
  -h, --help          this help
  -v, --version       the program's version and that of the firmware it carries

Exit status:
  0  every device was updated (and reports the new version, unless --no-check)
  1  at least one device failed (the others still finish), or Ctrl+C stopped it
  2  usage error, or the firmware file cannot be read
  3  no matching device
  4  a device was found but this user may not open it (install the device rule)

The event log of every run is kept in $XDG_STATE_HOME/tavlo-updater/ (the last 20 runs).
)";

struct Options
{
    bool list = false;
    QString file;
    QStringList devices;
    bool all = false;
    bool noRestart = false;
    bool noCheck = false;
    bool json = false;
    QList<QPair<ConfigType, QString>> settings;
};

[[noreturn]] void usageError(const QString &why)
{
    std::fprintf(stderr, "tavlo-flash: %s\nTry 'tavlo-flash --help'.\n", qPrintable(why));
    std::exit(usage);
}

Options parse(const QStringList &args)
{
    static const QList<QPair<QString, ConfigType>> keys = {
        {"vendorId", ConfigType::vendorId},
        {"productId", ConfigType::productId},
        {"usagePages", ConfigType::usagePages},
        {"sendPacketLength", ConfigType::sendPacketLength},
        {"receivePacketLength", ConfigType::receivePacketLength},
        {"receiveTimeout", ConfigType::receiveTimeout},
        {"sRamSize", ConfigType::sRamSize},
        {"firmwareWriteAddress", ConfigType::firmwareWriteAddress},
        {"isFilter", ConfigType::isFilter},
    };
    Options o;
    if (args.size() < 2)
        usageError(QStringLiteral("a command is needed: list or update"));
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(helpText, stdout);
            std::exit(ok);
        }
        if (a == "-v" || a == "--version") {
            const auto shipped = ConfigNotifier::loadImage(QStringLiteral(":/assets/data/MAINDATA"), 5120);
            std::printf("tavlo-flash %s\nshipped firmware %s\n", TAVLO_VERSION, qPrintable(shipped.prepared.version));
            std::exit(ok);
        }
    }
    const QString command = args[1];
    if (command != "list" && command != "update")
        usageError(QStringLiteral("unknown command '%1': list or update").arg(command));
    o.list = command == "list";
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &a = args[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                usageError(a + QStringLiteral(" needs a value"));
            return args[++i];
        };
        if (a == "--json")
            o.json = true;
        else if (a == "--set") {
            const QString pair = value();
            const qsizetype eq = pair.indexOf(u'=');
            const QString key = pair.left(eq);
            const auto found = std::find_if(keys.begin(), keys.end(), [&](const auto &k) { return k.first == key; });
            if (eq < 0 || found == keys.end())
                usageError(QStringLiteral("--set takes KEY=VALUE with one of the keys in --help, not '%1'").arg(pair));
            o.settings.append({found->second, pair.mid(eq + 1)});
        } else if (o.list)
            usageError(QStringLiteral("list takes only --json and --set, not '%1'").arg(a));
        else if (a == "--device")
            o.devices << value();
        else if (a == "--all")
            o.all = true;
        else if (a == "--no-restart")
            o.noRestart = true;
        else if (a == "--no-check")
            o.noCheck = true;
        else if (a.startsWith(u'-'))
            usageError(QStringLiteral("unknown option '%1'").arg(a));
        else if (o.file.isEmpty())
            o.file = a;
        else
            usageError(QStringLiteral("one firmware file only, not also '%1'").arg(a));
    }
    if (o.all && !o.devices.isEmpty())
        usageError(QStringLiteral("--all and --device exclude each other"));
    return o;
}

// Ctrl+C and SIGTERM reach the event loop through a pipe: a handler may do
// nothing else safely.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
}

// Waits until ready() holds or the time is up, letting the event loop run.
QCoro::Task<bool> waitUntil(std::function<bool()> ready, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    co_return true;
}

QString mode(const DeviceModel &m)
{
    return m.isEl ? QStringLiteral("bootloader") : QStringLiteral("application");
}

void printRule(const std::shared_ptr<DevicesModelNotifiter> &c)
{
    FlashOutput::message(QStringLiteral("tavlo-flash: this user may not open %1 (%2): permission denied. Install the device rule "
                                        "70-tavlo.rules (it comes with the package, in /usr/lib/udev/rules.d), then plug "
                                        "the Tavlo in again; see the README, section Device access.")
                             .arg(c->model.id, c->model.port()));
}

bool denied(const std::shared_ptr<DevicesModelNotifiter> &c)
{
    return c->model.hidDevice && c->model.hidDevice->accessDenied();
}

QCoro::Task<int> run(Options o)
{
    LogFile::start(QStringLiteral("tavlo-flash"));
    // Devices that restart are found again sooner than by the window's once a second.
    timing().pollingInterval = std::chrono::milliseconds(500);
    ConfigNotifier &config = ConfigNotifier::instance();
    std::optional<QString> address;
    for (const auto &[key, text] : o.settings) {
        try {
            config.updateValue(key, text);
        } catch (const FormatException &e) {
            usageError(QStringLiteral("--set: %1").arg(QString::fromStdString(e.what())));
        }
        if (key == ConfigType::firmwareWriteAddress)
            address = text;
    }

    if (!o.list) {
        if (o.file.isEmpty()) {
            co_await config.loadMyBinaryFile();
        } else {
            const QString error = co_await config.loadFile(o.file);
            if (!error.isEmpty()) {
                FlashOutput::message(QStringLiteral("tavlo-flash: cannot read firmware file %1: %2").arg(o.file, error));
                co_return usage;
            }
        }
        if (address) // given on the command line: it wins over the image's own
            config.updateValue(ConfigType::firmwareWriteAddress, *address);
        if (!o.json)
            FlashOutput::message(QStringLiteral("firmware %1 (%2 bytes) at %3")
                                     .arg(config.firmwareVersion)
                                     .arg(config.firmwareData.size())
                                     .arg(toHexString(config.firmwareWriteAddress)));
    }

    // The first pass has run; the versions of devices in their application are on their way.
    DevicesNotifier &registry = DevicesNotifier::instance();
    co_await waitUntil(
        [&] {
            const auto all = registry.devices();
            return std::all_of(all.begin(), all.end(),
                               [](const auto &c) { return c->model.isEl || !c->model.version.isEmpty(); });
        },
        std::chrono::milliseconds(std::max<qint64>(2000, 5 * config.receiveTimeout)));
    const auto devices = registry.devices();

    if (o.list) {
        if (!o.json)
            std::printf("%-14s %-10s %-6s %-6s %-12s %-24s %s\n", "PATH", "PORT", "VID", "PID", "MODE", "PRODUCT", "VERSION");
        bool anyDenied = false;
        for (const auto &c : devices) {
            const DeviceModel &m = c->model;
            anyDenied = anyDenied || denied(c);
            const QString version = denied(c) ? QStringLiteral("(permission denied)") : m.version;
            if (o.json)
                std::fputs(qPrintable(FlashOutput::jsonLine({{"path", m.id},
                                                             {"port", m.port()},
                                                             {"vendorId", toHexString(m.vid)},
                                                             {"productId", toHexString(m.pid)},
                                                             {"mode", mode(m)},
                                                             {"product", m.name},
                                                             {"version", version}})),
                           stdout);
            else
                std::printf("%-14s %-10s %-6s %-6s %-12s %-24s %s\n", qPrintable(m.id), qPrintable(m.port()),
                            qPrintable(toHexString(m.vid)), qPrintable(toHexString(m.pid)), qPrintable(mode(m)),
                            qPrintable(m.name), qPrintable(version));
        }
        if (devices.empty())
            FlashOutput::message(QStringLiteral("tavlo-flash: no device passes the filter"));
        for (const auto &c : devices)
            if (denied(c))
                printRule(c);
        co_return devices.empty() ? noDevice : anyDenied ? noAccess : ok;
    }

    // Which devices: named ones, all, or the only one.
    std::vector<std::shared_ptr<DevicesModelNotifiter>> chosen;
    if (!o.devices.isEmpty()) {
        QStringList missing;
        for (const QString &name : std::as_const(o.devices)) {
            const auto it = std::find_if(devices.begin(), devices.end(),
                                         [&](const auto &c) { return c->model.id == name || c->model.port() == name; });
            if (it == devices.end())
                missing << name;
            else if (std::find(chosen.begin(), chosen.end(), *it) == chosen.end())
                chosen.push_back(*it);
        }
        if (!missing.isEmpty()) {
            FlashOutput::message(
                QStringLiteral("tavlo-flash: no such device: %1 (see tavlo-flash list)").arg(missing.join(", ")));
            co_return noDevice;
        }
    } else if (devices.empty()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: no device passes the filter"));
        co_return noDevice;
    } else if (devices.size() > 1 && !o.all) {
        QStringList names;
        for (const auto &c : devices)
            names << QStringLiteral("  %1  %2  %3  %4").arg(c->model.id, c->model.port(), mode(c->model), c->model.version);
        FlashOutput::message(
            QStringLiteral("tavlo-flash: %1 devices are attached; choose with --device PATH|PORT, or take them all "
                           "with --all:\n%2")
                .arg(devices.size())
                .arg(names.join(u'\n')));
        co_return usage;
    } else {
        chosen = devices;
    }

    // A device that cannot be opened stops the run before any is touched.
    bool anyDenied = false;
    for (const auto &c : chosen) {
        if (c->model.hidDevice && !c->model.hidDevice->isOpen())
            c->model.hidDevice->open();
        if (denied(c)) {
            printRule(c);
            anyDenied = true;
        }
    }
    if (anyDenied)
        co_return noAccess;

    UpdateFlow::Options options;
    options.restart = !o.noRestart;
    options.awaitRestart = true;
    options.proveVersion = !o.noRestart && !o.noCheck;
    const FlashOutput::Mode outputMode = o.json                  ? FlashOutput::Mode::Json
                                         : isatty(STDOUT_FILENO) ? FlashOutput::Mode::Terminal
                                                                 : FlashOutput::Mode::Plain;
    FlashOutput output(outputMode, options.restart);
    std::vector<std::shared_ptr<UpdateFlow>> flows;
    for (const auto &c : chosen) {
        auto flow = UpdateFlow::create(c, options);
        if (!flow)
            continue;
        output.track(flow);
        flows.push_back(flow);
    }

    ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK);
    QSocketNotifier interrupted(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&interrupted, &QSocketNotifier::activated, [&flows] {
        for (const auto &f : flows)
            f->interrupt();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    for (const auto &f : flows)
        f->begin();
    co_await waitUntil([&] { return std::all_of(flows.begin(), flows.end(), [](const auto &f) { return f->finished(); }); },
                       std::chrono::hours(24));
    output.finish();
    const bool all =
        std::all_of(flows.begin(), flows.end(), [](const auto &f) { return f->outcome() == UpdateFlow::Outcome::Completed; });
    co_return all &&flows.size() == chosen.size() ? ok : failed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavlo-flash"));
    const Options options = parse(QCoreApplication::arguments());
    int status = failed;
    QTimer::singleShot(0, [&] {
        QCoro::connect(run(options), &app, [&](int code) {
            status = code;
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    return status;
}
