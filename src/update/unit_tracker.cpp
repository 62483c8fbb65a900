// The bookkeeping of the tracker: which node holds which sighting, which
// sightings make one attachment, and the steps of a unit's presence. What a
// new attachment is taken for is in unit_tracker_rules.cpp.
#include "update/unit_tracker.h"

#include <algorithm>
#include <set>

namespace {

using Entry = UnitTracker::Entry;

// Whether a node lists the same device as before. A number the bus gave
// tells another attachment; where it cannot be read, another product string
// (the device in its other mode) or another port does.
UnitTracker::Event happened(UnitTracker::Event::Kind kind, UnitTracker::UnitId unit)
{
    UnitTracker::Event e;
    e.kind = kind;
    e.unit = unit;
    return e;
}

// A settled "not back". forget() stores it and answer() gives it for an id it does not know, so
// the caller gets the same result before and after prune() drops the unit.
UnitTracker::Answer notBack(UnitTracker::Answer::Why why)
{
    UnitTracker::Answer a;
    a.status = UnitTracker::Answer::Status::NotBack;
    a.why = why;
    return a;
}

// The bus numbers count only when both are known: 7 then 8 is another device, 7 then -1 is the
// same one if all else matches. The serial number plays no part here.
bool continues(const Entry &was, const Entry &is)
{
    return was.vendorId == is.vendorId && was.productId == is.productId && was.product == is.product
           && was.bootloader == is.bootloader && was.port == is.port
           && (was.attachment < 0 || is.attachment < 0 || was.attachment == is.attachment);
}

} // namespace

UnitTracker::UnitTracker() = default;

UnitTracker::UnitTracker(Settings settings) : _settings(settings) {}

// The order of the phases matters: end sightings, place the new ones, mark the units that left,
// judge the new attachments, then settle what is awaited. A unit whose device was exchanged
// between two looks can so get Left and then Back or Replaced in one step.
UnitTracker::Step UnitTracker::step(const Snapshot &snapshot)
{
    prune();
    // Time does not run backwards here, even if a snapshot carries an earlier time than the one
    // before.
    _now = std::max(_now, snapshot.at);
    Step out;

    // A node listed twice (two collections of one interface) is its first entry.
    std::vector<const Entry *> entries;
    std::set<QString> listed;
    for (const Entry &e : snapshot.entries)
        if (!e.node.isEmpty() && listed.insert(e.node).second)
            entries.push_back(&e);

    std::vector<SightingId> ended;
    for (const auto &[node, id] : _onNode)
        if (!listed.count(node))
            ended.push_back(id);
    // A node that outlived its device's place at the port stays out of it
    // for as long as it is listed as it was.
    for (auto it = _outlived.begin(); it != _outlived.end();) {
        // Once the node is unlisted or lists something else, it is dropped from here. It holds no
        // sighting in _onNode by then, so a device listed on it is taken as fresh below.
        const auto now = std::find_if(entries.begin(), entries.end(), [&](const Entry *e) { return e->node == it->first; });
        it = now != entries.end() && continues(it->second, **now) ? std::next(it) : _outlived.erase(it);
    }
    std::vector<SightingId> fresh;
    for (const Entry *e : entries) {
        if (_outlived.count(e->node))
            continue;
        const auto on = _onNode.find(e->node);
        if (on != _onNode.end()) {
            // A device that is still there keeps its sighting, with the entry first stored for it.
            if (continues(_seen[on->second].entry, *e))
                continue;
            ended.push_back(on->second); // the node holds another device now
        }
        const SightingId id = _nextSighting++;
        _seen[id] = Seen{*e, 0, true};
        fresh.push_back(id);
        out.found.push_back(id);
    }
    // Endings come first, so that a device that left has given up its identity before place()
    // looks there. Otherwise the new sighting could be joined to the old attachment.
    for (const SightingId id : ended)
        endSighting(out, id);
    // Set before any placing: place() may end a sighting that is itself new in this look, and
    // endSighting() then takes its node out again.
    for (const SightingId id : fresh)
        _onNode[_seen[id].entry.node] = id;

    std::vector<int> arrivals;
    for (const SightingId id : fresh)
        place(out, id, arrivals);
    _listed.clear();
    for (const Entry *e : entries)
        if (const auto on = _onNode.find(e->node); on != _onNode.end())
            _listed.push_back(on->second);

    // Every unit that has nothing on the bus any more has left, before
    // anything at its port is judged.
    for (auto &[id, f] : _units) {
        if (f.unit.presence != Presence::Present)
            continue;
        const bool here = std::any_of(f.attachments.begin(), f.attachments.end(), [&](int a) { return _attachments[a].present; });
        if (!here) {
            f.unit.presence = Presence::Away;
            // The time of the look that missed the unit, so the bounce window runs from there and
            // not from the moment it was unplugged.
            f.leftAt = _now;
            out.events.push_back(happened(Event::Kind::Left, id));
        }
    }
    for (const int a : arrivals)
        judgeFresh(out, a);

    // With a window of 1000 ms, a unit missed at 5000 ms is still away at 5900 and gone at 6000.
    // One that reported no serial number in its mode is gone in the very step it left, unless it
    // is awaited or held.
    for (auto &[id, f] : _units) {
        if (f.unit.presence == Presence::Away && !f.await && (!recognisable(f) || _now - f.leftAt >= _settings.bounceWindow))
            goneFor(out, f);
        settle(f);
    }
    return out;
}

