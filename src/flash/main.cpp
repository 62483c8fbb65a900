// tavlo-flash: the command-line updater, for engineers who flash Tavlo devices
// by the dozen. It drives the same update flow, controller operations and
// transport as the window, for every chosen device at once on one event loop,
// and proves the result by reading the version back after the restart.
#include "cli/help_page.h"
#include "common/firmware_image.h"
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
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum Exit { ok = 0, failed = 1, usage = 2, noDevice = 3, noAccess = 4 };

struct Options
{
    bool list = false;
    QByteArray file; // as the file system names it: any bytes, not only UTF-8
    QStringList devices;
    bool all = false;
    bool noRestart = false;
    bool noCheck = false;
    bool allowBelowAddress = false;
    bool json = false;
    QList<QPair<ConfigType, QString>> settings;
};

void sayUsageError(const QString &why)
{
    std::fprintf(stderr, "tavlo-flash: %s\nTry 'tavlo-flash --help'.\n", qPrintable(why));
}

[[noreturn]] void usageError(const QString &why)
{
    sayUsageError(why);
    std::exit(usage);
}

Options parse(const QStringList &args, const QList<QByteArray> &raw)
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
            std::fputs(CliHelp::helpText(CliHelp::flashPage()).c_str(), stdout);
            std::exit(ok);
        }
        if (a == "-v" || a == "--version") {
            const auto shipped = FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120);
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
        // Only what --help documents is taken: an option or key without its entry in src/cli/flash_help.cpp is unknown.
        if (a.startsWith(u'-') && !CliHelp::findOption(CliHelp::flashPage().options, a.toStdString()))
            usageError(QStringLiteral("unknown option '%1'").arg(a));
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
            if (eq < 0 || found == keys.end() || !CliHelp::hasSetting(CliHelp::flashPage(), key.toStdString()))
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
        else if (a == "--allow-below-address")
            o.allowBelowAddress = true;
        else if (a.startsWith(u'-'))
            usageError(QStringLiteral("unknown option '%1'").arg(a));
        else if (o.file.isEmpty())
            o.file = raw.value(i);
        else
            usageError(QStringLiteral("one firmware file only, not also '%1'").arg(a));
    }
    if (o.all && !o.devices.isEmpty())
        usageError(QStringLiteral("--all and --device exclude each other"));
    return o;
}

// Ctrl+C, SIGTERM and SIGHUP reach the event loop through a pipe: a handler
// may do nothing else safely. Each ends the run the same way: no further
// command, a result for every device, the log written out.
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const char b = char(sig);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
}

// Signals are taken from the start: a run stopped while it still finds
// devices ends with its line and status like any other.
class Interruption
{
public:
    Interruption()
    {
        ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK);
        _notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] {
            char sig = 0;
            while (::read(g_signalPipe[0], &sig, 1) > 0) {
                if (_interrupted)
                    continue;
                _interrupted = true;
                LogsNotifiter::instance().addLog(
                    QStringLiteral("tavlo-flash"),
                    QStringLiteral("Stopped by signal %1 (%2); no further command is sent.").arg(int(sig)).arg(strsignal(sig)));
                if (_onInterrupt)
                    _onInterrupt();
            }
        });
        struct sigaction action
        {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaction(sig, &action, nullptr);
    }
    bool interrupted() const { return _interrupted; }
    void onInterrupt(std::function<void()> f) { _onInterrupt = std::move(f); }

private:
    std::unique_ptr<QSocketNotifier> _notifier;
    bool _interrupted = false;
    std::function<void()> _onInterrupt;
};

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

QString shown(const QString &deviceText)
{
    return FlashOutput::printable(deviceText);
}

void printRule(const std::shared_ptr<DevicesModelNotifiter> &c)
{
    FlashOutput::message(QStringLiteral("tavlo-flash: this user may not open %1 (%2): permission denied. Install the device rule "
                                        "70-tavlo.rules (it comes with the package, in /usr/lib/udev/rules.d), then plug "
                                        "the Tavlo in again; see the README, section Device access.")
                             .arg(shown(c->model.id), shown(c->model.port())));
}

bool denied(const std::shared_ptr<DevicesModelNotifiter> &c)
{
    return c->model.hidDevice && c->model.hidDevice->accessDenied();
}

// The settings given with --set, the image, and the plan made of them, before
// any device is looked at: whatever would make the update fail is refused here.
// What preparing gives: the plan of an update, or the status to end with
// (returned, not exited with: a worker of the image load may still be about).
struct Prepared
{
    std::optional<UpdatePlan> plan;
    int exit = -1;
};

