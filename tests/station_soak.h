#pragma once

// A day at a station, whole or shortened: units plugged one after another
// into the ports of a running tavlo-flash watch, each with its own way of
// behaving (plain, current, bouncing at plug-in, dropping off the bus in every
// phase of its update, refusing, silent, never back from its jump and swapped
// for another unit at its port, without a serial number), while the station
// is stopped now and then as a suspended laptop is. Afterwards every unit's
// rows are held against what the emulated device itself holds, and the
// station's open descriptors and memory are read at every quiet moment.
#include "child_signal.h"
#include "common/firmware_image.h"
#include "tavlo_emulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <functional>
#include <map>
#include <vector>

namespace TestSupport {

class StationSoak
{
public:
    struct Options
    {
        QString flash;        // the tavlo-flash program
        QString state;        // a folder for its log, its report and its locks' neighbours
        int units = 500;      // plugged in, in all
        int ports = 8;        // at once
        int quietEvery = 100; // units between two quiet moments (descriptors and memory read)
        quint32 seed = 20261216;
        bool pauses = true; // the station stopped now and then (SIGSTOP), for up to 3 s
        int receiveTimeout = 1000;
    };

    // The station at a quiet moment: every unit gone, every port empty.
    struct Sample
    {
        int units = 0; // plugged in so far
        int descriptors = 0;
        qint64 residentKiB = 0;
        QStringList open; // what the descriptors are
    };

    struct Outcome
    {
        QStringList problems; // empty: every unit one final row, true to its device
        int units = 0;
        int arrivals = 0; // the station's arrival events
        int rows = 0;     // of the report
        int pauses = 0;
        double seconds = 0;
        std::vector<Sample> samples;
        QMap<QString, int> kinds; // units of each kind
    };

    enum class Kind {
        Plain,          // in its application, updated
        Blank,          // in its bootloader, updated
        Current,        // already runs the image: up to date
        Bounce,         // leaves while its version is read and is back at once
        LateNode,       // its node is announced before it can be opened
        NoSerial,       // reports no serial number: the port alone tells it
        DropAtAddress,  // leaves at the write address, back in its bootloader
        DropInTransfer, // ... in its transfer
        DropAtVerify,   // ... at verify
        DropAtRestart,  // ... at the restart, back in its bootloader within a second
        DropInCheck,    // leaves while its new version is asked, back at once
        DropAfterDone,  // ended, then off the bus for a moment: still one unit
        NeverBack,      // never back from its jump; another unit is plugged at its port
        Swapped,        // that other unit: blank, in its bootloader
        Refuses,        // refuses the image at verify
        Silent,         // never answers the version query
    };

    explicit StationSoak(Options options) : _o(std::move(options)), _random(_o.seed) { _clock.start(); }

