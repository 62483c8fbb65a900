/*
 * Builds the history row for each update attempt and hands it on for storage. An attempt gives two
 * versions of one row under the same id: began() hands over a running one and keeps a copy by
 * flow, and ended() completes that copy and hands it over again. A unit that was never started on
 * gets a single finished row from untouched(). All three start from newRow(), which fills in what
 * does not depend on the unit.
 */
#include "history.h"

#include "common/firmware_image.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/log_file.h"
#include "store/update_flow.h"

#include <QUuid>
#include <cmath>

// What one attempt's row holds, taken from the flow when it begins and ends,
// or from a unit a station left alone.
namespace {
// Times carry their offset from UTC, as a station's rows do: a row read on
// another machine, or across a change of daylight saving time, still says when.
QDateTime withOffset(QDateTime t)
{
    // This keeps the clock reading and replaces only the zone. Since the offset is the one in
    // force at t, the moment stays the same: 10:00 local time in summer becomes 10:00+02:00 in
    // Berlin.
    t.setOffsetFromUtc(t.offsetFromUtc());
    return t;
}

QDateTime now()
{
    return withOffset(QDateTime::currentDateTime());
}

// The plan may be null and may have no release, as with a bare image; the checksum is then empty.
void takeRelease(AttemptRecord &r, const UpdatePlan *plan)
{
    const auto *release = plan && plan->release() ? &*plan->release() : nullptr;
    r.cabinetSha256 = release ? release->sha256 : QString();
    r.signer = FirmwareCabinet::shownSigner(plan ? plan->release() : std::nullopt);
}

// Only the Failed outcome leaves the switch. It is split by cause, and a refusal wins over an
// interruption if both are set.
QString resultOf(const UpdateFlow &f)
{
    switch (f.outcome()) {
    case UpdateFlow::Outcome::Completed: return AttemptResult::completed;
    case UpdateFlow::Outcome::Cancelled: return AttemptResult::cancelled;
    case UpdateFlow::Outcome::Failed: break;
    case UpdateFlow::Outcome::Running: return AttemptResult::running;
    }
    return f.refused() ? AttemptResult::refused : f.interrupted() ? AttemptResult::interrupted : AttemptResult::failed;
}

// What a completed row says of how far it was proven.
QString completedNote(const UpdateFlow &f)
{
    // The order matters: without a restart there was no version to check, so that note comes
    // before the one about the check. An empty note means the new version was proven.
    if (!f.options().restart)
        return QStringLiteral("left in update mode: not restarted");
    if (!f.options().proveVersion)
        return QStringLiteral("restarted; its version was not checked");
    return f.proven() ? QString() : QStringLiteral("restarted; the image carries no version to check");
}

// The bytes of the image sent and acknowledged, as a station's row counts them.
qint64 bytesOf(const UpdateFlow &f)
{
    // A refused flow sent nothing, whatever phase it ended in.
    if (f.refused())
        return 0;
    const qint64 size = f.plan().image().size();
    switch (f.endedIn()) {
    case UpdateFlow::Phase::WaitingForBootloader:
    case UpdateFlow::Phase::SendingAddress: return 0;
    // Progress is a fraction of the image: 0.25 of 4000 bytes gives 1000. Phases not named here
    // count as the whole image.
    case UpdateFlow::Phase::Transferring: return std::llround(f.device()->model.progress * double(size));
    default: return size;
    }
}

} // namespace

AttemptRecord History::newRow() const
{
    AttemptRecord r;
    r.host = _host;
    r.program = _setup.program;
    r.programVersion = _setup.programVersion;
    r.logFile = LogFile::path();
    r.process = HistoryDatabase::thisProcess();
    // The address is fixed when the row is made. unsent() picks rows by it, so a row stays with
    // the line it was made for even if the setting changes later.
    r.sendTo = lineShown();
    const ConfigNotifier &config = ConfigNotifier::instance();
    r.imageFile = config.firmwareFilePath.isEmpty() ? QStringLiteral("(shipped) ") + FirmwareImage::shippedResource()
                                                    : config.firmwareFilePath;
    r.imageSha256 = config.firmwareSha256;
    return r;
}

// The row is handed over before the outcome is known, so that an attempt cut short by a crash
// still leaves a trace.
void History::began(const UpdateFlow &f)
{
    AttemptRecord r = newRow();
    r.id = f.attemptId();
    r.started = withOffset(f.startedAt());
    r.road = roadText(f.options().road);
    r.attempt = f.options().attempt;
    r.port = f.identity();
    r.serialApplication = f.serialIn(false).value_or(QString());
    r.serialBootloader = f.serialIn(true).value_or(QString());
    r.versionBefore = f.versionBefore();
    takeRelease(r, &f.plan());
    r.result = AttemptResult::running;
    // Stored before the move below, which empties r.
    _running.insert(&f, r);
    hand(std::move(r));
}

void History::ended(const UpdateFlow &f)
{
    const auto it = _running.find(&f);
    if (it == _running.end())
        return; // it began before the history did
    AttemptRecord r = *it;
    // Removed at once, so a second call for the same flow finds nothing and writes no second end.
    _running.erase(it);
    r.ended = now();
    r.durationMs = r.started.msecsTo(r.ended);
    r.result = resultOf(f);
    r.reason = r.result == AttemptResult::completed ? completedNote(f) : f.reason();
    r.versionAfter = f.reportedVersion();
    // A serial number learned during the attempt replaces the first one; where the flow has none
    // now, the one from the beginning stays.
    r.serialApplication = f.serialIn(false).value_or(r.serialApplication);
    r.serialBootloader = f.serialIn(true).value_or(r.serialBootloader);
    r.bytes = bytesOf(f);
    if (r.result == AttemptResult::completed) {
        for (const QString &serial : {r.serialApplication, r.serialBootloader})
            if (!serial.isEmpty()) {
                // Filed under both serial numbers, because the unit may next show up in either
                // mode. Only completed attempts count as a last update.
                _last.insert(serial, r);
                _lastAsked.insert(serial, QDateTime::currentMSecsSinceEpoch());
            }
        notifyListeners();
    }
    hand(std::move(r));
}

void History::untouched(const UntouchedUnit &u)
{
    AttemptRecord r = newRow();
    // No flow exists to give an id, so the row gets a fresh one.
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // One reading serves both times, which agrees with the duration of 0.
    r.started = r.ended = now();
    r.durationMs = 0;
    r.road = roadText(u.road);
    r.attempt = u.attempt;
    const DeviceModel &m = u.device.model;
    r.port = m.identity();
    (m.isEl ? r.serialBootloader : r.serialApplication) = m.serial();
    // A device in bootloader mode, or one whose version is not known, leaves this empty rather
    // than recording a misleading value.
    r.versionBefore = m.isEl || !u.device.hasVersion() ? QString() : m.version;
    takeRelease(r, u.plan);
    // Where the unit was left alone for its version, the version after equals the one before. The
    // other cases leave it empty.
    switch (u.why) {
    case UntouchedUnit::Why::Refused: r.result = AttemptResult::refused; break;
    case UntouchedUnit::Why::UpToDate:
        r.result = AttemptResult::upToDate;
        r.versionAfter = r.versionBefore;
        break;
    case UntouchedUnit::Why::Newer:
        r.result = AttemptResult::newer;
        r.versionAfter = r.versionBefore;
        break;
    case UntouchedUnit::Why::Failed: r.result = AttemptResult::failed; break;
    case UntouchedUnit::Why::Interrupted: r.result = AttemptResult::interrupted; break;
    }
    r.reason = u.reason;
    hand(std::move(r));
}