// Ending a sighting again does nothing, which place() relies on when some nodes of an attachment
// ended earlier. The records stay until prune(), so entry() still answers for a lost sighting
// after the step.
void UnitTracker::endSighting(Step &out, SightingId id)
{
    Seen &s = _seen[id];
    if (!s.present)
        return;
    s.present = false;
    out.lost.push_back(id);
    if (_onNode.count(s.entry.node) && _onNode[s.entry.node] == id)
        _onNode.erase(s.entry.node);
    const auto found = _attachments.find(s.attachment);
    if (found == _attachments.end())
        return;
    Attachment &a = found->second;
    // The attachment leaves with its last node; one of two interfaces going away does not make the
    // unit leave.
    if (a.present && std::none_of(a.sightings.begin(), a.sightings.end(), [&](SightingId x) { return _seen[x].present; })) {
        a.present = false;
        if (_presentAt.count(a.identity) && _presentAt[a.identity] == s.attachment)
            _presentAt.erase(a.identity);
    }
}

void UnitTracker::place(Step &out, SightingId id, std::vector<int> &arrivals)
{
    Seen &s = _seen[id];
    const QString identity = s.entry.identity();
    const auto here = _presentAt.find(identity);
    if (here != _presentAt.end()) {
        Attachment &a = _attachments[here->second];
        // Numbers 12 and 12 are one device, 12 and 13 are two. If either is unknown, the mode
        // decides.
        const bool same = a.number >= 0 && s.entry.attachment >= 0 ? a.number == s.entry.attachment : a.mode == s.entry.mode();
        if (same) {
            // Another node of the device that is there (a late one, or another interface).
            a.sightings.push_back(id);
            s.attachment = here->second;
            return;
        }
        // A port holds one USB device: what was there has left, even where
        // a look still lists a node of it.
        const std::vector<SightingId> before = a.sightings;
        for (const SightingId old : before) {
            // Noted before endSighting() clears the flag. Nodes missing from this look were ended
            // earlier in the step, so those still marked present are the ones later looks must
            // skip.
            if (_seen[old].present)
                _outlived[_seen[old].entry.node] = _seen[old].entry;
            endSighting(out, old);
        }
    }
    const int number = _nextAttachment++;
    Attachment a;
    a.identity = identity;
    a.number = s.entry.attachment;
    a.mode = s.entry.mode();
    a.serial = s.entry.serial;
    a.sightings = {id};
    _attachments[number] = a;
    _presentAt[identity] = number;
    s.attachment = number;
    arrivals.push_back(number);
}

// Makes the attachment a unit of its own and points _atIdentity at it, so judgeFresh() no longer
// finds a former unit of this port.
void UnitTracker::arrive(Step &out, int attachment)
{
    Attachment &a = _attachments[attachment];
    const UnitId id = _nextUnit++;
    Followed &f = _units[id];
    f.unit.id = id;
    f.unit.port = a.identity;
    f.unit.mode = a.mode;
    f.attachments = {attachment};
    // Set even when empty: an empty string means seen in this mode without a serial number, no
    // value means never seen in it.
    f.unit.serialIn[a.mode == Mode::Bootloader ? 1 : 0] = a.serial;
    a.unit = id;
    a.told = Told::Arrival;
    _atIdentity[a.identity] = id;
    Event arrived = happened(Event::Kind::Arrived, id);
    arrived.sighting = a.sightings.front();
    arrived.mode = a.mode;
    out.events.push_back(arrived);
    // Where another unit is awaited in this mode, the reason it may not come back.
    for (auto &[other, w] : _units) {
        // A unit held without a deadline is not told. The answer stays Waiting: if unit 3 is
        // awaited in the bootloader at port 1-2 and such a device arrives at 1-4, elsewhere
        // becomes 1-4, and a later arrival overwrites it.
        if (other == id || !w.await || !w.await->deadline || w.answer.status != Answer::Status::Waiting || w.await->mode != a.mode
            || w.unit.port == a.identity)
            continue;
        w.answer.elsewhere = a.identity;
        Event elsewhere = happened(Event::Kind::Elsewhere, other);
        elsewhere.port = a.identity;
        out.events.push_back(elsewhere);
    }
}

