#include "hid_communication_protocol.h"

#include "common/device_access.h"
#include "common/hid_device.h"
#include "common/int_extensions.h"
#include "common/timing.h"
#include "common/transfer_plan.h"
#include "common/update_plan.h"
#include "store/devices_notifiter.h"

#include <QCoroTimer>
#include <cmath>

// Every co_await result is kept in a named variable before it is tested or
// returned: GCC 12 miscompiles co_await inside an if condition or a co_return
// expression, resuming a destroyed frame once the awaited task completes.

namespace {

// Shared by every instance in the process. Nothing here sets it back to false, so a stop is final.
bool g_sendingStopped = false;

} // namespace

// Takes effect at the next command: a read already waiting runs to its end, and a running transfer
// fails at its next chunk or program command.
void HidCommunicationProtocol::stopSending()
{
    g_sendingStopped = true;
}

bool HidCommunicationProtocol::sendingStopped()
{
    return g_sendingStopped;
}

quint8 commandByte(CmdType type)
{
    switch (type) {
    case CmdType::usbHidBlParaRst: return 0xC0;
    case CmdType::usbHidBlTrans: return 0xC1;
    case CmdType::usbHidBlProg: return 0xC2;
    case CmdType::usbHidBlVerify: return 0xC3;
    case CmdType::usbHidResetMcu: return 0x01;
    case CmdType::hidCmdJumpToBl: return 0x02;
    case CmdType::hidCmdGetFirmwaerVersion: return 0x10;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // with switch warnings on can point out a missing enumerator.
    return 0;
}

QString cmdTypeText(CmdType type)
{
    switch (type) {
    case CmdType::usbHidBlParaRst: return QStringLiteral("CmdType.usbHidBlParaRst");
    case CmdType::usbHidBlTrans: return QStringLiteral("CmdType.usbHidBlTrans");
    case CmdType::usbHidBlProg: return QStringLiteral("CmdType.usbHidBlProg");
    case CmdType::usbHidBlVerify: return QStringLiteral("CmdType.usbHidBlVerify");
    case CmdType::usbHidResetMcu: return QStringLiteral("CmdType.usbHidResetMcu");
    case CmdType::hidCmdJumpToBl: return QStringLiteral("CmdType.hidCmdJumpToBl");
    case CmdType::hidCmdGetFirmwaerVersion: return QStringLiteral("CmdType.hidCmdGetFirmwaerVersion");
    }
    return {};
}

QString HidCommunicationProtocol::makeTap(quint16 vid, quint16 pid, quint16 usagePage, quint16 usage)
{
    return toHexString(vid) + u':' + toHexString(pid) + u':' + toHexString(usagePage) + u':' + toHexString(usage);
}

namespace {
// Every Tavlo has the same IDs: the USB port (or the node without one) after
// them tells whose exchange a line belongs to when several update at once.
QString deviceTap(const DevicesModelNotifiter &notifier)
{
    const DeviceModel &m = notifier.model;
    const QString tap = HidCommunicationProtocol::makeTap(m.vid, m.pid, m.usagePage, m.usage);
    const QString where = m.identity();
    return where.isEmpty() ? tap : tap + u'@' + where;
}
} // namespace

HidCommunicationProtocol::HidCommunicationProtocol(DevicesModelNotifiter &notifier)
    : deviceNotifier(notifier), tap(deviceTap(notifier)), _sendTap(tap + QStringLiteral("[send]"))
{}

void HidCommunicationProtocol::log(const QString &text) const
{
    if (_sink.line)
        _sink.line(tap, text);
}

void HidCommunicationProtocol::logSend(const QString &text) const
{
    if (_sink.line)
        _sink.line(sendTap(), text);
}

// The bytes '1', '.', '2', 0, 0 give "1.2". Without a zero byte the whole array is used, and a
// leading zero gives an empty string.
QString HidCommunicationProtocol::_extractUntilNull(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

void HidCommunicationProtocol::logDump(const QByteArray &bytes) const
{
    if (_sink.bytes)
        _sink.bytes(sendTap(), hexDump(bytes));
}

QByteArray HidCommunicationProtocol::hexDump(const QByteArray &bytes)
{
    // Written straight into its bytes: every report of a transfer is dumped,
    // twice per exchange. The text is toHexString(byte, 2) joined by ",".
    static constexpr char digits[] = "0123456789ABCDEF";
    // Up to 64 bytes are written out in full; 65 bytes show the first three, then ",... 65 bytes".
    const qsizetype shown = bytes.size() <= 64 ? bytes.size() : 3;
    // Five characters per byte, less the comma the first one lacks: 3 bytes need 14. The buffer
    // starts uninitialised, so the loop must fill exactly this many.
    QByteArray out(shown > 0 ? shown * 5 - 1 : 0, Qt::Uninitialized);
    char *p = out.data();
    for (qsizetype i = 0; i < shown; ++i) {
        const auto b = static_cast<quint8>(bytes[i]);
        if (i)
            *p++ = ',';
        *p++ = '0';
        *p++ = 'x';
        *p++ = digits[b >> 4];
        *p++ = digits[b & 0xF];
    }
    if (shown < bytes.size())
        out += ",... " + QByteArray::number(bytes.size()) + " bytes";
    return out;
}

QString HidCommunicationProtocol::_uint8ListToHex(const QByteArray &bytes)
{
    return QString::fromLatin1(hexDump(bytes));
}

QCoro::Task<bool> HidCommunicationProtocol::open()
{
    const std::shared_ptr<HidDevice> device = deviceNotifier.model.hidDevice;
    if (!device) {
        _lastFailure = Failure::CannotOpen;
        co_return false;
    }
    if (!device->isOpen()) {
        // A record is of one attachment to the bus: once its device has left,
        // its node may hold the device that came back (or another one), which
        // has a record of its own and is never talked to through this one.
        const int attachment = device->info().attachment;
        const auto left = [&] { return attachment >= 0 && HidDeviceInfo::attachmentOf(device->info().path) != attachment; };
        const auto leftTheBus = [&] {
            _lastFailure = Failure::Disconnected;
            log(QStringLiteral("The device has left %1; it is not opened again.")
                    .arg(QString::fromStdString(device->info().path)));
        };
        if (left()) {
            leftTheBus();
            co_return false;
        }
        // A node is announced a moment before it can always be opened (udev's
        // rules give the user access after the node is there, on a busy
        // machine more than a second after): a device that cannot be opened
        // is tried again for a short while, and for as long as a running udev
        // has still to handle its node, within a bound, before it counts as
        // one that cannot be opened.
        const auto started = std::chrono::steady_clock::now();
        const auto waited = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        };
        std::optional<QString> error = co_await device->openAside();
        bool saidWaiting = false;
        while (error) {
            const bool udevPending = device->accessDenied() && DeviceAccess::udevPending(device->info().path);
            if (waited() >= (udevPending ? timing().accessWait : timing().openRetryWindow))
                break;
            if (udevPending && !saidWaiting && waited() >= timing().openRetryWindow) {
                saidWaiting = true;
                log(QStringLiteral("%1 cannot be opened yet: udev has not handled it, so this user's access may still "
                                   "come; waiting for it up to %2 ms.")
                        .arg(QString::fromStdString(device->info().path))
                        .arg(timing().accessWait.count()));
            }
            co_await sleepPrecisely(timing().openRetryPause);
            if (device->isOpen())
                co_return true; // another exchange of this device opened it meanwhile
            // Its node may hold another device by now: that one is not asked.
            if (left()) {
                leftTheBus();
                co_return false;
            }
            error = co_await device->openAside();
        }
        if (!error && saidWaiting)
            log(QStringLiteral("Opened %1 after %2 ms: this user's access came late.")
                    .arg(QString::fromStdString(device->info().path))
                    .arg(waited().count()));
        if (error) {
            _lastFailure = Failure::CannotOpen;
            log(QStringLiteral("Error opening device: ") + *error);
            if (device->accessDenied())
                log(QStringLiteral("This user may not open %1 (permission denied): %2")
                        .arg(QString::fromStdString(device->info().path),
                             DeviceAccess::advice(DeviceAccess::reasonFor(device->info().path))));
            co_return false;
        }
    }
    co_return device->isOpen();
}

QCoro::Task<bool> HidCommunicationProtocol::_sendCommandNoWait(CmdType type, QByteArray payload)
{
    _lastCommandWritten = false;
    log(QStringLiteral("Send command: ") + cmdTypeText(type));
    if (g_sendingStopped) {
        logSend(QStringLiteral("Send command error: stopped; no further commands are sent."));
        _lastFailure = Failure::Stopped;
        co_return false;
    }
    bool opened = co_await open();
    if (!opened)
        co_return false; // open() said why
    std::shared_ptr<HidDevice> device = deviceNotifier.model.hidDevice;

    // Whatever waits already answers an earlier command (a late, doubled or
    // unread reply) and must not be taken for the answer to this one. A read
    // error here means the handle went with an unplug: the device may be back
    // under the same path, so it is opened again.
    const HidDevice::Discarded stale = device->discardPending();
    if (stale.error) {
        logSend(QStringLiteral("The device handle failed (%1); opening the device again.").arg(*stale.error));
        opened = co_await open();
        if (!opened)
            co_return false;
    } else if (stale.reports > 0) {
        logSend(QStringLiteral("Discarded %1 stale input report%2 before sending.")
                    .arg(stale.reports)
                    .arg(stale.reports == 1 ? "" : "s"));
    }

    const auto lengthByte = static_cast<quint8>(type == CmdType::usbHidBlParaRst ? 0 : payload.size());
    const Wire::Report report = Wire::buildReport(commandByte(type), lengthByte, payload, deviceNotifier.link().sendPacketLength);
    if (report.bytes.isEmpty()) {
        logSend(QStringLiteral("Send command error: ") + report.error);
        _lastFailure = Failure::CannotBuild;
        co_return false;
    }

    logDump(report.bytes.left(payload.size() + 2));
    device = deviceNotifier.model.hidDevice;
    const HidDevice::Sent sent = co_await device->sendReport(report.bytes);
    if (sent.error) {
        if (sent.timedOut) {
            // On the bus, but not reading: its endpoint took nothing for the whole USB time-out.
            logSend(QStringLiteral("Send command error: ") + *sent.error
                    + QStringLiteral(" (the device did not take the command: it is attached but does not read)"));
            _lastFailure = Failure::NotTaken;
        } else {
            logSend(QStringLiteral("Send command error: ") + *sent.error);
            _lastFailure = Failure::Disconnected;
        }
        co_return false;
    }
    _lastCommandWritten = true;
    co_return true;
}

QCoro::Task<QByteArray> HidCommunicationProtocol::_rectData()
{
    const QByteArray reply = co_await readReply(readAttempts, true);
    co_return reply;
}

QCoro::Task<QByteArray> HidCommunicationProtocol::readReply(int attempts, bool pauseAfterLast)
{
    log(QStringLiteral("Waiting for device response..."));
    const bool opened = co_await open();
    if (!opened)
        co_return QByteArray(); // open() said why
    // The device may be dropped from its record while this read waits; the
    // copy keeps it alive until the read has ended.
    const std::shared_ptr<HidDevice> device = deviceNotifier.model.hidDevice;
    // A part of a reply that never completed: the device answers, but in
    // reports shorter than the reply length asks for.
    std::optional<std::pair<qint64, qint64>> partial;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        setReadAttempt(attempt);
        const HidLink link = deviceNotifier.link();
        const auto received = co_await device->receiveReport(link.receivePacketLength, link.receiveTimeout);
        switch (received.status) {
        case HidDevice::Received::Ok:
            setReadAttempt(0);
            logDump(received.data);
            co_return received.data;
        case HidDevice::Received::Timeout:
            if (received.data.isEmpty()) {
                logSend(QStringLiteral("Receive timeout"));
            } else {
                partial = {received.data.size(), link.receivePacketLength};
                logSend(QStringLiteral("Receive timeout: %1 of %2 bytes came: %3")
                            .arg(received.data.size())
                            .arg(link.receivePacketLength)
                            .arg(_uint8ListToHex(received.data)));
            }
            if (attempt < attempts || pauseAfterLast)
                co_await sleepPrecisely(timing().pauseAfterReadTimeout);
            break;
        case HidDevice::Received::Error:
            setReadAttempt(0);
            logSend(QStringLiteral("Rect Error: ") + received.error);
            _lastFailure = Failure::Disconnected;
            co_return QByteArray();
        }
    }
    setReadAttempt(0);
    _lastFailure = partial ? Failure::ShortReply : Failure::NoAnswer;
    if (partial)
        _shortReply = *partial;
    co_return QByteArray();
}

