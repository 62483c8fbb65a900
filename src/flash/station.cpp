#include "station.h"

#include "common/firmware_image.h"
#include "common/timing.h"
#include "flash/flash_setup.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"

#include <algorithm>
#include <cmath>

namespace {

bool leftTheBus(const UpdateFlow &flow)
{
    return flow.outcome() == UpdateFlow::Outcome::Failed && flow.failure() == HidCommunicationProtocol::Failure::Disconnected;
}

} // namespace

void Station::log(const QString &text)
{
    LogsNotifiter::instance().addLog(QStringLiteral("Station"), text);
}

QDateTime Station::now()
{
    // Times carry their offset from UTC: a report read on another machine, or
    // across a change of daylight saving time, still says when.
    QDateTime t = QDateTime::currentDateTime();
    t.setOffsetFromUtc(t.offsetFromUtc());
    return t;
}

Station::Station(Settings settings) : _settings(std::move(settings)) {}

Station::~Station() = default;

QString Station::resultText(Result result)
{
    switch (result) {
    case Result::Updated: return QStringLiteral("updated");
    case Result::UpToDate: return QStringLiteral("up to date");
    case Result::Newer: return QStringLiteral("newer than the image");
    case Result::Failed: break;
    }
    return QStringLiteral("failed");
}

void Station::start()
{
    if (_started)
        return;
    _started = true;
    DevicesNotifier &registry = DevicesNotifier::instance();
    // The tracker's events come before the registry's own notification of a
    // pass: they are kept, in their order, for the evaluation that follows.
    _unitNews = registry.unitNews().subscribe(
        [this, &registry] { _pending.insert(_pending.end(), registry.news().begin(), registry.news().end()); });
    _registry = registry.subscribe([this] { evaluate(); });
    log(QStringLiteral("Watching for devices; at most %1 updates at once.")
            .arg(_settings.jobs > 0 ? QString::number(_settings.jobs) : QStringLiteral("unlimited")));
    _power = PowerSupply::instance().subscribe([this] { checkPower(); });
    checkPower();
    evaluate();
}

Station::Tally Station::tally() const
{
    Tally t = _done;
    for (const auto &[key, p] : _ports) {
        if (p->state == State::Running)
            ++t.running;
        else if (p->state == State::Reading || p->state == State::Queued)
            ++t.waiting;
    }
    return t;
}

QString Station::identityText(const Attempt &attempt)
{
    return attempt.serial.isEmpty() || attempt.byPortAlone ? QStringLiteral("USB port only") : QStringLiteral("serial number");
}

QString Station::imageText(const Attempt &attempt)
{
    const auto &p = attempt.provenance;
    return p ? QStringLiteral(", cabinet %1 (%2)").arg(p->cabinetSha256, p->imageFile) : QString();
}

void Station::evaluate()
{
    // Starting an update or ending one may announce more changes at once:
    // they are taken in the next round, never inside this one.
    if (_evaluating) {
        _again = true;
        return;
    }
    _evaluating = true;
    do {
        _again = false;
        if (_stopping)
            break;
        scan();
        startQueued();
    } while (_again);
    _evaluating = false;
}

void Station::enqueue(Port &p)
{
    p.state = State::Queued;
    _queue.push_back(&p);
}

void Station::startQueued()
{
    // On a battery that runs low, the units wait for the charger in the order they came.
    const bool powered = !heldForPower();
    while (!_stopping && powered && !_queue.empty() && (_settings.jobs <= 0 || tally().running < _settings.jobs)) {
        Port *p = _queue.front();
        _queue.pop_front();
        if (p->state == State::Queued)
            begin(*p);
    }
}

const UpdatePlan *Station::planFor(Port &p, QString *why) const
{
    if (_settings.feed.empty())
        return &_settings.plan;
    const DeviceModel &m = p.device->model;
    p.firmware = Flash::firmwareFor(_settings.feed, m.vid, m.pid);
    if (!p.firmware) {
        *why = QStringLiteral("The feed offers no firmware for this device (%1).").arg(FirmwareCabinet::instanceId(m.vid, m.pid));
        return nullptr;
    }
    p.attempt.provenance = p.firmware->provenance;
    *why = FirmwareFeed::requirementsRefusal(p.firmware->release, m.isEl ? QString() : m.version);
    return why->isEmpty() ? &p.firmware->plan : nullptr;
}

const UpdatePlan *Station::imageOf(const Port &p) const
{
    if (_settings.feed.empty())
        return &_settings.plan;
    return p.firmware ? &p.firmware->plan : nullptr;
}

