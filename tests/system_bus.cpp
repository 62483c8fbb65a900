#include "system_bus.h"

#include "child_signal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QTest>

namespace TestSupport {

namespace {

// Generous: only a guard against a hang, never a measure of the machine's speed.
constexpr int startGuardMs = 30000;

// Qt keeps connections by name for the whole process: connection() finds the constructor's one
// again by this name, and a second bus alive at the same time would be handed the first one's
// connection.
const QString busName = QStringLiteral("tavlo-test-system-bus");

} // namespace

// A failure leaves its reason in _error and the object half set up, so _error has to be looked at
// before a mock is started. _address stays empty until the daemon has printed it.
PrivateSystemBus::PrivateSystemBus()
{
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    // The policy of dbusmock's own private buses: anyone may own any name and
    // call anything. No service folder: nothing on it is started on demand.
    const QString socket = _dir.filePath(QStringLiteral("system_bus_socket"));
    QFile config(_dir.filePath(QStringLiteral("system.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        _error = config.errorString();
        return;
    }
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(socket)
                     .toUtf8());
    // Closing flushes the text to the file, which the daemon reads as it starts.
    config.close();
    endWithThisProcess(_daemon);
    // With --nofork the daemon stays the direct child of this QProcess, so it can be signalled and
    // waited for; --print-address=1 sends the address to its standard output, where readLine()
    // below picks it up.
    _daemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"), QStringLiteral("--nopidfile"),
                   QStringLiteral("--config-file=") + config.fileName()});
    // The address is printed once the bus listens.
    if (!_daemon.waitForStarted(startGuardMs) || !_daemon.waitForReadyRead(startGuardMs)) {
        _error = QStringLiteral("dbus-daemon did not start: %1 %2").arg(_daemon.errorString(), _daemon.readAllStandardError());
        return;
    }
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    const QDBusConnection bus = QDBusConnection::connectToBus(_address, busName);
    if (!bus.isConnected())
        _error = QStringLiteral("cannot connect to the private bus %1: %2").arg(_address, bus.lastError().message());
}

// The order matters: stop() asks the bus whether each name is gone, so the mocks go first, while
// the connection and the daemon still live.
PrivateSystemBus::~PrivateSystemBus()
{
    stop(_logind, QStringLiteral("org.freedesktop.login1"));
    stop(_upower, QStringLiteral("org.freedesktop.UPower"));
    QDBusConnection::disconnectFromBus(busName);
    if (_daemon.state() != QProcess::NotRunning) {
        signalChild(_daemon, SIGTERM);
        _daemon.waitForFinished(startGuardMs);
    }
}

// Call it before anything in this process opens the system bus: Qt opens that connection once and
// keeps it, so a later change of the variable has no effect on it. The mocks don't depend on this
// call, as startMock() gives them the address itself.
void PrivateSystemBus::useForThisProcess() const
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", _address.toUtf8());
}

QDBusConnection PrivateSystemBus::connection() const
{
    return QDBusConnection(busName);
}

// Asks the daemon each time, with a blocking call; a failed call reads as false.
bool PrivateSystemBus::nameOnBus(const QString &name) const
{
    return connection().interface()->isServiceRegistered(name).value();
}

// A mock already held in process is stopped first, and its name awaited off the bus; otherwise the
// check below could find the old owner and report success too soon.
bool PrivateSystemBus::startMock(std::unique_ptr<QProcess> &process, const QString &name, const QStringList &arguments)
{
    stop(process, name);
    process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _address);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithThisProcess(*process);
    // Debian's Python, with its python3-dbusmock: the python3 on PATH may be another.
    process->start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
    if (!process->waitForStarted(startGuardMs)) {
        _error = QStringLiteral("dbusmock did not start: %1").arg(process->errorString());
        return false;
    }
    QProcess *p = process.get();
    // The wait ends early if the mock exits, rather than running out the guard; the second
    // nameOnBus() then tells a name that appeared from a process that died.
    if (!QTest::qWaitFor([&] { return nameOnBus(name) || p->state() == QProcess::NotRunning; }, startGuardMs)
        || !nameOnBus(name)) {
        _error = QStringLiteral("dbusmock did not put %1 on the bus (exit code %2)").arg(name).arg(p->exitCode());
        return false;
    }
    return true;
}

