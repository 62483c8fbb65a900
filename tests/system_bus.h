#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace TestSupport {

// A system bus of the test's own: a dbus-daemon on a socket in a temporary
// folder, with python3-dbusmock's templates of systemd-logind and UPower on
// it (Debian's /usr/bin/python3 -m dbusmock), each started and stopped by the
// test. Every process it starts ends with it, and with the test however the
// test ends. Tests run at once each have their own.
class PrivateSystemBus
{
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

    // Empty when the bus runs; otherwise why it does not.
    QString error() const { return _error; }
    QString address() const { return _address; }
    // Makes it the system bus of this process and of the programs it starts
    // (DBUS_SYSTEM_BUS_ADDRESS): before anything has used the system bus.
    void useForThisProcess() const;

    // The mock of logind, and of UPower (on its battery or not); each gives
    // false, with the reason in error(), when it did not come up.
    bool startLogind();
    void stopLogind();
    // Stops the mock of logind as SIGSTOP does, or lets it go on: its
    // answers wait meanwhile, as those of a login manager that is stuck.
    void pauseLogind(bool paused);
    // From now on, until it is started again, the mock of logind refuses
    // every Inhibit as a login manager's policy would (AccessDenied).
    bool refuseInhibitors();
    bool startUPower();
    void stopUPower();
    bool upowerRunning() const;
    // The machine as UPower reports it: on its battery or not, and its
    // display device (present or not, its UPower state, its charge).
    bool setPower(bool onBattery, bool present, unsigned state, double percentage);

    struct Inhibitor
    {
        QString what, who, why, mode;
    };
    // What logind lists (ListInhibitors).
    QList<Inhibitor> inhibitors();
    // The test's own connection to the bus.
    QDBusConnection connection() const;

private:
    bool startMock(std::unique_ptr<QProcess> &process, const QString &name, const QStringList &arguments);
    void stop(std::unique_ptr<QProcess> &process, const QString &name);
    bool nameOnBus(const QString &name) const;

    QTemporaryDir _dir;
    QProcess _daemon;
    std::unique_ptr<QProcess> _logind, _upower;
    QString _address;
    QString _error;
};

} // namespace TestSupport
