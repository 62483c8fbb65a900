#pragma once

#include "common/change_notifier.h"
#include "common/firmware_image.h"
#include "common/setting_table.h" // ConfigType, and what each setting takes
#include "common/update_plan.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// What updateValue throws when a text cannot be read as a value of its setting.
class FormatException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The process-wide settings, with the firmware image and what was read out of it.
class ConfigNotifier : public ChangeNotifier
{
public:
    static ConfigNotifier &instance();

    // The settings, each described in common/setting_table.cpp.
    QList<qint64> vendorId;                          // the device filter's vendor IDs
    QList<qint64> productId;                         // ... product IDs
    QList<qint64> usagePages{65472};                 // ... HID usage pages (0xFFC0)
    qint64 sendPacketLength = 64;                    // bytes of a report sent
    qint64 receivePacketLength = 64;                 // bytes of a reply gathered
    qint64 sRamSize = 5120;                          // the block size: bytes between program commands
    qint64 firmwareWriteAddress = 2048;              // where the image is written (0x800)
    QString firmwareFilePath;                        // the loaded image's file; empty for the shipped one
    QString firmwareVersion = QStringLiteral("9.9"); // "version:build" read from the image
    QByteArray firmwareData;                         // the image, padded to whole blocks
    qint64 receiveTimeout = 5000;                    // milliseconds a reply may take
    qint64 restartTimeout = 10000;                   // milliseconds a device may take to come back after a jump or restart
    qint64 batteryThreshold = 10;                    // percent: below it, a discharging battery is said first
    bool isFilter = true;                            // the device filter on
    bool isAutoUpdate = true;                        // stored and shown only
    QString historyDatabase;                         // a line's database for the history; empty: none
    QString feed;                                    // where new firmware is published; empty: nowhere

    QString getValueString(ConfigType key) const;
    // Whether updateValue with this text would leave the setting as it is now:
    // the text reads as the current value (also when written differently).
    bool readsAsCurrent(ConfigType key, const QString &text) const;
    // Throws FormatException for a text it cannot read or a number the setting
    // cannot carry (for a list: any of its entries); the setting keeps its
    // value and nothing is announced then.
    void updateValue(ConfigType key, const QString &text);

    // Set by the command line: an Intel HEX file may put data below the
    // configured write address (where the bootloader lives in the shipped
    // layout), and an image may be written below its address marker.
    bool allowDataBelowWriteAddress = false;
    // Where the Intel HEX file of the loaded image put its first byte; none for a raw image.
    std::optional<quint32> firmwareOrigin;
    // SHA-256 of the loaded file's bytes, in hexadecimal (a record names the image by it).
    QString firmwareSha256;
    // What the firmware cabinet of the loaded image says of it; none for a raw image.
    std::optional<FirmwareCabinet::Release> firmwareRelease;
    // Which signatures a firmware cabinet is checked against: the package's
    // folder of the maker's keys, and those the command line adds; whether
    // only signed cabinets are taken (the command line's --require-signed).
    FirmwareCabinet::Trust trust{{FirmwareCabinet::shippedKeyFolder()}, false};

    // Both read and prepare off the user-interface thread; each announces the
    // image it prepared, with its path, address and version, or nothing at all.
    // Never before the event loop has run: the caller always sees the old image first.
    QCoro::Task<> loadMyBinaryFile();
    QCoro::Task<> readFile();
    // Whether an image is being read and prepared on a worker now: a program
    // that ends lets it finish first, so that nothing is left half done.
    bool loading() const { return _loading > 0; }
    void initData();
    // Loads the file at path as a chosen file is loaded; the reason it could
    // not be read, or empty once it is the image. A file that cannot be read
    // changes nothing, not even a load still running; of two that can, the
    // one chosen last wins. With a SHA-256, the file must still have it as it
    // is read: one checked before (a feed's cabinet) and changed since is refused.
    QCoro::Task<QString> loadFile(QString path, QString sha256 = {});
    // The same for a name as the file system has it, which need not be UTF-8.
    QCoro::Task<QString> loadNativeFile(QByteArray nativePath);
    // Ends the loads under way early (the program is told to end): each
    // gives up at its next step and changes nothing. Loads started later run.
    void stopLoading();

    // Reads one integer as the settings screen accepts it: optional sign, then
    // decimal digits or 0x and hexadecimal digits, white space around ignored.
    static qint64 parseInteger(const QString &text);
    static QString logTag() { return QStringLiteral("Config"); }

    // The update that the settings and the loaded image describe now, checked whole.
    UpdatePlan updatePlan(UpdatePlan::Choice choice = UpdatePlan::Choice::First, const QStringList &named = {}) const;
    // The same, unchecked and unpadded: a step run on its own takes the settings as they are.
    UpdatePlan settingsPlan() const;
    // The report lengths and the receive time-out as they are now.
    HidLink link() const { return {sendPacketLength, receivePacketLength, receiveTimeout}; }
    DeviceFilter filter() const;
    // The filter the program starts with: what a Tavlo is, whatever the
    // settings say now.
    static DeviceFilter shippedFilter();
    static constexpr qint64 shippedWriteAddress = 2048;

private:
    ConfigNotifier(); // _internal
    UpdatePlan::Inputs planInputs(UpdatePlan::Choice choice, const QStringList &named) const;
    static ConfigNotifier *_instance; // the single instance, made on first use

    QCoro::Task<FirmwareImage::Loaded> load(std::function<FirmwareImage::Loaded()> read);
    QCoro::Task<QString> loadChosen(QByteArray nativePath, QString shown, QString sha256 = {});
    QString refusal(const FirmwareImage::Loaded &loaded) const;
    void apply(const FirmwareImage::Loaded &loaded, const QString &path);
    // Loads are numbered as they start; an image applies only when no load
    // started after it has applied already.
    quint64 _loadsStarted = 0;
    quint64 _loadApplied = 0;
    std::shared_ptr<std::atomic<bool>> _stopLoads = std::make_shared<std::atomic<bool>>(false);
    int _loading = 0;
    // The write address as the user set it: the floor for Intel HEX data,
    // which images that carry their own address do not move.
    qint64 _configuredWriteAddress = 2048;
};
