#include "firmware_image.h"

#include "common/bin_version_reader.h"
#include "common/cabinet_archive.h"
#include "common/image_limits.h"
#include "common/intel_hex.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FirmwareImage {

namespace {

struct FileRead
{
    bool ok = false;
    QByteArray data;
    QString error;
};

FileRead failed(const QString &why)
{
    return {false, {}, why};
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A FIFO, a device or a socket could block the reading thread for good or never
// end, so the file is opened without waiting and looked at before it is read.
FileRead readRegularFile(const QByteArray &native)
{
    struct stat named
    {};
    if (::stat(native.constData(), &named) != 0)
        return failed(systemError());
    if (!S_ISREG(named.st_mode))
        return failed(QStringLiteral("not a regular file"));
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed(systemError());
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat before
    {};
    if (fstat(fd, &before) != 0)
        return failed(systemError());
    if (!S_ISREG(before.st_mode))
        return failed(QStringLiteral("not a regular file"));
    // A cabinet holds an image of up to the limit, and its metainfo and signature beside it.
    char start[4] = {};
    const bool cabinet = ::pread(fd, start, sizeof start, 0) == ssize_t(sizeof start)
                         && FirmwareCabinet::isCabinet(QByteArray::fromRawData(start, sizeof start));
    const qint64 limit = cabinet ? FirmwareCabinet::maxCabinetBytes : maxImageBytes;
    if (before.st_size > limit)
        return failed(QStringLiteral("the file has %1 bytes, more than the %2 bytes %3 may have")
                          .arg(qint64(before.st_size))
                          .arg(limit)
                          .arg(cabinet ? QStringLiteral("a firmware cabinet") : QStringLiteral("an image")));
    QByteArray data(qsizetype(before.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(systemError());
        if (n == 0)
            break;
        got += n;
    }
    // A file that grew, shrank or was rewritten meanwhile is not the file that was chosen.
    char extra;
    struct stat after
    {};
    const bool atEnd = got == data.size() && ::read(fd, &extra, 1) == 0;
    if (!atEnd || fstat(fd, &after) != 0 || after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec
        || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        return failed(QStringLiteral("the file changed while it was read"));
    return {true, std::move(data), {}};
}

// Raw bytes, unless the content is Intel HEX text, which is decoded (flashing
// its text would leave the device with garbage), or a firmware cabinet, whose
// image is taken once the cabinet is checked. Without trust (the shipped
// image) neither is looked for.
Loaded finish(FileRead read, qint64 blockSize, const FirmwareCabinet::Trust *trust, const std::atomic<bool> *stop = nullptr)
{
    Loaded out;
    if (!read.ok) {
        out.error = read.error;
        return out;
    }
    out.sha256 = QCryptographicHash::hash(read.data, QCryptographicHash::Sha256).toHex();
    if (trust && FirmwareCabinet::isCabinet(read.data)) {
        FirmwareCabinet::Read cabinet = FirmwareCabinet::read(read.data, *trust, stop);
        read.data.clear();
        if (!cabinet.ok) {
            out.error = cabinet.error;
            return out;
        }
        out.release = std::move(cabinet.release);
        read.data = std::move(cabinet.image);
        // Its image is what a chosen file would be: Intel HEX text is decoded
        // below, never written as its letters; a cabinet within has no checks of its own.
        if (FirmwareCabinet::isCabinet(read.data)) {
            out.error =
                QStringLiteral("its firmware file %1 is itself a cabinet, which is not an image").arg(out.release->firmwareName);
            return out;
        }
    } else if (trust && trust->requireSigned) {
        out.error = QStringLiteral("it is not a signed firmware cabinet, and only signed firmware is taken (--require-signed)");
        return out;
    }
    if (trust && IntelHex::looksLikeHex(read.data)) {
        const IntelHex::Decoded hex = IntelHex::decode(read.data);
        read.data.clear();
        if (!hex.ok) {
            out.error = hex.errorLine > 0 ? QStringLiteral("Intel HEX line %1: %2").arg(hex.errorLine).arg(hex.error)
                                          : QStringLiteral("Intel HEX: ") + hex.error;
            return out;
        }
        if (!hex.image.isEmpty()) // records without data say nothing of where it goes
            out.hexStart = hex.startAddress;
        out.hexBytes = hex.image.size();
        read.data = hex.image;
    }
    out.empty = read.data.isEmpty();
    const qint64 size = read.data.size();
    out.prepared = prepare(std::move(read.data), blockSize, 0);
    if (blockSize > 0 && !out.prepared.padded) {
        // Sent unpadded, the last block would be short of what the device programs.
        out.error = QStringLiteral("the image of %1 bytes padded to whole blocks of %2 bytes would have more than the "
                                   "%3 bytes an image may have")
                        .arg(size)
                        .arg(blockSize)
                        .arg(maxImageBytes);
        out.prepared = Prepared();
        return out;
    }
    // The release says which version it is; an image that says another is not that release.
    if (out.release && carriesVersion(out.prepared.version) && out.prepared.version != out.release->version) {
        out.error = QStringLiteral("the image carries version %1, but its cabinet's release is version %2")
                        .arg(out.prepared.version, out.release->version);
        out.prepared = Prepared();
        return out;
    }
    out.ok = true;
    return out;
}

template <typename Read>
Loaded guarded(Read read)
{
    try {
        return read();
    } catch (const std::bad_alloc &) {
        Loaded out;
        out.error = QStringLiteral("not enough memory to prepare the image");
        return out;
    }
}

} // namespace

std::optional<qint32> markedAddress(const QByteArray &image)
{
    if (image.size() >= 312 && static_cast<quint8>(image[304]) == 0xA5 && static_cast<quint8>(image[305]) == 0xA5
        && static_cast<quint8>(image[306]) == 0xED && static_cast<quint8>(image[307]) == 0xAE)
        return static_cast<qint32>(BinVersionReader::_bytesToInt(image, 308));
    return std::nullopt;
}

Prepared prepare(QByteArray image, qint64 blockSize, qint64 address)
{
    Prepared out;
    out.address = address;
    if (const std::optional<qint32> marked = markedAddress(image)) {
        out.address = *marked;
        out.fromMarker = true;
    }
    out.padded = padToBlocks(image, blockSize);
    out.version = BinVersionReader::getBinVersion(image) + u':' + BinVersionReader::getBinBuildNum(image);
    out.image = std::move(image);
    return out;
}

bool padToBlocks(QByteArray &image, qint64 blockSize)
{
    if (blockSize <= 0)
        return false;
    const qint64 n = image.size();
    // Padding a small file to a gigabyte would only stall and exhaust memory.
    const qint64 padding = (blockSize - (n % blockSize)) % blockSize;
    if (padding > maxImageBytes - n)
        return false;
    if (padding > 0) {
        // Made room for first: grown by appending, the whole image would be
        // copied, twice its size in memory for a moment.
        image.reserve(qsizetype(n + padding));
        image.append(QByteArray(qsizetype(padding), '\0'));
    }
    return true;
}

Loaded loadFile(const QByteArray &nativePath, qint64 blockSize, const FirmwareCabinet::Trust &trust,
                const std::atomic<bool> *stop)
{
    return guarded([&] {
        FileRead read = readRegularFile(nativePath);
        // A cabinet damaged in its first bytes, or cut before them, no longer
        // starts as one: taken as a raw image, it would go to the device unchecked.
        if (read.ok && nativePath.toLower().endsWith(".cab") && !FirmwareCabinet::isCabinet(read.data))
            read = failed(QStringLiteral("it is named as a firmware cabinet (.cab), but it is not one: the archive is "
                                         "damaged or cut short"));
        return finish(std::move(read), blockSize, &trust, stop);
    });
}

Loaded loadResource(const QString &name, qint64 blockSize)
{
    return guarded([&] {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            return finish(failed(file.errorString()), blockSize, nullptr);
        FileRead read{true, file.readAll(), {}};
        if (file.error() != QFileDevice::NoError)
            read = failed(file.errorString());
        return finish(std::move(read), blockSize, nullptr);
    });
}

QString shippedResource()
{
    return QStringLiteral(":/assets/data/MAINDATA");
}

bool carriesVersion(const QString &version)
{
    return !version.isEmpty() && version != QLatin1String(":");
}

QString shownVersion(const QString &version)
{
    return carriesVersion(version) ? version : QCoreApplication::translate("FirmwareImage", "unknown");
}

} // namespace FirmwareImage
