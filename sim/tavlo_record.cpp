// What an emulated device received and holds, as tests and tavlo-sim's report read it.
#include "tavlo_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    // When the write address and the verify command arrived (microseconds since
    // the first plug-in): the span of a transfer, timed on the device's side.
    qint64 addressAt = -1, verifyAt = -1;
    for (const ReceivedReport &r : received) {
        if (r.command == 0xC0 && addressAt < 0)
            addressAt = r.timeUs;
        if (r.command == 0xC3 && addressAt >= 0 && verifyAt < 0)
            verifyAt = r.timeUs;
    }
    QJsonArray arrived;
    for (const Arrival &a : arrivals)
        arrived.append(QJsonObject{{"atUs", a.atUs},
                                   {"firstCommandUs", a.firstCommandUs},
                                   {"mode", a.bootloader ? "bootloader" : "application"}});
    QJsonObject o{
        {"device", index},
        {"arrivals", arrived},
        {"port", port},
        {"addressAtUs", addressAt},
        {"verifyAtUs", verifyAt},
        {"node", node},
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
