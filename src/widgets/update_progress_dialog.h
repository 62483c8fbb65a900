#pragma once

#include "common/change_notifier.h"
#include "widgets/windows_button.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class CustomWindow;
class DevicesModelNotifiter;
class QLabel;

// Route "/home": the compact update window. Shows the first device's version
// and the image version, and runs the whole update with "Start".
class MyCustomDialog : public QWidget
{
    Q_OBJECT
public:
    explicit MyCustomDialog(QWidget *parent = nullptr);

    QString deviceVersion = QStringLiteral("0.0:0");

    // The body; the two version lines are handed out for later updates.
    static QWidget *mainView(const QString &version, QLabel **currentLabel = nullptr, QLabel **updateLabel = nullptr);
    static QWidget *footerView(const std::vector<ButtonsArray> &buttons);
    static QString _extractBeforeColon(const QString &text);
    void start();

private:
    void onRegistryChanged();
    void rebuild();
    CustomWindow *_frame = nullptr;
    QLabel *_current = nullptr;
    QLabel *_update = nullptr;
    std::shared_ptr<DevicesModelNotifiter> _device;
    ChangeNotifier::Subscription _registrySub, _configSub, _deviceSub;
};

namespace UpdateFlow {

// The one wait for the device to come back in its bootloader.
QTimer *bootloaderWaitTimer();
bool bootloaderWaitActive();
void cancelBootloaderWait();
void startBootloaderWait();

// Address, transfer and verify: true when all three were acknowledged.
QCoro::Task<bool> writeAndVerify(std::shared_ptr<DevicesModelNotifiter> controller);

// Address, transfer, verify; then the restart and the completed view, or the
// failed view at the first step that gives false.
QCoro::Task<> startUpdate(std::shared_ptr<DevicesModelNotifiter> controller);

// Whether an update (or a jump) is talking to the device at this path now.
bool isBusy(const QString &deviceId);
// Marks the device busy for as long as the returned token lives.
std::shared_ptr<void> markBusy(const QString &deviceId);
// Logs and shows that a second start on a busy device was refused.
void refuseBusy(const std::shared_ptr<DevicesModelNotifiter> &controller);

} // namespace UpdateFlow

// The device table's way through the same chain, in modal dialogs.
void showDeviceInfoDialog(std::shared_ptr<DevicesModelNotifiter> controller);
void showUpdateProgressDialog(std::shared_ptr<DevicesModelNotifiter> controller);
void showUpdateCompletedDialog(std::shared_ptr<DevicesModelNotifiter> controller);
void showUpdateFailedDialog();
