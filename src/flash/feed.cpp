/*
 * Turns releases of the firmware feed into checked plans, and refreshes the cached metadata behind
 * them. The catalog lives in the FeedStore singleton: knownFeed loads it, and the functions that
 * choose releases then ask that store, so the load has to come first. The chosen releases go to
 * feedPlans, which loads one cabinet at a time and has ConfigNotifier plan it. stationFeed runs
 * this whole chain, while refresh only fetches and prints. Where a step can end the command, a
 * status of 0 or more means end with it and -1 means go on.
 */
#include "feed.h"

#include "common/firmware_image.h"
#include "common/firmware_version.h"
#include "common/int_extensions.h"
#include "flash/commands.h"
#include "flash/interruption.h"
#include "store/devices_notifiter.h"
#include "store/firmware_feed_store.h"

#include <QDateTime>
#include <QSet>
#include <unistd.h>

namespace Flash {

// Every co_await result is kept in a named variable, and no temporary is made
// inside a co_await: GCC 12 miscompiles both (see hid_communication_protocol.cpp).

namespace {

QString dateOf(qint64 seconds)
{
    // Fixed to UTC, so the same feed prints the same date whatever the time zone of the machine.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

QString productOf(const FirmwareFeed::Release &r)
{
    // The component ID is added only where it differs from the product's name, so a name is not
    // printed twice in a row.
    return r.product == r.componentId ? r.product : QStringLiteral("%1 (%2)").arg(r.product, r.componentId);
}

// The progress of a cabinet on its way, redrawn in place on a terminal.
FeedFetch::Progress progressFor(const FirmwareFeed::Release &release)
{
    // Without a terminal the function returned is empty, as a log or a pipe would fill with
    // carriage returns and erase sequences. feedPlans tests for the empty function before it ends
    // the progress line.
    if (!isatty(STDERR_FILENO))
        return {};
    // The version is captured by value, so the callback does not depend on the caller's release
    // staying where it is.
    return [version = release.version](qint64 received, qint64 total) {
        // Multiplied before dividing, in 64 bits: 1500 of 6000 bytes is 150000 / 6000 = 25. A
        // total of 0 shows 0 percent instead of dividing by zero.
        const int percent = total > 0 ? int(received * 100 / total) : 0;
        std::fprintf(stderr, "\r\x1b[2Krelease %s: fetching its cabinet %3d%%", qPrintable(shown(version)), percent);
        std::fflush(stderr);
    };
}

} // namespace

QCoro::Task<int> knownFeed()
{
    FeedStore &feed = FeedStore::instance();
    const bool known = co_await feed.loadKnown();
    if (!known) {
        FlashOutput::message(QStringLiteral("tavlo-flash: %1 Nothing was sent.").arg(shown(feed.error())));
        co_return usage;
    }
    co_return -1;
}

const FeedFirmware *firmwareFor(const std::vector<FeedFirmware> &firmware, int vendorId, int productId)
{
    // Releases name their devices by GUID, so the IDs are first turned into the GUID of their
    // instance ID. The first release that lists it wins. The pointer returned points into the
    // caller's vector and must not outlive it or a change that moves its elements.
    const QString guid = FirmwareCabinet::guidOf(FirmwareCabinet::instanceId(vendorId, productId));
    for (const FeedFirmware &f : firmware)
        if (f.release.guids.contains(guid))
            return &f;
    return nullptr;
}

std::vector<FirmwareFeed::Release> latestFor(const Devices &devices)
{
    std::vector<FirmwareFeed::Release> out;
    // Two devices of one product are offered the same release; keyed by its SHA-256, it is listed
    // once, at the place of the first device that needs it.
    QSet<QString> taken;
    for (const auto &c : devices) {
        const auto offer = FeedStore::instance().offerFor(c->model.vid, c->model.pid, c->model.version);
        if (offer && !taken.contains(offer->sha256)) {
            taken.insert(offer->sha256);
            out.push_back(*offer);
        }
    }
    return out;
}

const FeedFirmware *latestOf(const std::vector<FeedFirmware> &firmware, const DevicesModelNotifiter &device)
{
    // Asks the store again and matches by SHA-256, the key latestFor drops duplicates by. The
    // result is null both when the store offers nothing and when the offer is not among the
    // firmware passed in.
    const auto offer = FeedStore::instance().offerFor(device.model.vid, device.model.pid, device.model.version);
    for (const FeedFirmware &f : firmware)
        if (offer && f.release.sha256 == offer->sha256)
            return &f;
    return nullptr;
}

QString nothingNewer(const DevicesModelNotifiter &device)
{
    const DeviceModel &m = device.model;
    // Looks for the newest release by the IDs alone, whereas offerFor is also given the version
    // the device runs. That is how a release the device was not offered can still be found and
    // explained.
    const auto newest = FirmwareFeed::newestOf(FeedStore::instance().catalog().releases, m.vid, m.pid);
    if (!newest)
        return QStringLiteral("The feed offers no firmware for this device (%1).").arg(FirmwareCabinet::instanceId(m.vid, m.pid));
    // Equal, older or not comparable all end here with the empty text; only a strictly newer
    // release goes on to have its requirements explained.
    if (FirmwareVersion::imageAgainstDevice(newest->version, m.version) != FirmwareVersion::Order::Newer)
        return {};
    return FirmwareFeed::requirementsRefusal(*newest, m.version);
}

std::vector<FirmwareFeed::Release> newestForEveryProduct()
{
    const DeviceFilter filter = ConfigNotifier::instance().filter();
    std::vector<FirmwareFeed::Release> out;
    QSet<QString> taken;
    // Each vendor ID is tried with each product ID, so 2 vendors and 3 products make 6 lookups. A
    // pair without a release is passed over, and a release that serves several pairs is listed
    // once.
    for (const qint64 vendorId : filter.vendorIds) {
        for (const qint64 productId : filter.productIds) {
            const auto newest = FirmwareFeed::newestOf(FeedStore::instance().catalog().releases, int(vendorId), int(productId));
            if (newest && !taken.contains(newest->sha256)) {
                taken.insert(newest->sha256);
                out.push_back(*newest);
            }
        }
    }
    return out;
}

QCoro::Task<FeedPlans> feedPlans(std::vector<FirmwareFeed::Release> releases, const Options &o)
{
    ConfigNotifier &config = ConfigNotifier::instance();
    FeedStore &feed = FeedStore::instance();
    std::optional<QString> address; // given on the command line: it wins over a raw image's own
    // The loop runs to its end, so if the key occurs twice the later text counts.
    for (const auto &[key, text] : o.settings)
        if (key == ConfigType::firmwareWriteAddress)
            address = text;
    // o.all and a station come before any devices named; First is left for an update that names
    // none.
    const UpdatePlan::Choice choice = o.all || o.command == Command::Watch ? UpdatePlan::Choice::All
                                      : o.devices.isEmpty()                ? UpdatePlan::Choice::First
                                                                           : UpdatePlan::Choice::Named;
    FeedPlans out;
    // One release is finished before the next is begun: updatePlan is given no image and plans
    // from what ConfigNotifier holds at that moment, so loading all the cabinets first would plan
    // the wrong one.
    for (const FirmwareFeed::Release &release : releases) {
        FlashOutput::message(QStringLiteral("release %1 of %2: its cabinet, %3 bytes")
                                 .arg(shown(release.version), shown(productOf(release)))
                                 .arg(release.size));
        const FeedFetch::Progress progress = progressFor(release);
        const QString error = co_await feed.load(release, progress);
        // The progress line is redrawn without a line end. This ends it, after a failed load too,
        // so the next message starts on its own line.
        if (progress)
            std::fputs("\n", stderr);
        if (!error.isEmpty()) {
            FlashOutput::message(QStringLiteral("tavlo-flash: %1 Nothing was sent.").arg(shown(error)));
            // Plans of earlier releases stay in out.firmware, so the caller has to look at exit
            // before it uses any of them.
            out.exit = usage;
            co_return out;
        }
        // Has to stand between the load and the plan: it is repeated for each cabinet so that the
        // address from the command line is in place when updatePlan reads the settings.
        const int placed = applyAddress(o, address);
        if (placed >= 0) {
            out.exit = placed;
            co_return out;
        }
        const UpdatePlan plan = config.updatePlan(choice, o.devices);
        if (!plan.valid()) {
            const QString key = plan.setting().isEmpty() ? QString() : QStringLiteral(" (--set %1)").arg(plan.setting());
            FlashOutput::message(QStringLiteral("tavlo-flash: %1%2 Nothing was sent.").arg(shown(plan.why()), key));
            out.exit = usage;
            co_return out;
        }
        out.firmware.push_back({release, plan, provenance(plan)});
        if (!o.json) {
            FlashOutput::message(QStringLiteral("firmware %1 (%2 bytes) at %3")
                                     .arg(shown(FirmwareImage::shownVersion(plan.version())))
                                     .arg(plan.image().size())
                                     .arg(toHexString(plan.address())));
            FlashOutput::message(releaseSummary(plan));
        } else if (o.command == Command::Update) {
            FlashOutput::Fields fields{{"firmware", FirmwareImage::shownVersion(plan.version())},
                                       {"bytes", plan.image().size()},
                                       {"address", toHexString(plan.address())}};
            FlashOutput::print(
                FlashOutput::jsonLine(fields + releaseFields(plan) + provenanceFields(out.firmware.back().provenance)));
        }
    }
    co_return out;
}

QCoro::Task<FeedPlans> stationFeed(const Options &o)
{
    FeedPlans out;
    const int unknown = co_await knownFeed();
    if (unknown >= 0) {
        out.exit = unknown;
        co_return out;
    }
    const std::vector<FirmwareFeed::Release> newest = newestForEveryProduct();
    // Refused here because feedPlans, given an empty list, would return no firmware with exit
    // still -1, which tells the caller to go on.
    if (newest.empty()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: the feed offers no firmware for the devices the filter lets "
                                            "through. Nothing was sent."));
        out.exit = usage;
        co_return out;
    }
    FeedPlans got = co_await feedPlans(newest, o);
    co_return got;
}

