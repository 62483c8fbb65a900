// The least a program on one thread can do for whole update transfers to
// several devices at once: each device's exchanges in turn as its answers
// come, plain hidapi calls, one poll() over every device's descriptor, no
// logging, no event loop. The reference for a program that serves all its
// devices from one thread, as the updater does; bench/hid_loop.cpp is one
// device per process.
//   hid_loop_one_thread IMAGE-SIZE PATH...
#include <hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <vector>

namespace {

struct Device
{
    hid_device *handle = nullptr;
    int fd = -1;
    std::vector<std::vector<unsigned char>> commands; // command, length byte, payload
    size_t next = 0;                                  // the command whose answer is awaited
    int got = 0;                                      // bytes of that answer so far
    bool failed = false;
    bool done() const { return failed || next == commands.size(); }
};

bool send(Device &d)
{
    unsigned char out[65] = {0};
    const std::vector<unsigned char> &c = d.commands[d.next];
    std::copy(c.begin(), c.end(), out + 1);
    d.got = 0;
    return hid_write(d.handle, out, sizeof out) == int(sizeof out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return std::fprintf(stderr, "usage: hid_loop_one_thread IMAGE-SIZE PATH...\n"), 2;
    const long size = std::atol(argv[1]);
    std::vector<unsigned char> image(static_cast<size_t>(size));
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 131 >> 3);
    std::vector<std::vector<unsigned char>> commands{{0xC0, 0, 0, 0, 8, 0}};
    for (long block = 0; block < size; block += 5120) {
        const long c = std::min(5120L, size - block);
        for (long at = 0; at < c; at += 62) {
            const long n = std::min(62L, c - at);
            std::vector<unsigned char> chunk{0xC1, static_cast<unsigned char>(n)};
            chunk.insert(chunk.end(), image.begin() + block + at, image.begin() + block + at + n);
            commands.push_back(chunk);
        }
        commands.push_back({0xC2, 0});
    }
    commands.push_back({0xC3, 0});

    std::vector<Device> devices(static_cast<size_t>(argc - 2));
    for (size_t i = 0; i < devices.size(); ++i) {
        Device &d = devices[i];
        d.handle = hid_open_path(argv[i + 2]);
        if (!d.handle)
            return std::fprintf(stderr, "hid_loop_one_thread: cannot open %s\n", argv[i + 2]), 1;
        hid_set_nonblocking(d.handle, 1);
        // hidapi keeps the descriptor private; its Linux backend stores it first in the handle.
        d.fd = *reinterpret_cast<const int *>(d.handle);
        d.commands = commands;
        d.failed = !send(d);
    }
    std::vector<pollfd> fds(devices.size());
    while (!std::all_of(devices.begin(), devices.end(), [](const Device &d) { return d.done(); })) {
        for (size_t i = 0; i < devices.size(); ++i)
            fds[i] = {devices[i].done() ? -1 : devices[i].fd, POLLIN, 0};
        if (poll(fds.data(), fds.size(), 5000) <= 0)
            return std::fprintf(stderr, "hid_loop_one_thread: no answer\n"), 1;
        for (size_t i = 0; i < devices.size(); ++i) {
            Device &d = devices[i];
            if (d.done() || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            unsigned char in[1024];
            int n = 0;
            while (!d.done() && (n = hid_read(d.handle, in, sizeof in)) > 0) {
                if (d.got == 0 && in[0] != 1)
                    d.failed = true;
                d.got += n;
                if (d.got >= 64 && !d.failed && ++d.next < d.commands.size())
                    d.failed = !send(d);
            }
            if (n < 0)
                d.failed = true;
        }
    }
    bool ok = true;
    for (Device &d : devices) {
        ok = ok && !d.failed;
        hid_close(d.handle);
    }
    return ok ? 0 : 1;
}
