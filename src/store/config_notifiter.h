#pragma once

#include "common/change_notifier.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <stdexcept>

enum class ConfigType {
    vendorId = 0,
    productId = 1,
    usagePages = 2,
    sendPacketLength = 3,
    receivePacketLength = 4,
    firmwareWriteAddress = 5,
    firmwareFilePath = 6,
    firmwareData = 7,
    firmwareVersion = 8,
    isFilter = 9,
    isAutoUpdate = 10,
    receiveTimeout = 11,
    sRamSize = 12,
};

// What updateValue throws when a text cannot be read as an integer.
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

    QList<qint64> vendorId;
    QList<qint64> productId;
    QList<qint64> usagePages{65472};
    qint64 sendPacketLength = 64;
    qint64 receivePacketLength = 64;
    qint64 sRamSize = 5120;
    qint64 firmwareWriteAddress = 2048;
    QString firmwareFilePath;
    QString firmwareVersion = QStringLiteral("9.9");
    QByteArray firmwareData;
    qint64 receiveTimeout = 5000;
    bool isFilter = true;
    bool isAutoUpdate = true;

    QString getValueString(ConfigType key) const;
    // Whether updateValue with this text would leave the setting as it is now:
    // the text reads as the current value (also when written differently).
    bool readsAsCurrent(ConfigType key, const QString &text) const;
    // Throws FormatException for a number it cannot read; nothing is announced then.
    void updateValue(ConfigType key, const QString &text);

    // Both read and prepare off the user-interface thread; each announces the
    // image it prepared, with its path, address and version, or nothing at all.
    QCoro::Task<> loadMyBinaryFile();
    QCoro::Task<> readFile();
    void initData();
    // Loads the file at path as a chosen file is loaded; the reason it could
    // not be read, or empty once it is the image (a newer load meanwhile wins).
    QCoro::Task<QString> loadFile(QString path);

    // Reads one integer as the settings screen accepts it: optional sign, then
    // decimal digits or 0x and hexadecimal digits, white space around ignored.
    static qint64 parseInteger(const QString &text);
    static QString logTag() { return QStringLiteral("Config"); }

    // What preparing an image gives: the address from its marker (or the one
    // given), the image padded to whole blocks, and its version text.
    struct PreparedImage
    {
        QByteArray image;
        qint64 address = 0;
        QString version;
        bool padded = false;     // false: the block size was out of range
        bool fromMarker = false; // the address came from the image's marker
    };
    static PreparedImage prepareImage(QByteArray image, qint64 blockSize, qint64 address);

    // A file read, decoded when it is Intel HEX, and prepared; what a load
    // gives the store. Runs on any thread.
    struct LoadedImage
    {
        bool ok = false;
        QString error;
        PreparedImage prepared;
        bool empty = false;
        bool fromHex = false;
        quint32 hexStart = 0;
        qint64 hexBytes = 0;
    };
    static LoadedImage loadImage(const QString &path, qint64 blockSize);

private:
    ConfigNotifier(); // _internal
    static ConfigNotifier *_instance;
    void readList(QList<qint64> &field, const QString &text);

    void apply(const LoadedImage &loaded, const QString &path);
    // Whether the load started as number generation may still replace the image.
    bool isCurrentLoad(quint64 generation) const { return generation == _loadGeneration; }
    quint64 _loadGeneration = 0;
};
