#include "commands.h"

#include "common/int_extensions.h"
#include "flash/interruption.h"
#include "store/device_listing.h"
#include "store/devices_notifiter.h"
#include "store/firmware_feed_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Flash {

QCoro::Task<int> list(const Options &o, Interruption &interruption)
{
    const Prepared prepared = co_await prepare(o, interruption, Preparing::ToLook);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    // With a feed, what refresh fetched of it (a folder is read): the newest release for each device.
    FeedStore &feed = FeedStore::instance();
    bool withFeed = feed.source().kind != FirmwareFeed::Source::Kind::None;
    if (withFeed) {
        const bool known = co_await feed.loadKnown();
        if (!known)
            FlashOutput::message(QStringLiteral("tavlo-flash: ") + shown(feed.error()));
        withFeed = known;
    }
    const std::optional<Devices> settled = co_await settledDevices(interruption);
    if (!settled)
        co_return stoppedEarly();
    const Devices &devices = *settled;

    if (!o.json)
        FlashOutput::print(QString::asprintf("%-14s %-10s %-6s %-6s %-12s %-16s %-24s %s%s\n", "PATH", "PORT", "VID", "PID",
                                             "MODE", "SERIAL", "PRODUCT", withFeed ? "VERSION         " : "VERSION",
                                             withFeed ? "AVAILABLE" : ""));
    bool anyDenied = false;
    for (const auto &c : devices) {
        const DeviceModel &m = c->model;
        anyDenied = anyDenied || denied(c);
        // "0.0" stands for no answer in the window; here a device that did not
        // answer says so (in JSON: no version at all).
        const bool unanswered = !denied(c) && !m.isEl && !c->protocol.versionAnswered();
        const QString version = denied(c)    ? QStringLiteral("(permission denied)")
                                : unanswered ? QStringLiteral("(no answer)")
                                             : m.version;
        const auto offer = withFeed && !denied(c) ? feed.offerFor(m.vid, m.pid, m.version) : std::nullopt;
        if (o.json) {
            QJsonObject listing = deviceListing(*c);
            if (withFeed)
                listing.insert(QStringLiteral("available"), offer ? QJsonValue(offer->version) : QJsonValue(QJsonValue::Null));
            FlashOutput::print(QString::fromUtf8(QJsonDocument(listing).toJson(QJsonDocument::Compact)) + u'\n');
        } else
            FlashOutput::print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8%9\n")
                                   .arg(shown(m.id), -14)
                                   .arg(shown(m.port()), -10)
                                   .arg(toHexString(m.vid), -6)
                                   .arg(toHexString(m.pid), -6)
                                   .arg(modeText(m), -12)
                                   .arg(m.serial().isEmpty() ? QStringLiteral("-") : shown(m.serial()), -16)
                                   .arg(shown(m.name), -24)
                                   .arg(shown(version), withFeed ? -16 : 0)
                                   .arg(!withFeed ? QString()
                                        : offer   ? shown(offer->version)
                                                  : QStringLiteral("-")));
    }
    if (devices.empty())
        FlashOutput::message(QStringLiteral("tavlo-flash: no device passes the filter"));
    for (const auto &c : devices)
        if (denied(c))
            printRule(c);
    co_return devices.empty() ? noDevice : anyDenied ? noAccess : ok;
}

} // namespace Flash