void HidCommunicationProtocol::setReadAttempt(int attempt)
{
    // Only a wait that goes on after a time-out is news to whoever shows it:
    // the first attempt of every read would otherwise announce each exchange.
    const int shown = attempt > 1 ? attempt : 0;
    if (shown == _readAttempt)
        return;
    _readAttempt = shown;
    deviceNotifier.notifyListeners();
}

QCoro::Task<bool> HidCommunicationProtocol::_waitForAck()
{
    const QByteArray reply = co_await _rectData();
    if (reply.isEmpty())
        co_return false;
    // Only the first byte counts: 1 accepts, anything else is Refused. Silence keeps the reason
    // _rectData has set.
    const bool acknowledged = static_cast<quint8>(reply[0]) == 1;
    if (!acknowledged)
        _lastFailure = Failure::Refused;
    co_return acknowledged;
}

QCoro::Task<bool> HidCommunicationProtocol::_sendCommand(CmdType type, QByteArray payload)
{
    const bool sent = co_await _sendCommandNoWait(type, std::move(payload));
    if (!sent)
        co_return false;
    const bool acknowledged = co_await _waitForAck();
    co_return acknowledged;
}

QCoro::Task<QString> HidCommunicationProtocol::getDeviceVersion()
{
    log(QStringLiteral("Get Device Version"));
    _versionAnswered = false;
    // A device that missed the query (still starting up after a plug-in or
    // a restart) answers it when it is asked again: each query waits one
    // time-out, not four with their pauses, so that a device is known within
    // seconds and a silent one does not hold its place for half a minute.
    for (int query = 1; query <= versionQueries; ++query) {
        const bool sent = co_await _sendCommandNoWait(CmdType::hidCmdGetFirmwaerVersion, {});
        if (!sent)
            co_return QStringLiteral("0.0");
        // The query is sent again at once: a pause would only keep the device's port waiting.
        const QByteArray reply = co_await readReply(1, false);
        if (!reply.isEmpty()) {
            _versionAnswered = true;
            co_return _extractUntilNull(reply);
        }
        if (_lastFailure != Failure::NoAnswer)
            break; // gone, or refused to be read: asking again changes nothing
    }
    co_return QStringLiteral("0.0");
}

