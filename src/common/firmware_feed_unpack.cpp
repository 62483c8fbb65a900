// A metadata file unpacked as it streams, never past its bound: gzip through
// zlib, zstd through libzstd. The bound is checked against what comes out,
// not what the file claims, so a compression bomb stops at the bound.
#include "firmware_feed.h"

#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace FirmwareFeed {

namespace {

constexpr qint64 chunkBytes = 64 * 1024;

QString tooLarge(qint64 limit)
{
    return QStringLiteral("it would unpack to more than %1 bytes, more than a feed's metadata may have").arg(limit);
}

// Room for the next piece of output, one byte past the limit at most: what
// lands there proves the limit passed.
struct Room
{
    char *at = nullptr;
    qint64 size = 0;
};

Room grow(Unpacked &out, qint64 limit)
{
    const qint64 room = std::min(chunkBytes, limit - out.data.size() + 1);
    const qsizetype at = out.data.size();
    out.data.resize(at + room);
    return {out.data.data() + at, room};
}

// The output kept: what the piece held.
void keep(Unpacked &out, const Room &room, qint64 written)
{
    out.data.resize(out.data.size() - room.size + written);
}

Unpacked gunzip(const QByteArray &data, qint64 limit)
{
    Unpacked out;
    z_stream z{};
    // 16 + the largest window: gzip's header and trailer, and its CRC checked.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        out.error = QStringLiteral("it cannot be unpacked (zlib would not start)");
        return out;
    }
    const std::unique_ptr<z_stream, int (*)(z_stream *)> end(&z, inflateEnd);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    for (;;) {
        const Room room = grow(out, limit);
        z.next_out = reinterpret_cast<Bytef *>(room.at);
        z.avail_out = uInt(room.size);
        const int status = inflate(&z, Z_NO_FLUSH);
        keep(out, room, room.size - qint64(z.avail_out));
        if (out.data.size() > limit) {
            out.error = tooLarge(limit);
            return out;
        }
        if (status == Z_STREAM_END) {
            if (z.avail_in == 0)
                return out;
            inflateReset(&z); // gzip allows members one after another
        } else if (status == Z_BUF_ERROR && z.avail_in == 0) {
            out.error = QStringLiteral("it is cut short: the gzip stream ends before its end");
            return out;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            out.error = QStringLiteral("it is not a whole gzip file (%1)")
                            .arg(z.msg ? QString::fromLatin1(z.msg) : QString::number(status));
            return out;
        }
    }
}

Unpacked unzstd(const QByteArray &data, qint64 limit)
{
    Unpacked out;
    const std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream *)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!stream) {
        out.error = QStringLiteral("it cannot be unpacked (zstd would not start)");
        return out;
    }
    // The window a frame may ask for is bounded too, and the decoder's memory with it.
    ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, 27);
    ZSTD_inBuffer in{data.constData(), size_t(data.size()), 0};
    size_t pending = 1; // what the frame still needs; 0 once a frame is whole
    while (in.pos < in.size || pending != 0) {
        const Room room = grow(out, limit);
        ZSTD_outBuffer o{room.at, size_t(room.size), 0};
        pending = ZSTD_decompressStream(stream.get(), &o, &in);
        keep(out, room, qint64(o.pos));
        if (ZSTD_isError(pending)) {
            out.error = QStringLiteral("it is not a whole zstd file (%1)").arg(QString::fromLatin1(ZSTD_getErrorName(pending)));
            return out;
        }
        if (out.data.size() > limit) {
            out.error = tooLarge(limit);
            return out;
        }
        if (o.pos == 0 && in.pos == in.size && pending != 0) {
            out.error = QStringLiteral("it is cut short: the zstd frame ends before its end");
            return out;
        }
    }
    return out;
}

} // namespace

Unpacked unpack(const QByteArray &data, Compression compression, qint64 limit)
{
    switch (compression) {
    case Compression::Gzip: return gunzip(data, limit);
    case Compression::Zstd: return unzstd(data, limit);
    case Compression::None: break;
    }
    Unpacked out;
    if (data.size() > limit)
        out.error = tooLarge(limit);
    else
        out.data = data;
    return out;
}

} // namespace FirmwareFeed
