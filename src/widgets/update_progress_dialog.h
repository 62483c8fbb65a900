#pragma once

#include "common/change_notifier.h"
#include "common/update_plan.h"
#include "widgets/windows_button.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class CustomWindow;
class DevicesModelNotifiter;
class ElidedLabel;
class QLabel;
class UpdateFlow;

// Route "/home": the compact update window. Shows the first device's version
// and the image version, and runs the whole update with "Start".
class MyCustomDialog : public QWidget
{
    Q_OBJECT
public:
    explicit MyCustomDialog(QWidget *parent = nullptr);

    QString deviceVersion = QStringLiteral("0.0:0");

    // The body; the two version lines are handed out for later updates.
    static QWidget *mainView(const QString &version, ElidedLabel **currentLabel = nullptr, ElidedLabel **updateLabel = nullptr,
                             QLabel **accessLabel = nullptr);
    // The line under the versions while the device is attached but may not be
    // opened, or while the event log cannot be written to its file.
    QString accessText() const;
    static QWidget *footerView(const std::vector<ButtonsArray> &buttons);
    static QString _extractBeforeColon(const QString &text);
    void start();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onRegistryChanged();
    void rebuild();
    CustomWindow *_frame = nullptr;
    ElidedLabel *_current = nullptr;
    ElidedLabel *_update = nullptr;
    QLabel *_access = nullptr;
    std::shared_ptr<DevicesModelNotifiter> _device;
    ChangeNotifier::Subscription _registrySub, _configSub, _deviceSub;
};

// The update window's chain for a device, with the progress view on top: the
// jump when it runs its application, then address, transfer, verify and
// restart, and the completed or the failed view in place of its progress view.
// Null when an update of the device is still running (that is shown instead).
std::shared_ptr<UpdateFlow> startUpdate(std::shared_ptr<DevicesModelNotifiter> controller, UpdatePlan plan);

// The plan of an update from the current settings and image, for the device
// when one is given; when it cannot be carried out (or the image is not for
// that device), says why in a dialog and the log, and gives nothing.
std::optional<UpdatePlan> checkedPlan(const DevicesModelNotifiter *device = nullptr);

// Says that a start was refused because an update of the device still runs.
void refuseBusyDevice();

// The device table's way through the same chain, in modal dialogs.
void showDeviceInfoDialog(std::shared_ptr<DevicesModelNotifiter> controller);
void showUpdateProgressDialog(std::shared_ptr<DevicesModelNotifiter> controller);
void showUpdateCompletedDialog(std::shared_ptr<DevicesModelNotifiter> controller);
// Says why it failed (as the failed view does) and which device, when given.
void showUpdateFailedDialog(const QString &reason = {}, const QString &device = {});
