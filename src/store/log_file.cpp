#include "log_file.h"

#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace LogFile {

namespace {

const QString tag = QStringLiteral("Log");

struct Writer
{
    std::mutex mutex;
    std::condition_variable wake;
    std::string pending; // handed over by the user-interface thread
    std::string writing; // being written by the writer
    std::thread thread;
    int fd = -1;
    bool stopping = false;
    bool failed = false;
    QString path;
    // The date and time to the second, made once a second: a line costs a copy, not a formatting.
    qint64 stampSecond = -1;
    std::string stamp;
    QString tapText; // the tags of consecutive lines are mostly the same
    std::string tapUtf8;
    static constexpr size_t handOver = 256 * 1024;

    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            // At least once a second, and as soon as it stops.
            wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping || pending.size() > handOver; });
            // The two buffers trade places and keep their capacity: appending
            // a line never has to grow a buffer once both have grown.
            writing.swap(pending);
            const bool last = stopping;
            lock.unlock();
            if (!writing.empty() && !failed)
                writeOut(writing);
            writing.clear();
            lock.lock();
            if (last)
                return;
        }
    }

    void writeOut(const std::string &out)
    {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
                return;
            }
            done += size_t(n);
        }
    }

    // Said once, on the user-interface thread, where the log lives.
    void fail(const QString &reason)
    {
        {
            std::lock_guard lock(mutex);
            failed = true;
        }
        const QString line =
            QStringLiteral("Cannot write the event log to %1: %2; from here on it is kept in memory only.").arg(path, reason);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [line] { LogsNotifiter::instance().addLog(tag, line); }, Qt::QueuedConnection);
    }

    void append(const LogsModel &record)
    {
        const qint64 us = record.timeUs();
        const qint64 second = us / 1'000'000;
        std::lock_guard lock(mutex);
        if (failed || fd < 0)
            return;
        if (second != stampSecond) {
            stampSecond = second;
            stamp = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        }
        char micros[16];
        std::snprintf(micros, sizeof micros, ".%06lld", static_cast<long long>(us % 1'000'000));
        pending += '[';
        pending += stamp;
        pending += micros;
        pending += "] [";
        if (record.tap() != tapText) {
            tapText = record.tap();
            tapUtf8 = tapText.toStdString();
        }
        pending += tapUtf8;
        pending += "] ";
        pending.append(record.logUtf8().constData(), size_t(record.logUtf8().size()));
        pending += '\n';
        if (pending.size() > handOver)
            wake.notify_one(); // a busy log is written in pieces, not held for a second
    }
};

Writer &writer()
{
    static Writer *w = new Writer; // outlives everything that logs
    return *w;
}

} // namespace

QString directory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tavlo-updater");
}

void startAt(const QString &path)
{
    Writer &w = writer();
    if (w.thread.joinable())
        return;
    w.path = path;
    w.failed = false;
    w.stopping = false;
    w.pending.clear();
    w.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (w.fd < 0) {
        w.failed = true;
        LogsNotifiter::instance().addLog(tag, QStringLiteral("Cannot write the event log to %1: %2; it is kept in memory only.")
                                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    LogsNotifiter::instance().setSink([](const LogsModel &record) { writer().append(record); });
    w.thread = std::thread([] { writer().run(); });
    LogsNotifiter::instance().addLog(tag, QStringLiteral("This run's event log is kept in %1").arg(path));
    qAddPostRoutine(stop);
    std::atexit(stop);
}

void start(const QString &program, int keep)
{
    const QString dir = directory();
    if (!QDir().mkpath(dir)) {
        writer().failed = true;
        LogsNotifiter::instance().addLog(
            tag,
            QStringLiteral("Cannot write the event log to %1: the folder cannot be made; it is kept in memory only.").arg(dir));
        return;
    }
    // Names sort by time: the oldest go first.
    QDir folder(dir);
    QStringList runs = folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    while (runs.size() >= keep && !runs.isEmpty())
        folder.remove(runs.takeFirst());
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))
                         + QStringLiteral("-%1-%2.log").arg(QCoreApplication::applicationPid()).arg(program);
    startAt(folder.filePath(name));
}

void stop()
{
    Writer &w = writer();
    if (!w.thread.joinable())
        return;
    LogsNotifiter::instance().setSink({});
    {
        std::lock_guard lock(w.mutex);
        w.stopping = true;
    }
    w.wake.notify_all();
    w.thread.join();
    ::close(w.fd);
    w.fd = -1;
}

QString path()
{
    const Writer &w = writer();
    return w.fd >= 0 ? w.path : QString();
}

} // namespace LogFile
