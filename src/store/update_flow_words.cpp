// What an update says of itself: its phases in the words of the command line's
// output, and why it failed and what the owner finds the device in, in plain
// words (the log has the details).
#include "update_flow.h"

#include "common/device_access.h"
#include "common/hid_device.h"
#include "common/setting_words.h"
#include "store/devices_notifiter.h"

using Failure = HidCommunicationProtocol::Failure;

// Last resort of failureAdvice() for the write phases: it is given when no failure there has more
// precise words of its own.
QString UpdateFlow::stillInUpdateMode()
{
    return tr("The Tavlo is still in update mode without its complete firmware: start the update again.");
}

namespace {
// A free function has no tr() of its own; going through UpdateFlow::tr keeps the text in that
// class's translation context, where its translation is looked up.
QString unchanged()
{
    return UpdateFlow::tr("The Tavlo's firmware was not changed.");
}
} // namespace

// Dereferences _stranger unchecked, so call it only once that is set, as notBack() does. Set but
// empty means a unit that reports no serial number. Each text starts with a blank because it is
// appended to a finished sentence. The two-argument arg() fills both places in one pass, so a
// serial number that happens to contain "%2" is left as it is.
QString UpdateFlow::strangerNote() const
{
    return _stranger->isEmpty() ? tr(" Another unit, without a serial number, appeared at its USB port %1.").arg(_identity)
                                : tr(" Another unit (serial number %1) appeared at its USB port %2.").arg(*_stranger, _identity);
}

// Builds the time-out sentence and adds at most one hint from what waitForDevice() noted. The
// stranger goes first: if _stranger and _elsewhere are both set, only the stranger is named.
QString UpdateFlow::notBack(bool inUpdateMode) const
{
    QString why = inUpdateMode ? tr("The device did not come back in update mode within %1 seconds.").arg(seconds())
                               : tr("The device did not come back with its new firmware within %1 seconds.").arg(seconds());
    if (_stranger)
        why += strangerNote();
    else if (!_elsewhere.isEmpty() && inUpdateMode)
        why += tr(" A device in update mode appeared at %1 instead of %2.").arg(_elsewhere, _identity);
    else if (!_elsewhere.isEmpty())
        why += tr(" A device appeared at %1 instead of %2.").arg(_elsewhere, _identity);
    return why;
}

// Not translated, unlike the advice: the words stay the same in every language. Done leaves the
// switch for the last return, and with no default label a compiler can still warn of a phase that
// has no word here.
QString UpdateFlow::phaseText(Phase phase)
{
    switch (phase) {
    case Phase::WaitingForBootloader: return QStringLiteral("waiting for update mode");
    case Phase::SendingAddress: return QStringLiteral("address");
    case Phase::Transferring: return QStringLiteral("transfer");
    case Phase::Verifying: return QStringLiteral("verify");
    case Phase::Restarting: return QStringLiteral("restart");
    case Phase::WaitingForApplication: return QStringLiteral("version check");
    case Phase::Done: break;
    }
    return QStringLiteral("done");
}

QString UpdateFlow::unknownVersionAdvice()
{
    return tr("The Tavlo holds the new firmware, but which version it runs is not known: unplug it, plug it in again "
              "and start the program again to see its version.");
}

// QString::number() ignores the locale, so a wait of 1200 seconds reads "1200", without a group
// separator.
QString UpdateFlow::seconds() const
{
    return QString::number(waitSeconds().count());
}

