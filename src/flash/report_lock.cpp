/*
 * Locks a report under two keys, one made from its folder and name, one from the file itself.
 * take() works out the keys and hold() asks DeviceLock for each; the locks gained stay in _locks
 * as long as this object does. take() may be called again once the file exists, and then adds only
 * what is still missing.
 */
#include "report_lock.h"

#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

QString deviceAndInode(const struct stat &st)
{
    // Both numbers in hexadecimal: device 2049 and inode 255 give "801-ff".
    return QStringLiteral("%1-%2").arg(quint64(st.st_dev), 0, 16).arg(quint64(st.st_ino), 0, 16);
}

} // namespace

QString ReportLock::hold(const QString &key)
{
    DeviceLock::Attempt attempt = DeviceLock::acquire(key);
    if (!attempt.holder.isEmpty())
        return QStringLiteral("%1 writes it already").arg(attempt.holder);
    // An unusable lock also returns empty: its reason stays in _problem, which take() weighs
    // against withoutLock. Another holder is refused whatever that flag says.
    _problem = attempt.problem;
    if (attempt.lock)
        _locks.push_back(std::move(attempt.lock));
    return {};
}

QString ReportLock::take(const QByteArray &path, bool withoutLock)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "out.csv" gives ".", "/out.csv" gives "/", and "/a/out.csv" gives "/a".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    struct stat st
    {};
    QString why;
    if (_locks.empty()) {
        if (::stat(folder.constData(), &st) != 0)
            return QString::fromLocal8Bit(std::strerror(errno)); // as the report's own errors are said
        // The name as a digest: any bytes, any length, and "a b" apart from "a_b".
        why = hold(QStringLiteral("report-%1-%2")
                       .arg(deviceAndInode(st),
                            QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex())));
    }
    // A file that does not exist yet is no error here; a later call takes its lock.
    if (why.isEmpty() && !_fileHeld && ::stat(path.constData(), &st) == 0) {
        why = hold(QStringLiteral("report-file-%1").arg(deviceAndInode(st)));
        // Stays false after a problem, so that the next call tries the file's lock again.
        _fileHeld = why.isEmpty() && _problem.isEmpty();
    }
    if (why.isEmpty() && !_problem.isEmpty() && !withoutLock)
        why = QStringLiteral("it cannot be locked against a second station (%1); --no-device-lock writes it without the "
                             "lock")
                  .arg(_problem);
    return why;
}
