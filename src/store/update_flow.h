#pragma once

#include "common/hid_communication_protocol.h"
#include "common/timing.h"
#include "common/update_plan.h"
#include "store/update_observer.h"
#include "update/unit_tracker.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DevicesModelNotifiter;
class Wakeup;

// One firmware update of one device, from "Start" to its proven result: the
// jump into the bootloader when the device runs its application, the wait for
// it to come back in update mode at the same USB port, the write address, the
// transfer, verify, the restart, and the wait for the restarted device with
// the proof that it reports the image's version. It holds the device for the
// whole of it (in this process and against every other one), and announces
// its phase and its result. The window, the device table, tavlo-flash update
// and the station drive it; each gets the same ending.
class UpdateFlow : public QObject, public std::enable_shared_from_this<UpdateFlow>
{
    Q_OBJECT
public:
    enum class Phase {
        WaitingForBootloader, // the jump was sent; the device restarts in update mode
        SendingAddress,
        Transferring,
        Verifying,
        Restarting,
        WaitingForApplication, // restarted; waiting to read its new version
        Done,
    };
    enum class Outcome { Running, Completed, Failed, Cancelled };

    struct Options
    {
        // Send the jump when the device runs its application (off: such a device fails).
        bool jump = true;
        // Send the restart after a verified image; its answer is awaited, and
        // a refused or unanswered restart fails the update.
        bool restart = true;
        // After the restart, wait for the device back in its application at
        // its port and require the image's version from it.
        bool proveVersion = true;
        // A pause between verify and the restart.
        std::chrono::milliseconds restartDelay{0};
        // How long the device may take to come back, each time it restarts;
        // none: as long as the plan says.
        std::optional<std::chrono::milliseconds> wait;
        // Install an image older than what the device runs, or one whose
        // version has no order against it: the user asked for it.
        bool allowOlder = false;
        // What the unit ran before an earlier attempt of this update began on
        // it (a station's next attempt at a unit it left in its bootloader):
        // the version a cabinet's requirements are held against, as the unit
        // in its bootloader, written in part or not at all, cannot say it.
        QString ranBefore;
        // Which way the update was started, and the station's attempt at
        // the unit: what the history records of it.
        UpdateRoad road = UpdateRoad::Window;
        int attempt = 1;
    };

    // Makes the update of the device by the plan and takes the device; null,
    // with a log line and the reason in refusal, when an update of the same
    // device runs already, in this process or in another one, or when the
    // device cannot be locked (unless allowWithoutLock). Connect to its
    // signals, then begin(): a device that cannot be updated, or a plan that
    // is not valid, ends it at once, before any command.
    static std::shared_ptr<UpdateFlow> create(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options,
                                              QString *refusal = nullptr);
    void begin();
    ~UpdateFlow() override;

    // Whether an update may go on when its device cannot be locked against
    // other programs (the command line's --no-device-lock); off, it is refused.
    static void allowWithoutLock(bool allowed);
    static bool withoutLockAllowed();
    // Whether an update of this process (its jump, wait, chain, restart or
    // proof) holds the device now.
    static bool isBusy(const DevicesModelNotifiter &device);
    // The wait for the bootloader: at most one flow of the window waits at a
    // time, so starting another or closing the progress view ends it.
    static bool bootloaderWaitActive();
    static void cancelBootloaderWait();
    // Whether an update of this process is changing a device now, from the
    // write address to the proof: the program must not end then, or the
    // Tavlo is left half written or unstarted.
    static bool changingADevice();
    // The updates of this process that have not been let go of yet.
    static std::vector<UpdateFlow *> alive();