    Outcome run()
    {
        QElapsedTimer clock;
        clock.start();
        _image = FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120).prepared.image;
        _report = _o.state + QStringLiteral("/soak.csv");
        QFile::remove(_report);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), _o.state);
        _station.setProcessEnvironment(env);
        _station.setStandardErrorFile(_o.state + QStringLiteral("/station.err"));
        endWithThisProcess(_station);
        _station.start(_o.flash, {"watch", "--json", "--report", _report, "--set",
                                  QStringLiteral("receiveTimeout=%1").arg(_o.receiveTimeout)});
        if (!waitUntil([&] { return _started; }, 20000)) {
            _out.problems << QStringLiteral("the station did not start");
            return _out;
        }
        for (int i = 0; i < _o.ports; ++i) {
            Port p;
            p.name = QStringLiteral("3-%1").arg(i + 1);
            _ports.push_back(p);
        }
        _nextPause = now() + 2000;

        int quietAt = _o.quietEvery;
        while (_out.units < _o.units && _out.problems.isEmpty()) {
            if (!step())
                break;
            if (_out.units >= std::min(quietAt, _o.units)) {
                quiet();
                quietAt += _o.quietEvery;
            }
        }
        if (_out.samples.empty() || _out.samples.back().units != _out.units)
            quiet();
        signalChild(_station, SIGINT);
        _station.waitForFinished(30000);
        read();
        check();

        _out.seconds = double(clock.elapsed()) / 1000.0;
        return _out;
    }

    static QString kindName(Kind k)
    {
        static const QMap<Kind, QString> names = {
            {Kind::Plain, "plain"},
            {Kind::Blank, "blank, in its bootloader"},
            {Kind::Current, "current"},
            {Kind::Bounce, "bounce at plug-in"},
            {Kind::LateNode, "node announced before it can be opened"},
            {Kind::NoSerial, "no serial number"},
            {Kind::DropAtAddress, "drop at the address"},
            {Kind::DropInTransfer, "drop in the transfer"},
            {Kind::DropAtVerify, "drop at verify"},
            {Kind::DropAtRestart, "drop at the restart"},
            {Kind::DropInCheck, "drop in the version check"},
            {Kind::DropAfterDone, "drop after its end"},
            {Kind::NeverBack, "never back from its jump"},
            {Kind::Swapped, "swapped in at the port of one never back"},
            {Kind::Refuses, "refuses verify"},
            {Kind::Silent, "silent"},
        };
        return names.value(k);
    }

