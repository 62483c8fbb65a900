#include "commands.h"

#include "common/hid_device.h"
#include "common/install_rule.h"
#include "flash/feed.h"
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

// The plan each device gets: the run's image, or its product's release from the feed (none: nothing newer).
using PlanOf = std::function<const UpdatePlan *(const DevicesModelNotifiter &)>;

// Which devices: named ones, all, or the only one; none, with the status to
// end with, when they cannot be told.
Devices chooseDevices(const Options &o, const Devices &devices, int *exit)
{
    Devices chosen;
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
            *exit = noDevice;
            return {};
        }
    } else if (devices.empty()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: no device passes the filter"));
        *exit = noDevice;
        return {};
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
        *exit = usage;
        return {};
    } else {
        chosen = devices;
    }
    return chosen;
}

// A cabinet is for the devices its metainfo names, and what it requires of
// them; an image older than a device's firmware goes on only with
// --allow-older. One device it may not go on stops the run before any is
// touched; each such device is said, and is a refused row of the history.
bool anyRefused(const Devices &chosen, const PlanOf &planOf, const Options &o)
{
    bool any = false;
    for (const auto &c : chosen) {
        const UpdatePlan *p = planOf(*c);
        if (!p)
            continue;
        const UpdatePlan &plan = *p;
        const QString image = InstallRule::imageVersion(plan);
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
bool anyDenied(const Devices &chosen, const PlanOf &planOf)
{
    bool any = false;
    for (const auto &c : chosen) {
        const UpdatePlan *plan = planOf(*c);
        if (c->model.hidDevice && !c->model.hidDevice->isOpen())
            c->model.hidDevice->open();
        if (denied(c)) {
            printRule(c);
            UpdateObserver::untouched({*c, plan, UpdateRoad::Update, 1, UntouchedUnit::Why::Refused,
                                       QStringLiteral("This user may not open the device (permission denied).")});
            any = true;
        }
    }
    return any;
}

// A device the feed has nothing newer for: up to date (true), or why not.
bool nothingFromTheFeed(FlashOutput &output, const std::shared_ptr<DevicesModelNotifiter> &c)
{
    const QString none = nothingNewer(*c);
    if (none.isEmpty())
        output.upToDate(c);
    else
        output.refused(c, none);
    UpdateObserver::untouched(
        {*c, nullptr, UpdateRoad::Update, 1, none.isEmpty() ? UntouchedUnit::Why::UpToDate : UntouchedUnit::Why::Refused, none});
    return none.isEmpty();
}

} // namespace

QCoro::Task<int> update(const Options &o, Interruption &interruption)
{
    const Prepared prepared = co_await prepare(o, interruption);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    const std::optional<UpdatePlan> &plan = prepared.plan;
    if (o.latest) {
        const int unknown = co_await knownFeed();
        if (unknown >= 0)
            co_return unknown;
    }
    if (interruption.interrupted())
        co_return stoppedEarly();
    const std::optional<Devices> settled = co_await settledDevices(interruption);
    if (!settled)
        co_return stoppedEarly();
    const Devices &devices = *settled;

    int refused = -1;
    const Devices chosen = chooseDevices(o, devices, &refused);
    if (refused >= 0)
        co_return refused;

    // With --latest each device gets the feed's newest release for its product,
    // when it is newer than what it runs; each cabinet is fetched and checked
    // before any device is touched.
    std::vector<FeedFirmware> feed;
    if (o.latest) {
        FeedPlans got = co_await feedPlans(latestFor(chosen), o);
        if (got.exit >= 0)
            co_return got.exit;
        feed = std::move(got.firmware);
    }
    const PlanOf planOf = [&](const DevicesModelNotifiter &c) -> const UpdatePlan * {
        if (!o.latest)
            return &*plan;
        const FeedFirmware *f = latestOf(feed, c);
        return f ? &f->plan : nullptr;
    };

    if (anyRefused(chosen, planOf, o))
        co_return usage;
    if (anyDenied(chosen, planOf))
        co_return noAccess;
    // A run of the feed's releases names each device's image on its own lines.
    const FlashOutput::Fields trace = o.latest ? FlashOutput::Fields{} : provenanceFields(provenance(*plan));
    const bool powered = co_await powerAllowsUpdate(o, chosen, planOf, trace);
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
        const UpdatePlan *p = planOf(*c);
        if (o.latest && !p) {
            current += nothingFromTheFeed(output, c) ? 1 : 0;
            continue;
        }
        if (o.skipCurrent && reportsPlannedVersion(*c, *p)) {
            output.upToDate(c);
            UpdateObserver::untouched({*c, p, UpdateRoad::Update, 1, UntouchedUnit::Why::UpToDate, {}});
            ++current;
            continue;
        }
        QString refusal;
        auto flow = UpdateFlow::create(c, *p, options, &refusal);
        if (!flow) {
            // Said where messages go, and in the device's result line (or JSON event).
            FlashOutput::message(
                QStringLiteral("tavlo-flash: %1 %2: %3").arg(shown(c->model.port()), shown(c->model.id), shown(refusal)));
            output.refused(c, refusal);
            continue;
        }
        const FeedFirmware *f = o.latest ? latestOf(feed, *c) : nullptr;
        output.track(flow, f ? provenanceFields(f->provenance) : FlashOutput::Fields{});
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