// Say the unit is A1 in the application and its bootloader reports B7: that is Unconfirmed, and B7
// is stored for the bootloader. Back in the application as A1, it clears the mark. With C3
// instead, judge() refuses it and replace() runs in place of this method.
void UnitTracker::comeBack(Step &out, Followed &f, int attachment, Told told)
{
    Attachment &a = _attachments[attachment];
    a.unit = f.unit.id;
    a.told = told;
    f.attachments.push_back(attachment);
    f.unit.presence = Presence::Present;
    f.unit.mode = a.mode;
    std::optional<QString> &known = f.unit.serialIn[a.mode == Mode::Bootloader ? 1 : 0];
    if (told == Told::Unconfirmed && f.unconfirmed < 0)
        f.unconfirmed = attachment;
    // Back in the other mode with the serial number known there: the
    // unconfirmed attachment between was the unit's.
    if (told == Told::Serial && known && f.unconfirmed >= 0 && _attachments[f.unconfirmed].mode != a.mode)
        f.unconfirmed = -1;
    if (!known)
        known = a.serial;
    Event back = happened(Event::Kind::Back, f.unit.id);
    back.sighting = a.sightings.front();
    back.mode = a.mode;
    back.told = told;
    out.events.push_back(back);
}

void UnitTracker::replace(Step &out, Followed &f, int attachment)
{
    const Attachment &a = _attachments[attachment];
    f.unit.strangers.push_back(a.serial);
    f.unit.presence = Presence::Gone;
    // An answer already given is left alone. The await stays set, so prune() keeps the replaced
    // unit until it is released or forgotten.
    if (f.await && f.answer.status == Answer::Status::Waiting) {
        f.answer.status = Answer::Status::NotBack;
        f.answer.why = Answer::Why::Replaced;
        f.answer.stranger = a.serial;
    }
    Event replaced = happened(Event::Kind::Replaced, f.unit.id);
    replaced.since = f.unconfirmed >= 0 ? _attachments[f.unconfirmed].sightings.front() : 0;
    replaced.by = _nextUnit; // the id arrive() gives it
    out.events.push_back(replaced);
    arrive(out, attachment);
}

void UnitTracker::goneFor(Step &out, Followed &f)
{
    f.unit.presence = Presence::Gone;
    out.events.push_back(happened(Event::Kind::Gone, f.unit.id));
}

void UnitTracker::settle(Followed &f)
{
    // Worked out anew each time: a confirmed attachment stops counting, while a mode without a
    // serial number or an attachment told by the port keeps this true.
    bool portAlone = f.unconfirmed >= 0;
    for (const auto &serial : f.unit.serialIn)
        portAlone = portAlone || (serial && serial->isEmpty());
    for (const int a : f.attachments)
        portAlone = portAlone || _attachments[a].told == Told::Port;
    f.unit.byPortAlone = portAlone;

    Answer &w = f.answer;
    if (!f.await || w.status != Answer::Status::Waiting)
        return;
    w.otherMode = 0;
    // With one attachment and awaitFrom 1, the unit is still on the record worked on. The next
    // attachment makes the size 2 and is the one looked at.
    if (f.unit.presence == Presence::Present && f.attachments.size() > f.awaitFrom) {
        const Attachment &a = _attachments[f.attachments.back()];
        if (a.present && a.mode == f.await->mode) {
            w.status = Answer::Status::Back;
            w.sighting = a.sightings.front();
            return;
        }
        if (a.present)
            w.otherMode = a.sightings.front();
    }
    // Reached only if the unit is not back, so a return in the same look that meets the deadline
    // still counts. Time moves with the snapshots alone: without another look, a running await
    // does not time out.
    if (f.await->deadline && _now >= *f.await->deadline) {
        w.status = Answer::Status::NotBack;
        w.why = Answer::Why::TimedOut;
    }
}

