#include "device_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A port is "1-2.3", a node "/dev/hidraw0": neither may name a path of its own.
QString fileNameFor(const QString &identity)
{
    QString name;
    for (const QChar c : identity)
        name += c.isLetterOrNumber() || c == u'.' || c == u'-' ? c : u'_';
    return name + QStringLiteral(".lock");
}

// The folder is this user's alone: one that another user made (or a link to
// elsewhere) could let that user hold a device or read who updates what.
QString ownedFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return QStringLiteral("cannot create %1").arg(path);
    struct stat st
    {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QStringLiteral("%1 is not a folder of this user").arg(path);
    if ((st.st_mode & 0077) != 0)
        ::chmod(QFile::encodeName(path).constData(), 0700);
    return {};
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
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return QFile::decodeName(runtime) + QStringLiteral("/tavlo-updater/locks");
    return QDir::tempPath() + QStringLiteral("/tavlo-updater-%1/locks").arg(::getuid());
}

DeviceLock::Attempt DeviceLock::acquire(const QString &identity)
{
    Attempt out;
    const QString dir = folder();
    if (const QString problem = ownedFolder(dir); !problem.isEmpty()) {
        out.problem = problem;
        out.lock.reset(new DeviceLock(-1));
        return out;
    }
    const QByteArray path = QFile::encodeName(dir + u'/' + fileNameFor(identity));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        out.problem =
            QStringLiteral("cannot open %1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        out.lock.reset(new DeviceLock(-1));
        return out;
    }
    struct flock whole = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            out.holder = holderNamed(fd);
            ::close(fd);
            return out;
        }
        out.problem =
            QStringLiteral("cannot lock %1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
        ::close(fd);
        out.lock.reset(new DeviceLock(-1));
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
    // Nothing is made here: without its file, nobody has held the device.
    const QByteArray path = QFile::encodeName(folder() + u'/' + fileNameFor(identity));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct flock probe = wholeFile(F_WRLCK);
    QString name;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        name = holderNamed(fd);
        // This process's own update is not another program's.
        if (name.endsWith(QStringLiteral("(process %1)").arg(::getpid())))
            name.clear();
    }
    ::close(fd);
    return name;
}

DeviceLock::~DeviceLock()
{
    if (_fd >= 0)
        ::close(_fd); // the lock goes with the last descriptor of its open file
}