QCoro::Task<bool> HidCommunicationProtocol::setBootloaderMode()
{
    log(QStringLiteral("Set bootloader mode"));
    _jumpWriteEnded = false;
    const bool sent = co_await _sendCommandNoWait(CmdType::hidCmdJumpToBl, {});
    _jumpWriteEnded = true;
    deviceNotifier.notifyListeners();
    if (!sent)
        co_return false;
    // Read until the device stops answering (it leaves the bus or falls silent).
    for (int replies = 0;; ++replies) {
        if (replies == maxRepliesAfterJump) {
            log(QStringLiteral("Device still answering after %1 replies to the jump; stopped reading.").arg(replies));
            break;
        }
        const QByteArray reply = co_await _rectData();
        if (reply.isEmpty())
            break;
        // A first answer of 0x00 is the device's no: it stays in its
        // application, and nothing will come back in update mode.
        if (replies == 0 && quint8(reply.at(0)) == 0x00) {
            log(QStringLiteral("The device refused to switch to update mode."));
            _lastFailure = Failure::Refused;
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> HidCommunicationProtocol::sendRstCommand()
{
    // The address as 4 bytes, most significant first; its length byte is 0.
    const bool acknowledged = co_await _sendCommand(CmdType::usbHidBlParaRst, deviceNotifier.updatePlan().addressPayload());
    co_return acknowledged;
}

QCoro::Task<bool> HidCommunicationProtocol::writeFirmware()
{
    const UpdatePlan plan = deviceNotifier.updatePlan();
    log(QStringLiteral("Writing firmware..."));
    deviceNotifier.udateProgress(0.0);
    if (plan.image().isEmpty()) {
        log(QStringLiteral("Firmware file is empty."));
        _lastFailure = Failure::EmptyImage;
        co_return false;
    }
    if (!plan.transfer().valid()) {
        log(QStringLiteral("Cannot cut the image: ") + plan.transfer().why() + u'.');
        _lastFailure = Failure::CannotBuild;
        co_return false;
    }
    const bool written = co_await transfer(plan.image(), plan.transfer());
    co_return written;
}

QCoro::Task<bool> HidCommunicationProtocol::transfer(QByteArray image, Wire::TransferPlan plan)
{
    const qint64 total = plan.imageSize();
    for (qint64 i = 0; i < plan.blockCount(); ++i) {
        const qint64 blockStart = plan.blockStart(i);
        for (qint64 j = 0; j < plan.chunkCount(i); ++j) {
            const qint64 start = plan.chunkStart(j);
            const qint64 e = plan.chunkEnd(i, j);
            const QByteArray chunk = image.mid(blockStart + start, e - start);
            const bool acknowledged = co_await _sendCommand(CmdType::usbHidBlTrans, chunk);
            if (!acknowledged)
                co_return false;
            deviceNotifier.model.progress = double(blockStart + e) / double(total);
            deviceNotifier.notifyListeners();
        }
        const bool programmed = co_await _sendCommand(CmdType::usbHidBlProg, {});
        if (!programmed) {
            log(QStringLiteral("Send usbHidBlProg failed after block %1.").arg(i));
            co_return false;
        }
    }
    deviceNotifier.udateProgress(1.0);
    log(QStringLiteral("Firmware write complete."));
    co_return true;
}

QCoro::Task<bool> HidCommunicationProtocol::verifyFirmware()
{
    log(QStringLiteral("Verifying firmware..."));
    const bool acknowledged = co_await _sendCommand(CmdType::usbHidBlVerify, {});
    co_return acknowledged;
}

// False may also mean that the device left before it acknowledged; lastCommandWritten() tells
// whether the reset was written.
QCoro::Task<bool> HidCommunicationProtocol::rebootDevice()
{
    log(QStringLiteral("Rebooting device..."));
    const bool acknowledged = co_await _sendCommand(CmdType::usbHidResetMcu, {});
    co_return acknowledged;
}