QCoro::Task<Prepared> prepare(const Options &o)
{
    ConfigNotifier &config = ConfigNotifier::instance();
    std::optional<QString> address;
    for (const auto &[key, text] : o.settings) {
        try {
            config.updateValue(key, text);
        } catch (const FormatException &e) {
            // Returned, not exited: the settings' first use started a load of the shipped image on a worker.
            sayUsageError(QStringLiteral("--set: %1").arg(QString::fromStdString(e.what())));
            co_return Prepared{std::nullopt, usage};
        }
        if (key == ConfigType::firmwareWriteAddress)
            address = text;
    }
    if (o.list)
        co_return Prepared{};

    config.allowDataBelowWriteAddress = o.allowBelowAddress;
    if (o.file.isEmpty()) {
        co_await config.loadMyBinaryFile();
    } else {
        const QString error = co_await config.loadNativeFile(o.file);
        if (!error.isEmpty()) {
            FlashOutput::message(QStringLiteral("tavlo-flash: cannot read firmware file %1: %2")
                                     .arg(shown(QFile::decodeName(o.file)), shown(error)));
            co_return Prepared{std::nullopt, usage};
        }
    }
    if (address) // given on the command line: it wins over a raw image's own
        config.updateValue(ConfigType::firmwareWriteAddress, *address);
    const UpdatePlan plan = config.updatePlan(o.all                 ? UpdatePlan::Choice::All
                                              : o.devices.isEmpty() ? UpdatePlan::Choice::First
                                                                    : UpdatePlan::Choice::Named,
                                              o.devices);
    if (!plan.valid()) {
        LogsNotifiter::instance().addLog(QStringLiteral("tavlo-flash"), QStringLiteral("Nothing was sent: ") + plan.why());
        FlashOutput::message(QStringLiteral("tavlo-flash: %1 Nothing was sent.").arg(shown(plan.why())));
        co_return Prepared{std::nullopt, usage};
    }
    if (!o.json)
        FlashOutput::message(QStringLiteral("firmware %1 (%2 bytes) at %3")
                                 .arg(shown(FirmwareImage::shownVersion(plan.version())))
                                 .arg(plan.image().size())
                                 .arg(toHexString(plan.address())));
    co_return Prepared{plan, -1};
}

QCoro::Task<int> run(Options o)
{
    Interruption interruption;
    // List runs keep their logs apart: looking must not push out the log of an update.
    LogFile::start(o.list ? QStringLiteral("tavlo-flash-list") : QStringLiteral("tavlo-flash"));
    LogFile::onFailure([](const QString &line) { FlashOutput::message(QStringLiteral("tavlo-flash: ") + line); });
    // Devices that restart are found again sooner than by the window's once a second.
    timing().pollingInterval = std::chrono::milliseconds(500);
    const Prepared prepared = co_await prepare(o);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    const std::optional<UpdatePlan> &plan = prepared.plan;
    const auto stoppedEarly = [&] {
        FlashOutput::message(QStringLiteral("tavlo-flash: interrupted before any device was touched"));
        return failed;
    };
    if (interruption.interrupted())
        co_return stoppedEarly();

    // The first pass has run; the versions of devices in their application are on their way.
    DevicesNotifier &registry = DevicesNotifier::instance();
    const ConfigNotifier &config = ConfigNotifier::instance();
    co_await waitUntil(
        [&] {
            const auto all = registry.devices();
            return interruption.interrupted()
                   || std::all_of(all.begin(), all.end(), [](const auto &c) { return c->hasVersion(); });
        },
        std::chrono::milliseconds(std::max<qint64>(2000, 5 * config.receiveTimeout)));
    if (interruption.interrupted())
        co_return stoppedEarly();
    const auto devices = registry.devices();

    if (o.list) {
        if (!o.json)
            FlashOutput::print(QString::asprintf("%-14s %-10s %-6s %-6s %-12s %-24s %s\n", "PATH", "PORT", "VID", "PID", "MODE",
                                                 "PRODUCT", "VERSION"));
        bool anyDenied = false;
        for (const auto &c : devices) {
            const DeviceModel &m = c->model;
            anyDenied = anyDenied || denied(c);
            const QString version = denied(c) ? QStringLiteral("(permission denied)") : m.version;
            if (o.json)
                FlashOutput::print(FlashOutput::jsonLine({{"path", m.id},
                                                          {"port", m.port()},
                                                          {"vendorId", toHexString(m.vid)},
                                                          {"productId", toHexString(m.pid)},
                                                          {"mode", mode(m)},
                                                          {"product", m.name},
                                                          {"version", version}}));
            else
                FlashOutput::print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                                       .arg(shown(m.id), -14)
                                       .arg(shown(m.port()), -10)
                                       .arg(toHexString(m.vid), -6)
                                       .arg(toHexString(m.pid), -6)
                                       .arg(mode(m), -12)
                                       .arg(shown(m.name), -24)
                                       .arg(shown(version)));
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
                QStringLiteral("tavlo-flash: no such device: %1 (see tavlo-flash list)").arg(shown(missing.join(", "))));
            co_return noDevice;
        }
    } else if (devices.empty()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: no device passes the filter"));
        co_return noDevice;
    } else if (devices.size() > 1 && !o.all) {
        QStringList names;
        for (const auto &c : devices)
            names << QStringLiteral("  %1  %2  %3  %4")
                         .arg(shown(c->model.id), shown(c->model.port()), mode(c->model), shown(c->model.version));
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
    if (interruption.interrupted())
        co_return stoppedEarly();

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
        auto flow = UpdateFlow::create(c, *plan, options);
        if (!flow)
            continue;
        output.track(flow);
        flows.push_back(flow);
    }

    interruption.onInterrupt([&flows] {
        for (const auto &f : flows)
            f->interrupt();
    });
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
    // Output that cannot be written (a reader that went away) must never end
    // an update half way: writes fail instead, and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavlo-flash"));
    QStringList args;
    QList<QByteArray> raw;
    for (int i = 0; i < argc; ++i) {
        raw << QByteArray(argv[i]);
        args << QString::fromLocal8Bit(argv[i]);
    }
    const Options options = parse(args, raw);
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
