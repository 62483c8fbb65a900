#include "hid_worker.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sched.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {
std::atomic<int> g_callsUnderWay{0};

// Where the device's thread may run: one processor, or (-1) every one it
// could use when it started. Only a hint: a processor the process may not use
// (its set changed meanwhile) leaves the thread where it is.
struct Whereabouts
{
    cpu_set_t free{};
    int processor = -1;

    Whereabouts() { sched_getaffinity(0, sizeof free, &free); }
    void moveTo(int to)
    {
        if (to == processor || to >= CPU_SETSIZE)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(to, &one);
        // Asked once for each move: a refused one is not asked again at every call.
        processor = to;
        sched_setaffinity(0, sizeof(cpu_set_t), to < 0 ? &free : &one);
    }
};
} // namespace

// Kept alive by the thread as well as by the owner: a call blocked in the
// kernel outlives the device object that handed it over.
struct HidWorker::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Call>> calls;
    bool ending = false;
    int doorbell = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    ~Shared()
    {
        if (doorbell >= 0)
            ::close(doorbell);
    }

    static void serve(const std::shared_ptr<Shared> &self)
    {
        Whereabouts whereabouts;
        while (true) {
            std::shared_ptr<Call> call;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->ending || !self->calls.empty(); });
                if (self->calls.empty())
                    return; // ending, and nothing left to do
                call = std::move(self->calls.front());
                self->calls.pop_front();
            }
            whereabouts.moveTo(call->processor);
            call->run();
            g_callsUnderWay.fetch_sub(1, std::memory_order_acq_rel);
            call->done.store(true, std::memory_order_release);
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto rung = ::write(self->doorbell, &one, sizeof one);
        }
    }
};

HidWorker::HidWorker() : _shared(std::make_shared<Shared>())
{
    std::thread([shared = _shared] { Shared::serve(shared); }).detach();
}

HidWorker::~HidWorker()
{
    {
        std::lock_guard lock(_shared->mutex);
        _shared->ending = true;
    }
    _shared->wake.notify_one();
}

std::shared_ptr<HidWorker::Call> HidWorker::post(std::function<void()> run, Placement placement)
{
    auto call = std::make_shared<Call>();
    call->run = std::move(run);
    if (placement == Placement::BesideCaller)
        call->processor = sched_getcpu();
    g_callsUnderWay.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(_shared->mutex);
        _shared->calls.push_back(call);
    }
    _shared->wake.notify_one();
    return call;
}

int HidWorker::callsUnderWay()
{
    return g_callsUnderWay.load(std::memory_order_acquire);
}

int HidWorker::doorbell() const
{
    return _shared->doorbell;
}

void HidWorker::clearDoorbell() const
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto taken = ::read(_shared->doorbell, &count, sizeof count);
}
