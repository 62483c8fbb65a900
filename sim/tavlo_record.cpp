// What an emulated device received and holds, as tests and tavlo-sim's report read it.
#include "tavlo_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <vector>

namespace TavloSim {

quint32 DeviceRecord::flashCrc32() const
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : flash) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QString DeviceRecord::toJson(int index) const
{
    QJsonObject counts;
    for (auto it = commandCounts.cbegin(); it != commandCounts.cend(); ++it)
        counts.insert(QStringLiteral("0x%1").arg(it.key(), 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x"), it.value());
    // The transfer as the device sees it, what a user waits for: from the
    // first write address or chunk to the last program command (microseconds
    // since the first plug-in), and the gaps between the commands in between,
    // each one exchange of the host's.
    qint64 transferStart = -1, transferEnd = -1;
    std::vector<qint64> gaps, turns;
    qint64 previous = -1;
    for (const ReceivedReport &r : received) {
        const bool part = r.command == 0xC0 || r.command == 0xC1 || r.command == 0xC2;
        if (!part) {
            previous = -1;
            continue;
        }
        if (transferStart < 0 && r.command != 0xC2)
            transferStart = r.timeUs;
        if (transferStart < 0)
            continue;
        if (r.command == 0xC2)
            transferEnd = r.timeUs;
        if (previous >= 0) {
            gaps.push_back(r.timeUs - previous);
            if (r.sinceReplyUs >= 0)
                turns.push_back(r.sinceReplyUs);
        }
        previous = r.timeUs;
    }
    const auto spread = [](std::vector<qint64> &v) {
        std::sort(v.begin(), v.end());
        const auto at = [&v](double share) {
            return v.empty() ? qint64(-1) : v[std::min(v.size() - 1, size_t(share * double(v.size())))];
        };
        return QJsonObject{{"count", qint64(v.size())},
                           {"p50", at(0.5)},
                           {"p90", at(0.9)},
                           {"p99", at(0.99)},
                           {"max", v.empty() ? qint64(-1) : v.back()}};
    };
    const QJsonObject exchangeGaps = spread(gaps);
    // The host's part of each exchange: from the reply being there to the next command.
    const QJsonObject hostTurns = spread(turns);
    QJsonArray arrived;
    for (const Arrival &a : arrivals)
        arrived.append(QJsonObject{{"atUs", a.atUs},
                                   {"firstCommandUs", a.firstCommandUs},
                                   {"mode", a.bootloader ? "bootloader" : "application"}});
    QJsonObject o{
        {"device", index},
        {"arrivals", arrived},
        {"port", port},
        {"clockOriginUs", clockOriginUs},
        {"transferStartUs", transferStart},
        {"transferEndUs", transferEnd},
        {"exchangeGapUs", exchangeGaps},
        {"hostTurnUs", hostTurns},
        {"node", node},
        {"nodeless", nodeless},
        {"writesTimedOut", writesTimedOut},
        {"reportsMalformed", reportsMalformed},
        {"attached", attached},
        {"mode", inBootloader ? "bootloader" : "application"},
        {"version", QString::fromLatin1(version)},
        {"bytesProgrammed", qint64(flash.size())},
        {"writeAddress", writeAddress},
        {"flashCrc32", QStringLiteral("0x%1").arg(flashCrc32(), 8, 16, QLatin1Char('0'))},
        {"programs", programs},
        {"verifies", verifies},
        {"restarts", restarts},
        {"jumps", jumps},
        {"reportsReceived", qint64(received.size())},
        {"commands", counts},
    };
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace TavloSim
