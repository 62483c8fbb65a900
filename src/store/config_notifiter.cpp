#include "config_notifiter.h"

#include "common/bin_version_reader.h"
#include "common/image_limits.h"
#include "common/int_extensions.h"
#include "common/intel_hex.h"
#include "store/logs_notifiter.h"

#include <QCoroFuture>
#include <QFile>
#include <QScopeGuard>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TAVLO_DEFAULT_VENDOR_ID
#define TAVLO_DEFAULT_VENDOR_ID 0x1209
#endif
#ifndef TAVLO_DEFAULT_PRODUCT_IDS
#define TAVLO_DEFAULT_PRODUCT_IDS 0x005C, 0x005D, 0x005E, 0x005F
#endif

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

// The shipped image, from the program's resources.
FileRead readResource(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    FileRead result{true, file.readAll(), {}};
    if (file.error() != QFileDevice::NoError)
        return failed(file.errorString());
    return result;
}

// A chosen file: a regular file of at most the image limit, read whole. A
// FIFO, a device or a socket could block the reading thread for good or never
// end, so the file is opened without waiting and looked at before it is read.
FileRead readRegularFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat named
    {};
    if (::stat(native.constData(), &named) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(named.st_mode))
        return failed(QStringLiteral("not a regular file"));
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat before
    {};
    if (fstat(fd, &before) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(before.st_mode))
        return failed(QStringLiteral("not a regular file"));
    if (before.st_size > maxImageBytes)
        return failed(QStringLiteral("the file has %1 bytes, more than the %2 bytes an image may have")
                          .arg(qint64(before.st_size))
                          .arg(maxImageBytes));
    QByteArray data(qsizetype(before.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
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

} // namespace

ConfigNotifier::LoadedImage ConfigNotifier::loadImage(const QString &path, qint64 blockSize)
{
    LoadedImage out;
    try {
        FileRead read = path.startsWith(u':') ? readResource(path) : readRegularFile(path);
        if (!read.ok) {
            out.error = read.error;
            return out;
        }
        // Raw bytes, unless the file is Intel HEX text, which is decoded:
        // flashing its text would leave the device with garbage.
        if (!path.startsWith(u':') && IntelHex::looksLikeHex(read.data)) {
            const IntelHex::Decoded hex = IntelHex::decode(read.data);
            read.data.clear();
            if (!hex.ok) {
                out.error = hex.errorLine > 0 ? QStringLiteral("Intel HEX line %1: %2").arg(hex.errorLine).arg(hex.error)
                                              : QStringLiteral("Intel HEX: ") + hex.error;
                return out;
            }
            out.fromHex = true;
            out.hexStart = hex.startAddress;
            out.hexBytes = hex.image.size();
            read.data = hex.image;
        }
        out.empty = read.data.isEmpty();
        out.prepared = prepareImage(std::move(read.data), blockSize, 0);
        out.ok = true;
    } catch (const std::bad_alloc &) {
        out = LoadedImage();
        out.error = QStringLiteral("not enough memory to prepare the image");
    }
    return out;
}

namespace {

QString joinHex(const QList<qint64> &values, const QString &separator)
{
    QStringList parts;
    parts.reserve(values.size());
    for (qint64 v : values)
        parts << toHexString(v);
    return parts.join(separator);
}

} // namespace

ConfigNotifier *ConfigNotifier::_instance = nullptr;

ConfigNotifier &ConfigNotifier::instance()
{
    if (!_instance)
        _instance = new ConfigNotifier(); // lives until the process ends
    return *_instance;
}

ConfigNotifier::ConfigNotifier()
{
    vendorId = {TAVLO_DEFAULT_VENDOR_ID};
    productId = {TAVLO_DEFAULT_PRODUCT_IDS};
    loadMyBinaryFile();
}

qint64 ConfigNotifier::parseInteger(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        throw FormatException("not a number: \"" + text.toStdString() + "\"");
    // Accumulate the magnitude unsigned; the limit allows exactly INT64_MIN.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1u : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            throw FormatException("not a number: \"" + text.toStdString() + "\"");
        if (magnitude > (limit - quint64(digit)) / quint64(base))
            throw FormatException("number out of range: \"" + text.toStdString() + "\"");
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    return negative ? qint64(~magnitude + 1u) : qint64(magnitude);
}

QString ConfigNotifier::getValueString(ConfigType key) const
{
    switch (key) {
    case ConfigType::vendorId: return joinHex(vendorId, QStringLiteral(","));
    case ConfigType::productId: return joinHex(productId, QStringLiteral(","));
    case ConfigType::usagePages: return joinHex(usagePages, QStringLiteral(", "));
    case ConfigType::sendPacketLength: return QString::number(sendPacketLength);
    case ConfigType::receivePacketLength: return QString::number(receivePacketLength);
    case ConfigType::firmwareWriteAddress: return toHexString(firmwareWriteAddress);
    case ConfigType::firmwareFilePath: return firmwareFilePath;
    case ConfigType::firmwareData: {
        QString out;
        out.reserve(firmwareData.size() * 5 + 2);
        out += u'[';
        for (qsizetype i = 0; i < firmwareData.size(); ++i) {
            if (i)
                out += QStringLiteral(", ");
            out += QString::number(static_cast<quint8>(firmwareData[i]));
        }
        out += u']';
        return out;
    }
    case ConfigType::firmwareVersion: return firmwareVersion;
    case ConfigType::isFilter: return isFilter ? QStringLiteral("T") : QStringLiteral("F");
    case ConfigType::isAutoUpdate: return isAutoUpdate ? QStringLiteral("T") : QStringLiteral("F");
    case ConfigType::receiveTimeout: return QString::number(receiveTimeout);
    case ConfigType::sRamSize: return QString::number(sRamSize);
    }
    return {};
}

bool ConfigNotifier::readsAsCurrent(ConfigType key, const QString &text) const
{
    const auto list = [&](const QList<qint64> &field) {
        QList<qint64> read;
        for (const QString &piece : text.split(u','))
            read.append(parseInteger(piece));
        return read == field;
    };
    try {
        switch (key) {
        case ConfigType::vendorId: return list(vendorId);
        case ConfigType::productId: return list(productId);
        case ConfigType::usagePages: return list(usagePages);
        case ConfigType::sendPacketLength: return parseInteger(text) == sendPacketLength;
        case ConfigType::receivePacketLength: return parseInteger(text) == receivePacketLength;
        case ConfigType::firmwareWriteAddress: return parseInteger(text) == firmwareWriteAddress;
        case ConfigType::receiveTimeout: return parseInteger(text) == receiveTimeout;
        case ConfigType::sRamSize: return parseInteger(text) == sRamSize;
        case ConfigType::isFilter: return (text == QLatin1String("T")) == isFilter;
        case ConfigType::isAutoUpdate: return (text == QLatin1String("T")) == isAutoUpdate;
        case ConfigType::firmwareFilePath:
        case ConfigType::firmwareData:
        case ConfigType::firmwareVersion: return text == getValueString(key);
        }
    } catch (const FormatException &) {
    }
    return false;
}

void ConfigNotifier::readList(QList<qint64> &field, const QString &text)
{
    // The field is replaced before the pieces are read: a bad piece leaves the
    // entries read before it, as the settings screen relies on.
    field.clear();
    const QStringList pieces = text.split(u',');
    for (const QString &piece : pieces)
        field.append(parseInteger(piece));
}

void ConfigNotifier::updateValue(ConfigType key, const QString &text)
{
    switch (key) {
    case ConfigType::vendorId: readList(vendorId, text); break;
    case ConfigType::productId: readList(productId, text); break;
    case ConfigType::usagePages: readList(usagePages, text); break;
    case ConfigType::sendPacketLength: sendPacketLength = parseInteger(text); break;
    case ConfigType::receivePacketLength: receivePacketLength = parseInteger(text); break;
    case ConfigType::firmwareWriteAddress: firmwareWriteAddress = parseInteger(text); break;
    case ConfigType::firmwareFilePath:
        // The path changes with the image it names, once that is loaded: a path
        // shown beside another file's image would invite flashing the wrong one.
        loadFile(text);
        return;
    case ConfigType::firmwareData: {
        QByteArray bytes(text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            bytes[i] = static_cast<char>(text[i].unicode() & 0xFF);
        firmwareData = bytes;
        break;
    }
    case ConfigType::firmwareVersion: firmwareVersion = text; break;
    case ConfigType::isFilter: isFilter = text == QLatin1String("T"); break;
    case ConfigType::isAutoUpdate: isAutoUpdate = text == QLatin1String("T"); break;
    case ConfigType::receiveTimeout: receiveTimeout = parseInteger(text); break;
    case ConfigType::sRamSize: sRamSize = parseInteger(text); break;
    }
    notifyListeners();
}

QCoro::Task<> ConfigNotifier::loadMyBinaryFile()
{
    const quint64 generation = ++_loadGeneration;
    const LoadedImage loaded = co_await QtConcurrent::run(loadImage, QStringLiteral(":/assets/data/MAINDATA"), sRamSize);
    // A file chosen meanwhile has replaced the shipped image for the rest of the run.
    if (!isCurrentLoad(generation) || !loaded.ok || loaded.empty)
        co_return;
    apply(loaded, firmwareFilePath);
}

QCoro::Task<> ConfigNotifier::readFile()
{
    co_await loadFile(firmwareFilePath);
}

QCoro::Task<QString> ConfigNotifier::loadFile(QString path)
{
    const quint64 generation = ++_loadGeneration;
    // Read, decoded and prepared on a worker: a large image must not stall the window.
    const LoadedImage loaded = co_await QtConcurrent::run(loadImage, path, sRamSize);
    // Only the newest choice may set the image: an older, slower read must not
    // put its bytes under the path that the file panel shows.
    if (!isCurrentLoad(generation))
        co_return QStringLiteral("a newer file was chosen meanwhile");
    if (!loaded.ok) {
        LogsNotifiter::instance()
            .addLog(logTag(),
                    QStringLiteral("Cannot read firmware file %1: %2; the previous image stays loaded.").arg(path, loaded.error));
        co_return loaded.error;
    }
    apply(loaded, path);
    co_return QString();
}

void ConfigNotifier::apply(const LoadedImage &loaded, const QString &path)
{
    const PreparedImage &p = loaded.prepared;
    if (!p.padded)
        LogsNotifiter::instance()
            .addLog(logTag(), QStringLiteral("Block size %1 is out of range; the image is left unpadded.").arg(sRamSize));
    qint64 address = firmwareWriteAddress;
    if (p.fromMarker)
        address = p.address;
    else if (loaded.fromHex)
        address = loaded.hexStart; // the records say where the data goes
    if (loaded.fromHex)
        LogsNotifiter::instance()
            .addLog(logTag(),
                    QStringLiteral("Decoded Intel HEX file %1: %2 bytes from address %3; %4.")
                        .arg(path)
                        .arg(loaded.hexBytes)
                        .arg(toHexString(loaded.hexStart, 8))
                        .arg(p.fromMarker
                                 ? QStringLiteral("the write address %1 comes from its address marker").arg(toHexString(address))
                                 : QStringLiteral("the write address is set to %1").arg(toHexString(address))));
    // Path, image, address and version change together, announced once.
    firmwareFilePath = path;
    firmwareData = p.image;
    firmwareWriteAddress = address;
    firmwareVersion = p.version;
    notifyListeners();
}

ConfigNotifier::PreparedImage ConfigNotifier::prepareImage(QByteArray image, qint64 blockSize, qint64 address)
{
    PreparedImage out;
    const qsizetype n = image.size();
    out.address = address;
    if (n >= 312 && static_cast<quint8>(image[304]) == 0xA5 && static_cast<quint8>(image[305]) == 0xA5
        && static_cast<quint8>(image[306]) == 0xED && static_cast<quint8>(image[307]) == 0xAE) {
        out.address = static_cast<qint32>(BinVersionReader::_bytesToInt(image, 308));
        out.fromMarker = true;
    }
    // A block size that would pad past the image limit is out of range like one
    // of zero: padding a small file to a gigabyte only stalls and exhausts memory.
    const qint64 padding = blockSize > 0 ? (blockSize - (n % blockSize)) % blockSize : 0;
    out.padded = blockSize > 0 && padding <= maxImageBytes - n;
    if (out.padded && padding > 0)
        image.append(QByteArray(qsizetype(padding), '\0'));
    out.version = BinVersionReader::getBinVersion(image) + u':' + BinVersionReader::getBinBuildNum(image);
    out.image = std::move(image);
    return out;
}

void ConfigNotifier::initData()
{
    PreparedImage prepared = prepareImage(firmwareData, sRamSize, firmwareWriteAddress);
    if (!prepared.padded)
        LogsNotifiter::instance()
            .addLog(logTag(), QStringLiteral("Block size %1 is out of range; the image is left unpadded.").arg(sRamSize));
    firmwareWriteAddress = prepared.address;
    firmwareData = std::move(prepared.image);
    firmwareVersion = prepared.version;
    notifyListeners();
}
