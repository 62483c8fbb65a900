#include "commands.h"

#include "common/hid_device.h"
#include "common/install_rule.h"
#include "flash/interruption.h"
#include "flash/power_events.h"
#include "store/devices_notifiter.h"
#include "store/update_flow.h"

namespace Flash {

namespace {

QString noSuchDevice(const QStringList &missing)
{
    // A node's number is the kernel's choice at each attachment: after an
    // update the Tavlo may be back under another one, at the same port.
    const bool byNode = std::any_of(missing.begin(), missing.end(), [](const QString &n) { return n.startsWith("/dev/"); });
    return QStringLiteral("tavlo-flash: no such device: %1 (see tavlo-flash list)%2")
        .arg(shown(missing.join(", ")), byNode ? QStringLiteral("; a Tavlo's node may change each time it restarts, its "
                                                                "USB port does not: name it by its port (--device PORT)")
                                               : QString());
}

// A cabinet is for the devices its metainfo names, and what it requires of
// them; an image older than a device's firmware goes on only with
// --allow-older. One device it may not go on stops the run before any is
// touched; each such device is said, and is a refused row of the history.
bool anyRefused(const Devices &chosen, const UpdatePlan &plan, const Options &o)
{
    bool any = false;
    const QString image = InstallRule::imageVersion(plan);
    for (const auto &c : chosen) {
        QString why = InstallRule::refusal(plan, c->model.vid, c->model.pid, c->model.version);
        if (why.isEmpty() && !o.allowOlder && InstallRule::needsConsent(image, c->model.version))
            why = InstallRule::consentNeeded(image, c->model.version) + QStringLiteral("; --allow-older installs it.");
        if (!why.isEmpty()) {
            FlashOutput::message(QStringLiteral("tavlo-flash: %1 %2: %3 Nothing was sent.")
                                     .arg(shown(c->model.port()), shown(c->model.id), shown(why)));
            UpdateObserver::untouched({*c, &plan, UpdateRoad::Update, 1, UntouchedUnit::Why::Refused, why});
        }
        any = any || !why.isEmpty();
    }
    return any;
}

// A device that cannot be opened stops the run before any is touched.
bool anyDenied(const Devices &chosen, const UpdatePlan &plan)
{
    bool any = false;
    for (const auto &c : chosen) {
        if (c->model.hidDevice && !c->model.hidDevice->isOpen())
            c->model.hidDevice->open();
        if (denied(c)) {
            printRule(c);
            UpdateObserver::untouched({*c, &plan, UpdateRoad::Update, 1, UntouchedUnit::Why::Refused,
                                       QStringLiteral("This user may not open the device (permission denied).")});
            any = true;
        }
    }
    return any;
}

} // namespace

QCoro::Task<int> update(const Options &o, Interruption &interruption)
{
    const Prepared prepared = co_await prepare(o, interruption);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    const std::optional<UpdatePlan> &plan = prepared.plan;
    if (interruption.interrupted())
        co_return stoppedEarly();
    const std::optional<Devices> settled = co_await settledDevices(interruption);
    if (!settled)
        co_return stoppedEarly();
    const Devices &devices = *settled;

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
            FlashOutput::message(noSuchDevice(missing));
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

    if (anyRefused(chosen, *plan, o))
        co_return usage;
    if (anyDenied(chosen, *plan))
        co_return noAccess;
    const FlashOutput::Fields trace = provenanceFields(provenance(*plan));
    const bool powered = co_await powerAllowsUpdate(o, chosen, *plan, trace);
    if (!powered)
        co_return lowPower;
    if (interruption.interrupted())
        co_return stoppedEarly();

    UpdateFlow::Options options;
    options.restart = !o.noRestart;
    options.proveVersion = !o.noRestart && !o.noCheck;
    options.road = UpdateRoad::Update;
    options.allowOlder = o.allowOlder;
    FlashOutput output(outputMode(o.json), options.restart);
    output.setTrace(trace);
    const auto inhibitor = InhibitorEvents::ofUpdate(o.json, trace);
    std::vector<std::shared_ptr<UpdateFlow>> flows;
    size_t current = 0;
    for (const auto &c : chosen) {
        if (o.skipCurrent && reportsPlannedVersion(*c, *plan)) {
            output.upToDate(c);
            UpdateObserver::untouched({*c, &*plan, UpdateRoad::Update, 1, UntouchedUnit::Why::UpToDate, {}});
            ++current;
            continue;
        }
        QString refusal;
        auto flow = UpdateFlow::create(c, *plan, options, &refusal);
        if (!flow) {
            // Said where messages go, and in the device's result line (or JSON event).
            FlashOutput::message(
                QStringLiteral("tavlo-flash: %1 %2: %3").arg(shown(c->model.port()), shown(c->model.id), shown(refusal)));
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

} // namespace Flash
