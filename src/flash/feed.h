#pragma once

#include "common/firmware_feed.h"
#include "flash/flash_setup.h"

#include <QCoroTask>
#include <vector>

// The firmware feed as tavlo-flash takes it: what is known of it, and the
// releases an update or a station installs, each with the plan of its own
// cabinet, checked before any device is updated.
namespace Flash {

// One release of the feed, its cabinet checked and loaded, planned as an
// image of the command line is.
struct FeedFirmware
{
    FirmwareFeed::Release release;
    UpdatePlan plan;
    Provenance provenance;
};

struct FeedPlans
{
    std::vector<FeedFirmware> firmware;
    int exit = -1; // the status to end with, when one of them cannot be used
};

// What the cache holds of the feed (refresh fetched it), or its folder, read
// and checked again; the status to end with when nothing of it can be used.
QCoro::Task<int> knownFeed();

// The releases' cabinets fetched (with their progress), checked against the
// feed and as every cabinet is, and planned; said as the firmware of a
// command is. One that fails ends it: nothing is sent to any device then.
// The options must outlive the task.
QCoro::Task<FeedPlans> feedPlans(std::vector<FirmwareFeed::Release> releases, const Options &options);

// The one of them for a device with these IDs; null when none is.
const FeedFirmware *firmwareFor(const std::vector<FeedFirmware> &firmware, int vendorId, int productId);

// The releases the devices should get: for each, the newest for its product
// that is newer than what it runs, each release once.
std::vector<FirmwareFeed::Release> latestFor(const Devices &devices);
// The one of the firmware the device should get; null when it should get none.
const FeedFirmware *latestOf(const std::vector<FeedFirmware> &firmware, const DevicesModelNotifiter &device);
// Why a device that gets nothing from the feed is not up to date, in one
// sentence (the feed has nothing for its product, or the newer release asks
// for what it lacks); empty when it runs the newest release or a newer one.
QString nothingNewer(const DevicesModelNotifiter &device);

// The newest release of the feed for each product the device filter lets
// through, whatever the devices run: what a station installs.
std::vector<FirmwareFeed::Release> newestForEveryProduct();
// The same, known from the cache (or the folder), fetched and planned; the
// status to end with when there is none or one cannot be used. The options
// must outlive the task.
QCoro::Task<FeedPlans> stationFeed(const Options &options);

} // namespace Flash
