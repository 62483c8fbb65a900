// The options of a described device:
//   version=TEXT  pid=N  vid=N  usage-page=N  product=TEXT
//   delay=MS (reply delay)  leave=MS  return=MS  bootloader-return=MS (coming back in the bootloader only)
//   silent-at=N  silent-from=N  silent-type=BYTE  nak-at=N  nak-type=BYTE
//   split=BYTES  oversize=BYTES  unplug-at=N  unplug-type=BYTE  unplug-after=MS
//   no-return  elsewhere  jump-replies=N  linger (the old node stays silent, no hang-up)
//   double-at=N  double-type=BYTE (answer twice)  port=USB-PORT (e.g. 1-2.3)
//   keep-version (reports its old version after a restart)
//   back-after=MS (after an unplug-* fault, plugged in again this long after, in the mode it had)
//   arrive=MS (plugged in this long after the command started, as into a running station)
//   arrive=signal (tavlo-sim: plugged in when it receives SIGUSR1, one device per signal,
//     after the timed arrivals: a test plugs it in when it is ready for it)
//   serial=TEXT (its USB serial number in both modes; empty: none)  bootloader-serial=TEXT (in its bootloader)
//   openable-after=MS (its node is announced this long before it can be opened)
//   hang-from=N (from command N on it takes no report: the host's write blocks, then times out)
//   write-timeout=MS (how long such a write blocks; 5000)
#include "tavlo_device_options.h"

#include <QStringList>
#include <functional>

namespace TavloSim {

namespace {

std::optional<int> number(const QString &text)
{
    bool ok = false;
    const int v = text.startsWith("0x") ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// One option of the device itself (its identity, its timing) or of when it is
// plugged in; false for a key that is none of them.
bool setDeviceOption(PlannedDevice &planned, const QString &key, const QString &value,
                     const std::function<int(const QString &)> &number)
{
    using namespace std::chrono;
    DeviceConfig &c = planned.config;
    if (key == "version")
        c.version = value.toLatin1();
    else if (key == "pid")
        c.productId = quint16(number(value));
    else if (key == "vid")
        c.vendorId = quint16(number(value));
    else if (key == "usage-page")
        c.usagePage = quint16(number(value));
    else if (key == "product")
        c.product = value;
    else if (key == "leave")
        c.leaveDelay = milliseconds(number(value));
    else if (key == "return")
        c.returnDelay = milliseconds(number(value));
    else if (key == "bootloader-return")
        c.bootloaderReturnDelay = milliseconds(number(value));
    else if (key == "port")
        c.port = value;
    else if (key == "arrive" && value == "signal")
        planned.onSignal = true;
    else if (key == "arrive")
        planned.arrive = milliseconds(number(value));
    else if (key == "serial")
        c.serial = value;
    else if (key == "bootloader-serial")
        c.bootloaderSerial = value;
    else if (key == "openable-after")
        c.openableAfter = milliseconds(number(value));
    else if (key == "write-timeout")
        c.writeTimeout = milliseconds(number(value));
    else
        return false;
    return true;
}

// One of the faults; false for a key that is none.
bool setFaultOption(Faults &f, const QString &key, const QString &value, const std::function<int(const QString &)> &number)
{
    using namespace std::chrono;
    if (key == "delay")
        f.replyDelay = milliseconds(number(value));
    else if (key == "silent-at")
        f.silentAt = number(value);
    else if (key == "silent-from")
        f.silentFrom = number(value);
    else if (key == "silent-type")
        f.silentType = number(value);
    else if (key == "nak-at")
        f.nakAt = number(value);
    else if (key == "nak-type")
        f.nakType = number(value);
    else if (key == "split")
        f.splitInto = number(value);
    else if (key == "oversize")
        f.oversizeTo = number(value);
    else if (key == "unplug-at")
        f.unplugAt = number(value);
    else if (key == "unplug-type")
        f.unplugType = number(value);
    else if (key == "unplug-after")
        f.unplugAfter = milliseconds(number(value));
    else if (key == "no-return")
        f.neverReturn = true;
    else if (key == "elsewhere")
        f.returnElsewhere = true;
    else if (key == "jump-replies")
        f.jumpReplies = number(value);
    else if (key == "linger")
        f.lingerOnLeave = true;
    else if (key == "keep-version")
        f.keepVersion = true;
    else if (key == "double-at")
        f.doubleAt = number(value);
    else if (key == "double-type")
        f.doubleType = number(value);
    else if (key == "back-after")
        f.backAfter = milliseconds(number(value));
    else if (key == "hang-from")
        f.hangFrom = number(value);
    else
        return false;
    return true;
}

} // namespace

std::optional<PlannedDevice> parseDevice(const QString &description, QString *why)
{
    PlannedDevice planned;
    const QStringList parts = description.split(',');
    const auto fail = [why](const QString &text) -> std::optional<PlannedDevice> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (parts[0] == "bootloader")
        planned.config.bootloader = true;
    else if (parts[0] != "app")
        return fail(QStringLiteral("a device is 'app' or 'bootloader'"));
    for (const QString &option : parts.mid(1)) {
        const QString key = option.section('=', 0, 0);
        const QString value = option.section('=', 1);
        // The option's number; a text that is none ends the parse below.
        bool bad = false;
        const auto number = [&](const QString &text) {
            const std::optional<int> n = ::TavloSim::number(text);
            bad = bad || !n;
            return n.value_or(0);
        };
        if (!setDeviceOption(planned, key, value, number) && !setFaultOption(planned.config.faults, key, value, number))
            return fail(QStringLiteral("unknown device option: ") + key);
        if (bad)
            return fail(QStringLiteral("not a number: ") + value);
    }
    return planned;
}

} // namespace TavloSim
