#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Observers register a callback and read the current state again when it runs:
// a notification carries no data. Listeners run once each, in registration order.
class ChangeNotifier
{
public:
    using Listener = std::function<void()>;
    using ListenerId = std::uint64_t;

    // Removes its listener when it goes away; harmless when the notifier went first.
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription();
        void reset();

    private:
        friend class ChangeNotifier;
        std::weak_ptr<void> _state;
        ListenerId _id = 0;
        void (*_remove)(const std::shared_ptr<void> &, ListenerId) = nullptr;
    };

    ChangeNotifier();
    virtual ~ChangeNotifier();
    ChangeNotifier(const ChangeNotifier &) = delete;
    ChangeNotifier &operator=(const ChangeNotifier &) = delete;

    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);
    void notifyListeners();
    [[nodiscard]] Subscription subscribe(Listener listener);
    std::size_t listenerCount() const;

private:
    struct Entry
    {
        ListenerId id;
        Listener fn;
        bool active = true;
    };
    struct State
    {
        std::vector<std::shared_ptr<Entry>> entries;
        ListenerId next = 1;
    };
    static void removeFrom(const std::shared_ptr<void> &state, ListenerId id);
    std::shared_ptr<State> _state;
};
