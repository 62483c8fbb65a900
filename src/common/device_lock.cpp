#include "device_lock.h"

#include "common/trusted_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A port is "1-2.3", a node "/dev/hidraw0": neither may name a path of its own.
QString fileNameFor(const QString &identity)
{
    QString name;
    for (const QChar c : identity)
        name += c.isLetterOrNumber() || c == u'.' || c == u'-' ? c : u'_';
    return name + QStringLiteral(".lock");
}

// Where the locks live: a folder that is there (the runtime folder, or the
// one for temporary files), then the folders of this program below it.
struct Place
{
    QString base;
    bool runtime = false;
    QStringList ours;
};

Place place()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return {QFile::decodeName(runtime), true, {QStringLiteral("tavlo-updater"), QStringLiteral("locks")}};
    return {QDir::tempPath(), false, {QStringLiteral("tavlo-updater-%1").arg(::getuid()), QStringLiteral("locks")}};
}

struct Folder
{
    int fd = -1; // -1 without a problem: there is no folder (and so no lock in it)
    QString problem;
};

// The lock folder, opened and checked step by step from its base, so that
// no link or folder of another user's along the way is followed, and so
// that a long runtime folder does not make the whole path too long to use.
// Missing folders are made (private) when asked to.
Folder openFolder(bool create)
{
    const Place p = place();
    int fd = ::open(QFile::encodeName(p.base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {-1, QCoreApplication::translate("DeviceLock", "cannot open %1: %2").arg(p.base, systemError())};
    struct stat st
    {};
    // The runtime folder must be this user's alone (mode 0700, as the desktop's base folders promise).
    if (p.runtime && (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        ::close(fd);
        return {-1, QCoreApplication::translate("DeviceLock", "the runtime folder %1 (XDG_RUNTIME_DIR) is not this user's own")
                        .arg(p.base)};
    }
    // Whoever may change a folder on the way (one of theirs, or one that
    // others may write and that is not sticky, as /tmp is) may move this
    // user's lock folder away while a lock is held in it, and the next
    // update would lock a new one.
    if (const TrustedPath::Walked walked = TrustedPath::walk(p.base, true, true); !walked.error.isEmpty()) {
        ::close(fd);
        return {-1, QCoreApplication::translate("DeviceLock", "%1 can be changed by another user").arg(walked.step)};
    }
    QString at = p.base;
    for (const QString &name : p.ours) {
        at += u'/' + name;
        const QByteArray native = QFile::encodeName(name);
        if (create && ::mkdirat(fd, native.constData(), 0700) != 0 && errno != EEXIST) {
            const QString why = QCoreApplication::translate("DeviceLock", "cannot create %1: %2").arg(at, systemError());
            ::close(fd);
            return {-1, why};
        }
        const int next = ::openat(fd, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (next < 0 && error == ENOENT && !create)
            return {};
        if (next < 0)
            return {-1, error == ELOOP || error == ENOTDIR
                            ? QCoreApplication::translate("DeviceLock", "%1 is not a folder").arg(at)
                            : QCoreApplication::translate("DeviceLock", "cannot open %1: %2").arg(at, systemError(error))};
        fd = next;
        if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
            ::close(fd);
            return {-1, QCoreApplication::translate("DeviceLock", "%1 belongs to another user").arg(at)};
        }
        // Another user who may write it may plant a lock, or take one away.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            ::close(fd);
            return {-1, QCoreApplication::translate("DeviceLock", "%1 may be written by other users").arg(at)};
        }
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, 0700); // made by an earlier version, readable by others: who updates what is nobody else's
    }
    return {fd, {}};
}

// The lock file of the identity in the open folder; the folder is closed.
// -1 with a problem for a file that is not this user's own.
struct LockFile
{
    int fd = -1;
    QString problem;
};

LockFile openLockFile(Folder folder, const QString &identity, bool create)
{
    const QString name = fileNameFor(identity);
    const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::openat(folder.fd, QFile::encodeName(name).constData(), flags, 0600);
    const int error = errno;
    ::close(folder.fd);
    const QString path = DeviceLock::folder() + u'/' + name;
    if (fd < 0)
        return {-1, error == ENOENT && !create
                        ? QString()
                        : QCoreApplication::translate("DeviceLock", "cannot open %1: %2").arg(path, systemError(error))};
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return {-1, QCoreApplication::translate("DeviceLock", "%1 is not a lock file of this user").arg(path)};
    }
    return {fd, {}};
}

struct flock wholeFile(short type)
{
    struct flock whole
    {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0; // to the end, however long the file grows
    return whole;
}

// The holder writes its name once it has the lock; a holder that has not
// written yet is still another process.
QString holderNamed(int fd)
{
    char buffer[256] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const QString text = n > 0 ? QString::fromUtf8(buffer, int(n)).trimmed() : QString();
    return text.isEmpty() ? QStringLiteral("another process") : text;
}

// The program as its user starts it (tavlo-updater, tavlo-flash), not its
// desktop identity.
QString programName()
{
    const QString file = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (!file.isEmpty())
        return file;
    return QCoreApplication::applicationName().isEmpty() ? QStringLiteral("a Tavlo updater")
                                                         : QCoreApplication::applicationName();
}

} // namespace

QString DeviceLock::folder()
{
    const Place p = place();
    return p.base + u'/' + p.ours.join(u'/');
}

QString DeviceLock::folderProblem()
{
    const Folder f = openFolder(true);
    if (f.fd >= 0)
        ::close(f.fd);
    return f.problem;
}

DeviceLock::Attempt DeviceLock::acquire(const QString &identity)
{
    Attempt out;
    const Folder dir = openFolder(true);
    if (!dir.problem.isEmpty()) {
        out.problem = dir.problem;
        return out;
    }
    const LockFile file = openLockFile(dir, identity, true);
    if (!file.problem.isEmpty()) {
        out.problem = file.problem;
        return out;
    }
    const int fd = file.fd;
    struct flock whole = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES)
            out.holder = holderNamed(fd);
        else
            out.problem = QCoreApplication::translate("DeviceLock", "cannot lock %1: %2")
                              .arg(folder() + u'/' + fileNameFor(identity), systemError(error));
        ::close(fd);
        return out;
    }
    const QByteArray holder = QStringLiteral("%1 (process %2)").arg(programName()).arg(::getpid()).toUtf8();
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, holder.constData(), size_t(holder.size()), 0);
    }
    out.lock.reset(new DeviceLock(fd));
    return out;
}

QString DeviceLock::holder(const QString &identity)
{
    // Nothing is made here: without its folder or its file, nobody has held the device.
    const Folder dir = openFolder(false);
    if (dir.fd < 0)
        return {};
    const LockFile file = openLockFile(dir, identity, false);
    if (file.fd < 0)
        return {};
    struct flock probe = wholeFile(F_WRLCK);
    QString name;
    if (::fcntl(file.fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        name = holderNamed(file.fd);
        // This process's own update is not another program's.
        if (name.endsWith(QStringLiteral("(process %1)").arg(::getpid())))
            name.clear();
    }
    ::close(file.fd);
    return name;
}

DeviceLock::~DeviceLock()
{
    if (_fd >= 0)
        ::close(_fd); // the lock goes with the last descriptor of its open file
}
