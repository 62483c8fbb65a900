#include "commands.h"

#include "common/int_extensions.h"
#include "flash/interruption.h"
#include "store/device_listing.h"
#include "store/devices_notifiter.h"

#include <QJsonDocument>

namespace Flash {

QCoro::Task<int> list(const Options &o, Interruption &interruption)
{
    const Prepared prepared = co_await prepare(o, interruption);
    if (prepared.exit >= 0)
        co_return prepared.exit;
    const std::optional<Devices> settled = co_await settledDevices(interruption);
    if (!settled)
        co_return stoppedEarly();
    const Devices &devices = *settled;

    if (!o.json)
        FlashOutput::print(QString::asprintf("%-14s %-10s %-6s %-6s %-12s %-16s %-24s %s\n", "PATH", "PORT", "VID", "PID", "MODE",
                                             "SERIAL", "PRODUCT", "VERSION"));
    bool anyDenied = false;
    for (const auto &c : devices) {
        const DeviceModel &m = c->model;
        anyDenied = anyDenied || denied(c);
        // "0.0" stands for no answer in the window; here a device that did not
        // answer says so (in JSON: no version at all).
        const bool unanswered = !denied(c) && !m.isEl && !c->protocol.versionAnswered();
        const QString version = denied(c)    ? QStringLiteral("(permission denied)")
                                : unanswered ? QStringLiteral("(no answer)")
                                             : m.version;
        if (o.json)
            FlashOutput::print(QString::fromUtf8(QJsonDocument(deviceListing(*c)).toJson(QJsonDocument::Compact)) + u'\n');
        else
            FlashOutput::print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                                   .arg(shown(m.id), -14)
                                   .arg(shown(m.port()), -10)
                                   .arg(toHexString(m.vid), -6)
                                   .arg(toHexString(m.pid), -6)
                                   .arg(modeText(m), -12)
                                   .arg(m.serial().isEmpty() ? QStringLiteral("-") : shown(m.serial()), -16)
                                   .arg(shown(m.name), -24)
                                   .arg(shown(version)));
    }
    if (devices.empty())
        FlashOutput::message(QStringLiteral("tavlo-flash: no device passes the filter"));
    for (const auto &c : devices)
        if (denied(c))
            printRule(c);
    co_return devices.empty() ? noDevice : anyDenied ? noAccess : ok;
}

} // namespace Flash