    Phase phase() const { return _phase; }
    Outcome outcome() const { return _outcome; }
    bool finished() const { return _outcome != Outcome::Running; }
    // Why it failed, in plain words; the log has the details.
    QString reason() const { return _reason; }
    // After a failure: the state the device is left in, and what to do next.
    QString advice() const { return _advice; }
    // After a failure: whether the same update, started again, may end
    // otherwise. Not when the settings, the image or this user's access made
    // it fail (they are the same the next time), nor after an interruption.
    bool worthTryingAgain() const { return _outcome == Outcome::Failed && _worthTryingAgain; }
    // The transport's failure that ended the update during the address, the
    // transfer or verify (Disconnected: the device left the bus); None for
    // every other end. A station tells a slipped cable from a refusal by it.
    HidCommunicationProtocol::Failure failure() const { return _failure; }
    // The device worked on now: after the jump, its bootloader record.
    std::shared_ptr<DevicesModelNotifiter> device() const { return _device; }
    // The USB port (or the path) the update follows.
    QString identity() const { return _identity; }
    // The unit's USB serial number; empty when it reports none, and then the
    // port alone says that a device which comes back is the same unit.
    QString serial() const { return _serial; }
    // Whether the port alone said that a record this update took was its
    // unit: it reported no serial number, or its bootloader's differs from
    // its application's and was never confirmed.
    bool toldByPortAlone() const { return _seen.byPortAlone; }
    // What the unit reported as its serial number in each mode, once a
    // record of it in that mode was seen (empty: none).
    std::optional<QString> serialIn(bool bootloader) const { return _seen.serialIn[bootloader ? 1 : 0]; }
    // Whether the device came back in update mode after its restart, instead
    // of its application: device() is then that record, ready for another update.
    bool backInUpdateMode() const { return _backInUpdateMode != nullptr; }
    // Whether the device came back in its application after its jump (it
    // was pulled before the jump took): device() is then that record, and
    // an update may begin again.
    bool backInApplication() const { return _backInApplication != nullptr; }
    // The version the restarted device reported (with proveVersion).
    QString reportedVersion() const { return _reported; }
    // Whether the restarted device reported the image's version (with proveVersion).
    bool proven() const { return _proven; }
    // The version the device must report (with proveVersion): the image's,
    // or its cabinet's release version when the image carries none.
    QString expectedVersion() const { return _expected; }
    bool waiting() const { return _phase == Phase::WaitingForBootloader && _outcome == Outcome::Running; }
    // How long the device may take to come back, each time it restarts.
    std::chrono::milliseconds waitLength() const { return *_options.wait; }
    // The same in whole seconds, rounded up: a wait is never said to end before it does.
    std::chrono::seconds waitSeconds() const { return std::chrono::ceil<std::chrono::seconds>(*_options.wait); }
    // While the device is waited for (after its jump, after its restart): the
    // time left, in whole seconds rounded up; none at any other moment.
    std::optional<std::chrono::seconds> timeLeft() const;

    // Ends a wait for the bootloader without a failure (the user closed the view).
    void cancelWait();
    // Ends the update at once as failed, "interrupted at PHASE"; no command of
    // this process is sent any more (the command line's Ctrl+C).
    void interrupt();

    static QString phaseText(Phase phase);

