#pragma once

#include "tavlo_record.h"

#include <QByteArray>
#include <set>
#include <vector>

// The device side of the vendor protocol as one pure step: a report in; the
// answers, the move on the bus and the record out. No udev, no node, no thread,
// no clock: the emulator supplies the time and carries out the answers and the
// move; the protocol's table test and fuzzer drive the step directly.
namespace TavloSim {

// What a device remembers between commands beside its record.
struct ProtocolState
{
    int commandNumber = 0;   // commands received since the first plug-in, across jumps (faults count them)
    std::set<int> typesSeen; // command bytes received so far: unplugType acts on the first of its kind
    QByteArray blockBuffer;  // chunks received since the last program command
};

// What the device does to the bus after a command.
enum class BusMove {
    Stay,
    Unplug,     // leaves the bus now, by a fault; with Faults::backAfter it is plugged in again later
    Jump,       // leaves after its leave delay and comes back in its bootloader
    JumpAtOnce, // ... leaves before the host's write of the jump has returned
    Restart,    // leaves after its leave delay and comes back in its application
};

struct Step
{
    std::vector<QByteArray> reports; // input reports to queue, in order: already split, oversized, doubled
    bool delayed = false;            // the reply delay applies to them
    BusMove bus = BusMove::Stay;
};

// Plays one output report of the host, as the device read it (a leading report
// number 0 included or not), received timeUs after the first plug-in. Updates
// the record (what was received, the flash, the counts, the version) and the
// state; an empty report is ignored.
Step playReport(ProtocolState &state, DeviceRecord &record, const Faults &faults, int reportSize, const QByteArray &raw,
                qint64 timeUs);

// The device's HID report descriptor: usage page and usage, one 64-byte
// input and one 64-byte output report, without report IDs.
QByteArray reportDescriptor(quint16 usagePage, quint16 usage);

// Whether the device takes the host's next report at all (Faults::hangFrom).
bool takesReport(const ProtocolState &state, const Faults &faults);

// Whether the device leaves within the host's write of this report: it must be
// played before the write returns, so that the host's first read fails at once.
bool leavesWithinWrite(const Faults &faults, bool inBootloader, const QByteArray &raw);

// The version text an application reports after a restart into this image:
// its version and build texts, found through the image's version table.
std::optional<QByteArray> versionOfImage(const QByteArray &image);

} // namespace TavloSim
