#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include "common/transfer_plan.h"

class DevicesModelNotifiter;
class UpdatePlan;

enum class CmdType {
    usbHidBlParaRst,
    usbHidBlTrans,
    usbHidBlProg,
    usbHidBlVerify,
    usbHidResetMcu,
    hidCmdJumpToBl,
    hidCmdGetFirmwaerVersion,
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

    DevicesModelNotifiter &deviceNotifier;
    const QString tap;

    QCoro::Task<bool> open();
    // The report length is the setting's at the moment of sending, unless an
    // update plan fixed it for the whole update.
    static constexpr qint64 lengthFromSettings = -1;
    QCoro::Task<bool> _sendCommandNoWait(CmdType type, QByteArray payload, qint64 reportLength = lengthFromSettings);
    QCoro::Task<QByteArray> _rectData();
    QCoro::Task<bool> _waitForAck();
    QCoro::Task<bool> _sendCommand(CmdType type, QByteArray payload, qint64 reportLength = lengthFromSettings);
    // The device's version text, or "0.0" when it did not answer.
    QCoro::Task<QString> getDeviceVersion();
    // Whether the last version query was answered: "0.0" may be either.
    bool versionAnswered() const { return _versionAnswered; }

    // The firmware update, one conversation each. Without a plan, the address
    // and the transfer read the settings and the image as they are then.
    QCoro::Task<bool> setBootloaderMode();
    QCoro::Task<bool> sendRstCommand();
    QCoro::Task<bool> writeFirmware();
    // With a plan, checked whole before the first command, they send exactly
    // what it says, whatever changes in the settings meanwhile.
    QCoro::Task<bool> sendRstCommand(UpdatePlan plan);
    QCoro::Task<bool> writeFirmware(UpdatePlan plan);
    QCoro::Task<bool> verifyFirmware();
    QCoro::Task<bool> rebootDevice();

    static QString _extractUntilNull(const QByteArray &bytes);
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
    enum class Failure { None, CannotOpen, CannotBuild, Disconnected, NoAnswer, Refused, EmptyImage, Stopped };
    Failure lastFailure() const { return _lastFailure; }
    void clearFailure() { _lastFailure = Failure::None; }
    // Whether the last command asked for reached the device: a jump that was
    // written has done its work even when the device leaves before it answers.
    bool lastCommandWritten() const { return _lastCommandWritten; }

    // From now on no transport of this process sends a command (an interrupted
    // command-line run); a command asked for fails at once.
    static void stopSending();
    static bool sendingStopped();

private:
    // Waits for a reply up to attempts times, logging each time-out.
    QCoro::Task<QByteArray> readReply(int attempts);
    QCoro::Task<bool> transfer(QByteArray image, Wire::TransferPlan plan, qint64 reportLength);
    void setReadAttempt(int attempt);
    Failure _lastFailure = Failure::None;
    int _readAttempt = 0;
    bool _lastCommandWritten = false;
    bool _versionAnswered = false;
    // Made once: every line of this device then shares the same tag text.
    const QString _sendTap;
    const QString &sendTap() const { return _sendTap; }
    void log(const QString &text) const;
    void logSend(const QString &text) const;
    void logDump(const QByteArray &bytes) const;
};