void PrivateSystemBus::stop(std::unique_ptr<QProcess> &process, const QString &name)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        signalChild(*process, SIGTERM);
        process->waitForFinished(startGuardMs);
    }
    // Destroying a QProcess kills a child that is still running, so one that outlasted the wait
    // for SIGTERM ends here.
    process.reset();
    // Gone from the bus, not only ended: the bus tells its clients a moment later.
    if (!_address.isEmpty() && !QTest::qWaitFor([&] { return !nameOnBus(name); }, startGuardMs))
        _error = QStringLiteral("%1 stayed on the bus").arg(name);
}

// The name given to startMock() has to be the one the template claims, or the wait for it fails.
bool PrivateSystemBus::startLogind()
{
    return startMock(_logind, QStringLiteral("org.freedesktop.login1"),
                     {QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral("logind")});
}

void PrivateSystemBus::stopLogind()
{
    stop(_logind, QStringLiteral("org.freedesktop.login1"));
}

// A stopped process keeps its bus connection and so its name: clients still see logind there, but
// their calls get no answer until it goes on.
void PrivateSystemBus::pauseLogind(bool paused)
{
    if (_logind)
        signalChild(*_logind, paused ? SIGSTOP : SIGCONT);
}

// Replaces the running mock's Inhibit, which takes four strings and returns a file descriptor
// ("h"), with one that raises AccessDenied. The change lives in the mock's process, so a restarted
// logind grants inhibitors again.
bool PrivateSystemBus::refuseInhibitors()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("Inhibit") << QStringLiteral("ssss")
         << QStringLiteral("h")
         << QStringLiteral("raise dbus.exceptions.DBusException('Permission denied', "
                           "name='org.freedesktop.DBus.Error.AccessDenied')");
    const QDBusMessage reply = connection().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        _error = reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool PrivateSystemBus::startUPower()
{
    return startMock(_upower, QStringLiteral("org.freedesktop.UPower"),
                     {QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral("upower")});
}

void PrivateSystemBus::stopUPower()
{
    stop(_upower, QStringLiteral("org.freedesktop.UPower"));
}

// Looks at the process alone, not at the name on the bus.
bool PrivateSystemBus::upowerRunning() const
{
    return _upower && _upower->state() == QProcess::Running;
}

bool PrivateSystemBus::setPower(bool onBattery, bool present, unsigned state, double percentage)
{
    const QString service = QStringLiteral("org.freedesktop.UPower");
    const QString machine = QStringLiteral("/org/freedesktop/UPower");
    QDBusMessage set = QDBusMessage::createMethodCall(service, machine, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    // Properties.Set takes a D-Bus variant, hence the QDBusVariant around the bool.
    set << service << QStringLiteral("OnBattery") << QVariant::fromValue(QDBusVariant(onBattery));
    // The mock's own convenience call sets every property of the display device.
    QDBusMessage display = QDBusMessage::createMethodCall(service, machine, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                          QStringLiteral("SetupDisplayDevice"));
    // The C++ types set the call's D-Bus signature, so the u suffixes and qint64 casts must stay.
    // percentage goes in twice, as the charge and as the energy out of a full 100.0: 42 means 42 %
    // and 42.0 of 100.0.
    display << 2u /* battery */ << state << percentage << percentage << 100.0 << 10.0 << qint64(3600) << qint64(0) << present
            << QString() << 1u;
    // Sent in order, stopping at the first error: if the second call fails, OnBattery has already
    // changed.
    for (const QDBusMessage &call : {set, display}) {
        const QDBusMessage reply = connection().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            _error = reply.errorMessage();
            return false;
        }
    }
    return true;
}

// An empty list means no inhibitor or a failed call; the two look the same to the caller.
QList<PrivateSystemBus::Inhibitor> PrivateSystemBus::inhibitors()
{
    const QDBusMessage reply = connection().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
    QList<Inhibitor> out;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return out;
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Inhibitor i;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // The fields must be read in the order of the reply's structure, four strings and two
        // unsigned integers; uid and pid are taken out too, though not kept.
        list >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
        list.endStructure();
        out << i;
    }
    list.endArray();
    return out;
}

} // namespace TestSupport
