#include "sleep_inhibitor.h"

#include "store/logs_notifiter.h"

#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>

// Every co_await result is kept in a named variable before it is tested: GCC 12
// miscompiles co_await inside a condition (see hid_communication_protocol.cpp).

namespace {

QString tag()
{
    return QStringLiteral("Power");
}

void log(const QString &text)
{
    LogsNotifiter::instance().addLog(tag(), text);
}

} // namespace

SleepInhibitor &SleepInhibitor::instance()
{
    static SleepInhibitor *inhibitor = new SleepInhibitor; // lives until the process ends
    return *inhibitor;
}

QString SleepInhibitor::what()
{
    return QStringLiteral("sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key");
}

QString SleepInhibitor::who()
{
    return QStringLiteral("Tavlo Updater");
}

QString SleepInhibitor::mode()
{
    return QStringLiteral("block");
}

std::shared_ptr<void> SleepInhibitor::hold(const QString &why)
{
    ++_holders;
    if (_holders == 1 && _state == State::Released) {
        _why = why;
        ask();
    }
    // Not owned: the handle only counts, and lets go of its hold when it goes.
    return std::shared_ptr<void>(this, [](void *inhibitor) { static_cast<SleepInhibitor *>(inhibitor)->release(); });
}

void SleepInhibitor::release()
{
    if (_holders <= 0 || --_holders > 0)
        return;
    switch (_state) {
    case State::Held:
        // logind ends the inhibitor the moment its descriptor is closed.
        _descriptor = QDBusUnixFileDescriptor();
        _state = State::Released;
        log(QStringLiteral("The inhibitor is released: the system may sleep and shut down again."));
        emit released();
        break;
    case State::Unavailable: _state = State::Released; break;
    case State::Asking: // the answer, when it comes, is let go of at once
    case State::Released: break;
    }
}

void SleepInhibitor::cannot(const QString &reason)
{
    _state = _holders > 0 ? State::Unavailable : State::Released;
    log(QStringLiteral("The system cannot be kept from sleeping or shutting down during the update: %1. The update goes on.")
            .arg(reason));
    emit unavailable(reason);
    emit answered();
}

QCoro::Task<> SleepInhibitor::ask()
{
    _state = State::Asking;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        cannot(QStringLiteral("there is no system bus (%1)").arg(bus.lastError().message()));
        co_return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << what() << who() << _why << mode();
    // Awaited on the event loop: the update goes on meanwhile, and a login
    // manager that is slow to answer holds nothing up.
    const QDBusPendingCall pending = bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            cannot(QStringLiteral("no login manager (org.freedesktop.login1) is on the system bus"));
        else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            cannot(QStringLiteral("the login manager did not answer"));
        else
            cannot(QStringLiteral("the login manager refused (%1: %2)").arg(name, reply.errorMessage()));
        co_return;
    }
    const QDBusUnixFileDescriptor descriptor = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
    if (!descriptor.isValid()) {
        cannot(QStringLiteral("the login manager answered without a descriptor"));
        co_return;
    }
    if (_holders == 0) {
        // Every update ended while the request was on its way: nothing is to
        // be kept from sleeping any more, and the descriptor closes with the reply.
        _state = State::Released;
        log(QStringLiteral("The inhibitor came after the update had ended; it is released at once."));
        emit answered();
        co_return;
    }
    _descriptor = descriptor;
    _state = State::Held;
    log(QStringLiteral("The system is kept from sleeping and shutting down until the update ends: the login manager "
                       "holds a %1 inhibitor of %2 for \"%3\", \"%4\".")
            .arg(mode(), what(), who(), _why));
    emit taken();
    emit answered();
}
