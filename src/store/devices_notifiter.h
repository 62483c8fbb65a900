#pragma once

#include "common/change_notifier.h"
#include "common/hid_communication_protocol.h"
#include "common/update_plan.h"
#include "update/unit_tracker.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class HidDevice;
struct HidDeviceInfo;

// One HID device as an enumeration pass saw it.
class DeviceModel
{
public:
    DeviceModel() = default; // the placeholder record: no device
    explicit DeviceModel(const HidDeviceInfo &entry);

    int vid = 0;       // USB vendor ID
    int pid = 0;       // USB product ID
    int usagePage = 0; // of the HID top-level collection
    int usage = 0;
    QString name;                         // the product string
    QString version;                      // as the device reported it; empty until asked
    double progress = 0.0;                // of the transfer under way, 0 to 1
    QString id;                           // the node's path: the record's identity across polling passes
    bool isEl = false;                    // in its bootloader ("bootloader" in its product string)
    UnitTracker::SightingId sighting = 0; // the unit tracker's for this node and attachment; 0: none
    std::shared_ptr<HidDevice> hidDevice; // the enumeration entry, and its handle once opened

    // The USB port location, empty without a device or when it cannot be read.
    QString port() const;
    // What names the device across a jump or a restart: its port, or its path
    // when no port can be read.
    QString identity() const;
    // The USB serial number the device reports; empty when it reports none.
    QString serial() const;

    // Same vendor ID, product ID and path; the other fields do not count.
    friend bool operator==(const DeviceModel &a, const DeviceModel &b)
    {
        return a.vid == b.vid && a.pid == b.pid && a.id == b.id;
    }
};

// Hashes exactly the fields that equality compares.
size_t qHash(const DeviceModel &model, size_t seed = 0);

// The controller of one registered device: owns its record and its transport,
// and announces changes of version and progress.
class DevicesModelNotifiter : public ChangeNotifier, public std::enable_shared_from_this<DevicesModelNotifiter>
{
public:
    // Makes the controller and starts reading the version (or takes the recorded one).
    static std::shared_ptr<DevicesModelNotifiter> create(DeviceModel model);
    ~DevicesModelNotifiter() override;

    DeviceModel model;                 // the device, owned
    HidCommunicationProtocol protocol; // its transport, owned

    // Versions read in application mode, by device path, for the whole run.
    static QHash<QString, QString> oldVersion;

    // Asks the device its version, keeps it in the record and in oldVersion.
    QCoro::Task<> updateVersion();
    // A bootloader record's version: the one oldVersion holds for its path, or "0.0:0".
    void updateVersionOld();
    // Whether the version is known: an empty version text is what some devices
    // report, not a sign that the answer is still on its way.
    bool hasVersion() const { return _hasVersion; }
    // Queries the version once more (a device in its application); until the
    // answer, or its absence, the version is not known.
    void askVersionAgain();
    // The device's flash is being written: the version recorded for its path
    // no longer says what it holds, and a bootloader record of it knows none.
    void forgetVersion();
    // Sets the record's progress and announces it (the name is the one the
    // rest of the program knows it by).
    void udateProgress(double value);

    // Sends the jump to the bootloader, then leaves the registry.
    QCoro::Task<> setBootLoader();
    // The write address and the transfer of an update that was planned whole
    // before it started: the plan then holds for every exchange of this
    // device, verify and restart included, whatever changes in the settings
    // meanwhile.
    QCoro::Task<bool> setLocaladdress(UpdatePlan plan);
    QCoro::Task<bool> writeFirmware(UpdatePlan plan);
    // The same steps run on their own, each with a plan made of the settings
    // and the image as they stand now, unchecked (a step reports what fails
    // as it reaches it).
    QCoro::Task<bool> setLocaladdress();
    QCoro::Task<bool> writeFirmware();
    QCoro::Task<bool> verifyFirmware();
    // Sends the restart, then leaves the registry.
    QCoro::Task<> resetDevice();
    // Closes the device's handle: the device has left, or is about to.
    void letGo();

    // The plan the exchanges of this device follow from now on (none: the settings).
    void usePlan(std::optional<UpdatePlan> plan) { _plan = std::move(plan); }
    // What the transport sends by: the update plan's, or the settings' as they are now.
    UpdatePlan updatePlan() const;
    HidLink link() const;

private:
    explicit DevicesModelNotifiter(DeviceModel model);
    bool _hasVersion = false;
    std::optional<UpdatePlan> _plan;
};

// The live list of attached devices that pass the filter, refreshed by a
// polling pass once a second for the life of the process.
class DevicesNotifier : public ChangeNotifier
{
public:
    static DevicesNotifier &instance();

    std::vector<std::shared_ptr<DevicesModelNotifiter>> devices() const { return _devices; }
    // One polling pass: enumerate, keep what passes the filter, announce, arm the next pass.
    QCoro::Task<> getHidDevices();
    void removeDevice(const std::shared_ptr<DevicesModelNotifiter> &controller);
    void removeDevice(const DevicesModelNotifiter *controller);
    void clearDevices();

    static QString logTag() { return QStringLiteral("Devices"); }

    // Which physical unit is which: every pass is a look the tracker takes.
    // An update awaits its unit through it, a station follows its events.
    UnitTracker &units() { return _tracker; }
    const UnitTracker &units() const { return _tracker; }
    // The unit a record is of; 0 for a record the registry did not make.
    UnitTracker::UnitId unitOf(const DevicesModelNotifiter &record) const { return _tracker.unitOf(record.model.sighting); }
    // The record of a sighting on the bus now; null when it has none (yet).
    std::shared_ptr<DevicesModelNotifiter> recordOf(UnitTracker::SightingId sighting) const;
    // The records of a unit on the bus now, its first one first.
    std::vector<std::shared_ptr<DevicesModelNotifiter>> recordsOf(UnitTracker::UnitId unit) const;
    // What happened to the units in the last pass, announced through
    // unitNews() before the registry's own listeners hear of the pass; read
    // it from inside that notification.
    ChangeNotifier &unitNews() { return _unitNews; }
    const std::vector<UnitTracker::Event> &news() const { return _news; }

    // Tavlos (by the filter the program starts with) that the last pass saw
    // but the filter of the settings let through none of: "not connected"
    // would be untrue for them. Each as "Tavlo at USB port 1-2".
    const QStringList &excludedTavlos() const { return _excluded; }

    // Whether the system announces hidraw devices as they come and go, so that
    // a pass runs at once instead of at the next tick of the timer.
    bool hearsArrivals() const { return _arrivals != nullptr; }
    // Listens to the system's device announcements from now on (done once at
    // start; an emulated bus made later needs it again).
    void listenForArrivals();

private:
    DevicesNotifier(); // _internal
    ~DevicesNotifier() override;
    static DevicesNotifier *_instance;
    void scheduleNextPass();
    // Takes one look: the records of sightings that ended go, the ones on the
    // bus without a record get one. Whether anything changed.
    bool look(const std::vector<HidDeviceInfo> &entries);

    std::vector<std::shared_ptr<DevicesModelNotifiter>> _devices;
    QStringList _excluded;
    QTimer _nextPass;
    bool _enumerationFailing = false;
    UnitTracker _tracker;
    ChangeNotifier _unitNews;
    std::vector<UnitTracker::Event> _news;
    // The port read for each node at its attachment: read again only for another one.
    std::map<QString, std::pair<int, QString>> _located;
    struct Arrivals;
    std::unique_ptr<Arrivals> _arrivals;
};
