#pragma once

#include "common/change_notifier.h"
#include "common/update_plan.h"
#include "flash/feed.h"
#include "flash/flash_setup.h"
#include "store/power_supply.h"
#include "store/update_flow.h"
#include "update/unit_tracker.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class DevicesModelNotifiter;

// A test station: every Tavlo that appears in the registry is updated on its
// own, at once and alongside the others, once while it stays plugged in. Which
// unit is which, across its jump and restart, a slipped cable and a unit
// swapped in at its USB port, is the unit tracker's word: the station follows
// its events (arrived, left, back, replaced, gone). A unit that left the bus
// during its update and comes back at its port within the wait is updated
// again, a limited number of times; every attempt is announced and counted.
class Station : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        UpdatePlan plan;
        // What makes a row traceable a year later, the same for every row of a run.
        Flash::Provenance provenance;
        UpdateFlow::Options flow;
        bool force = false; // update devices that already report the image's version
        int jobs = 8;       // updates at once; 0 for no limit
        int attempts = 3;   // per device: the first, and more after it left the bus
        // Below this battery level, on a discharging battery, no update
        // starts until the power is back (unless ignorePower).
        qint64 batteryThreshold = 10;
        bool ignorePower = false;
        // The firmware of a feed: each product's newest release, which each
        // unit of it gets when it is newer than what the unit runs. The plan
        // and the provenance above then name the run as a whole.
        std::vector<Flash::FeedFirmware> feed;
    };

    // Newer: it runs a newer version than the image, and is left as it is.
    enum class Result { Updated, UpToDate, Newer, Failed };

    // One attempt at one device: what a report row says.
    struct Attempt
    {
        QString port;
        QString path;            // the device's node at its arrival
        QString serial;          // its USB serial number; empty: the port alone tells units apart
        QDateTime arrival;       // of the device, the same for all its attempts
        bool bootloader = false; // at arrival
        QString versionBefore;   // at arrival; empty for a device in its bootloader
        int number = 1;
        QDateTime start, end;
        Result result = Result::Failed;
        bool proven = false;  // it reported the image's version after its update
        QString versionAfter; // what it reported after its update, if it did
        QString reason;       // why it failed
        qint64 bytes = 0;     // of the image sent and acknowledged
        bool final = true;    // no further attempt follows
        // A record of it in one of its modes reported no serial number: the
        // port alone said it was this unit.
        bool byPortAlone = false;
        // The image it got from the feed; none: the run's image.
        std::optional<Flash::Provenance> provenance;
    };

    enum class State {
        Reading, // arrived in its application; its version is on its way
        Queued,  // waits for a free slot
        Running,
        Away,  // its update ended while it was off the bus: it may come back
        Ended, // handled; not touched again while it stays
        Gone,  // unplugged
    };

    struct Port
    {
        QString port;
        QString path; // its node now, or the last one
        State state = State::Reading;
        Attempt attempt;                               // the current or the last
        std::shared_ptr<DevicesModelNotifiter> device; // the record an update starts from
        std::shared_ptr<UpdateFlow> flow;              // the current or the last update
        UpdateFlow::Phase lastPhase = UpdateFlow::Phase::WaitingForBootloader;
        bool retry = false;           // Away: it left the bus during its update
        std::optional<Attempt> held;  // a failed attempt whose row waits for its return
        UnitTracker::UnitId unit = 0; // the unit it follows; 0 while Gone
        ChangeNotifier::Subscription version;
        std::unique_ptr<QTimer> awayTimer;
        const Flash::FeedFirmware *firmware = nullptr; // from the feed, for its product
    };

    struct Tally
    {
        int updated = 0, upToDate = 0, newer = 0, failed = 0; // devices, by their final attempt
        int running = 0, waiting = 0;                         // ports now
    };

    explicit Station(Settings settings);
    ~Station() override;

    // Follows the registry from now on: every device in it is an arrival.
    void start();
    // No new update starts; running ones are interrupted, devices that wait
    // are counted as failed, and every row is announced before it returns.
    void stop();
    bool stopped() const { return _stopped; }
    // Whether units wait because the battery runs low.
    bool heldForPower() const { return _powerLow.value_or(false); }

    const Settings &settings() const { return _settings; }
    // How long a unit may take to come back, each time it restarts.
    std::chrono::milliseconds wait() const { return _settings.flow.wait.value_or(_settings.plan.wait()); }
    const std::map<QString, std::unique_ptr<Port>> &ports() const { return _ports; }
    Tally tally() const;

    static QString resultText(Result result);
    // How the row's unit is told from others: "serial number", or "USB port
    // only" where a record of it reported none (a unit swapped in at the port
    // within the wait could then be taken for it).
    static QString identityText(const Attempt &attempt);
    // ", cabinet SHA-256 (file)": the image a unit of a feed's run got, where
    // a run of one image names it once for all its rows.
    static QString imageText(const Attempt &attempt);

