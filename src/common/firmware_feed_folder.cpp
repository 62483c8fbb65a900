// A folder of cabinets as a feed: each cabinet is read and checked as a file
// the owner chose would be (its signature against the trusted keys, its
// image against its metainfo), must be signed, and what it says becomes a
// release.
#include "firmware_feed.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FirmwareFeed {

namespace {

// More cabinets than a maker keeps for one product line; each is read whole.
constexpr int maxCabinets = 256;

} // namespace

QByteArray readCabinetFile(const QString &path, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return QByteArray();
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st
    {};
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("it is not a regular file"));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    return file.read(maxCabinetBytes + 1);
}

Folder readFolder(const QString &folder, const FirmwareCabinet::Trust &trust)
{
    Folder out;
    const QDir dir(folder);
    if (!dir.exists()) {
        out.catalog.error = QStringLiteral("The feed's folder %1 is not there (not mounted?).").arg(folder);
        return out;
    }
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.cab"), QStringLiteral("*.CAB")}, QDir::Files | QDir::Readable, QDir::Name);
    int read = 0;
    for (const QFileInfo &info : files) {
        if (++read > maxCabinets) {
            out.skipped << QStringLiteral("%1 and the cabinets after it: a folder feed is read up to %2 cabinets")
                               .arg(info.fileName())
                               .arg(maxCabinets);
            break;
        }
        if (info.size() > maxCabinetBytes) {
            out.skipped
                << QStringLiteral("%1: it has %2 bytes, more than a cabinet may have").arg(info.fileName()).arg(info.size());
            continue;
        }
        QString unread;
        const QByteArray bytes = readCabinetFile(info.absoluteFilePath(), &unread);
        if (!unread.isEmpty()) {
            out.skipped << QStringLiteral("%1: %2").arg(info.fileName(), unread);
            continue;
        }
        const FirmwareCabinet::Read cabinet = FirmwareCabinet::read(bytes, trust);
        if (!cabinet.ok) {
            out.skipped << QStringLiteral("%1: %2").arg(info.fileName(), cabinet.error);
            continue;
        }
        // Nothing vouches for a folder as signed metadata vouches for its
        // cabinets: whoever may write there could leave one to be offered.
        if (cabinet.release.signer.isEmpty()) {
            out.skipped
                << QStringLiteral("%1: it is not signed, and a folder feed offers signed cabinets only").arg(info.fileName());
            continue;
        }
        Release r;
        r.componentId = cabinet.release.componentId;
        r.product = cabinet.release.product;
        r.guids = cabinet.release.guids;
        r.version = cabinet.release.version;
        r.notes = cabinet.release.notes;
        r.requirements = cabinet.release.requirements;
        r.location = info.absoluteFilePath();
        r.sha256 = cabinet.release.sha256;
        r.size = bytes.size();
        r.timestamp = info.lastModified().toSecsSinceEpoch();
        out.catalog.releases.push_back(std::move(r));
    }
    out.catalog.ok = true;
    return out;
}

} // namespace FirmwareFeed
