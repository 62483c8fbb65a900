#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

// Which physical unit is which, across its jump into the bootloader, its
// restart, a slipped cable and a unit swapped in at its USB port: one pure
// step over the looks at the bus. The caller hands in each enumeration pass
// with the time it was taken, and says what it waits for; the tracker gives
// the records to make and to drop, what happened to each unit, and whether
// the unit an update waits for is back. No hidapi, no udev, no event loop and
// no clock: a table test drives it, and the registry, the update and the
// station ask it the same questions.
//
// A unit is followed at its identity: its USB port, or its node's path where
// no port can be read. Each time a USB device appears there it is a new
// attachment (the bus numbers every one anew); the attachment's hidraw nodes
// are its sightings, one record each. A new attachment at the port of a unit
// that left is the unit again, or a unit of its own, by these rules:
//   - In a mode the unit was seen in, it reports the same serial number again
//     (none again where it reported none). Without one, the port alone tells,
//     and only while the unit is awaited or held: in the mode awaited, or in
//     either after the caller asked for a change of mode (a jump, a restart).
//   - After a change of mode was asked, the unit's first attachment in the
//     mode asked for, where it was never seen in that mode, is the unit
//     whatever serial number it reports: many bootloaders report one of their
//     own. Where that differs from the other mode's, it is unconfirmed until
//     the unit comes back in the other mode with the serial number known
//     there; back with another one, the port holds another unit, which
//     replaces it. Any other mode never seen is another unit.
//   - Neither awaited nor held (its update ended, or none began), the unit
//     is only itself again in the mode it left in, with the non-empty serial
//     number it reported there, within the bounce window: whatever else comes
//     next is a new unit.
class UnitTracker
{
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    using UnitId = int;     // from 1; 0 for none
    using SightingId = int; // from 1; 0 for none

    enum class Mode { Application, Bootloader };

    // One entry of an enumeration pass that passed the filter.
    struct Entry
    {
        QString node;        // the hidraw node's path
        QString port;        // the USB port; empty when it cannot be read
        int attachment = -1; // the bus's number for this attachment (sysfs devnum); -1 when unknown
        quint16 vendorId = 0;
        quint16 productId = 0;
        QString product; // the product string
        QString serial;  // the USB serial number; empty for none
        bool bootloader = false;

        Mode mode() const { return bootloader ? Mode::Bootloader : Mode::Application; }
        // The port, or the node where the port cannot be read.
        QString identity() const { return port.isEmpty() ? node : port; }
    };
    struct Snapshot
    {
        Time at; // when the pass was taken: deadlines and the bounce window are measured by it
        std::vector<Entry> entries;
    };

    // How an attachment was taken for the unit it continues.
    enum class Told {
        Arrival,     // the unit's first attachment
        Serial,      // by its serial number
        Port,        // by the port alone: there was no serial number to compare
        Unconfirmed, // by the port, in a mode first seen, where its serial number differs from the other mode's
    };

    struct Event
    {
        enum class Kind {
            Arrived,   // a unit new at its port (sighting, mode)
            Left,      // its attachment left the bus; it may come back
            Back,      // a later attachment of it (sighting, mode, told)
            Replaced,  // another unit (by) took its port; it is not followed any more
            Elsewhere, // a device in the awaited mode arrived at another port (port)
            Gone,      // not followed any more: away too long, or never to be told again
        };
        Kind kind = Kind::Arrived;
        UnitId unit = 0;
        SightingId sighting = 0;
        Mode mode = Mode::Application;
        Told told = Told::Arrival;
        UnitId by = 0;
        // Replaced: where it had been taken as unconfirmed since, the
        // sighting it was taken by (the other unit may have been there then).
        SightingId since = 0;
        QString port;
    };

    struct Step
    {
        std::vector<SightingId> found; // new sightings: a record for each
        std::vector<SightingId> lost;  // sightings that ended: their records go
        std::vector<Event> events;
    };

    // What the caller waits for, and how what comes back is judged meanwhile.
    // A mode other than the one of the record the caller worked on means the
    // caller asked the unit to change its mode (the jump, the restart): it
    // may then come back in either mode, and the mode asked for, where it was
    // never seen, may report a serial number of its own.
    struct Await
    {
        Mode mode = Mode::Bootloader;
        std::optional<Time> deadline; // none: held until released
        // The record the caller worked on: only a later attachment counts. 0: the unit's latest.
        SightingId since = 0;
    };

