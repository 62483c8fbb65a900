#include "hid_worker.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {
std::atomic<int> g_callsUnderWay{0};
std::atomic<int> g_threadsRunning{0};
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
    // The thread's processors are set by its owner, in post(), so that it is
    // woken where it is to run instead of being moved there after its
    // wake-up. The handle stays valid while the owner lives: the thread ends
    // only once its owner has gone.
    pthread_t thread{};
    cpu_set_t free{};  // every processor the thread may use: those of its owner when it began
    int placedOn = -1; // the processor it is kept on; -1: free to run on any

    ~Shared()
    {
        if (doorbell >= 0)
            ::close(doorbell);
    }

    static void serve(const std::shared_ptr<Shared> &self)
    {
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
            call->run();
            // What the call holds (a descriptor, what it opened) goes when it
            // ends, not with the last hold on the call: the coroutine that
            // awaits it may never be resumed.
            call->run = nullptr;
            g_callsUnderWay.fetch_sub(1, std::memory_order_acq_rel);
            call->done.store(true, std::memory_order_release);
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto rung = ::write(self->doorbell, &one, sizeof one);
        }
    }
};

HidWorker::HidWorker() : _shared(std::make_shared<Shared>())
{
    sched_getaffinity(0, sizeof _shared->free, &_shared->free);
    g_threadsRunning.fetch_add(1, std::memory_order_acq_rel);
    std::thread thread([shared = _shared]() mutable {
        Shared::serve(shared);
        // Its doorbell is closed with the last hold on it, this one or the owner's.
        shared.reset();
        g_threadsRunning.fetch_sub(1, std::memory_order_acq_rel);
    });
    _shared->thread = thread.native_handle();
    thread.detach();
}

HidWorker::~HidWorker()
{
    {
        std::lock_guard lock(_shared->mutex);
        _shared->ending = true;
    }
    _shared->wake.notify_one();
}

std::shared_ptr<HidWorker::Call> HidWorker::post(Placement placement, std::function<void()> run)
{
    place(placement == Placement::BesideCaller ? sched_getcpu() : -1);
    auto call = std::make_shared<Call>();
    call->run = std::move(run);
    g_callsUnderWay.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(_shared->mutex);
        _shared->calls.push_back(call);
    }
    _shared->wake.notify_one();
    return call;
}

// Only a hint: a processor the process may no longer use leaves the thread where it is.
void HidWorker::place(int processor)
{
    if (processor == _shared->placedOn || processor >= CPU_SETSIZE)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    if (processor >= 0)
        CPU_SET(processor, &one);
    // Asked once for each move: a refused one is not asked again at every call.
    _shared->placedOn = processor;
    pthread_setaffinity_np(_shared->thread, sizeof(cpu_set_t), processor >= 0 ? &one : &_shared->free);
}

int HidWorker::callsUnderWay()
{
    return g_callsUnderWay.load(std::memory_order_acquire);
}

int HidWorker::threadsRunning()
{
    return g_threadsRunning.load(std::memory_order_acquire);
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