signals:
    // A device is here, its mode and version known (port.attempt).
    void arrived(const Station::Port &port);
    // An update of the port's device begins (port.flow, port.attempt.number).
    void flowStarted(const Station::Port &port);
    // An attempt ended (port.attempt); with port.state Away and port.retry,
    // the device may come back for another.
    void attemptEnded(const Station::Port &port);
    // A row for the report: announced when it is known whether another attempt follows.
    void recorded(const Station::Attempt &attempt);
    void departed(const Station::Port &port);
    // What the power check found, at the start and whenever the battery goes
    // low or comes back: while low, no update starts.
    void powerChecked(const PowerSupply::Reading &reading, bool low);
    void finished();

private:
    static void log(const QString &text);
    static QDateTime now();
    void evaluate();
    void scan();
    void startQueued();
    void arrive(Port &p, const std::vector<std::shared_ptr<DevicesModelNotifiter>> &records);
    void classify(Port &p);
    // Whether the unit runs what it would get (with a feed: its product's newest release).
    bool current(Port &p) const;
    // The image a row of the unit names: the run's, or its product's from the feed; null for none.
    const UpdatePlan *imageOf(const Port &p) const;
    // The plan the unit gets; null, with why, when the feed has none it may get.
    const UpdatePlan *planFor(Port &p, QString *why) const;
    void enqueue(Port &p);
    void begin(Port &p);
    void flowEnded(Port &p);
    // Waits for the unit to come back; within: how long, the update's wait by
    // default. await: what the tracker is to take for it meanwhile (none: a
    // unit that ended, by the tracker's rules for one no one works on).
    void goAway(Port &p, bool retry, std::chrono::milliseconds within = {}, std::optional<UnitTracker::Await> await = {});
    // The unit left; announced unless its arrival never was.
    void depart(Port &p, bool announce = true);
    void record(const Attempt &attempt);
    void finishHeld(Port &p);
    // Ends a device that never got its update (it left, or the station
    // stopped); row: what the history records of it (none: recorded already).
    void endUntouched(Port &p, const QString &reason, std::optional<UntouchedUnit::Why> row = UntouchedUnit::Why::Failed);
    // What the tracker said of a unit a port follows (station_arrivals.cpp).
    void take(const UnitTracker::Event &event);
    Port *following(UnitTracker::UnitId unit);
    // The unit is handled and stays: the tracker's rules for a unit no one works on hold for it.
    static void end(Port &p);
    // A unit that needs nothing of the station (current, or newer than the image): its row, and it stays.
    void leaveAlone(Port &p, Result result);
    // The next attempt at a unit that is back: in its bootloader, or in its
    // application after a jump that did not take.
    void retry(Port &p, const std::shared_ptr<DevicesModelNotifiter> &device);
    // Follows the battery (station_power.cpp).
    void checkPower();

    Settings _settings;
    std::map<QString, std::unique_ptr<Port>> _ports;
    std::deque<Port *> _queue;
    QSet<QString> _portless;                                 // nodes already said to have no readable port
    std::vector<std::weak_ptr<DevicesModelNotifiter>> _gone; // records whose device left under them
    ChangeNotifier::Subscription _registry;
    ChangeNotifier::Subscription _unitNews;
    std::deque<UnitTracker::Event> _pending; // the tracker's events not taken yet, in their order
    ChangeNotifier::Subscription _power;
    std::optional<bool> _powerLow; // since the last check
    Tally _done;
    bool _started = false;
    bool _stopping = false;
    bool _stopped = false;
    bool _evaluating = false;
    bool _again = false;
};
