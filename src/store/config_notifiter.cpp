#include "config_notifiter.h"

#include "common/bin_version_reader.h"
#include "common/int_extensions.h"
#include "common/intel_hex.h"
#include "store/logs_notifiter.h"

#include <QCoroFuture>
#include <QFile>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>

#ifndef TAVLO_DEFAULT_VENDOR_ID
#define TAVLO_DEFAULT_VENDOR_ID 0x1209
#endif

namespace {

struct FileRead
{
    bool ok = false;
    QByteArray data;
    QString error;
    bool fromHex = false;
    quint32 hexStart = 0;
};

FileRead readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false, {}, file.errorString()};
    FileRead result{true, file.readAll(), {}};
    if (file.error() != QFileDevice::NoError)
        return {false, {}, file.errorString()};
    return result;
}

// A chosen file: raw bytes, unless the whole file is Intel HEX text, which is
// decoded (flashing its text would leave the device with garbage). Content that
// looks like Intel HEX but does not decode is refused rather than sent as text.
FileRead readChosen(const QString &path)
{
    FileRead read = readWhole(path);
    if (!read.ok || !IntelHex::looksLikeHex(read.data))
        return read;
    const IntelHex::Decoded hex = IntelHex::decode(read.data);
    if (!hex.ok) {
        read.ok = false;
        read.error = hex.errorLine > 0 ? QStringLiteral("Intel HEX line %1: %2").arg(hex.errorLine).arg(hex.error)
                                       : QStringLiteral("Intel HEX: ") + hex.error;
        read.data.clear();
        return read;
    }
    read.data = hex.image;
    read.fromHex = true;
    read.hexStart = hex.startAddress;
    return read;
}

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
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1u
                                   : quint64(std::numeric_limits<qint64>::max());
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
        // The path is announced before the read starts: a small file can be read
        // before readFile() returns, and its image must not be announced first.
        firmwareFilePath = text;
        notifyListeners();
        readFile();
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
    const FileRead read = co_await QtConcurrent::run(readWhole, QStringLiteral(":/assets/data/MAINDATA"));
    // A file chosen meanwhile has replaced the shipped image for the rest of the run.
    if (!isCurrentLoad(generation) || !read.ok || read.data.isEmpty())
        co_return;
    firmwareData = read.data;
    initData();
}

QCoro::Task<> ConfigNotifier::readFile()
{
    const quint64 generation = ++_loadGeneration;
    const QString path = firmwareFilePath;
    const FileRead read = co_await QtConcurrent::run(readChosen, path);
    // Only the newest choice may set the image: an older, slower read must not
    // put its bytes under the path that the file panel shows.
    if (!isCurrentLoad(generation))
        co_return;
    if (!read.ok) {
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Cannot read firmware file %1: %2; the previous image stays loaded.")
                                                      .arg(path, read.error));
        co_return;
    }
    if (read.fromHex)
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Decoded Intel HEX file %1: %2 bytes from address %3.")
                                                      .arg(path)
                                                      .arg(read.data.size())
                                                      .arg(toHexString(read.hexStart, 8)));
    firmwareData = read.data;
    initData();
}

ConfigNotifier::PreparedImage ConfigNotifier::prepareImage(QByteArray image, qint64 blockSize, qint64 address)
{
    PreparedImage out;
    const qsizetype n = image.size();
    out.address = address;
    if (n >= 312 && static_cast<quint8>(image[304]) == 0xA5 && static_cast<quint8>(image[305]) == 0xA5
        && static_cast<quint8>(image[306]) == 0xED && static_cast<quint8>(image[307]) == 0xAE) {
        out.address = static_cast<qint32>(BinVersionReader::_bytesToInt(image, 308));
    }
    // No device has a block of a gigabyte; padding to one would only exhaust memory.
    constexpr qint64 maxBlockSize = qint64(1) << 30;
    out.padded = blockSize > 0 && blockSize <= maxBlockSize;
    if (out.padded) {
        const qint64 padded = n + ((blockSize - (n % blockSize)) % blockSize);
        if (padded != n)
            image.append(QByteArray(padded - n, '\0'));
    }
    out.version = BinVersionReader::getBinVersion(image) + u':' + BinVersionReader::getBinBuildNum(image);
    out.image = std::move(image);
    return out;
}

void ConfigNotifier::initData()
{
    PreparedImage prepared = prepareImage(firmwareData, sRamSize, firmwareWriteAddress);
    if (!prepared.padded)
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Block size %1 is out of range; the image is left unpadded.").arg(sRamSize));
    firmwareWriteAddress = prepared.address;
    firmwareData = std::move(prepared.image);
    firmwareVersion = prepared.version;
    notifyListeners();
}