void Station::begin(Port &p)
{
    QString refusal;
    const UpdatePlan *plan = planFor(p, &refusal);
    if (!plan) {
        endUntouched(p, refusal);
        return;
    }
    UpdateFlow::Options options = _settings.flow;
    options.road = UpdateRoad::Watch;
    options.attempt = p.attempt.number;
    // What the registry shows for a bootloader is a version remembered for its
    // node, which another unit may have had before it: a unit in its
    // bootloader is always updated, as it cannot say what it holds.
    options.allowOlder = options.allowOlder || p.device->model.isEl;
    // A next attempt finds the unit in its bootloader, where it cannot say
    // what it ran: what the first attempt found it running still holds it
    // against the cabinet's requirements, which that attempt saw it meet.
    if (p.attempt.number > 1)
        options.ranBefore = p.attempt.versionBefore;
    const auto flow = UpdateFlow::create(p.device, *plan, options, &refusal);
    if (!flow) {
        endUntouched(p, refusal, std::nullopt); // the refusal is recorded where it was made
        return;
    }
    p.state = State::Running;
    p.flow = flow;
    p.lastPhase = flow->phase();
    p.attempt.start = now();
    Port *port = &p;
    connect(flow.get(), &UpdateFlow::phaseChanged, this, [port, f = flow.get()] {
        if (f == port->flow.get() && f->phase() != UpdateFlow::Phase::Done) {
            port->lastPhase = f->phase();
            port->path = f->device()->model.id;
        }
    });
    connect(flow.get(), &UpdateFlow::ended, this, [this, port, f = flow.get()] {
        if (f == port->flow.get())
            flowEnded(*port);
    });
    log(QStringLiteral("Updating %1 (%2), attempt %3.").arg(p.port, p.path).arg(p.attempt.number));
    emit flowStarted(p);
    flow->begin();
}

void Station::flowEnded(Port &p)
{
    const UpdateFlow &f = *p.flow;
    Attempt &a = p.attempt;
    a.end = now();
    a.result = f.outcome() == UpdateFlow::Outcome::Completed ? Result::Updated : Result::Failed;
    a.proven = f.proven();
    a.versionAfter = f.reportedVersion();
    a.reason = a.result == Result::Failed ? f.reason() : QString();
    a.byPortAlone = a.byPortAlone || f.toldByPortAlone();
    const qint64 size = (p.firmware ? p.firmware->plan : _settings.plan).image().size();
    switch (p.lastPhase) {
    case UpdateFlow::Phase::WaitingForBootloader:
    case UpdateFlow::Phase::SendingAddress: a.bytes = 0; break;
    case UpdateFlow::Phase::Transferring: a.bytes = std::llround(f.device()->model.progress * double(size)); break;
    default: a.bytes = size; break;
    }
    p.path = f.device()->model.id;
    log(QStringLiteral("%1 (attempt %2): %3%4")
            .arg(p.port)
            .arg(a.number)
            .arg(resultText(a.result), a.reason.isEmpty() ? QString() : QStringLiteral(": ") + a.reason));

    DevicesNotifier &registry = DevicesNotifier::instance();
    const auto records = registry.recordsOf(p.unit);
    const bool present = !records.empty();
    // A record of it ready for another attempt: back in update mode after
    // its restart, or in its application after a jump that did not take.
    std::shared_ptr<DevicesModelNotifiter> again;
    if ((f.backInUpdateMode() || f.backInApplication()) && std::find(records.begin(), records.end(), f.device()) != records.end())
        again = f.device();
    // Another unit took its port meanwhile: this one is not followed any more.
    const UnitTracker::Unit *unit = registry.units().unit(p.unit);
    const bool replaced = !unit || unit->presence == UnitTracker::Presence::Gone;
    // What the tracker is to take for it while it is away: the mode its
    // update sent it to, counted from the record it was last worked on in.
    UnitTracker::Await await;
    await.since = f.device()->model.sighting;
    await.mode = f.device()->model.isEl ? UnitTracker::Mode::Bootloader : UnitTracker::Mode::Application;
    if (p.lastPhase == UpdateFlow::Phase::WaitingForBootloader)
        await.mode = UnitTracker::Mode::Bootloader;
    else if (p.lastPhase == UpdateFlow::Phase::WaitingForApplication)
        await.mode = UnitTracker::Mode::Application;
    if (_stopping) {
        p.state = State::Ended;
        emit attemptEnded(p);
        record(a);
    } else if (replaced) {
        p.state = State::Ended;
        emit attemptEnded(p);
        record(a);
        depart(p);
    } else if (leftTheBus(f)) {
        // Its record may still be listed: only the tracker's word says it is
        // back, or the update's own end found it back.
        const bool retrying = a.number < _settings.attempts;
        if (retrying)
            p.held = a;
        goAway(p, retrying, {}, await);
        emit attemptEnded(p);
        if (!retrying)
            record(a);
        else if (again)
            retry(p, again);
    } else {
        if (present)
            end(p);
        else
            goAway(p, false, {}, await); // it may yet come back, in the mode its update left it in
        emit attemptEnded(p);
        record(a);
    }
    evaluate();
}

