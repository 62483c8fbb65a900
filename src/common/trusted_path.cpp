#include "trusted_path.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QScopeGuard>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace TrustedPath {

namespace {

bool ours(const struct stat &st)
{
    return st.st_uid == ::getuid() || st.st_uid == 0;
}

bool othersMayWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The kernel's own bound on the links of one path.
constexpr int maxLinks = 40;

struct Step
{
    int fd;
    QByteArray name;
};

QList<QByteArray> namesOf(const QByteArray &path)
{
    QList<QByteArray> names = path.split('/');
    names.removeAll(QByteArray());
    names.removeAll(QByteArrayLiteral("."));
    return names;
}

QString shown(const std::vector<Step> &steps, const QByteArray &name = {})
{
    QByteArray path;
    for (size_t i = 1; i < steps.size(); ++i)
        path += '/' + steps[i].name;
    if (!name.isEmpty())
        path += '/' + name;
    return path.isEmpty() ? QStringLiteral("/") : QFile::decodeName(path);
}

Walked refused(const QString &step, const QString &why)
{
    return {{}, why.arg(step), step, false};
}

} // namespace

Walked walk(const QString &path, bool folder, bool stickyEnd)
{
    // Made absolute without cleaning: ".." after a link leads where the link's target's parent is.
    QByteArray absolute = QFile::encodeName(path);
    if (!absolute.startsWith('/'))
        absolute = QFile::encodeName(QDir::currentPath()) + '/' + absolute;
    QList<QByteArray> names = namesOf(absolute);
    std::vector<Step> steps;
    const auto closeAll = [&] {
        for (const Step &s : steps)
            if (s.fd >= 0)
                ::close(s.fd);
        steps.clear();
    };
    const auto closed = qScopeGuard(closeAll);
    const auto toRoot = [&] {
        closeAll();
        steps.push_back({::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), {}});
        return steps.back().fd >= 0;
    };
    if (!toRoot())
        return {};
    int links = 0;
    while (!names.isEmpty()) {
        const QByteArray name = names.takeFirst();
        if (name == "..") {
            if (steps.size() > 1) {
                ::close(steps.back().fd);
                steps.pop_back();
            }
            continue;
        }
        const bool last = names.isEmpty();
        const int fd = ::openat(steps.back().fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st
        {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            return {}; // not there, or not for this user to reach: nothing to trust
        }
        const QString at = shown(steps, name);
        if (!ours(st)) {
            ::close(fd);
            return refused(at, S_ISLNK(st.st_mode) ? QStringLiteral("%1 is a link that another user made")
                                                   : QStringLiteral("%1 can be changed by another user"));
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlinkat(fd, "", target, sizeof target);
            ::close(fd);
            if (n <= 0 || n == ssize_t(sizeof target) || ++links > maxLinks)
                return {};
            const QByteArray to(target, int(n));
            names = namesOf(to) + names;
            if (to.startsWith('/') && !toRoot())
                return {};
            continue;
        }
        // On the way, a sticky folder keeps what is ours ours; at the end,
        // whoever may add a file to the folder may add a key. (A device, a
        // FIFO at the end is no file to trust at all; the caller says so.)
        const bool sticky = (st.st_mode & S_ISVTX) != 0;
        const bool kept = last ? (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) || (stickyEnd && sticky) : sticky;
        if (othersMayWrite(st) && !kept) {
            ::close(fd);
            return refused(at, QStringLiteral("%1 can be changed by another user"));
        }
        steps.push_back({fd, name});
        if (!last && !S_ISDIR(st.st_mode))
            return {};
    }
    const struct stat end = [&] {
        struct stat st
        {};
        ::fstat(steps.back().fd, &st);
        return st;
    }();
    if (S_ISDIR(end.st_mode) != folder)
        return {};
    return {shown(steps), {}, {}, true};
}

} // namespace TrustedPath
