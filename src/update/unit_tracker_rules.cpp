// What a new attachment at a port is taken for: the unit followed there,
// back, or a unit of its own. The rules are the ones the header lists.
#include "update/unit_tracker.h"

namespace {

int slot(UnitTracker::Mode mode)
{
    return mode == UnitTracker::Mode::Bootloader ? 1 : 0;
}

} // namespace

bool UnitTracker::recognisable(const Followed &f) const
{
    const std::optional<QString> &known = f.unit.serialIn[slot(f.unit.mode)];
    return known && !known->isEmpty();
}

void UnitTracker::judgeFresh(Step &out, int attachment)
{
    const Attachment &a = _attachments[attachment];
    if (!a.present)
        return; // a port listed twice in one look: the later device is the one there
    const auto at = _atIdentity.find(a.identity);
    const auto followed = at == _atIdentity.end() ? _units.end() : _units.find(at->second);
    if (followed == _units.end() || followed->second.unit.presence != Presence::Away) {
        arrive(out, attachment);
        return;
    }
    Followed &f = followed->second;
    if (!f.await && _now - f.leftAt >= _settings.bounceWindow) {
        goneFor(out, f);
        arrive(out, attachment);
        return;
    }
    bool same = false;
    const Told told = judge(f, a, same);
    if (same)
        comeBack(out, f, attachment, told);
    else
        replace(out, f, attachment);
}

UnitTracker::Told UnitTracker::judge(const Followed &f, const Attachment &a, bool &same) const
{
    const QString &serial = a.serial;
    const std::optional<QString> &known = f.unit.serialIn[slot(a.mode)];
    same = false;
    if (!f.await) {
        // A unit no one works on does not change its mode by itself, and
        // without a serial number it cannot be told from the next one.
        same = a.mode == f.unit.mode && recognisable(f) && *known == serial;
        return Told::Serial;
    }
    const bool change = f.change;
    const Mode awaited = f.await->mode;
    if (known) {
        // A unit reports the same serial number in one mode every time.
        if (*known != serial)
            return Told::Serial;
        same = !serial.isEmpty() || a.mode == awaited || change;
        return serial.isEmpty() ? Told::Port : Told::Serial;
    }
    // A mode never seen: only the first attachment in the mode the unit was
    // asked to change to (the record worked on was in the other one), and
    // then whatever serial number it reports.
    if (a.mode != awaited)
        return Told::Port;
    same = true;
    const QString other = f.unit.serialIn[1 - slot(a.mode)].value_or(QString());
    if (serial.isEmpty() || other.isEmpty())
        return Told::Port;
    return serial == other ? Told::Serial : Told::Unconfirmed;
}
