#pragma once

#include <QCoroTask>
#include <chrono>

// Every pause and time-out of the program in one place. The shipped values are
// the ones below; tests shorten them through timing() before they start work.
struct Timing
{
    // Pause after a read attempt that timed out, before the next attempt.
    std::chrono::milliseconds pauseAfterReadTimeout{3000};
    // Pause between two non-blocking reads. While a reply is awaited on the
    // user-interface thread (replyWaitBound) a pause ends early when input
    // waits on the device's descriptor; without a descriptor reads are polled
    // at this pace for as long as they wait.
    std::chrono::microseconds readPollPause{100};
    // How long a read waits on the user-interface thread itself, in pauses of
    // readPollPause between non-blocking reads, for a reply that is about to
    // come, before it hands the wait to the event loop: a device answers
    // within a millisecond or two, and every turn of the event loop between
    // the reply's arrival and the next command is time the transfer loses.
    // Only a read that is the only one under way does this: other devices'
    // replies are not kept waiting behind it.
    std::chrono::microseconds replyWaitBound{3000};
    // The longest stretch a run of device exchanges keeps the user-interface
    // thread without letting the event loop run: a device that answers before
    // each read begins, or within replyWaitBound, would otherwise hold the
    // window for a whole transfer. With the reply wait, the thread is held at
    // most this plus replyWaitBound, well within a frame.
    std::chrono::microseconds longestStretch{5000};
    // From the end of one registry pass to the start of the next.
    std::chrono::milliseconds pollingInterval{1000};
    // How long the update window waits for the device to come back in its bootloader.
    std::chrono::milliseconds bootloaderWait{10000};
    // How long a device that cannot be opened is tried again, and how often:
    // a node may be announced a moment before its user may open it.
    std::chrono::milliseconds openRetryWindow{1000};
    std::chrono::milliseconds openRetryPause{50};
    // How long a node that a running udev has not handled yet is tried again:
    // its rules give the user access when they have run, on a busy machine
    // seconds after the node appeared.
    std::chrono::milliseconds accessWait{5000};
    // How long a unit that a station has finished with may be off the bus and
    // still be the same unit's stay: a contact that bounced, a hub that reset.
    std::chrono::milliseconds bounceWindow{1000};
    // Delay before the restart on the device table's road, after verify.
    std::chrono::milliseconds restartDelay{2000};
    // How soon the history tries again to send its rows to a line's database
    // that could not be reached, doubling up to the longest pause; a new row
    // tries at once.
    std::chrono::milliseconds lineRetryFirst{1000};
    std::chrono::milliseconds lineRetryLongest{10000};
    // The longest a line's database may take over one statement (a batch of
    // rows takes milliseconds): one that a lock holds back, or a server too
    // busy to answer, ends then, is said, and is tried again.
    std::chrono::milliseconds lineStatementTimeout{10000};
    // How long an update waits, before its write address, for the login
    // manager to answer the request that keeps the system awake: it answers
    // within milliseconds, and one that is stuck must not hold the update.
    std::chrono::milliseconds inhibitorWait{1000};
    // How long the first reading of the battery may take before an update
    // goes on without it (UPower may be started on demand).
    std::chrono::milliseconds powerReadingWait{2000};
    // A firmware feed's server that sends nothing for this long has stalled.
    std::chrono::milliseconds feedStall{30000};
    // The longest a feed's metadata may take to arrive, and a cabinet beyond
    // the time its size takes at feedSlowestRate bytes a second: a server
    // that trickles a byte now and then never ends its answer otherwise.
    std::chrono::milliseconds feedDeadline{120000};
    long long feedSlowestRate = 16 * 1024;
};

Timing &timing();

// A pause on a precise timer: QCoro::sleepFor's coarse one may end up to 5 %
// early (a 3-second pause after a time-out was seen 144 ms short).
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds duration);
