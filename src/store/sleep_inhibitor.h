#pragma once

#include <QCoroTask>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <memory>

// Keeps the machine from sleeping, shutting down or reacting to its lid and
// power keys while firmware is written: a block inhibitor of systemd-logind
// (org.freedesktop.login1.Manager.Inhibit), one for the whole process however
// many updates run at once. The first hold asks the login manager for it; the
// inhibitor is the descriptor logind hands back, and it lasts as long as that
// stays open, so it ends with the last hold, or with the process however it
// ends. Without a system bus or a login manager, or when it refuses, the hold
// holds nothing: that is said once, and the update goes on. A login manager
// that comes onto the bus while an update runs (started late, or restarted,
// which may have lost what it held) is asked again.
class SleepInhibitor : public QObject
{
    Q_OBJECT
public:
    static SleepInhibitor &instance();

    // What the inhibitor keeps from happening, who asks and how, as logind
    // lists them (ListInhibitors).
    static QString what();
    static QString who();
    static QString mode();

    enum class State {
        Released,    // no update runs (or none has asked yet)
        Asking,      // the request is on its way to the login manager
        Held,        // the login manager holds the inhibitor for this process
        Unavailable, // updates run without it: no bus, no login manager, or a refusal
    };

    // One hold per running update, while the returned handle lives. The
    // first asks for the inhibitor, naming why ("Updating the firmware of
    // the Tavlo at USB port 1-2"); the holds after it share that one.
    [[nodiscard]] std::shared_ptr<void> hold(const QString &why);

    State state() const { return _state; }
    int holders() const { return _holders; }
    // The why of the inhibitor held or asked for.
    QString why() const { return _why; }

signals:
    void taken();
    void released();
    // The inhibitor cannot be had this time, and why, in a few words.
    void unavailable(const QString &reason);
    // The login manager's answer to the request is in, whatever it was (or
    // there will be none).
    void answered();

private slots:
    void loginManagerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    SleepInhibitor(); // _internal
    void release();
    QCoro::Task<> ask();
    void cannot(const QString &reason);

    int _holders = 0;
    State _state = State::Released;
    QString _why;
    QDBusUnixFileDescriptor _descriptor;
    // A login manager came onto the bus while the request was on its way to
    // the one before it: its answer says nothing of the new one.
    bool _askAgain = false;
};
