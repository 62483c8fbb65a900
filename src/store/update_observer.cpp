/*
 * Tells the registered listeners, in the order they joined, of each update that begins or ends and
 * of each unit left untouched. The list holds them weakly: the handle from listen() is what keeps
 * a listener alive, and dropping it ends the listening.
 */
#include "update_observer.h"

#include <algorithm>
#include <vector>

QString roadText(UpdateRoad road)
{
    switch (road) {
    case UpdateRoad::Window: break;
    case UpdateRoad::DeviceTable: return QStringLiteral("device table");
    case UpdateRoad::Update: return QStringLiteral("update");
    case UpdateRoad::Watch: return QStringLiteral("watch");
    }
    return QStringLiteral("window");
}

namespace UpdateObserver {

namespace {

std::vector<std::weak_ptr<Listener>> &listeners()
{
    static std::vector<std::weak_ptr<Listener>> all;
    return all;
}

// A listener may go while another is told.
template <typename Call>
void tell(Call call)
{
    auto &all = listeners();
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto &l) { return l.expired(); }), all.end());
    // Walks a copy, so a listener that calls listen() meanwhile cannot invalidate the loop; the
    // newcomer hears from the next event on.
    const auto now = all;
    for (const auto &weak : now)
        if (const auto l = weak.lock())
            call(*l);
}

} // namespace

std::shared_ptr<void> listen(Listener listener)
{
    auto held = std::make_shared<Listener>(std::move(listener));
    listeners().push_back(held);
    return held;
}

void began(const UpdateFlow &flow)
{
    tell([&](const Listener &l) {
        // A listener may leave out callbacks; calling an empty std::function would throw.
        if (l.began)
            l.began(flow);
    });
}

void ended(const UpdateFlow &flow)
{
    tell([&](const Listener &l) {
        if (l.ended)
            l.ended(flow);
    });
}

void untouched(const UntouchedUnit &unit)
{
    tell([&](const Listener &l) {
        if (l.untouched)
            l.untouched(unit);
    });
}

} // namespace UpdateObserver
