#include "sleep_inhibitor.h"

#include "store/logs_notifiter.h"

#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <utility>

// Every co_await result is kept in a named variable before it is tested: GCC 12
// miscompiles co_await inside a condition (see hid_communication_protocol.cpp).

namespace {

const QString loginManager = QStringLiteral("org.freedesktop.login1");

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

SleepInhibitor::SleepInhibitor()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    auto *watcher = new QDBusServiceWatcher(loginManager, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &SleepInhibitor::loginManagerChanged);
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
    // logind ends the inhibitor the moment its descriptor is closed, even
    // while a request to take it again is on its way (whose answer is let go
    // of when it comes).
    const bool held = _descriptor.isValid();
    _descriptor = QDBusUnixFileDescriptor();
    if (_state != State::Asking)
        _state = State::Released;
    if (held) {
        log(QStringLiteral("The inhibitor is released: the system may sleep and shut down again."));
        emit released();
    }
}

void SleepInhibitor::loginManagerChanged(const QString &, const QString &, const QString &newOwner)
{
    if (_holders == 0)
        return;
    if (newOwner.isEmpty()) {
        // A login manager that restarts may bring back what it held, or not:
        // the descriptor stays open for it, and it is asked again once back.
        if (_state == State::Held)
            cannot(QStringLiteral("the login manager left the system bus; it is asked again when it is back"));
        return;
    }
    if (_state == State::Asking) {
        _askAgain = true;
        return;
    }
    log(QStringLiteral("A login manager came onto the system bus during the update; the inhibitor is asked for again."));
    ask();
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
    _askAgain = false;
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
    if (std::exchange(_askAgain, false) && _holders > 0) {
        // Answered (or not) by the login manager that has gone since.
        ask();
        co_return;
    }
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
    // One taken again after the login manager came back replaces the one
    // before it, which closes here.
    _descriptor = descriptor;
    _state = State::Held;
    log(QStringLiteral("The system is kept from sleeping and shutting down until the update ends: the login manager "
                       "holds a %1 inhibitor of %2 for \"%3\", \"%4\".")
            .arg(mode(), what(), who(), _why));
    emit taken();
    emit answered();
}
