#pragma once

#include "common/change_notifier.h"
#include "common/update_plan.h"
#include "store/update_observer.h"
#include "widgets/windows_button.h"

#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class CustomWindow;
class DevicesModelNotifiter;
class ElidedLabel;
class FeedOffer;
class QComboBox;
class QLabel;
class UpdateFlow;

// Route "/home": the compact update window. Names the device that "Start"
// updates (and lets the owner choose it when more than one is attached),
// shows its version and the image version, and runs the whole update.
class MyCustomDialog : public QWidget
{
    Q_OBJECT
public:
    explicit MyCustomDialog(QWidget *parent = nullptr);

    QString deviceVersion = QStringLiteral("0.0:0");

    // The parts of the body that change after it is built.
    struct MainViewParts
    {
        QLabel *headline = nullptr; // names the window for a screen reader
        ElidedLabel *current = nullptr;
        ElidedLabel *update = nullptr;
        ElidedLabel *device = nullptr;     // which device "Start" updates
        ElidedLabel *lastUpdate = nullptr; // its last update, by the history
        QComboBox *chooser = nullptr;      // ... when there is more than one
        QLabel *notice = nullptr;          // what the owner should know before "Start"
        FeedOffer *feed = nullptr;         // newer firmware from the maker's feed
    };
    static QWidget *mainView(const QString &version, MainViewParts *parts = nullptr);
    // The notice under the versions: a device this user may not open, an
    // update of it running (here or in another program), the image's version
    // already on it, or an event log that cannot be written to its file.
    // Empty when there is none.
    QString accessText() const;
    static QWidget *footerView(const std::vector<ButtonsArray> &buttons);
    static QString _extractBeforeColon(const QString &text);
    void start();
    // The device "Start" updates now; null without one.
    std::shared_ptr<DevicesModelNotifiter> device() const { return _device; }
    // Chooses the device "Start" updates, by its USB port (or path).
    void choose(const QString &identity);
    // What "Current Version:" shows: the device's version, "in update mode"
    // for a Tavlo in its bootloader (whose firmware may be anything), "no
    // Tavlo" without one.
    QString currentVersionText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onRegistryChanged();
    void rebuild();
    // The list of Tavlos to choose from, changed only where the registry's
    // list changed: a screen reader keeps its place and hears its value.
    void fillChooser(const std::vector<std::shared_ptr<DevicesModelNotifiter>> &devices);
    CustomWindow *_frame = nullptr;
    MainViewParts _parts;
    WindowsButton *_start = nullptr;
    QString _chosen; // the owner's choice, by identity; empty: the first device
    QString _holder; // another program that updates the device now
    QTimer _lockWatch;
    std::shared_ptr<DevicesModelNotifiter> _device;
    ChangeNotifier::Subscription _registrySub, _configSub, _deviceSub, _historySub;
};

// The update window's chain for a device, with the progress view on top: the
// jump when it runs its application, then address, transfer, verify, restart
// and the proof of the new version, and the completed or the failed view in
// place of its progress view. Null when the device is held by another update
// (that is shown instead).
std::shared_ptr<UpdateFlow> startUpdate(std::shared_ptr<DevicesModelNotifiter> controller, UpdatePlan plan,
                                        bool allowOlder = false);

// The plan of an update from the current settings and image, for the device
// when one is given; when it cannot be carried out (or the image is not for
// that device, or the device does not meet what its cabinet requires), says
// why in a dialog and the log, and gives nothing.
// A refusal for a device is a row of the history, on the road given.
std::optional<UpdatePlan> checkedPlan(const DevicesModelNotifiter *device = nullptr,
                                      UpdatePlan::Choice choice = UpdatePlan::Choice::First, const QStringList &named = {},
                                      UpdateRoad road = UpdateRoad::Window);

// Which device a view acts on: "Device: Tavlo at USB port 1-2" (two Tavlos of
// the same name differ by their USB port).
QString deviceLine(const DevicesModelNotifiter &controller);

// The line that says where this run's event log is; empty without a file.
QString logFileLine();

// "Try again" on the failed view: the update of the Tavlo at that USB port
// (or path) from a new update window, or the no-device view when it is not
// attached now.
void tryAgain(const QString &identity);
