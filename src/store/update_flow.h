#pragma once

#include "common/hid_communication_protocol.h"
#include "common/timing.h"
#include "common/update_plan.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

class DevicesModelNotifiter;

// One firmware update of one device, from "Start" to its result: the jump into
// the bootloader when the device runs its application, the wait for it to come
// back in update mode at the same USB port, the write address, the transfer,
// verify, and the restart; optionally the wait for the restarted device and the
// proof that it reports the image's version. It owns the wait and the mark
// that keeps a second update off the same device, and announces its phase and
// its result. The window, the device table and the command line drive it.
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
        // Send the restart after a verified image.
        bool restart = true;
        // Wait for the restart's answer before the result (the window does not).
        bool awaitRestart = false;
        // After the restart, wait for the device in application mode and require
        // the image's version from it.
        bool proveVersion = false;
        // How long the device may take to come back, each time it restarts.
        std::chrono::milliseconds wait = timing().bootloaderWait;
    };

    // Makes the update of the device by the plan and marks the device; null,
    // with a log line, when an update of the same device is still running.
    // Connect to its signals, then begin(): a device that cannot be updated,
    // or a plan that is not valid, ends it at once, before any command.
    static std::shared_ptr<UpdateFlow> create(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options);
    void begin();
    ~UpdateFlow() override;

    // Whether an update (its jump, wait, chain or restart) holds the device now.
    static bool isBusy(const DevicesModelNotifiter &device);
    // The wait for the bootloader: at most one flow of the window waits at a
    // time, so starting another or closing the progress view ends it.
    static bool bootloaderWaitActive();
    static void cancelBootloaderWait();

    Phase phase() const { return _phase; }
    Outcome outcome() const { return _outcome; }
    bool finished() const { return _outcome != Outcome::Running; }
    // Why it failed, in plain words; the log has the details.
    QString reason() const { return _reason; }
    // The transport's failure that ended the update during the address, the
    // transfer or verify (Disconnected: the device left the bus); None for
    // every other end. A station tells a slipped cable from a refusal by it.
    HidCommunicationProtocol::Failure failure() const { return _failure; }
    // The device worked on now: after the jump, its bootloader record.
    std::shared_ptr<DevicesModelNotifiter> device() const { return _device; }
    // The USB port (or the path) the update follows.
    QString identity() const { return _identity; }
    // The version the restarted device reported (with proveVersion).
    QString reportedVersion() const { return _reported; }
    // Whether the restarted device reported the image's version (with proveVersion).
    bool proven() const { return _proven; }
    // The image version the device must report (with proveVersion).
    QString expectedVersion() const { return _expected; }
    bool waiting() const { return _phase == Phase::WaitingForBootloader && _outcome == Outcome::Running; }

    // Ends a wait for the bootloader without a failure (the user closed the view).
    void cancelWait();
    // Ends the update at once as failed, "interrupted at PHASE"; no command of
    // this process is sent any more (the command line's Ctrl+C).
    void interrupt();

    static QString phaseText(Phase phase);

signals:
    void phaseChanged();
    void ended();
    // Internal: a wait for a device ended (found it, the time ran out, or cancelled).
    void waitEnded();

private:
    UpdateFlow(std::shared_ptr<DevicesModelNotifiter> device, UpdatePlan plan, Options options);
    QCoro::Task<> run();
    // Waits for a controller of this device in the given mode; null when the time ran out or the wait was cancelled.
    QCoro::Task<std::shared_ptr<DevicesModelNotifiter>> waitForDevice(bool bootloader);
    void setPhase(Phase phase);
    void finish(Outcome outcome, const QString &reason = {});
    // Ends it as failed, for the reason the device's transport gives.
    void fail();
    QString failureReason() const;

    std::shared_ptr<DevicesModelNotifiter> _device;
    std::shared_ptr<DevicesModelNotifiter> _jumped;
    UpdatePlan _plan;
    Options _options;
    QString _identity;
    QString _expected;
    QString _reported;
    bool _proven = false;
    QString _elsewhere; // a device of the same kind that came back at another port
    Phase _phase;
    Outcome _outcome = Outcome::Running;
    QString _reason;
    HidCommunicationProtocol::Failure _failure = HidCommunicationProtocol::Failure::None;
    QTimer _waitTimer;
    bool _waitCancelled = false;
    std::shared_ptr<void> _busy;
};
