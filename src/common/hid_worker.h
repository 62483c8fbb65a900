#pragma once

#include <atomic>
#include <functional>
#include <memory>

// A thread of one device's own for the calls that can block. On a real bus a
// write that the device does not take (a hung unit whose endpoint stays busy)
// blocks for the USB time-out, about 5 s, and opening a hidraw node takes
// tens of milliseconds; made on the user-interface thread, either would stop
// the window and every other device. The calls run here one after the other,
// in the order they were handed over; the caller learns that one has ended
// through the doorbell, an eventfd.
class HidWorker
{
public:
    struct Call
    {
        std::function<void()> run;
        std::atomic<bool> done{false};
    };

    // A caller that sleeps until the call has ended, right after handing it
    // over, frees its processor for it: waking the device's thread there is a
    // plain task switch, while waking it on another, idle processor takes an
    // interrupt between processors and a cold cache (a tenth to a fifth of an
    // exchange under an emulated CPU). A
    // caller that goes on with other devices meanwhile keeps its processor
    // busy: its calls run wherever the scheduler finds room.
    enum class Placement { Anywhere, BesideCaller };

    HidWorker();
    // Does not wait for a call under way: the thread ends by itself after it.
    ~HidWorker();
    HidWorker(const HidWorker &) = delete;
    HidWorker &operator=(const HidWorker &) = delete;

    std::shared_ptr<Call> post(std::function<void()> run) { return post(Placement::Anywhere, std::move(run)); }
    std::shared_ptr<Call> post(Placement placement, std::function<void()> run);
    // Calls handed over and not yet ended, in the whole process: a test ends
    // its emulated devices only once none is talking to them.
    static int callsUnderWay();
    // Threads not yet ended, in the whole process: each holds its doorbell
    // until it ends, after its owner has gone.
    static int threadsRunning();

    // Readable once a call has ended since the last clearDoorbell().
    int doorbell() const;
    void clearDoorbell() const;

private:
    void place(int processor);

    struct Shared;
    std::shared_ptr<Shared> _shared;
};
