#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include "common/transfer_plan.h"
#include "common/update_plan.h"

#include <functional>
#include <utility>

class DevicesModelNotifiter;

// The commands, in the order their indexes give; the names (typos included)
// are the ones the log has always shown, as "CmdType." and the member.
enum class CmdType {
    usbHidBlParaRst,          // 0xC0: the bootloader's write address ("parameter reset")
    usbHidBlTrans,            // 0xC1: one chunk of image data
    usbHidBlProg,             // 0xC2: program the block whose chunks were just sent
    usbHidBlVerify,           // 0xC3: verify the written image
    usbHidResetMcu,           // 0x01: restart the device
    hidCmdJumpToBl,           // 0x02: the application jumps to its bootloader
    hidCmdGetFirmwaerVersion, // 0x10: the firmware version query ("Firmwaer" as always spelled)
};

quint8 commandByte(CmdType type);
// "CmdType." and the member name, as the log shows it.
QString cmdTypeText(CmdType type);

// The only component that talks to a device: frames commands into output
// reports, gathers replies with time-outs and retries, and logs every step.
// Every operation keeps going on the user-interface thread while it waits.
class HidCommunicationProtocol
{
public:
    explicit HidCommunicationProtocol(DevicesModelNotifiter &deviceNotifier);

    // The owning controller (not owned): its record gives the device, the tag
    // and the progress; it says which link and which update plan hold now.
    DevicesModelNotifiter &deviceNotifier;
    // The tag of this device's log lines: its IDs, then its USB port.
    const QString tap;

    // Where the lines go (the event log): the controller sets it. Each line is
    // the tag, then the text; report dumps come as UTF-8 bytes.
    struct LogSink
    {
        std::function<void(const QString &tag, const QString &text)> line;
        std::function<void(const QString &tag, const QByteArray &utf8)> bytes;
    };
    void setLogSink(LogSink sink) { _sink = std::move(sink); }

    // Opens the device once; false, logged, when it cannot be opened.
    QCoro::Task<bool> open();
    // Writes one report (command, length byte, payload, zeros to the link's
    // report length); false, logged, when it cannot be built or written.
    QCoro::Task<bool> _sendCommandNoWait(CmdType type, QByteArray payload);
    // The reply ("rect" as in received): up to four waits of the link's
    // time-out, with a pause after each; empty when none came or the device left.
    QCoro::Task<QByteArray> _rectData();
    // Whether the reply's byte 0 is 1.
    QCoro::Task<bool> _waitForAck();
    QCoro::Task<bool> _sendCommand(CmdType type, QByteArray payload);
    // The device's version text, or "0.0" when it did not answer.
    QCoro::Task<QString> getDeviceVersion();
    // Whether the last version query was answered: "0.0" may be either.
    bool versionAnswered() const { return _versionAnswered; }

    // The firmware update, one conversation each. The address and the
    // transfer send what the controller's update plan says (a plan checked
    // whole before an update, or the settings as they stand for a step run
    // on its own), whatever changes in the settings meanwhile. The jump gives
    // false when it was not sent or the device answered it with 0x00
    // (lastFailure() Refused): then the device stays in its application.
    QCoro::Task<bool> setBootloaderMode();
    QCoro::Task<bool> sendRstCommand();
    QCoro::Task<bool> writeFirmware();
    QCoro::Task<bool> verifyFirmware();
    QCoro::Task<bool> rebootDevice();

    // The bytes up to the first zero byte, each as the character of that code (Latin-1).
    static QString _extractUntilNull(const QByteArray &bytes);
    // The log's dump of a report: "0x10,0x00,..." (at most 64 bytes in full).
    static QString _uint8ListToHex(const QByteArray &bytes);
    // The same text as bytes (it is ASCII), made without a detour through UTF-16.
    static QByteArray hexDump(const QByteArray &bytes);
    static QString makeTap(quint16 vid, quint16 pid, quint16 usagePage, quint16 usage);

    // A read waits this many times for a reply, with a pause after each time-out.
    static constexpr int readAttempts = 4;
    // A version query is sent at most this often, each waiting one time-out.
    static constexpr int versionQueries = 2;
    // While a read waits again after a time-out: which attempt (2 to
    // readAttempts); 0 otherwise. The controller announces each change.
    int readAttempt() const { return _readAttempt; }

    // Replies read after the jump before the device is taken to be stuck answering.
    static constexpr int maxRepliesAfterJump = 64;

    // Why the last command or read of this device failed, for a reason in
    // plain words (the log has the details).
    // NotTaken: the device is on the bus but did not take a command within the
    // USB time-out (its endpoint stayed busy: a hung unit), which is neither a
    // device that left nor one that read the command and kept silent.
    // ShortReply: what came was shorter than the reply length asks for.
    enum class Failure {
        None,
        CannotOpen,
        CannotBuild,
        Disconnected,
        NoAnswer,
        NotTaken,
        Refused,
        EmptyImage,
        Stopped,
        ShortReply
    };
    Failure lastFailure() const { return _lastFailure; }
    // With ShortReply: how many bytes came, and how many the reply length asks for.
    std::pair<qint64, qint64> shortReply() const { return _shortReply; }
    void clearFailure() { _lastFailure = Failure::None; }
    // Whether the last command asked for reached the device: a jump that was
    // written has done its work even when the device leaves before it answers.
    bool lastCommandWritten() const { return _lastCommandWritten; }
    // Whether the write of the last jump has ended, written or not (the
    // controller announces it): a caller that does not await the reads after
    // the jump knows from then on whether it reached the device.
    bool jumpWriteEnded() const { return _jumpWriteEnded; }

    // From now on no transport of this process sends a command (an interrupted
    // command-line run); a command asked for fails at once.
    static void stopSending();
    static bool sendingStopped();

private:
    // Waits for a reply up to attempts times, logging each time-out; the pause
    // after a time-out follows the last one too unless a new command follows it.
    QCoro::Task<QByteArray> readReply(int attempts, bool pauseAfterLast);
    QCoro::Task<bool> transfer(QByteArray image, Wire::TransferPlan plan);
    void setReadAttempt(int attempt);
    Failure _lastFailure = Failure::None;
    std::pair<qint64, qint64> _shortReply{0, 0};
    int _readAttempt = 0;
    LogSink _sink;
    bool _lastCommandWritten = false;
    bool _jumpWriteEnded = false;
    bool _versionAnswered = false;
    // Made once: every line of this device then shares the same tag text.
    const QString _sendTap;
    const QString &sendTap() const { return _sendTap; }
    void log(const QString &text) const;
    void logSend(const QString &text) const;
    void logDump(const QByteArray &bytes) const;
};
