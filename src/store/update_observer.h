#pragma once

#include <QString>
#include <functional>
#include <memory>

class DevicesModelNotifiter;
class UpdateFlow;
class UpdatePlan;

// The ways into an update: the update window, the workbench's device table,
// tavlo-flash update and a station (tavlo-flash watch).
enum class UpdateRoad { Window, DeviceTable, Update, Watch };

// "window", "device table", "update", "watch": as rows and reports name them.
QString roadText(UpdateRoad road);

// A unit that a road finished with before any update of it could begin:
// refused (nothing was sent), left alone because it is current or runs newer
// firmware than the image, or never reached (its version unanswered, the
// station stopped first).
struct UntouchedUnit
{
    enum class Why { Refused, UpToDate, Newer, Failed, Interrupted };
    const DevicesModelNotifiter &device;
    const UpdatePlan *plan; // null when there is none to name
    UpdateRoad road;
    int attempt = 1;
    Why why = Why::Refused;
    QString reason;
};

// Every update of the process as it begins and as it ends, and every unit a
// road finished with before an update began: the one place that all roads
// pass, so that a record of them (the history) sees each attempt once.
// Listeners run on the user-interface thread, inside the update's own step:
// they must hand their work on and return at once.
namespace UpdateObserver {

struct Listener
{
    std::function<void(const UpdateFlow &)> began;
    std::function<void(const UpdateFlow &)> ended;
    std::function<void(const UntouchedUnit &)> untouched;
};

// Listens until the returned handle goes.
[[nodiscard]] std::shared_ptr<void> listen(Listener listener);

void began(const UpdateFlow &flow);
void ended(const UpdateFlow &flow);
void untouched(const UntouchedUnit &unit);

} // namespace UpdateObserver
