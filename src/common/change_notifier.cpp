/*
 * Keeps the callbacks in a State that the notifier owns through a shared pointer and subscriptions
 * watch through a weak one. Both ways of removing a listener end in removeFrom, which needs only
 * the State, so a Subscription holds no pointer to the notifier. There is no locking: calls from
 * several threads need it outside.
 */
#include "change_notifier.h"

#include <algorithm>

ChangeNotifier::ChangeNotifier() : _state(std::make_shared<State>()) {}
ChangeNotifier::~ChangeNotifier() = default;

ChangeNotifier::ListenerId ChangeNotifier::addListener(Listener listener)
{
    const ListenerId id = _state->next++;
    _state->entries.push_back(std::make_shared<Entry>(Entry{id, std::move(listener)}));
    return id;
}

void ChangeNotifier::removeFrom(const std::shared_ptr<void> &opaque, ListenerId id)
{
    auto state = std::static_pointer_cast<State>(opaque);
    auto &entries = state->entries;
    auto it = std::find_if(entries.begin(), entries.end(), [id](const auto &e) { return e->id == id; });
    if (it == entries.end())
        return;
    // A notification in progress holds its own copy of the entry; this keeps it from running.
    (*it)->active = false;
    entries.erase(it);
}

void ChangeNotifier::removeListener(ListenerId id)
{
    removeFrom(_state, id);
}

void ChangeNotifier::notifyListeners()
{
    // Listeners may add or remove listeners, or drop the last reference to this
    // notifier; the snapshot keeps the walk well defined in all three cases.
    const auto state = _state;
    // Copies pointers, not callbacks: a listener that removes itself stays alive while it runs,
    // and one added now first runs at the next notification.
    const auto snapshot = state->entries;
    for (const auto &entry : snapshot) {
        if (entry->active)
            entry->fn();
    }
}

ChangeNotifier::Subscription ChangeNotifier::subscribe(Listener listener)
{
    Subscription sub;
    sub._id = addListener(std::move(listener));
    sub._state = _state;
    sub._remove = &ChangeNotifier::removeFrom;
    return sub;
}

std::size_t ChangeNotifier::listenerCount() const
{
    return _state->entries.size();
}

ChangeNotifier::Subscription::Subscription(Subscription &&other) noexcept
    : _state(std::move(other._state)), _id(other._id), _remove(other._remove)
{
    // Ids start at 1, so 0 matches no listener.
    other._id = 0;
}

ChangeNotifier::Subscription &ChangeNotifier::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        // Drops the listener held so far; overwritten without this, it would stay registered with
        // no handle to remove it.
        reset();
        _state = std::move(other._state);
        _id = other._id;
        _remove = other._remove;
        other._id = 0;
    }
    return *this;
}

ChangeNotifier::Subscription::~Subscription()
{
    reset();
}

void ChangeNotifier::Subscription::reset()
{
    // Once the State is gone the lock fails and nothing is called; a second reset ends the same
    // way.
    if (auto state = _state.lock(); state && _remove)
        _remove(state, _id);
    _state.reset();
    _id = 0;
}
