#include "report_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ReportFile {

namespace {

QString error()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QByteArray target(const QByteArray &given, QString *why)
{
    struct stat st
    {};
    if (::lstat(given.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return given;
    // Whoever may write the folder may have put it there: only this user's
    // own links (and root's) say where this user's rows go.
    if (st.st_uid != ::getuid() && st.st_uid != 0) {
        *why = QStringLiteral("it is a link that another user made; name the file it leads to, if that is the report");
        return {};
    }
    char resolved[PATH_MAX];
    if (::realpath(given.constData(), resolved))
        return resolved;
    // A link to a file not made yet: its target, from the link's folder.
    const ssize_t n = ::readlink(given.constData(), resolved, sizeof resolved - 1);
    if (n <= 0) {
        *why = error();
        return {};
    }
    QByteArray path(resolved, int(n));
    const qsizetype slash = given.lastIndexOf('/');
    if (!path.startsWith('/') && slash >= 0)
        path = given.left(slash + 1) + path;
    return path;
}

int open(const QByteArray &path, int flags, QString *why)
{
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = errno == ELOOP ? QStringLiteral("a link has taken the report's place") : error();
        return -1;
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("not a regular file");
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace ReportFile