    struct Answer
    {
        enum class Status { Waiting, Back, NotBack };
        enum class Why { None, TimedOut, Replaced, Forgotten };
        Status status = Status::Waiting;
        Why why = Why::None;
        SightingId sighting = 0; // Back: the unit's first sighting in the awaited mode
        // Present on a later attachment in the other mode: the caller may act
        // on it before the deadline (a restart that brought it back in update
        // mode, a jump that did not take).
        SightingId otherMode = 0;
        std::optional<QString> stranger; // Replaced: the serial number of the unit that took its port
        QString elsewhere;               // the port where a device in the awaited mode arrived meanwhile
    };

    enum class Presence { Present, Away, Gone };

    struct Unit
    {
        UnitId id = 0;
        QString port; // its identity
        Presence presence = Presence::Present;
        Mode mode = Mode::Application; // now, or when it left
        // What it reported in each mode, once an attachment in that mode was
        // taken for it (empty: no serial number).
        std::optional<QString> serialIn[2];
        std::vector<QString> strangers; // serial numbers of units that appeared at its port (empty: none)
        // An attachment of it was taken by the port alone, or is still unconfirmed.
        bool byPortAlone = false;
    };

    struct Settings
    {
        // How long a unit neither awaited nor held may be off the bus and
        // still be itself: a contact that bounced, a hub that reset.
        std::chrono::milliseconds bounceWindow{1000};
    };

    UnitTracker();
    explicit UnitTracker(Settings settings);
    void setSettings(Settings settings) { _settings = settings; }

    // One look at the bus. Snapshots come in the order they were taken.
    Step step(const Snapshot &snapshot);

    // Awaits the unit (replacing what was awaited before), and holds it until
    // released. The answer is known at once where the unit is back already.
    void expect(UnitId unit, Await await);
    // An update works on the unit in its mode now: held, without a deadline.
    void hold(UnitId unit);
    void release(UnitId unit);
    // The caller follows the unit no more: what comes at its port is an arrival.
    void forget(UnitId unit);
    Answer answer(UnitId unit) const;

    // A unit that is gone can be looked up until the next step, or while it is held.
    const Unit *unit(UnitId unit) const;
    UnitId unitOf(SightingId sighting) const;
    const Entry *entry(SightingId sighting) const;
    // Its sightings on the bus now (its records), its first one first.
    std::vector<SightingId> sightingsOf(UnitId unit) const;
    // Every sighting on the bus now, in the order the last look listed them.
    std::vector<SightingId> present() const;

private:
    // One USB device at one identity, from its appearance until it left.
    struct Attachment
    {
        QString identity;
        UnitId unit = 0; // 0: not judged yet, or its unit is not followed any more
        int number = -1;
        Mode mode = Mode::Application;
        QString serial;
        Told told = Told::Arrival;
        std::vector<SightingId> sightings; // in the order they appeared
        bool present = true;
    };
    struct Followed
    {
        Unit unit;
        std::vector<int> attachments; // in the order they appeared
        std::optional<Await> await;   // held while set
        std::size_t awaitFrom = 0;    // the number of its attachments an awaited one must come after
        bool change = false;          // the await asks for a change of mode
        Answer answer;
        Time leftAt{};
        int unconfirmed = -1; // the attachment taken as unconfirmed and not confirmed since
    };
    struct Seen
    {
        Entry entry;
        int attachment = 0;
        bool present = true;
    };

    void endSighting(Step &out, SightingId id);
    void place(Step &out, SightingId id, std::vector<int> &fresh);
    void judgeFresh(Step &out, int attachment);
    Told judge(const Followed &f, const Attachment &a, bool &same) const;
    void arrive(Step &out, int attachment);
    void comeBack(Step &out, Followed &f, int attachment, Told told);
    void replace(Step &out, Followed &f, int attachment);
    void goneFor(Step &out, Followed &f);
    void settle(Followed &f);
    bool recognisable(const Followed &f) const;
    void prune();

    Settings _settings;
    Time _now{};
    UnitId _nextUnit = 1;
    SightingId _nextSighting = 1;
    int _nextAttachment = 1;
    std::map<UnitId, Followed> _units;
    std::map<int, Attachment> _attachments;
    std::map<SightingId, Seen> _seen;
    std::map<QString, SightingId> _onNode; // the sighting each node holds now
    std::vector<SightingId> _listed;       // the sightings of the last look, in its order
    std::map<QString, Entry> _outlived;    // nodes still listed of a device another one replaced at its port
    std::map<QString, int> _presentAt;     // the attachment present at each identity
    std::map<QString, UnitId> _atIdentity; // the unit last followed at each identity
};
