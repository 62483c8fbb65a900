// The emulated device's protocol step over any sequence of reports, from any
// mode, under any faults (changed along the way): the record agrees with the
// answers. The flash holds exactly the acknowledged chunks up to the last
// acknowledged program command since the last acknowledged address, and the
// counts match the commands received and the moves on the bus.
#include "tavlo_protocol.h"

#include <cstdint>

using namespace TavloSim;

namespace {

struct Bytes
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

std::optional<int> number(Bytes &in)
{
    const uint8_t b = in.next();
    return b == 0 ? std::nullopt : std::optional<int>(b % 32 + 1);
}

std::optional<int> type(Bytes &in)
{
    static constexpr int commands[] = {0x01, 0x02, 0x10, 0xC0, 0xC1, 0xC2, 0xC3};
    const uint8_t b = in.next();
    return b == 0 ? std::nullopt : std::optional<int>(commands[b % 7]);
}

Faults faultsFrom(Bytes &in)
{
    Faults f;
    f.silentAt = number(in);
    f.silentFrom = number(in);
    f.silentType = type(in);
    f.nakAt = number(in);
    f.nakType = type(in);
    // A refusal that carries 1 would read as an acknowledgement here.
    f.nakValue = in.next();
    if (f.nakValue == 1)
        f.nakValue = 0;
    f.replyDelay = std::chrono::milliseconds(in.next() % 2);
    f.delayAt = number(in);
    f.splitInto = in.next() % 80;
    f.oversizeTo = in.next() % 150;
    f.unplugAt = number(in);
    f.unplugEvery = in.next() % 8;
    f.unplugType = type(in);
    f.doubleAt = number(in);
    f.doubleType = type(in);
    const uint8_t flags = in.next();
    f.jumpReplies = flags & 3;
    f.leaveWithinJump = flags & 4;
    f.keepVersion = flags & 8;
    return f;
}

// The same reading of the write address, written apart: four bytes after the
// command and its length, big-endian, signed, zeros where the report ends.
qint64 addressOf(const QByteArray &body)
{
    quint32 v = 0;
    for (int i = 2; i < 6; ++i)
        v = (v << 8) | quint8(i < body.size() ? body[i] : 0);
    return qint32(v);
}

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in{data, size};
    ProtocolState state;
    DeviceRecord record;
    const uint8_t start = in.next();
    record.inBootloader = start & 1;
    record.version = "1.0:7";
    record.arrivals.push_back({0, -1, record.inBootloader});
    const int reportSize = 1 + start / 2 % 80;
    Faults faults = faultsFrom(in);

    // The model: what the acknowledgements say the device did.
    QByteArray flash, block, sent;
    qint64 address = -1;
    int programs = 0, verifies = 0, restarts = 0, jumps = 0;
    size_t received = 0;
    qint64 timeUs = 0, firstCommandUs = -1;
    while (!in.done()) {
        const uint8_t op = in.next();
        if (op >= 0xF8) {
            faults = faultsFrom(in);
            continue;
        }
        QByteArray raw;
        for (int k = op % 70; k > 0 && !in.done(); --k)
            raw.append(char(in.next()));
        const bool bootloader = record.inBootloader;
        const QByteArray oldVersion = record.version;
        const Step step = playReport(state, record, faults, reportSize, raw, ++timeUs);

        const QByteArray body = raw.startsWith('\0') ? raw.mid(1) : raw;
        if (body.isEmpty()) {
            check(step.reports.empty() && step.bus == BusMove::Stay && record.received.size() == received);
            continue;
        }
        ++received;
        check(record.received.size() == received && record.received.back().raw == raw);
        if (firstCommandUs < 0)
            firstCommandUs = timeUs;
        check(record.arrivals.back().firstCommandUs == firstCommandUs);
        const quint8 command = quint8(body[0]);

        // The answers: whole reports, split or oversized as the faults say.
        const int answerSize = std::max(reportSize, faults.oversizeTo);
        qsizetype total = 0;
        for (const QByteArray &r : step.reports) {
            check(faults.splitInto > 0 ? !r.isEmpty() && r.size() <= faults.splitInto : r.size() == answerSize);
            total += r.size();
        }
        check(total % answerSize == 0);
        check(!step.delayed || (!step.reports.empty() && faults.replyDelay.count() > 0));
        const bool acknowledged = step.bus != BusMove::Unplug && !step.reports.empty() && step.reports[0][0] == 1;

        switch (step.bus) {
        case BusMove::Stay: break;
        case BusMove::Unplug: check(step.reports.empty()); break;
        case BusMove::Jump:
        case BusMove::JumpAtOnce:
            check(!bootloader && command == 0x02 && (step.bus == BusMove::JumpAtOnce) == faults.leaveWithinJump);
            ++jumps;
            record.inBootloader = true;
            break;
        case BusMove::Restart:
            check(bootloader && command == 0x01 && acknowledged);
            check(!faults.keepVersion || record.version == oldVersion);
            ++restarts;
            record.inBootloader = false;
            break;
        }
        if (bootloader && acknowledged) {
            if (command == 0xC0) {
                address = addressOf(body);
                flash.clear();
                block.clear();
            } else if (command == 0xC1) {
                block.append(body.mid(2, quint8(body.size() > 1 ? body[1] : 0)));
            } else if (command == 0xC2) {
                flash.append(block);
                block.clear();
                ++programs;
            } else if (command == 0xC3) {
                ++verifies;
            }
        }
        if (command == 0xC1)
            sent.append(body.mid(2));

        check(record.flash == flash && record.writeAddress == address && record.flash.size() <= sent.size());
        check(record.programs == programs && record.verifies == verifies && record.restarts == restarts && record.jumps == jumps);
        size_t counted = 0;
        for (const int count : record.commandCounts)
            counted += size_t(count);
        check(counted == received && record.count(command) > 0);
    }
    return 0;
}
