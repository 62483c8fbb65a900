#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace TestSupport {

// A byte array from byte values.
QByteArray bytes(std::initializer_list<int> values);

// Shortens every pause of the program so that tests run in seconds; the
// wait for a device to come back becomes guardedWait.
void useShortTimings();

// The wait for a device to come back after its jump or restart, in tests: a
// guard against a hang, no more. A device that comes back ends the wait the
// moment it is seen, so no verdict depends on how fast a busy machine gets
// there; only a device that never comes back waits it out.
inline constexpr std::chrono::milliseconds guardedWait{60000};
// The wait in the tests whose device must not be back in time (it never
// comes back, it stays in its application): it runs out, and soon.
inline constexpr std::chrono::milliseconds expiringWait{2500};
// The wait of the updates from now on (the setting restartTimeout, which the
// update's plan takes, and the shipped value behind it): expiringWait, or
// back to guardedWait.
void shortenTheWait();
void guardTheWait();
// A receive time-out for the tests in which every command is answered: a
// guard as well. Tests of a device that stays silent set a short one.
inline constexpr int guardedReceiveTimeout = 30000;
// How long a test waits for what it expects (QTRY_..._WITH_TIMEOUT): a guard
// against a hang only, never a measure of speed (the benchmarks measure that).
inline constexpr int guardMs = 60000;

// Puts the settings back to their defaults (the image included) and empties the log.
void resetStores();

// The texts of all log lines, as "tag|text".
QStringList logLines();
// Only the log lines whose text starts with prefix.
QStringList logTexts(const QString &tagFilter = {});

// A writable temporary file holding bytes; the path stays valid for the run.
QString writeTempFile(const QByteArray &bytes, const QString &suffix = QStringLiteral(".bin"));

// An image of at least size bytes with the address marker, a base address,
// and the version and build texts at offsets 0x400 and 0x410.
QByteArray makeImage(qsizetype size, quint32 base, const QByteArray &version, const QByteArray &build, bool marker = true);

// One Intel HEX record with its checksum, as a HEX writer makes it.
QByteArray hexRecord(int type, int address, const QByteArray &data);
// A whole image as HEX records of 16 bytes from a linear address, with its end record.
QByteArray toIntelHex(const QByteArray &image, quint32 address);

// Counts the turns of a 5 ms timer on the calling thread's event loop: a
// program that waits without blocking lets it tick all the while.
class EventLoopChecker
{
public:
    EventLoopChecker();
    ~EventLoopChecker();
    // Whether the timer ticked at least half as often as it would have in the
    // time since the checker was made.
    bool kept() const;
    int ticks() const { return _ticks; }

private:
    struct Timer;
    std::unique_ptr<Timer> _timer;
    int _ticks = 0;
};

// A terminal of a size of its own, as a program's standard output: what the
// program wrote to it, read without blocking (a terminal that is not read
// stops its writer).
class Terminal
{
public:
    Terminal(int columns, int rows);
    ~Terminal();
    bool ok() const { return _master >= 0; }
    // Its standard output from now on; the process must not have started yet.
    void attach(QProcess &process);
    // Once the process has started: its end is the child's alone.
    void started();
    // Everything it has been written so far.
    QString read();

private:
    int _master = -1;
    int _slave = -1;
    QByteArray _screen;
};

// While it lives, the calling thread is held to the permission bits of files
// even when it runs as root (it gives up overriding them): a node that denies
// access denies it here too.
class WithoutFileOverride
{
public:
    WithoutFileOverride();
    ~WithoutFileOverride();

private:
    bool _dropped = false;
};

} // namespace TestSupport
