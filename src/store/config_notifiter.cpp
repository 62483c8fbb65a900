#include "config_notifiter.h"

#include "common/bin_version_reader.h"
#include "common/image_limits.h"
#include "common/int_extensions.h"
#include "common/setting_words.h"
#include "common/timing.h"
#include "store/history_line.h"
#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QFile>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>

#ifndef TAVLO_DEFAULT_VENDOR_ID
#define TAVLO_DEFAULT_VENDOR_ID 0x1209
#endif
#ifndef TAVLO_DEFAULT_FEED
#define TAVLO_DEFAULT_FEED ""
#endif
#ifndef TAVLO_DEFAULT_PRODUCT_IDS
#define TAVLO_DEFAULT_PRODUCT_IDS 0x005C, 0x005D, 0x005E, 0x005F
#endif

namespace {

QString joinHex(const QList<qint64> &values, const QString &separator)
{
    QStringList parts;
    parts.reserve(values.size());
    for (qint64 v : values)
        parts << toHexString(v);
    return parts.join(separator);
}

[[noreturn]] void refuse(const QString &why)
{
    throw FormatException(why.toStdString());
}

// A setting in a refusal: by its caption on the configuration screen, the
// words an owner knows (the command line adds its key); by its key where the
// screen does not show it.
QString shownName(ConfigType key)
{
    const SettingDescription &d = describe(key);
    return d.caption.empty() ? QString::fromLatin1(d.name) : settingCaption(d);
}

qint64 readNumber(ConfigType key, const QString &text)
{
    // What a setting can carry: a value outside could be stored and shown, but
    // the device would receive something else (an address cut to 32 bits) or
    // nothing that works (no room for data): it is refused like text that is
    // not a number, so that what the screen shows is what is used.
    const qint64 value = ConfigNotifier::parseInteger(text);
    const SettingDescription &d = describe(key);
    if (value < d.min || value > d.max)
        refuse(QCoreApplication::translate("ConfigNotifier", "out of range: %1 takes %2 to %3, not %4")
                   .arg(shownName(key), QString::fromStdString(shownNumber(d, d.min)),
                        QString::fromStdString(shownNumber(d, d.max)), text.trimmed()));
    return value;
}

// Read whole before a list changes: a typo in its last entry must not leave
// the entries before it (or none) as the device filter, which would then miss
// a Tavlo that is attached.
QList<qint64> readList(ConfigType key, const QString &text)
{
    QList<qint64> read;
    for (const QString &piece : text.split(u','))
        read.append(readNumber(key, piece));
    return read;
}

// Only the two documented forms: a typo such as "true" must not quietly turn
// the device filter off and let an update reach every HID device.
bool readSwitch(ConfigType key, const QString &text)
{
    if (text == QLatin1String("T"))
        return true;
    if (text == QLatin1String("F"))
        return false;
    refuse(QCoreApplication::translate("ConfigNotifier", "%1 takes T (on) or F (off), not \"%2\"").arg(shownName(key), text));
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
    feed = QStringLiteral(TAVLO_DEFAULT_FEED);
    restartTimeout = timing().bootloaderWait.count(); // the shipped wait, or what a test shortened it to
    // A program that ends does not wait for a cabinet still being unpacked.
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { stopLoading(); });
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
        throw FormatException(QCoreApplication::translate("ConfigNotifier", "not a number: \"%1\"").arg(text).toStdString());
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
            throw FormatException(QCoreApplication::translate("ConfigNotifier", "not a number: \"%1\"").arg(text).toStdString());
        if (magnitude > (limit - quint64(digit)) / quint64(base))
            throw FormatException(
                QCoreApplication::translate("ConfigNotifier", "number out of range: \"%1\"").arg(text).toStdString());
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    return negative ? qint64(~magnitude + 1u) : qint64(magnitude);
}