// Combines the protocol's last failure with the current phase, both read at the call: ask while
// the flow still stands at the phase that failed, or the words tell of another step.
QString UpdateFlow::failureReason() const
{
    const Failure failure = _device->protocol.lastFailure();
    // With both flags false, the cases below choose the wording of the transfer.
    const bool address = _phase == Phase::SendingAddress;
    const bool verify = _phase == Phase::Verifying;
    // The jump is dealt with before the switch, whose texts speak of address, verify or transfer.
    // A NoAnswer here would otherwise read as a device that stopped answering during the transfer.
    if (_phase == Phase::WaitingForBootloader && failure == Failure::Refused)
        return tr("The Tavlo refused to switch to update mode; its firmware was not changed.");
    if (_phase == Phase::WaitingForBootloader && failure == Failure::NotTaken)
        return tr("The device did not take the command to restart in update mode: it is attached but does not read "
                  "commands (it may hang).");
    // CannotOpen and Stopped pass on to the switch, as their texts there fit any phase.
    if (_phase == Phase::WaitingForBootloader && failure != Failure::CannotOpen && failure != Failure::Stopped)
        return tr("The command to restart in update mode could not be sent.");
    switch (failure) {
    case Failure::Refused:
        return address  ? tr("The device refused the write address.")
               : verify ? tr("The device refused the image at verify.")
                        : tr("The device refused the image data.");
    case Failure::NoAnswer:
        return address  ? tr("The device did not answer the write address.")
               : verify ? tr("The device did not answer the verify command.")
                        : tr("The device stopped answering during the transfer.");
    case Failure::NotTaken:
        return address  ? tr("The device did not take the write address: it is attached but does not read commands "
                              "(it may hang).")
               : verify ? tr("The device did not take the verify command: it is attached but does not read commands "
                             "(it may hang).")
                        : tr("The device stopped taking commands during the transfer: it is attached but does not "
                             "read them (it may hang).");
    case Failure::ShortReply: {
        // A device that answers in shorter replies than the setting asks for
        // is not silent: the length is set wrong, or it is another device.
        const auto [got, expected] = _device->protocol.shortReply();
        // Filled in the order got, expected, caption: with 20 and 64 it reads "had 20 bytes, not
        // the 64 that ... asks for".
        return tr("The device's answer had %1 bytes, not the %2 that %3 asks for.")
            .arg(got)
            .arg(expected)
            .arg(settingCaption(describe(ConfigType::receivePacketLength)));
    }
    case Failure::Disconnected:
        return address  ? tr("The device was disconnected before the transfer.")
               : verify ? tr("The device was disconnected during verify.")
                        : tr("The device was disconnected during the transfer.");
    case Failure::CannotOpen:
        // The null test must come first, as the record may have no HID device. Only a denied
        // access gets the two permission texts; any other failure to open ends at the general one
        // below.
        if (_device->model.hidDevice && _device->model.hidDevice->accessDenied()) {
            if (DeviceAccess::reasonFor(_device->model.hidDevice->info().path).denial == DeviceAccess::Denial::InactiveSession)
                return tr("This user's session is not the active one at the seat, so the device rule does not give "
                          "it the device: switch to this session and try again.");
            return tr("This user may not open the device; see the README, section Device access.");
        }
        return tr("The device could not be opened.");
    case Failure::CannotBuild: return tr("The report length or block size setting leaves no room for the data.");
    case Failure::EmptyImage: return tr("No firmware image is loaded.");
    // Names the phase reached, for example "interrupted at transfer", and is left untranslated
    // like phaseText() itself.
    case Failure::Stopped: return QStringLiteral("interrupted at %1").arg(phaseText(_phase));
    case Failure::None: break;
    }
    // Reached with no failure recorded, for example as "The update failed at version check."
    return tr("The update failed at %1.").arg(phaseText(_phase));
}

// What the owner finds the device in after a failure at the current phase,
// and what to do first: a Tavlo pulled out must be plugged in again before
// anything else can help, and one that was written whole is not "without its
// firmware".
QString UpdateFlow::failureAdvice() const
{
    const Failure failure = _device->protocol.lastFailure();
    switch (_phase) {
    case Phase::WaitingForBootloader:
        if (failure == Failure::Refused)
            return tr("Try again. A Tavlo that keeps refusing can be started in update mode by hand: connect it while "
                      "holding its SHIFT and REC buttons, then start the update again.");
        // A unit that takes no command reads none until it is started afresh.
        if (failure == Failure::NotTaken)
            return tr("The Tavlo's firmware was not changed, but it does not read commands now: unplug it, plug it "
                      "in again and start the update again.");
        // _jumped is the record that was asked to jump. Without it no restart was requested, so
        // the firmware is as it was.
        return _jumped ? tr("The Tavlo was asked to restart in update mode and has not come back: unplug it, plug "
                            "it in again and start the update again.")
                       : unchanged();
    case Phase::SendingAddress:
    case Phase::Transferring:
    case Phase::Verifying:
        // Has to stay ahead of the tests below, whose texts all tell of a device in update mode.
        if (!_device->model.isEl)
            return unchanged();
        // Tested before the verify texts: a unit pulled out at verify must first hear that it has
        // to be plugged in, not just to start again.
        if (failure == Failure::Disconnected)
            return tr("Plug the Tavlo in again first: it comes back in update mode, without its complete firmware. "
                      "Then start the update again.");
        if (failure == Failure::CannotOpen)
            return tr("Nothing was sent to the Tavlo; it is still in update mode.");
        // Verify is left out because the image is complete by then; the next test has its own
        // words for it.
        if (failure == Failure::NotTaken && _phase != Phase::Verifying)
            return tr("Unplug the Tavlo and plug it in again first: it does not read commands now, and comes back in "
                      "update mode without its complete firmware. Then start the update again.");
        // Verify comes only after every block was written and acknowledged.
        if (_phase == Phase::Verifying && failure == Failure::NotTaken)
            return tr("The whole new firmware was written, but the Tavlo stopped reading commands at verify: unplug it, "
                      "plug it in again (it comes back in update mode) and start the update again.");
        // Disconnected, CannotOpen and NotTaken have returned by now. Refused means the device
        // answered no; for the rest, such as NoAnswer or ShortReply, only the missing confirmation
        // is known, and the text claims no more.
        if (_phase == Phase::Verifying)
            return failure == Failure::Refused ? tr("The whole new firmware was written, but the Tavlo did not accept it "
                                                    "at verify and is still in update mode: start the update again.")
                                               : tr("The whole new firmware was written, but the Tavlo did not confirm "
                                                    "it at verify and is still in update mode: start the update again.");
        return stillInUpdateMode();
    case Phase::Restarting: return tr("The Tavlo holds the new firmware but is still in update mode: start the update again.");
    case Phase::WaitingForApplication:
        return tr("The Tavlo has not come back with its new firmware: unplug it, plug it in again and start the "
                  "program again to see its version.");
    case Phase::Done: break;
    }
    // Empty for Done, which leaves nothing to advise.
    return {};
}
