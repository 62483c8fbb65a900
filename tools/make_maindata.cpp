// Writes the demo firmware image that the updater ships with. The image looks
// like a small Cortex-M application linked at 0x0800: a vector table, code-like
// bytes from a fixed pseudo-random sequence, the address marker with the base
// address, and a version table pointing at the version and build texts.
// The output is the same on every run.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t baseAddress = 0x0800;
constexpr std::size_t imageSize = 19000; // not a multiple of the block size: padding shows
constexpr std::uint32_t tableOffset = 0x200;
constexpr std::uint32_t versionOffset = 0x400;
constexpr std::uint32_t buildOffset = 0x410;
constexpr char versionText[] = "2.1";
constexpr char buildText[] = "0417";

void put32(std::vector<std::uint8_t> &image, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> image(imageSize);
    std::uint32_t state = 0x2F6B1E35;
    for (auto &byte : image) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    put32(image, 0, 0x20002000);         // initial stack pointer
    for (std::size_t v = 1; v < 48; ++v) // reset and exception handlers, Thumb bit set
        put32(image, 4 * v, baseAddress + 0x500 + 4 * std::uint32_t(v) + 1);
    const std::uint8_t marker[] = {0xA5, 0xA5, 0xED, 0xAE};
    std::memcpy(&image[304], marker, 4);
    put32(image, 308, baseAddress);
    put32(image, 312, baseAddress + tableOffset);
    put32(image, tableOffset, baseAddress + versionOffset);
    put32(image, tableOffset + 4, baseAddress + buildOffset);
    std::memset(&image[versionOffset], 0, 4);
    std::memcpy(&image[versionOffset], versionText, sizeof versionText - 1);
    std::memset(&image[buildOffset], 0, 8);
    std::memcpy(&image[buildOffset], buildText, sizeof buildText - 1);

    std::FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