void Station::goAway(Port &p, bool retry, std::chrono::milliseconds within, std::optional<UnitTracker::Await> await)
{
    // Off the bus for a moment after it ended, it comes back as it was;
    // after an update that lost it, it may come back in either mode.
    if (await)
        DevicesNotifier::instance().units().expect(p.unit, *await);
    p.state = State::Away;
    p.retry = retry;
    // A device that is away longer than it may take to come back has been unplugged.
    p.awayTimer = std::make_unique<QTimer>();
    p.awayTimer->setSingleShot(true);
    p.awayTimer->setTimerType(Qt::PreciseTimer); // its time left is shown, and must not grow
    Port *port = &p;
    connect(p.awayTimer.get(), &QTimer::timeout, this, [this, port] {
        if (port->state != State::Away)
            return;
        // The time is up by the clock, but a station that was stopped (a
        // suspended laptop) sees it expire before it has looked at the bus
        // again: a unit back meanwhile is taken in by that look.
        DevicesNotifier::instance().getHidDevices();
        if (port->state != State::Away)
            return;
        finishHeld(*port);
        if (!DevicesNotifier::instance().recordsOf(port->unit).empty())
            end(*port);
        else
            depart(*port);
        evaluate();
    });
    p.awayTimer->start(within.count() > 0 ? within : wait());
}

void Station::finishHeld(Port &p)
{
    if (!p.held)
        return;
    const Attempt held = *p.held;
    p.held.reset();
    record(held);
}

void Station::depart(Port &p, bool announce)
{
    p.state = State::Gone;
    // What comes at its port next is an arrival; a unit still held by an
    // update of its own is left to it.
    if (!p.flow || p.flow->finished())
        DevicesNotifier::instance().units().release(p.unit);
    p.unit = 0;
    // Its update holds the device's records, and with them their open nodes.
    p.flow.reset();
    p.device.reset();
    p.version.reset();
    p.awayTimer.reset();
    log(QStringLiteral("Left: %1 (%2).").arg(p.port, p.path));
    if (announce)
        emit departed(p);
}

void Station::endUntouched(Port &p, const QString &reason, std::optional<UntouchedUnit::Why> row)
{
    if (row && p.device)
        UpdateObserver::untouched({*p.device, imageOf(p), UpdateRoad::Watch, p.attempt.number, *row, reason});
    Attempt &a = p.attempt;
    a.start = a.end = now();
    a.result = Result::Failed;
    a.reason = reason;
    a.bytes = 0;
    end(p);
    p.version.reset();
    log(QStringLiteral("%1: %2").arg(p.port, reason));
    emit attemptEnded(p);
    record(a);
}

void Station::record(const Attempt &attempt)
{
    if (attempt.final) {
        switch (attempt.result) {
        case Result::Updated: ++_done.updated; break;
        case Result::UpToDate: ++_done.upToDate; break;
        case Result::Newer: ++_done.newer; break;
        case Result::Failed: ++_done.failed; break;
        }
    }
    emit recorded(attempt);
}

void Station::stop()
{
    if (_stopping)
        return;
    _stopping = true;
    // Nothing more to any device, a version query to one that arrives now included.
    HidCommunicationProtocol::stopSending();
    _registry.reset();
    _unitNews.reset();
    _pending.clear();
    _power.reset();
    _queue.clear();
    log(QStringLiteral("Stopping: no new update starts."));
    for (auto &[key, owned] : _ports) {
        Port &p = *owned;
        switch (p.state) {
        case State::Reading:
        case State::Queued:
            endUntouched(p, QStringLiteral("interrupted before its update began"), UntouchedUnit::Why::Interrupted);
            break;
        case State::Running: p.flow->interrupt(); break; // ends it at once, with its row
        case State::Away:
            p.awayTimer.reset();
            finishHeld(p);
            p.state = State::Ended;
            break;
        case State::Ended:
        case State::Gone: break;
        }
    }
    _stopped = true;
    // Announced from the event loop: whoever waits for it may end the station
    // at once, and this call must not outlive it.
    QMetaObject::invokeMethod(this, &Station::finished, Qt::QueuedConnection);
}
