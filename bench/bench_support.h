#pragma once

#include "emulated_fixture.h"

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <hidapi.h>
#include <vector>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The least a program can do for one exchange: plain hidapi calls, a blocking
// read with a time-out, no logging, no event loop.
class MinimalLoop
{
public:
    explicit MinimalLoop(const QByteArray &path) : _handle(hid_open_path(path.constData())) {}
    ~MinimalLoop()
    {
        if (_handle)
            hid_close(_handle);
    }
    bool ok() const { return _handle != nullptr; }

    // Sends one report of 64 bytes (command, length, payload) and waits for a 64-byte acknowledgement.
    bool exchange(quint8 command, const QByteArray &payload, quint8 lengthByte)
    {
        unsigned char out[65] = {0};
        out[1] = command;
        out[2] = lengthByte;
        std::copy(payload.cbegin(), payload.cend(), out + 3);
        if (hid_write(_handle, out, sizeof out) != int(sizeof out))
            return false;
        unsigned char in[1024];
        int got = 0;
        bool first = true;
        bool acknowledged = false;
        while (got < 64) {
            const int n = hid_read_timeout(_handle, in, sizeof in, 5000);
            if (n <= 0)
                return false;
            if (first)
                acknowledged = in[0] == 1;
            first = false;
            got += n;
        }
        return acknowledged;
    }

    // The whole transfer as the update sends it: address, chunks, one program per block.
    bool transfer(const QByteArray &image, qint64 blockSize, quint32 address)
    {
        QByteArray a(4, '\0');
        for (int i = 0; i < 4; ++i)
            a[i] = char(address >> (24 - 8 * i));
        if (!exchange(0xC0, a, 0))
            return false;
        for (qint64 block = 0; block < image.size(); block += blockSize) {
            const qint64 c = std::min<qint64>(blockSize, image.size() - block);
            for (qint64 at = 0; at < c; at += 62) {
                const QByteArray chunk = image.mid(block + at, std::min<qint64>(62, c - at));
                if (!exchange(0xC1, chunk, quint8(chunk.size())))
                    return false;
            }
            if (!exchange(0xC2, {}, 0))
                return false;
        }
        return true;
    }

private:
    hid_device *_handle;
};

} // namespace Bench