QCoro::Task<int> refresh(const Options &o, Interruption &interruption)
{
    const Prepared prepared = co_await prepare(o, interruption, Preparing::ToLook);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    FeedStore &feed = FeedStore::instance();
    const bool fetched = co_await feed.refresh();
    // Said before the outcome is looked at, so the releases left out are named when the fetch
    // fails as well.
    for (const QString &s : feed.skipped())
        FlashOutput::message(QStringLiteral("tavlo-flash: left out %1").arg(shown(s)));
    if (!fetched) {
        FlashOutput::message(QStringLiteral("tavlo-flash: %1 The cache is as it was.").arg(shown(feed.error())));
        co_return failed;
    }
    const FirmwareFeed::Catalog &c = feed.catalog();
    // A folder gets null for signer and date in the JSON line, so both keys are there for either
    // kind of source. The text form leaves them out and uses a sentence of its own.
    const bool folder = feed.source().kind == FirmwareFeed::Source::Kind::Folder;
    if (o.json) {
        FlashOutput::print(FlashOutput::jsonLine({{"feed", feed.source().shown},
                                                  {"releases", qint64(c.releases.size())},
                                                  {"signer", folder ? QVariant() : QVariant(c.signer)},
                                                  {"dated", folder ? QVariant() : QVariant(dateOf(c.timestamp))}}));
        for (const FirmwareFeed::Release &r : c.releases)
            FlashOutput::print(FlashOutput::jsonLine({{"product", r.product},
                                                      {"component", r.componentId},
                                                      {"version", r.version},
                                                      {"bytes", r.size},
                                                      {"sha256", r.sha256},
                                                      {"location", r.location}}));
        co_return ok;
    }
    FlashOutput::print(folder ? QStringLiteral("feed %1: a folder, read where it lies: %2 cabinets\n")
                                    .arg(shown(feed.source().shown))
                                    .arg(c.releases.size())
                              : QStringLiteral("feed %1: %2 releases, signed by %3, dated %4; kept in %5\n")
                                    .arg(shown(feed.source().shown))
                                    .arg(c.releases.size())
                                    .arg(shown(c.signer), dateOf(c.timestamp), shown(feed.cacheFolder())));
    for (const FirmwareFeed::Release &r : c.releases)
        FlashOutput::print(QStringLiteral("  %1 %2 (%3 bytes)\n").arg(shown(productOf(r)), shown(r.version)).arg(r.size));
    co_return ok;
}

} // namespace Flash