private:
    struct Unit
    {
        int index = -1;
        Kind kind = Kind::Plain;
        QString port;
        QString serial;
        bool unplugged = false;
        QList<QJsonObject> finals; // its final result events
    };
    struct Port
    {
        QString name;
        std::vector<int> units; // on it now (two while one never back is swapped)
        qint64 freeAt = 0;      // when the next unit may be plugged in
        bool leaving = false;   // its units are being unplugged
    };

    qint64 now() const { return _clock.elapsed(); }

    // Something to do at a time of the run, on the driver's own thread. What
    // changes the bus waits while the station is stopped: the emulator would
    // wait for the stopped station to take in its announcements (see
    // tavlo_udev_tree.cpp), and this thread is the one that lets it go on.
    void at(qint64 when, std::function<void()> action, bool bus = true)
    {
        _actions.emplace(when, Action{bus, std::move(action)});
    }
    bool stopped() const { return now() < _stoppedUntil; }

    bool waitUntil(const std::function<bool()> &done, qint64 timeoutMs)
    {
        const qint64 end = now() + timeoutMs;
        while (!done()) {
            if (now() > end || _station.state() == QProcess::NotRunning)
                return done();
            pump();
        }
        return true;
    }

    // Reads the station, runs what is due.
    void pump()
    {
        _station.waitForReadyRead(5);
        read();
        for (auto it = _actions.begin(); it != _actions.end() && it->first <= now();) {
            if (it->second.bus && stopped()) {
                ++it;
                continue;
            }
            const auto action = it->second.run;
            _actions.erase(it);
            action();
            it = _actions.begin();
        }
    }

    void read()
    {
        _buffer += _station.readAllStandardOutput();
        qsizetype end;
        while ((end = _buffer.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(_buffer.left(end)).object();
            _buffer.remove(0, end + 1);
            event(o);
        }
    }

    Unit *unitOf(const QJsonObject &o)
    {
        const QString serial = o["serial"].toString(), port = o["device"].toString();
        for (auto &[index, u] : _units) {
            if (u.port != port || u.unplugged)
                continue;
            if (serial.isEmpty() ? u.serial.isEmpty() : u.serial == serial)
                return &u;
        }
        return nullptr;
    }

    void event(const QJsonObject &o)
    {
        const QString kind = o["event"].toString();
        if (kind == QLatin1String("start"))
            _started = true;
        if (kind == QLatin1String("arrival"))
            ++_out.arrivals;
        Unit *u = unitOf(o);
        if (!u)
            return;
        if (kind == QLatin1String("phase") && o["phase"].toString() == QLatin1String("waiting for update mode")
            && u->kind == Kind::NeverBack && !_swapped.contains(u->index)) {
            // Another unit plugged in at its port while the station waits for it.
            _swapped.insert(u->index, true);
            const QString port = u->port;
            at(now() + 300 + _random.bounded(4000), [this, port] { plug(port, Kind::Swapped); });
        }
        if (kind == QLatin1String("result") && o["final"].toBool()) {
            u->finals << o;
            if (u->finals.size() == 1)
                ended(*u);
        }
    }

    Port &portNamed(const QString &name)
    {
        return *std::find_if(_ports.begin(), _ports.end(), [&](const Port &p) { return p.name == name; });
    }

    // A unit has its final row: once every unit at its port has one, they are unplugged.
    void ended(Unit &u)
    {
        Port &p = portNamed(u.port);
        const bool all = std::all_of(p.units.begin(), p.units.end(), [&](int i) { return !_units[i].finals.isEmpty(); });
        if (!all || p.leaving)
            return;
        p.leaving = true;
        qint64 when = now() + 100 + _random.bounded(300);
        if (u.kind == Kind::DropAfterDone) {
            // Off the bus for a moment, and back: a loose contact.
            const int index = u.index;
            const qint64 back = when + 100 + _random.bounded(500);
            at(when, [this, index] { _emu.unplug(index); });
            at(back, [this, index] { _emu.replug(index); });
            when = back + 300 + _random.bounded(500);
        }
        const QString name = p.name;
        at(when, [this, name] {
            Port &q = portNamed(name);
            for (const int i : q.units) {
                _emu.unplug(i);
                _units[i].unplugged = true;
            }
            q.units.clear();
            q.leaving = false;
            // Sometimes within the second a unit that ended may be away and still itself.
            q.freeAt = now() + _random.bounded(1500);
        });
    }

    Kind pick()
    {
        static const std::vector<std::pair<Kind, int>> weights = {
            {Kind::Plain, 3},        {Kind::Blank, 2},         {Kind::Current, 2},       {Kind::Bounce, 1},
            {Kind::LateNode, 1},     {Kind::NoSerial, 1},      {Kind::DropAtAddress, 1}, {Kind::DropInTransfer, 2},
            {Kind::DropAtVerify, 1}, {Kind::DropAtRestart, 1}, {Kind::DropInCheck, 1},   {Kind::DropAfterDone, 1},
            {Kind::NeverBack, 1},    {Kind::Refuses, 1},       {Kind::Silent, 1},
        };
        int total = 0;
        for (const auto &[k, w] : weights)
            total += w;
        int r = int(_random.bounded(total));
        for (const auto &[k, w] : weights) {
            if (r < w)
                return k;
            r -= w;
        }
        return Kind::Plain;
    }

    TavloSim::DeviceConfig configFor(Kind k)
    {
        using namespace std::chrono;
        TavloSim::DeviceConfig c;
        auto &f = c.faults;
        // In its bootloader its commands are numbered: address 1, transfer 2 to 337,
        // verify 338, restart 339, then the version query of its proof.
        switch (k) {
        case Kind::Plain: break;
        case Kind::Blank:
        case Kind::Swapped:
        case Kind::Refuses:
        case Kind::DropAtAddress:
        case Kind::DropInTransfer:
        case Kind::DropAtVerify:
        case Kind::DropAtRestart:
        case Kind::DropInCheck: c.bootloader = true; break;
        case Kind::Current: c.version = "2.1:0417"; break;
        case Kind::Bounce:
            f.delayAt = 1;
            f.replyDelay = 200ms;
            f.unplugAfter = 100ms;
            f.backAfter = milliseconds(200 + _random.bounded(400));
            break;
        case Kind::LateNode: c.openableAfter = milliseconds(100 + _random.bounded(400)); break;
        case Kind::NoSerial: c.serial = QString(); break;
        case Kind::DropAfterDone: break;
        case Kind::NeverBack: f.neverReturn = true; break;
        case Kind::Silent: f.silentType = 0x10; break;
        }
        switch (k) {
        case Kind::Refuses: f.nakType = 0xC3; break;
        case Kind::DropAtAddress: f.unplugType = 0xC0; break;
        case Kind::DropInTransfer: f.unplugAt = 3 + int(_random.bounded(334)); break;
        case Kind::DropAtVerify: f.unplugType = 0xC3; break;
        case Kind::DropAtRestart: f.unplugType = 0x01; break;
        case Kind::DropInCheck: f.unplugAt = 340; break;
        default: break;
        }
        if (k >= Kind::DropAtAddress && k <= Kind::DropInCheck)
            f.backAfter = milliseconds(k == Kind::DropAtRestart || k == Kind::DropInCheck ? 200 + _random.bounded(700)
                                                                                          : 200 + _random.bounded(1300));
        return c;
    }

    void plug(const QString &port, Kind k)
    {
        TavloSim::DeviceConfig c = configFor(k);
        c.port = port;
        Unit u;
        u.kind = k;
        u.port = port;
        u.index = _emu.plug(c);
        u.serial = c.serial ? *c.serial : QStringLiteral("TAVLO-%1").arg(u.index);
        portNamed(port).units.push_back(u.index);
        _units[u.index] = u;
        ++_out.units;
        _out.kinds[kindName(k)] += 1;
    }

    // Plugs units into free ports, stops the station now and then; false when stuck.
    bool step()
    {
        pump();
        for (Port &p : _ports) {
            if (p.units.empty() && !p.leaving && now() >= p.freeAt && _out.units < _quietLimit && !stopped()) {
                plug(p.name, pick());
                _lastProgress = now();
            }
        }
        if (_o.pauses && !_quiet && now() >= _nextPause) {
            const qint64 pid = _station.processId();
            const qint64 length = 300 + _random.bounded(2700);
            signalProcess(pid, SIGSTOP);
            ++_out.pauses;
            _stoppedUntil = now() + length;
            at(
                _stoppedUntil, [pid] { signalProcess(pid, SIGCONT); }, false);
            _nextPause = now() + length + 2000 + _random.bounded(6000);
        }
        const int finals =
            int(std::count_if(_units.begin(), _units.end(), [](const auto &e) { return !e.second.finals.isEmpty(); }));
        if (finals != _finalsSeen) {
            _finalsSeen = finals;
            _lastProgress = now();
        }
        if (now() - _lastProgress > 60000) {
            QStringList waiting;
            for (const Port &p : _ports)
                for (const int i : p.units)
                    if (_units[i].finals.isEmpty())
                        waiting << QStringLiteral("%1 %2 (%3)").arg(p.name, _units[i].serial, kindName(_units[i].kind));
            if (!_stuck)
                _out.problems << QStringLiteral("no unit ended for a minute; waiting for: %1").arg(waiting.join(", "));
            _stuck = true;
            return false;
        }
        if (_station.state() == QProcess::NotRunning) {
            QFile err(_o.state + QStringLiteral("/station.err"));
            const QString said = err.open(QIODevice::ReadOnly) ? QString::fromUtf8(err.readAll().right(4000)) : QString();
            _out.problems << QStringLiteral("the station ended: exit %1, %2; the end of what it wrote on stderr:\n%3")
                                 .arg(_station.exitCode())
                                 .arg(_station.exitStatus() == QProcess::CrashExit ? "crashed" : "exited")
                                 .arg(said);
            return false;
        }
        return true;
    }

    // No new unit until every port is empty and the station has let go of
    // everything; then its descriptors and memory are read.
    void quiet()
    {
        _quietLimit = _out.units;
        _quiet = true;
        while (_out.problems.isEmpty()) {
            const bool empty =
                std::all_of(_ports.begin(), _ports.end(), [](const Port &p) { return p.units.empty() && !p.leaving; });
            if (empty && _actions.empty())
                break;
            if (!step())
                return;
        }
        // What the station lets go of after the last departure: a second for a
        // unit that may still be away, its nodes, its updates.
        const qint64 settle = now() + 2500;
        while (now() < settle && step()) {
        }
        const QStringList open = openFiles();
        _out.samples.push_back({_out.units, int(open.size()), residentKiB(), open});
        _quietLimit = _o.units;
        _quiet = false;
        _nextPause = now() + 1000 + _random.bounded(3000);
    }

    QStringList openFiles() const
    {
        QStringList out;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(_station.processId()));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
            // A thread of Qt's pool (the image was read on one) keeps a wake-up
            // descriptor until it has been idle for half a minute.
            if (!fd.symLinkTarget().endsWith(QLatin1String("anon_inode:[eventfd]")))
                out << QFileInfo(fd.symLinkTarget()).fileName();
        }
        out.sort();
        return out;
    }

    qint64 residentKiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(_station.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    // The report's rows, by its header's names.
    QList<QMap<QString, QString>> reportRows() const
    {
        QFile f(_report);
        QList<QMap<QString, QString>> rows;
        if (!f.open(QIODevice::ReadOnly))
            return rows;
        QStringList header;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            // No text of these units holds a comma or a quote.
            const QStringList cells = QString::fromUtf8(line).split(u',');
            if (header.isEmpty()) {
                header = cells;
                continue;
            }
            QMap<QString, QString> row;
            for (qsizetype i = 0; i < header.size(); ++i)
                row[header[i]] = cells.value(i);
            rows << row;
        }
        return rows;
    }

    static QString expected(Kind k)
    {
        switch (k) {
        // The swapped unit's bootloader was taken for the one never back (many
        // a bootloader reports a serial number of its own) and written; once
        // restarted with its own serial number, it arrives running the image.
        case Kind::Swapped:
        case Kind::Current: return QStringLiteral("up to date");
        case Kind::NeverBack:
        case Kind::Refuses:
        case Kind::Silent: return QStringLiteral("failed");
        default: return QStringLiteral("updated");
        }
    }
    static int expectedAttempts(Kind k)
    {
        return k == Kind::DropAtAddress || k == Kind::DropInTransfer || k == Kind::DropAtVerify || k == Kind::DropAtRestart ? 2
                                                                                                                            : 1;
    }

    // What the device's own record says became of it.
    QString truth(const TavloSim::DeviceRecord &r, Kind k) const
    {
        const bool onlyAsked = std::all_of(r.received.begin(), r.received.end(), [](const auto &c) { return c.command == 0x10; });
        if ((onlyAsked || k == Kind::Swapped) && r.version == "2.1:0417" && !r.inBootloader)
            return QStringLiteral("up to date");
        if (r.flash == _image && r.restarts >= 1 && !r.inBootloader && r.version == "2.1:0417")
            return QStringLiteral("updated");
        return QStringLiteral("failed");
    }

    void check()
    {
        const auto rows = reportRows();
        _out.rows = int(rows.size());
        // The report's final rows of each unit: by its serial number, or, for
        // a unit without one, by its port, in the order units came there.
        std::map<int, QList<QMap<QString, QString>>> finalRows;
        QMap<QString, QList<int>> serialless;
        for (const auto &[i, u] : _units)
            if (u.serial.isEmpty())
                serialless[u.port] << i;
        QMap<QString, int> serialless_seen;
        QMap<QString, int> bySerial;
        for (const auto &[i, u] : _units)
            if (!u.serial.isEmpty())
                bySerial[u.serial] = i;
        for (const auto &row : rows) {
            for (const char *column : {"image_file", "image_sha256", "host", "program"})
                if (row.value(column).isEmpty())
                    _out.problems << QStringLiteral("a row without %1").arg(column);
            if (row.value("final") != QLatin1String("yes"))
                continue;
            int unit = -1;
            if (!row.value("serial").isEmpty()) {
                unit = bySerial.value(row.value("serial"), -1);
            } else {
                const QString port = row.value("port");
                const int n = serialless_seen[port]++;
                unit = serialless[port].value(n, -1);
            }
            if (unit < 0) {
                _out.problems << QStringLiteral("a final row of no unit: %1 %2 %3")
                                     .arg(row.value("port"), row.value("serial"), row.value("result"));
                continue;
            }
            finalRows[unit] << row;
        }
        int finalsInJson = 0;
        for (const auto &[i, u] : _units) {
            finalsInJson += int(u.finals.size());
            const TavloSim::DeviceRecord r = _emu.record(i);
            const auto &mine = finalRows[i];
            const QString who =
                QStringLiteral("%1 at %2 (%3; its record: %4 plug-ins, %5 restarts, %6, %7 commands, flash %8, version %9)")
                    .arg(u.serial.isEmpty() ? "a unit without serial" : u.serial, u.port, kindName(u.kind))
                    .arg(r.plugCount)
                    .arg(r.restarts)
                    .arg(r.inBootloader ? "in its bootloader" : "in its application")
                    .arg(r.received.size())
                    .arg(r.flash == _image ? "the image" : "not the image", QString::fromLatin1(r.version));
            if (mine.size() != 1 || u.finals.size() != 1) {
                _out.problems
                    << QStringLiteral("%1: %2 final rows, %3 final events").arg(who).arg(mine.size()).arg(u.finals.size());
                continue;
            }
            const auto &row = mine.front();
            const QString result = row.value("result");
            if (result != expected(u.kind))
                _out.problems
                    << QStringLiteral("%1: %2 (%3), expected %4").arg(who, result, row.value("reason"), expected(u.kind));
            if (result != truth(r, u.kind))
                _out.problems << QStringLiteral("%1: the row says %2 (%3), its device's record %4")
                                     .arg(who, result, row.value("reason"), truth(r, u.kind));
            if (row.value("attempt").toInt() != expectedAttempts(u.kind))
                _out.problems
                    << QStringLiteral("%1: attempt %2, expected %3").arg(who, row.value("attempt")).arg(expectedAttempts(u.kind));
            if (result == QLatin1String("updated") && row.value("version_after") != QString::fromLatin1(r.version))
                _out.problems << QStringLiteral("%1: version after %2, its device reports %3")
                                     .arg(who, row.value("version_after"), QString::fromLatin1(r.version));
            // The one never back wrote a bootloader the port alone said was its own.
            const QString identity = u.serial.isEmpty() || u.kind == Kind::NeverBack ? QStringLiteral("USB port only")
                                                                                     : QStringLiteral("serial number");
            if (row.value("identity") != identity)
                _out.problems << QStringLiteral("%1: identity %2").arg(who, row.value("identity"));
        }
        if (finalsInJson != int(std::count_if(rows.begin(), rows.end(), [](const auto &r) { return r.value("final") == "yes"; })))
            _out.problems << QStringLiteral("the events and the report disagree on the final rows");
    }

    Options _o;
    QRandomGenerator _random;
    QElapsedTimer _clock;
    TavloSim::Emulator _emu;
    QProcess _station;
    QByteArray _buffer;
    QString _report;
    QByteArray _image;
    bool _started = false;
    std::vector<Port> _ports;
    std::map<int, Unit> _units;
    QMap<int, bool> _swapped;
    struct Action
    {
        bool bus = true;
        std::function<void()> run;
    };
    std::multimap<qint64, Action> _actions;
    qint64 _stoppedUntil = -1;
    qint64 _nextPause = 0;
    qint64 _lastProgress = 0;
    int _finalsSeen = 0;
    int _quietLimit = 1 << 30;
    bool _quiet = false;
    bool _stuck = false;
    Outcome _out;
};

} // namespace TestSupport
