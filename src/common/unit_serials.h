#pragma once

#include <QString>
#include <optional>

// What one unit reported as its USB serial number in its application and in
// its bootloader, once a record of it in that mode was taken for it (an empty
// text: it reported none). Both an update following its unit across the jump
// and the restart and a station following the unit at a port tell it from a
// unit plugged in at the port meanwhile by this.
class UnitSerials
{
public:
    // The serial number a record taken for the unit reports in its mode; the
    // first one a mode gives is the one it keeps.
    void learn(bool bootloader, const QString &serial)
    {
        std::optional<QString> &known = _in[bootloader ? 1 : 0];
        if (!known)
            known = serial;
    }
    void forget()
    {
        _in[0].reset();
        _in[1].reset();
    }

    // Whether a record in that mode, reporting that serial number, can be of
    // the unit. A unit reports the same serial number in one mode every time:
    // in a mode it was seen in, another one, or none where it had one, is
    // another unit. In a mode not seen yet, the serial number tells where
    // both modes report one; a mode that reports none (many a bootloader
    // does) leaves it to the port alone.
    bool admits(bool bootloader, const QString &serial) const
    {
        if (const std::optional<QString> &known = _in[bootloader ? 1 : 0])
            return *known == serial;
        const QString unit = _in[bootloader ? 0 : 1].value_or(QString());
        return unit.isEmpty() || serial.isEmpty() || serial == unit;
    }

    // What a record of the unit in that mode reported; none before one was seen.
    const std::optional<QString> &in(bool bootloader) const { return _in[bootloader ? 1 : 0]; }

    // Whether a record taken for the unit reported no serial number: then the
    // port alone said it was this unit.
    bool byPortAlone() const { return (_in[0] && _in[0]->isEmpty()) || (_in[1] && _in[1]->isEmpty()); }

private:
    std::optional<QString> _in[2];
};
