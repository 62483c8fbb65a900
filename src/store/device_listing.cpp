#include "device_listing.h"

#include "common/hid_device.h"
#include "common/int_extensions.h"
#include "store/devices_notifiter.h"

QJsonObject deviceListing(const DevicesModelNotifiter &c)
{
    const DeviceModel &m = c.model;
    const bool denied = m.hidDevice && m.hidDevice->accessDenied();
    // "0.0" stands for no answer in the window; here a device that did not
    // answer says so, by having no version at all.
    const bool unanswered = !denied && !m.isEl && !c.protocol.versionAnswered();
    QJsonObject o{{QStringLiteral("path"), m.id},
                  {QStringLiteral("port"), m.port()},
                  {QStringLiteral("vendorId"), toHexString(m.vid)},
                  {QStringLiteral("productId"), toHexString(m.pid)},
                  {QStringLiteral("usagePage"), toHexString(m.usagePage)},
                  {QStringLiteral("mode"), m.isEl ? QStringLiteral("bootloader") : QStringLiteral("application")},
                  {QStringLiteral("serial"), m.serial()},
                  {QStringLiteral("product"), m.name}};
    o.insert(QStringLiteral("version"),
             unanswered ? QJsonValue(QJsonValue::Null) : QJsonValue(denied ? QStringLiteral("(permission denied)") : m.version));
    return o;
}