namespace {

using Form = SettingDescription::Form;

// Where each setting lives in the store: the one place that ties a key to its
// field. What the text of a setting looks like and what it may hold is the
// setting table's; the text and byte settings are read and stored in their own ways.
struct Field
{
    qint64 ConfigNotifier::*number = nullptr;
    QList<qint64> ConfigNotifier::*list = nullptr;
    bool ConfigNotifier::*flag = nullptr;
    QString ConfigNotifier::*text = nullptr;
};

Field fieldOf(ConfigType key)
{
    switch (key) {
    case ConfigType::vendorId: return {.list = &ConfigNotifier::vendorId};
    case ConfigType::productId: return {.list = &ConfigNotifier::productId};
    case ConfigType::usagePages: return {.list = &ConfigNotifier::usagePages};
    case ConfigType::sendPacketLength: return {.number = &ConfigNotifier::sendPacketLength};
    case ConfigType::receivePacketLength: return {.number = &ConfigNotifier::receivePacketLength};
    case ConfigType::firmwareWriteAddress: return {.number = &ConfigNotifier::firmwareWriteAddress};
    case ConfigType::receiveTimeout: return {.number = &ConfigNotifier::receiveTimeout};
    case ConfigType::sRamSize: return {.number = &ConfigNotifier::sRamSize};
    case ConfigType::restartTimeout: return {.number = &ConfigNotifier::restartTimeout};
    case ConfigType::batteryThreshold: return {.number = &ConfigNotifier::batteryThreshold};
    case ConfigType::isFilter: return {.flag = &ConfigNotifier::isFilter};
    case ConfigType::isAutoUpdate: return {.flag = &ConfigNotifier::isAutoUpdate};
    case ConfigType::firmwareFilePath: return {.text = &ConfigNotifier::firmwareFilePath};
    case ConfigType::firmwareVersion: return {.text = &ConfigNotifier::firmwareVersion};
    case ConfigType::historyDatabase: return {.text = &ConfigNotifier::historyDatabase};
    case ConfigType::feed: return {.text = &ConfigNotifier::feed};
    case ConfigType::firmwareData: break; // the image, read and shown byte by byte
    }
    return {};
}

QString imageBytesText(const QByteArray &image)
{
    QString out;
    out.reserve(image.size() * 5 + 2);
    out += u'[';
    for (qsizetype i = 0; i < image.size(); ++i) {
        if (i)
            out += QStringLiteral(", ");
        out += QString::number(static_cast<quint8>(image[i]));
    }
    out += u']';
    return out;
}

} // namespace

QString ConfigNotifier::getValueString(ConfigType key) const
{
    const SettingDescription &d = describe(key);
    const Field f = fieldOf(key);
    switch (d.form) {
    case Form::Decimal: return QString::number(this->*f.number);
    case Form::Hex: return toHexString(this->*f.number);
    case Form::HexList: return joinHex(this->*f.list, QString::fromLatin1(d.separator));
    case Form::Switch: return this->*f.flag ? QStringLiteral("T") : QStringLiteral("F");
    case Form::Bytes: return imageBytesText(firmwareData);
    case Form::Text: return this->*f.text;
    }
    return {};
}

bool ConfigNotifier::readsAsCurrent(ConfigType key, const QString &text) const
{
    const Field f = fieldOf(key);
    try {
        switch (describe(key).form) {
        case Form::Decimal:
        case Form::Hex: return readNumber(key, text) == this->*f.number;
        case Form::HexList: return readList(key, text) == this->*f.list;
        case Form::Switch: return readSwitch(key, text) == this->*f.flag;
        case Form::Bytes: return text == getValueString(key);
        case Form::Text: return text == this->*f.text;
        }
    } catch (const FormatException &) {
    }
    return false;
}

