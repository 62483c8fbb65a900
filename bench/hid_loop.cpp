// The least a program can do for a whole update transfer: plain blocking
// hidapi calls, no logging, no event loop. Runs beside the emulated device
// (tavlo-sim) like the program, so that both are timed on the device's side.
//   hid_loop IMAGE-SIZE [PATH]
#include <hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

hid_device *g_handle = nullptr;

bool exchange(unsigned char command, const unsigned char *payload, int length, unsigned char lengthByte)
{
    unsigned char out[65] = {0};
    out[1] = command;
    out[2] = lengthByte;
    std::copy(payload, payload + length, out + 3);
    if (hid_write(g_handle, out, sizeof out) != int(sizeof out))
        return false;
    unsigned char in[1024];
    int got = 0;
    bool acknowledged = false;
    while (got < 64) {
        const int n = hid_read_timeout(g_handle, in, sizeof in, 5000);
        if (n <= 0)
            return false;
        if (got == 0)
            acknowledged = in[0] == 1;
        got += n;
    }
    return acknowledged;
}

} // namespace

int main(int argc, char **argv)
{
    const long size = argc > 1 ? std::atol(argv[1]) : 20480;
    std::string path = argc > 2 ? argv[2] : "";
    if (path.empty()) {
        hid_device_info *list = hid_enumerate(0x1209, 0);
        if (list)
            path = list->path;
        hid_free_enumeration(list);
    }
    g_handle = path.empty() ? nullptr : hid_open_path(path.c_str());
    if (!g_handle)
        return std::fprintf(stderr, "hid_loop: no device\n"), 1;
    std::vector<unsigned char> image(static_cast<size_t>(size));
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 131 >> 3);
    const unsigned char address[4] = {0, 0, 8, 0};
    bool ok = exchange(0xC0, address, 4, 0);
    for (long block = 0; ok && block < size; block += 5120) {
        const long c = std::min(5120L, size - block);
        for (long at = 0; ok && at < c; at += 62) {
            const int n = int(std::min(62L, c - at));
            ok = exchange(0xC1, image.data() + block + at, n, static_cast<unsigned char>(n));
        }
        ok = ok && exchange(0xC2, nullptr, 0, 0);
    }
    ok = ok && exchange(0xC3, nullptr, 0, 0);
    hid_close(g_handle);
    return ok ? 0 : 1;
}