void UnitTracker::expect(UnitId unit, Await await)
{
    const auto it = _units.find(unit);
    if (it == _units.end() || it->second.unit.presence == Presence::Gone)
        return;
    Followed &f = it->second;
    // Unless since says otherwise, only attachments still to come count. With attachments 4, 6 and
    // 9 and since in 6, awaitFrom becomes 2, so 9 counts already and settle() may answer at once.
    f.awaitFrom = f.attachments.size();
    if (await.since) {
        const auto seen = _seen.find(await.since);
        const auto at = seen == _seen.end() ? f.attachments.end()
                                            : std::find(f.attachments.begin(), f.attachments.end(), seen->second.attachment);
        if (at != f.attachments.end())
            f.awaitFrom = std::size_t(at - f.attachments.begin()) + 1;
    }
    // A unit has its arrival attachment from the start, so awaitFrom is at least 1 and the index
    // holds.
    f.change = await.mode != _attachments[f.attachments[f.awaitFrom - 1]].mode;
    f.await = await;
    f.answer = {};
    settle(f);
}

void UnitTracker::hold(UnitId unit)
{
    const auto it = _units.find(unit);
    if (it == _units.end())
        return;
    Await await;
    // An Await asks for the bootloader by default. The unit's own mode keeps change false, so
    // without a serial number it is taken back in this mode only.
    await.mode = it->second.unit.mode;
    expect(unit, await);
}

void UnitTracker::release(UnitId unit)
{
    const auto it = _units.find(unit);
    if (it == _units.end())
        return;
    // From here the bounce window applies again, counted from leftAt, so a unit long away is gone
    // at the next step.
    it->second.await.reset();
    it->second.answer = {};
}

void UnitTracker::forget(UnitId unit)
{
    const auto it = _units.find(unit);
    if (it == _units.end())
        return;
    // No event is sent. A device still plugged in is not judged again: it stays as an attachment
    // without a unit until it leaves.
    it->second.await.reset();
    it->second.answer = notBack(Answer::Why::Forgotten);
    it->second.unit.presence = Presence::Gone;
}

UnitTracker::Answer UnitTracker::answer(UnitId unit) const
{
    const auto it = _units.find(unit);
    return it == _units.end() ? notBack(Answer::Why::Forgotten) : it->second.answer;
}

void UnitTracker::prune()
{
    for (auto it = _units.begin(); it != _units.end();) {
        if (it->second.unit.presence != Presence::Gone || it->second.await) {
            ++it;
            continue;
        }
        // Done before the loop below, so that the same pass can drop those that have left the bus.
        for (const int a : it->second.attachments)
            _attachments[a].unit = 0;
        // After a replacement the identity belongs to the new unit and must stay with it.
        if (_atIdentity.count(it->second.unit.port) && _atIdentity[it->second.unit.port] == it->first)
            _atIdentity.erase(it->second.unit.port);
        it = _units.erase(it);
    }
    // What left the bus and belongs to no unit followed is forgotten with it.
    for (auto it = _attachments.begin(); it != _attachments.end();) {
        if (it->second.present || (it->second.unit && _units.count(it->second.unit))) {
            ++it;
            continue;
        }
        for (const SightingId s : it->second.sightings)
            _seen.erase(s);
        it = _attachments.erase(it);
    }
}

const UnitTracker::Unit *UnitTracker::unit(UnitId unit) const
{
    const auto it = _units.find(unit);
    return it == _units.end() ? nullptr : &it->second.unit;
}

UnitTracker::UnitId UnitTracker::unitOf(SightingId sighting) const
{
    const auto s = _seen.find(sighting);
    if (s == _seen.end())
        return 0;
    const auto a = _attachments.find(s->second.attachment);
    return a == _attachments.end() || !_units.count(a->second.unit) ? 0 : a->second.unit;
}

// The pointer leads into the tracker's own map; a later step may erase the entry, so it is not to
// be kept across steps.
const UnitTracker::Entry *UnitTracker::entry(SightingId sighting) const
{
    const auto s = _seen.find(sighting);
    return s == _seen.end() ? nullptr : &s->second.entry;
}

std::vector<UnitTracker::SightingId> UnitTracker::sightingsOf(UnitId unit) const
{
    std::vector<SightingId> out;
    const auto it = _units.find(unit);
    if (it == _units.end())
        return out;
    // at() finds each record, because prune() keeps the attachments and sightings of a unit that
    // is followed.
    for (const int a : it->second.attachments)
        for (const SightingId s : _attachments.at(a).sightings)
            if (_seen.at(s).present)
                out.push_back(s);
    return out;
}

std::vector<UnitTracker::SightingId> UnitTracker::present() const
{
    return _listed;
}
