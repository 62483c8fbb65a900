/*
 * Turns the last update the history returns for a device's serial number into one translated
 * sentence, with the versions the record holds.
 */
#include "last_update.h"

#include "store/devices_notifiter.h"
#include "store/history.h"
#include "translations.h"

#include <QCoreApplication>

QString lastUpdateLine(const DevicesModelNotifiter &device)
{
    const std::optional<AttemptRecord> last = History::instance().lastUpdate(device.model.serial());
    if (!last)
        return {};
    // A record without a valid end is dated by its start. Local time comes before the date is
    // taken: 23:30 UTC is already the next day at UTC+1.
    const QDateTime when = (last->ended.isValid() ? last->ended : last->started).toLocalTime();
    const QString day =
        Translations::locale().toString(when.date(),
                                        QCoreApplication::translate("LastUpdate", "d MMMM yyyy",
                                                                    "the day of a Tavlo's last update, in Qt's date format"));
    // Without a version after, a recorded version before is left out too.
    if (last->versionAfter.isEmpty())
        return QCoreApplication::translate("LastUpdate", "Last updated %1").arg(day);
    if (last->versionBefore.isEmpty())
        return QCoreApplication::translate("LastUpdate", "Last updated %1 to %2").arg(day, last->versionAfter);
    return QCoreApplication::translate("LastUpdate", "Last updated %1 from %2 to %3")
        .arg(day, last->versionBefore, last->versionAfter);
}