void ConfigNotifier::updateValue(ConfigType key, const QString &text)
{
    const Field f = fieldOf(key);
    switch (describe(key).form) {
    case Form::Decimal:
    case Form::Hex: this->*f.number = readNumber(key, text); break;
    case Form::HexList: this->*f.list = readList(key, text); break;
    case Form::Switch: this->*f.flag = readSwitch(key, text); break;
    case Form::Bytes: {
        QByteArray bytes(text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            bytes[i] = static_cast<char>(text[i].unicode() & 0xFF);
        firmwareData = bytes;
        firmwareOrigin.reset();  // bytes from no file have no place of their own
        firmwareRelease.reset(); // nor a release that vouches for them
        break;
    }
    case Form::Text:
        if (key == ConfigType::firmwareFilePath) {
            // The path changes with the image it names, once that is loaded: a path
            // shown beside another file's image would invite flashing the wrong one.
            loadFile(text);
            return;
        }
        if (key == ConfigType::historyDatabase && !text.trimmed().isEmpty()) {
            // Refused before it is kept: a URL with a password must not stay anywhere.
            QString why;
            if (!LineAddress::parse(text, &why))
                throw FormatException(why.toStdString());
        }
        this->*f.text = text;
        break;
    }
    if (key == ConfigType::firmwareWriteAddress)
        _configuredWriteAddress = firmwareWriteAddress;
    notifyListeners();
}

DeviceFilter ConfigNotifier::filter() const
{
    return {isFilter, vendorId, productId, usagePages};
}

DeviceFilter ConfigNotifier::shippedFilter()
{
    return {true, {TAVLO_DEFAULT_VENDOR_ID}, {TAVLO_DEFAULT_PRODUCT_IDS}, {65472}};
}

UpdatePlan ConfigNotifier::updatePlan(UpdatePlan::Choice choice, const QStringList &named) const
{
    return UpdatePlan::make(planInputs(choice, named));
}

UpdatePlan ConfigNotifier::settingsPlan() const
{
    return UpdatePlan::asGiven(planInputs(UpdatePlan::Choice::First, {}));
}

UpdatePlan::Inputs ConfigNotifier::planInputs(UpdatePlan::Choice choice, const QStringList &named) const
{
    UpdatePlan::Inputs in;
    in.image = firmwareData;
    in.version = firmwareVersion;
    in.writeAddress = firmwareWriteAddress;
    in.imageOrigin = firmwareOrigin;
    if (const std::optional<qint32> marked = FirmwareImage::markedAddress(firmwareData))
        in.markedAddress = quint32(*marked);
    in.allowBelowMarker = allowDataBelowWriteAddress;
    in.blockSize = sRamSize;
    in.sendPacketLength = sendPacketLength;
    in.receivePacketLength = receivePacketLength;
    in.receiveTimeout = receiveTimeout;
    in.restartTimeout = restartTimeout;
    in.filter = filter();
    in.choice = choice;
    in.named = named;
    in.release = firmwareRelease;
    return in;
}

QCoro::Task<FirmwareImage::Loaded> ConfigNotifier::load(std::function<FirmwareImage::Loaded()> read)
{
    // Read, decoded and prepared on a worker: a large image must not stall the
    // window. A small file may be done before it is awaited; the turn of the
    // event loop after it keeps the result from ever arriving inside the call
    // that started the load.
    ++_loading;
    const FirmwareImage::Loaded loaded = co_await QtConcurrent::run(std::move(read));
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    --_loading;
    co_return loaded;
}

QCoro::Task<> ConfigNotifier::loadMyBinaryFile()
{
    const quint64 number = ++_loadsStarted;
    const qint64 blockSize = sRamSize;
    // Named, not a temporary in the co_await: GCC 12 destroys such temporaries
    // a second time when the awaiting frame ends.
    std::function<FirmwareImage::Loaded()> read = [blockSize] {
        return FirmwareImage::loadResource(FirmwareImage::shippedResource(), blockSize);
    };
    const FirmwareImage::Loaded loaded = co_await load(std::move(read));
    // A file chosen meanwhile has replaced the shipped image for the rest of the run.
    if (number < _loadApplied || !loaded.ok || loaded.empty)
        co_return;
    _loadApplied = number;
    apply(loaded, firmwareFilePath);
}

QCoro::Task<> ConfigNotifier::readFile()
{
    co_await loadFile(firmwareFilePath);
}

QCoro::Task<QString> ConfigNotifier::loadFile(QString path, QString sha256)
{
    const QByteArray native = QFile::encodeName(path);
    const QString error = co_await loadChosen(native, path, sha256);
    co_return error;
}

QCoro::Task<QString> ConfigNotifier::loadNativeFile(QByteArray nativePath)
{
    const QString shown = QFile::decodeName(nativePath);
    const QString error = co_await loadChosen(nativePath, shown);
    co_return error;
}

void ConfigNotifier::stopLoading()
{
    _stopLoads->store(true);
    _stopLoads = std::make_shared<std::atomic<bool>>(false);
}

QString ConfigNotifier::refusal(const FirmwareImage::Loaded &loaded) const
{
    if (!loaded.ok)
        return loaded.error;
    // An image that says where it belongs, in a file whose records put it
    // elsewhere: no write address and no option can make both true.
    const FirmwareImage::Prepared &p = loaded.prepared;
    if (loaded.hexStart && p.fromMarker && quint32(p.address) != *loaded.hexStart)
        return QStringLiteral("its records put the data at %1, but the image's address marker says it belongs at %2")
            .arg(toHexString(*loaded.hexStart, 8), toHexString(quint32(p.address), 8));
    const auto floor = quint32(_configuredWriteAddress);
    if (loaded.hexStart && *loaded.hexStart < floor && !allowDataBelowWriteAddress) {
        // Only the shipped layout puts the bootloader below the write address;
        // a write address set by hand cannot move an Intel HEX image anyway.
        if (floor != shippedWriteAddress)
            return QStringLiteral("its data starts at %1, below the write address %2 that was set; an Intel HEX file is "
                                  "written where its records put it, so set no write address for it")
                .arg(toHexString(*loaded.hexStart, 8), toHexString(floor, 8));
        return QStringLiteral("its data starts at %1, below the write address %2, where the bootloader lives; to write "
                              "there anyway, start the program with --allow-below-address")
            .arg(toHexString(*loaded.hexStart, 8), toHexString(floor, 8));
    }
    return {};
}

QCoro::Task<QString> ConfigNotifier::loadChosen(QByteArray nativePath, QString shown, QString sha256)
{
    const quint64 number = ++_loadsStarted;
    const qint64 blockSize = sRamSize;
    std::function<FirmwareImage::Loaded()> read = [nativePath, blockSize, trust = trust, stop = _stopLoads] {
        return FirmwareImage::loadFile(nativePath, blockSize, trust, stop.get());
    };
    const FirmwareImage::Loaded loaded = co_await load(std::move(read)); // a named function, as above
    QString why = refusal(loaded);
    // The bytes read now are the ones the image comes from: a file swapped
    // after its check must not slip in under the check's verdict.
    if (why.isEmpty() && !sha256.isEmpty() && QString::fromLatin1(loaded.sha256) != sha256)
        why = QStringLiteral("it changed after it was checked (its SHA-256 is no longer %1)").arg(sha256);
    if (!why.isEmpty()) {
        LogsNotifiter::instance()
            .addLog(logTag(),
                    QStringLiteral("Cannot read firmware file %1: %2; the previous image stays loaded.").arg(shown, why));
        co_return why;
    }
    // Only the newest choice may set the image: an older, slower read must not
    // put its bytes under the path that the file panel shows.
    if (number < _loadApplied)
        co_return QStringLiteral("a file chosen later was loaded first");
    _loadApplied = number;
    apply(loaded, shown);
    co_return QString();
}

void ConfigNotifier::apply(const FirmwareImage::Loaded &loaded, const QString &path)
{
    const FirmwareImage::Prepared &p = loaded.prepared;
    qint64 address = firmwareWriteAddress;
    if (p.fromMarker)
        address = p.address;
    else if (loaded.hexStart)
        address = *loaded.hexStart; // the records say where the data goes
    if (loaded.hexStart)
        LogsNotifiter::instance()
            .addLog(logTag(),
                    QStringLiteral("Decoded Intel HEX file %1: %2 bytes from address %3; %4.")
                        .arg(path)
                        .arg(loaded.hexBytes)
                        .arg(toHexString(*loaded.hexStart, 8))
                        .arg(p.fromMarker
                                 ? QStringLiteral("the write address %1 comes from its address marker").arg(toHexString(address))
                                 : QStringLiteral("the write address is set to %1").arg(toHexString(address))));
    // Path, image, address and version change together, announced once.
    firmwareFilePath = path;
    firmwareData = p.image;
    firmwareWriteAddress = address;
    firmwareVersion = p.version;
    firmwareOrigin = loaded.hexStart;
    firmwareSha256 = QString::fromLatin1(loaded.sha256);
    firmwareRelease = loaded.release;
    if (loaded.release)
        LogsNotifiter::instance().addLog(logTag(), QStringLiteral("Firmware cabinet %1: %2 %3 (%4), %5, SHA-256 %6.")
                                                       .arg(path, loaded.release->product, loaded.release->version,
                                                            loaded.release->componentId,
                                                            loaded.release->signer.isEmpty()
                                                                ? QStringLiteral("not signed")
                                                                : QStringLiteral("signed by ") + loaded.release->signer,
                                                            loaded.release->sha256));
    notifyListeners();
}

void ConfigNotifier::initData()
{
    FirmwareImage::Prepared prepared = FirmwareImage::prepare(firmwareData, sRamSize, firmwareWriteAddress);
    if (!prepared.padded)
        LogsNotifiter::instance()
            .addLog(logTag(),
                    QStringLiteral("The image of %1 bytes cannot be padded to whole blocks of %2 bytes; it is left as it is.")
                        .arg(firmwareData.size())
                        .arg(sRamSize));
    firmwareWriteAddress = prepared.address;
    firmwareData = std::move(prepared.image);
    firmwareVersion = prepared.version;
    notifyListeners();
}