    // What the history records of an update: its own id, when it began, how
    // it was started, with which plan, what the unit was before, the phase it
    // ended in, and whether it ended before anything was sent (refused) or
    // by an interruption.
    const QString &attemptId() const { return _attemptId; }
    const QDateTime &startedAt() const { return _startedAt; }
    const Options &options() const { return _options; }
    const UpdatePlan &plan() const { return _plan; }
    // The version the unit reported before its update; empty in its bootloader.
    const QString &versionBefore() const { return _versionBefore; }
    Phase endedIn() const { return _endedIn; }
    bool refused() const { return _refused; }
    bool interrupted() const { return _interrupted; }

signals:
    void phaseChanged();
    void ended();

private:
    UpdateFlow(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options, std::shared_ptr<void> hold);
    QCoro::Task<> run();
    // The named steps of an update; each gives false when it ended the update.
    // Whether the image may go on the device as it stands, decided before
    // anything is sent to it (once a version on its way has come).
    QCoro::Task<bool> mayInstall();
    QCoro::Task<bool> enterUpdateMode();
    // Sends the jump and reads its answers; a no from the device ends the
    // flow that still waits for it.
    static QCoro::Task<> watchJump(std::weak_ptr<UpdateFlow> flow, std::shared_ptr<DevicesModelNotifiter> device);
    // The write address, the transfer and verify, on the device in update mode.
    QCoro::Task<bool> writeImage();
    // One of those: its phase shown, the device's operation awaited; a false
    // (or an end of the update meanwhile) fails the update with its reason.
    QCoro::Task<bool> deviceStep(Phase phase, std::function<QCoro::Task<bool>()> operation);
    QCoro::Task<bool> restart();
    QCoro::Task<bool> proveVersion();
    // Waits for a record of this very unit in the given mode; null when the
    // time ran out or the update ended meanwhile.
    // The unit tracker says which record is the unit.
    QCoro::Task<std::shared_ptr<DevicesModelNotifiter>> waitForDevice(bool bootloader);
    // Awaits the unit in that mode from now on, before the command that sends it there.
    void awaitUnit(bool bootloader);
    // Keeps what the tracker knows of the unit: it may forget it once released.
    void noteUnit();
    using Mode = UnitTracker::Mode;
    static Mode modeOf(bool bootloader);
    void setPhase(Phase phase);
    void finish(Outcome outcome, const QString &reason = {}, const QString &advice = {});
    // Ends it as failed, for the reason the device's transport gives.
    void fail();
    QString failureReason() const;
    QString failureAdvice() const;
    static QString stillInUpdateMode();
    // For a device back in its application that does not say what it runs.
    static QString unknownVersionAdvice();
    // The reason's words for another unit that appeared where this one was awaited.
    QString strangerNote() const;
    // Why the unit did not come back in update mode (after its jump) or with its new firmware.
    QString notBack(bool inUpdateMode) const;
    QString seconds() const;
    // The system kept from sleeping and shutting down while the update runs,
    // and the short wait for that before the first write (update_flow_power.cpp).
    void keepSystemAwake();
    QCoro::Task<> awaitInhibitor();

    std::shared_ptr<DevicesModelNotifiter> _device;
    std::shared_ptr<DevicesModelNotifiter> _jumped;
    UpdatePlan _plan;
    Options _options;
    QString _identity;
    QString _serial;
    UnitTracker::UnitId _unit = 0; // 0: a record the registry did not make, which cannot be followed
    UnitTracker::Unit _seen;       // the tracker's word on the unit, as last looked at
    QString _expected;
    QString _reported;
    bool _proven = false;
    QString _elsewhere;                                        // a device of the same kind that came back at another port
    std::optional<QString> _stranger;                          // the serial number of another unit that appeared at this port
    std::shared_ptr<DevicesModelNotifiter> _backInUpdateMode;  // restarted into its bootloader
    std::shared_ptr<DevicesModelNotifiter> _backInApplication; // pulled before its jump took
    bool _silentBack = false; // back in its application at its port, but its version query went unanswered
    Phase _phase;
    Phase _endedIn = Phase::Done;
    Outcome _outcome = Outcome::Running;
    QString _attemptId;
    QDateTime _startedAt;
    QString _versionBefore;
    bool _refused = false;
    bool _interrupted = false;
    QString _reason;
    QString _advice;
    bool _worthTryingAgain = true;
    HidCommunicationProtocol::Failure _failure = HidCommunicationProtocol::Failure::None;
    Wakeup *_wait = nullptr;                                        // the wait under way, ended early by finish()
    std::optional<std::chrono::steady_clock::time_point> _waitEnds; // of the wait for the device, while it runs
    std::shared_ptr<void> _hold;
    std::shared_ptr<void> _awake; // this update's hold on the system's inhibitor
};
