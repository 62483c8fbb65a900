#pragma once

#include <QString>
#include <memory>

class DevicesModelNotifiter;
class QWidget;

// The device table's way through an update, in modal dialogs over the
// workbench: the same update flow as the update window's, with the restart
// two seconds after verify and the proof of the new version before
// "completed".
void showDeviceInfoDialog(std::shared_ptr<DevicesModelNotifiter> controller);
void showUpdateProgressDialog(std::shared_ptr<DevicesModelNotifiter> controller);
// Says the version the device runs now, when it is known. In place of the
// route inPlaceOf (the progress dialog), when given.
void showUpdateCompletedDialog(std::shared_ptr<DevicesModelNotifiter> controller, const QString &runs = {},
                               QWidget *inPlaceOf = nullptr);
// Says why it failed (as the failed view does), what state the device is
// left in and which device, when given.
void showUpdateFailedDialog(const QString &reason = {}, const QString &device = {}, const QString &advice = {},
                            QWidget *inPlaceOf = nullptr);
