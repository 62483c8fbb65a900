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
#include "flash/flash_setup.h"
#include "flash/interruption.h"
#include "flash/watch.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Flash;

namespace {

Options parse(const QStringList &args, const QList<QByteArray> &raw)
{
    Options o;
    if (args.size() < 2)
        usageError(QStringLiteral("a command is needed: list, update or watch"));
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
    if (command == "list")
        o.command = Command::List;
    else if (command == "update")
        o.command = Command::Update;
    else if (command == "watch")
        o.command = Command::Watch;
    else
        usageError(QStringLiteral("unknown command '%1': list, update or watch").arg(command));
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &a = args[i];
        // Only what --help documents is taken: an option or key without its entry in src/cli/flash_help.cpp is unknown.
        if (a.startsWith(u'-')) {
            const CliHelp::Option *option = CliHelp::findOption(CliHelp::flashPage().options, a.toStdString());
            if (!option)
                usageError(QStringLiteral("unknown option '%1'").arg(a));
            const auto &takers = option->commands;
            if (!takers.empty() && std::find(takers.begin(), takers.end(), command.toStdString()) == takers.end())
                usageError(QStringLiteral("%1 takes no option '%2'").arg(command, a));
        }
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
            const SettingDescription *setting = findSetting(pair.left(eq).toStdString());
            if (eq < 0 || !setting || !setting->commandLine)
                usageError(QStringLiteral("--set takes KEY=VALUE with one of the keys in --help, not '%1'").arg(pair));
            o.settings.append({setting->key, pair.mid(eq + 1)});
        } else if (o.command == Command::List)
            usageError(QStringLiteral("list takes only --json and --set, not '%1'").arg(a));
        else if (a == "--device")
            o.devices << value();
        else if (a == "--all")
            o.all = true;
        else if (a == "--no-restart")
            o.noRestart = true;
        else if (a == "--no-check")
            o.noCheck = true;
        else if (a == "--skip-current")
            o.skipCurrent = true;
        else if (a == "--force")
            o.force = true;
        else if (a == "--jobs") {
            bool number = false;
            const QString text = value();
            o.jobs = text.toInt(&number);
            if (!number || o.jobs < 0)
                usageError(QStringLiteral("--jobs takes a number of updates at once, 0 for no limit, not '%1'").arg(text));
        } else if (a == "--report") {
            if (i + 1 >= args.size() || raw.value(i + 1).isEmpty())
                usageError(a + QStringLiteral(" needs a file"));
            o.report = raw.value(++i);
        } else if (a == "--trusted-keys") {
            if (i + 1 >= args.size() || raw.value(i + 1).isEmpty())
                usageError(a + QStringLiteral(" needs a folder"));
            o.trustedKeys << raw.value(++i);
        } else if (a == "--require-signed")
            o.requireSigned = true;
        else if (a == "--allow-below-address")
            o.allowBelowAddress = true;
        else if (o.file.isEmpty())
            o.file = raw.value(i);
        else
            usageError(QStringLiteral("one firmware file only, not also '%1'").arg(a));
    }
    if (o.all && !o.devices.isEmpty())
        usageError(QStringLiteral("--all and --device exclude each other"));
    return o;
}

QCoro::Task<int> run(Options o)
{
    Interruption interruption;
    // Each command keeps its logs apart: looking must not push out the log of
    // an update, nor a day at the station the logs of single updates.
    LogFile::start(o.command == Command::List    ? QStringLiteral("tavlo-flash-list")
                   : o.command == Command::Watch ? QStringLiteral("tavlo-flash-watch")
                                                 : QStringLiteral("tavlo-flash"));
    LogFile::onFailure([](const QString &line) { FlashOutput::message(QStringLiteral("tavlo-flash: ") + line); });
    // Devices that restart are found again sooner than by the window's once a second.
    timing().pollingInterval = std::chrono::milliseconds(500);
    if (o.command == Command::Watch) {
        const int status = co_await watch(o, interruption);
        co_return status;
    }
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

    if (o.command == Command::List) {
        if (!o.json)
            FlashOutput::print(QString::asprintf("%-14s %-10s %-6s %-6s %-12s %-16s %-24s %s\n", "PATH", "PORT", "VID", "PID",
                                                 "MODE", "SERIAL", "PRODUCT", "VERSION"));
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
                                                          {"mode", modeText(m)},
                                                          {"serial", m.serial()},
                                                          {"product", m.name},
                                                          {"version", version}}));
            else
                FlashOutput::print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                                       .arg(shown(m.id), -14)
                                       .arg(shown(m.port()), -10)
                                       .arg(toHexString(m.vid), -6)
                                       .arg(toHexString(m.pid), -6)
                                       .arg(modeText(m), -12)
                                       .arg(m.serial().isEmpty() ? QStringLiteral("-") : shown(m.serial()), -16)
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
                         .arg(shown(c->model.id), shown(c->model.port()), modeText(c->model), shown(c->model.version));
        FlashOutput::message(
            QStringLiteral("tavlo-flash: %1 devices are attached; choose with --device PATH|PORT, or take them all "
                           "with --all:\n%2")
                .arg(devices.size())
                .arg(names.join(u'\n')));
        co_return usage;
    } else {
        chosen = devices;
    }

    // A cabinet is for the devices its metainfo names: one that it is not for stops the run before any is touched.
    bool anyNotFor = false;
    for (const auto &c : chosen) {
        const QString why = plan->refusal(c->model.vid, c->model.pid);
        if (!why.isEmpty())
            FlashOutput::message(QStringLiteral("tavlo-flash: %1 %2: %3 Nothing was sent.")
                                     .arg(shown(c->model.port()), shown(c->model.id), shown(why)));
        anyNotFor = anyNotFor || !why.isEmpty();
    }
    if (anyNotFor)
        co_return usage;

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
    options.proveVersion = !o.noRestart && !o.noCheck;
    FlashOutput output(outputMode(o.json), options.restart);
    const Provenance from = provenance(*plan);
    output.setTrace(
        {{"imageFile", from.imageFile}, {"imageSha256", from.imageSha256}, {"host", from.host}, {"program", from.program}});
    std::vector<std::shared_ptr<UpdateFlow>> flows;
    size_t current = 0;
    for (const auto &c : chosen) {
        if (o.skipCurrent && reportsPlannedVersion(*c, *plan)) {
            output.upToDate(c);
            ++current;
            continue;
        }
        QString refusal;
        auto flow = UpdateFlow::create(c, *plan, options, &refusal);
        if (!flow) {
            output.refused(c, refusal);
            continue;
        }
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
    co_return all &&flows.size() + current == chosen.size() ? ok : failed;
}

} // namespace

int main(int argc, char **argv)
{
    // Output that cannot be written (a reader that went away) must never end
    // an update half way: writes fail instead, and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
    Interruption::blockSignals();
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
