/*
 * Plays one command of the host at a time against a device's state and record, and returns what
 * the device would do about it. playReport strips and parses the raw bytes, logs them in the
 * record, lets the faults step in, and then hands over to the application's or the bootloader's
 * commands, depending on the record's mode. Every reply goes through answer, which shapes it into
 * the step's reports. The mode is only read here: a jump or restart is returned as a bus move for
 * the caller to carry out.
 */
#include "tavlo_protocol.h"

namespace TavloSim {

namespace {

// The commands' first bytes.
constexpr quint8 restartCommand = 0x01, jumpCommand = 0x02, versionCommand = 0x10;
constexpr quint8 addressCommand = 0xC0, chunkCommand = 0xC1, programCommand = 0xC2, verifyCommand = 0xC3;

// Does no bounds check: the caller makes sure that at + 4 lies within the bytes.
quint32 le32(const QByteArray &b, qsizetype at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The four bytes after the command and its length byte, big-endian and signed
// (an address below zero is one the host may send); missing bytes count as 0.
qint64 writeAddressOf(const QByteArray &payload)
{
    quint32 v = 0;
    for (qsizetype i = 0; i < 4; ++i)
        v = (v << 8) | quint8(i < payload.size() ? payload[i] : 0);
    // Going through qint32 keeps the sign: FF FF FF FC gives -4, not 4294967292.
    return qint64(qint32(v));
}

bool hits(const std::optional<int> &fault, int value)
{
    return fault && *fault == value;
}

// One answer as the faults shape it on the way to the host.
void answer(Step &step, QByteArray bytes, const Faults &f, int number, quint8 command)
{
    // Padding comes before splitting, so the added zeros are split too; a size not above the
    // reply's own changes nothing.
    if (f.oversizeTo > bytes.size())
        bytes.append(QByteArray(f.oversizeTo - bytes.size(), '\0'));
    const int copies = hits(f.doubleAt, number) || hits(f.doubleType, command) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        // A split size of zero or less must not reach the loop below, which would never advance.
        if (f.splitInto <= 0 || f.splitInto >= bytes.size()) {
            step.reports.push_back(bytes);
            continue;
        }
        // 64 bytes split into 30 go out as 30, 30 and 4; a doubled reply repeats the whole
        // sequence.
        for (qsizetype at = 0; at < bytes.size(); at += f.splitInto)
            step.reports.push_back(bytes.mid(at, f.splitInto));
    }
    step.delayed = f.replyDelay.count() > 0 && (!f.delayAt || *f.delayAt == number);
}

// The application knows the version query and the jump; the rest it ignores.
void playApplication(Step &step, DeviceRecord &record, const Faults &f, int reportSize, int number, quint8 command)
{
    if (command == versionCommand) {
        answer(step, record.version.left(reportSize).leftJustified(reportSize, '\0'), f, number, command);
    } else if (command == jumpCommand) {
        record.jumps++;
        QByteArray ack(reportSize, '\0');
        ack[0] = 1;
        // With zero replies the device still jumps, unacknowledged; two replies under a doubling
        // fault make four reports.
        for (int k = 0; k < f.jumpReplies; ++k)
            answer(step, ack, f, number, command);
        step.bus = f.leaveWithinJump ? BusMove::JumpAtOnce : BusMove::Jump;
    }
}

void playBootloader(Step &step, ProtocolState &state, DeviceRecord &record, const Faults &f, int reportSize, int number,
                    quint8 command, const QByteArray &payload)
{
    switch (command) {
    case addressCommand:
        // A new address starts a new image: flash and any chunks not yet programmed are dropped.
        record.writeAddress = writeAddressOf(payload);
        record.flash.clear();
        state.blockBuffer.clear();
        break;
    case chunkCommand: state.blockBuffer.append(payload); break;
    case programCommand:
        // Chunks reach the flash only here, so those never programmed count neither for its
        // checksum nor for the version read at restart.
        record.flash.append(state.blockBuffer);
        state.blockBuffer.clear();
        record.programs++;
        break;
    case verifyCommand: record.verifies++; break;
    case restartCommand:
        record.restarts++;
        // An image without a readable version table leaves the old version standing.
        if (const auto v = versionOfImage(record.flash); v && !f.keepVersion)
            record.version = *v;
        step.bus = BusMove::Restart;
        break;
    default: return; // the bootloader knows no other command
    }
    QByteArray ack(reportSize, '\0');
    ack[0] = 1;
    answer(step, ack, f, number, command);
}

} // namespace

Step playReport(ProtocolState &state, DeviceRecord &record, const Faults &f, int reportSize, const QByteArray &raw, qint64 timeUs)
{
    Step step;
    const QByteArray body = raw.startsWith('\0') ? raw.mid(1) : raw;
    if (body.isEmpty())
        return step;
    const int number = ++state.commandNumber;
    const quint8 command = quint8(body[0]);
    const quint8 length = body.size() > 1 ? quint8(body[1]) : 0;
    // The address command takes four bytes whatever its length byte says. For the others mid()
    // stops at the report's end: a length of 60 in a 20-byte body yields 18 bytes.
    const QByteArray payload = body.mid(2, command == addressCommand ? 4 : length);
    const bool firstOfType = state.typesSeen.insert(command).second;

    ReceivedReport r;
    r.command = command;
    r.lengthByte = length;
    r.payload = payload;
    r.raw = raw;
    r.inBootloader = record.inBootloader;
    r.timeUs = timeUs;
    // Below zero means that no command has come since this arrival, so only the first one sets the
    // time.
    if (!record.arrivals.empty() && record.arrivals.back().firstCommandUs < 0)
        record.arrivals.back().firstCommandUs = timeUs;
    record.received.push_back(std::move(r));
    record.commandCounts[command]++;

    // Faults are tried in the order unplug, silence, refusal, and the first match wins. The report
    // is already recorded and counted by then, so later command numbers don't shift.
    if (hits(f.unplugAt, number) || (f.unplugEvery > 0 && number % f.unplugEvery == 0)
        || (hits(f.unplugType, command) && firstOfType)) {
        step.bus = BusMove::Unplug;
        return step;
    }
    if (hits(f.silentAt, number) || (f.silentFrom && number >= *f.silentFrom) || hits(f.silentType, command))
        return step; // neither executed nor answered
    if (hits(f.nakAt, number) || hits(f.nakType, command)) {
        QByteArray nak(reportSize, '\0');
        nak[0] = char(f.nakValue);
        answer(step, nak, f, number, command);
        return step;
    }
    if (record.inBootloader)
        playBootloader(step, state, record, f, reportSize, number, command, payload);
    else
        playApplication(step, record, f, reportSize, number, command);
    return step;
}

QByteArray reportDescriptor(quint16 usagePage, quint16 usage)
{
    const unsigned char d[] = {
        0x06,
        quint8(usagePage),
        quint8(usagePage >> 8), // Usage Page
        0x09,
        quint8(usage), // Usage
        0xA1,
        0x01, // Collection (Application)
        0x15,
        0x00,
        0x26,
        0xFF,
        0x00, // Logical 0..255
        0x75,
        0x08,
        0x95,
        0x40, // 64 reports of 8 bits
        0x09,
        0x01,
        0x81,
        0x02, // Input
        0x09,
        0x01,
        0x91,
        0x02, // Output
        0xC0, // End Collection
    };
    return QByteArray(reinterpret_cast<const char *>(d), sizeof d);
}

bool takesReport(const ProtocolState &state, const Faults &faults)
{
    // The next report is not counted yet, hence the + 1: with hangFrom 3, two commands are taken
    // and the third is not. As an untaken report never raises the number, the device stays hung.
    return !faults.hangFrom || state.commandNumber + 1 < *faults.hangFrom;
}

bool leavesWithinWrite(const Faults &faults, bool inBootloader, const QByteArray &raw)
{
    // Skips a leading zero just as playReport does, so both see the same command byte.
    const qsizetype at = raw.startsWith('\0') ? 1 : 0;
    return faults.leaveWithinJump && !inBootloader && raw.size() > at && quint8(raw[at]) == jumpCommand;
}

std::optional<QByteArray> versionOfImage(const QByteArray &image)
{
    // The two words read below end at byte 316.
    if (image.size() < 316)
        return std::nullopt;
    const qint64 base = le32(image, 308);
    // Signed 64-bit, so that a pointer below the base turns negative and is rejected instead of
    // wrapping. Base 0x4000 and pointer 0x4200 give offset 512.
    const qint64 table = qint64(le32(image, 312)) - base;
    if (table < 0 || table + 8 > image.size())
        return std::nullopt;
    // Follows one of the table's two pointers to a fixed-width text, cut at its first zero byte; a
    // text that would run past the image gives none.
    const auto text = [&](qsizetype slot, int length) -> std::optional<QByteArray> {
        const qint64 at = qint64(le32(image, table + slot)) - base;
        if (at < 0 || at + length > image.size())
            return std::nullopt;
        QByteArray t = image.mid(at, length);
        const qsizetype zero = t.indexOf('\0');
        return (zero < 0 ? t : t.left(zero)).trimmed();
    };
    const auto version = text(0, 4);
    const auto build = text(4, 8);
    if (!version || !build)
        return std::nullopt;
    return *version + ':' + *build;
}

} // namespace TavloSim
