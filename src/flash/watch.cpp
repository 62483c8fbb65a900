#include "commands.h"

#include "common/device_lock.h"
#include "common/firmware_image.h"
#include "common/timing.h"
#include "flash/feed.h"
#include "flash/interruption.h"
#include "flash/station.h"
#include "flash/station_report.h"
#include "flash/station_view.h"
#include "store/logs_notifiter.h"

#include <QCoroSignal>
#include <QFile>

namespace Flash {

namespace {

// What names the run as a whole: its image, or the feed its units' images come from.
Provenance runProvenance(const UpdatePlan &plan, const std::vector<FeedFirmware> &feed)
{
    if (feed.empty())
        return provenance(plan);
    Provenance run = feed.front().provenance;
    run.imageFile = QStringLiteral("(feed) ") + FirmwareFeed::sourceOf(ConfigNotifier::instance().feed).shown;
    run.imageSha256.clear();
    run.cabinetSha256.clear();
    QStringList signers;
    for (const FeedFirmware &f : feed)
        if (!signers.contains(f.provenance.signer))
            signers << f.provenance.signer;
    run.signer = signers.join(QStringLiteral(", "));
    return run;
}

} // namespace

QCoro::Task<int> watch(const Options &o, Interruption &interruption)
{
    const Prepared prepared = co_await prepare(o, interruption);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    // From a feed: the newest release of every product the filter lets
    // through, each cabinet fetched and checked before any device is touched.
    FeedPlans feed;
    if (o.latest) {
        FeedPlans got = co_await stationFeed(o);
        if (got.exit >= 0)
            co_return got.exit;
        feed = std::move(got);
    }
    const std::optional<UpdatePlan> plan = o.latest ? std::optional(feed.firmware.front().plan) : prepared.plan;
    // A station skips the devices that are current and proves the others by
    // the version they report after their restart: an image that carries no
    // version allows neither, and every replug would flash the device again.
    if (!FirmwareImage::carriesVersion(plan->version())) {
        FlashOutput::message(QStringLiteral("tavlo-flash: the image carries no version, so a station can neither tell "
                                            "current devices nor prove an update. Nothing was sent."));
        co_return usage;
    }
    // Without the lock, every unit that arrives would be refused: the station does not start.
    if (!o.noDeviceLock) {
        if (const QString problem = DeviceLock::folderProblem(); !problem.isEmpty()) {
            FlashOutput::message(QStringLiteral("tavlo-flash: the devices cannot be locked against other programs (%1): two "
                                                "updates of one device at once leave it corrupted. --no-device-lock "
                                                "updates them without the lock. No device was touched.")
                                     .arg(shown(problem)));
            co_return usage;
        }
    }
    // The report is checked before the registry comes into being: nothing,
    // not even a version query, reaches a device for a station that cannot keep its record.
    std::unique_ptr<StationReport> report;
    if (!o.report.isEmpty()) {
        QString why;
        report = StationReport::open(o.report, *plan, runProvenance(*plan, feed.firmware), &why);
        if (!report) {
            FlashOutput::message(QStringLiteral("tavlo-flash: cannot write the report %1: %2. No device was touched.")
                                     .arg(shown(QFile::decodeName(o.report)), why));
            co_return usage;
        }
        if (!report->lockProblem().isEmpty())
            FlashOutput::message(QStringLiteral("tavlo-flash: the report %1 cannot be locked against a second station (%2); "
                                                "it is written without the lock, as --no-device-lock asks")
                                     .arg(report->name(), shown(report->lockProblem())));
    }
    if (interruption.interrupted()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: interrupted before any device was touched"));
        co_return failed;
    }

    Station::Settings settings;
    settings.plan = *plan;
    settings.provenance = runProvenance(*plan, feed.firmware);
    settings.feed = feed.firmware;
    settings.force = o.force;
    settings.jobs = o.jobs;
    settings.flow.restart = true;
    settings.flow.proveVersion = true;
    settings.flow.allowOlder = o.allowOlder;
    settings.batteryThreshold = ConfigNotifier::instance().batteryThreshold;
    settings.ignorePower = o.ignorePower;
    Station station(settings);
    StationView view(outputMode(o.json), station);
    bool reportFailing = false;
    if (report) {
        QObject::connect(&station, &Station::recorded, &station, [&](const Station::Attempt &attempt) {
            if (report->add(attempt)) {
                if (reportFailing)
                    FlashOutput::message(QStringLiteral("tavlo-flash: the report %1 is written again").arg(report->name()));
                reportFailing = false;
                return;
            }
            // The station goes on: the devices are fine, and the rows wait for the next chance.
            LogsNotifiter::instance().addLog(QStringLiteral("Station"),
                                             QStringLiteral("Cannot write the report %1: %2").arg(report->name(), report->why()));
            if (!reportFailing)
                FlashOutput::message(QStringLiteral("tavlo-flash: cannot write the report %1: %2; its rows are kept and "
                                                    "written with the next device")
                                         .arg(report->name(), report->why()));
            reportFailing = true;
        });
    }
    // The battery is known before the first unit could start.
    co_await PowerSupply::instance().firstReading(timing().powerReadingWait);
    if (interruption.interrupted()) {
        FlashOutput::message(QStringLiteral("tavlo-flash: interrupted before any device was touched"));
        co_return failed;
    }
    interruption.onInterrupt([&station] { station.stop(); });
    view.begin();
    station.start();
    if (!station.stopped())
        co_await qCoro(&station, &Station::finished);
    view.finish();
    const Station::Tally tally = station.tally();
    LogsNotifiter::instance().addLog(QStringLiteral("Station"),
                                     QStringLiteral("Stopped: %1 updated, %2 up to date, %3 newer than the image, %4 failed.")
                                         .arg(tally.updated)
                                         .arg(tally.upToDate)
                                         .arg(tally.newer)
                                         .arg(tally.failed));
    if (report && report->unwritten() > 0) {
        FlashOutput::message(QStringLiteral("tavlo-flash: %1 rows could not be written to the report %2 (%3); the log "
                                            "file holds every result")
                                 .arg(report->unwritten())
                                 .arg(report->name(), report->why()));
        co_return failed;
    }
    co_return tally.failed == 0 ? ok : failed;
}

} // namespace Flash
