#include "log_file.h"

#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace LogFile {

namespace {

const QString tag = QStringLiteral("Log");

struct Writer
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written; // a flush asked for is done
    quint64 flushesAsked = 0, flushesDone = 0;
    std::string pending; // handed over by the user-interface thread
    std::string writing; // being written by the writer
    std::thread thread;
    int fd = -1;
    bool stopping = false;
    bool failed = false;
    QString path;
    QString failure; // on the user-interface thread: why the file is not written
    std::function<void(const QString &)> failureHandler;
    // The date and time to the second, made once a second: a line costs a copy, not a formatting.
    qint64 stampSecond = -1;
    std::string stamp;
    // A device's lines alternate between its tag and its tag with "[send]":
    // the last two tags are kept converted.
    struct Tag
    {
        QString text;
        std::string utf8;
    };
    Tag tags[2];
    int older = 0;
    static constexpr size_t handOver = 256 * 1024;

    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            // At least once a second, and as soon as it stops.
            wake.wait_for(lock, std::chrono::seconds(1),
                          [this] { return stopping || pending.size() > handOver || flushesAsked > flushesDone; });
            const quint64 asked = flushesAsked;
            // The two buffers trade places and keep their capacity: appending
            // a line never has to grow a buffer once both have grown.
            writing.swap(pending);
            const bool last = stopping;
            lock.unlock();
            if (!writing.empty() && !failed)
                writeOut(writing);
            writing.clear();
            lock.lock();
            flushesDone = asked;
            written.notify_all();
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
            QCoreApplication::translate("LogFile",
                                        "Cannot write the event log to %1: %2; from here on it is kept in memory only.")
                .arg(path, reason);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [this, line] { said(line); }, Qt::QueuedConnection);
    }

    // On the user-interface thread.
    void said(const QString &line)
    {
        if (!failure.isEmpty())
            return;
        failure = line;
        LogsNotifiter::instance().setOverflowNotice(
            QStringLiteral("The newest %1 lines of the event log are kept here; the log file cannot be written, so "
                           "older lines are lost.")
                .arg(LogsNotifiter::instance().capacity()));
        LogsNotifiter::instance().addLog(tag, line);
        if (failureHandler)
            failureHandler(line);
    }

    const std::string &tagUtf8(const QString &tap)
    {
        for (const Tag &t : tags)
            if (t.text == tap)
                return t.utf8;
        Tag &slot = tags[older];
        older = 1 - older;
        slot.text = tap;
        slot.utf8 = tap.toStdString();
        return slot.utf8;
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
        char micros[7] = {'.'};
        for (qint64 rest = us % 1'000'000, i = 6; i >= 1; --i, rest /= 10)
            micros[i] = char('0' + rest % 10);
        pending += '[';
        pending += stamp;
        pending.append(micros, sizeof micros);
        pending += "] [";
        pending += tagUtf8(record.tap());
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
    w.failure.clear();
    w.stopping = false;
    w.pending.clear();
    w.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (w.fd < 0) {
        w.failed = true;
        w.said(QCoreApplication::translate("LogFile", "Cannot write the event log to %1: %2; it is kept in memory only.")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // Held for the whole run: rotation by another run leaves a locked file alone.
    ::flock(w.fd, LOCK_EX | LOCK_NB);
    LogsNotifiter::instance().setOverflowNotice(
        QStringLiteral("The newest %1 lines of the event log are kept here; the whole log is in %2.")
            .arg(LogsNotifiter::instance().capacity())
            .arg(path));
    LogsNotifiter::instance().setSink([](const LogsModel &record) { writer().append(record); });
    w.thread = std::thread([] { writer().run(); });
    LogsNotifiter::instance().addLog(tag, QStringLiteral("This run's event log is kept in %1").arg(path));
    qAddPostRoutine(stop);
    std::atexit(stop);
}

namespace {

// Whether another process holds the file open as its run's log.
bool inUse(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

} // namespace

void start(const QString &program, int keep)
{
    const QString dir = directory();
    if (!QDir().mkpath(dir)) {
        writer().failed = true;
        writer().said(
            QCoreApplication::translate("LogFile",
                                        "Cannot write the event log to %1: the folder cannot be made; it is kept in memory only.")
                .arg(dir));
        return;
    }
    // Each program keeps its own runs (names sort by time: the oldest go
    // first), so that a burst of short runs of one kind cannot push out the
    // log of another; a run that is still going keeps its file.
    QDir folder(dir);
    QStringList runs = folder.entryList({QStringLiteral("*-%1.log").arg(program)}, QDir::Files, QDir::Name);
    for (qsizetype excess = runs.size() - (keep - 1); excess > 0 && !runs.isEmpty();) {
        const QString oldest = runs.takeFirst();
        if (inUse(folder.filePath(oldest)))
            continue;
        folder.remove(oldest);
        --excess;
    }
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

void flush()
{
    Writer &w = writer();
    if (!w.thread.joinable())
        return;
    std::unique_lock lock(w.mutex);
    const quint64 mine = ++w.flushesAsked;
    w.wake.notify_one();
    w.written.wait(lock, [&] { return w.flushesDone >= mine || w.stopping; });
}

QString path()
{
    const Writer &w = writer();
    return w.fd >= 0 ? w.path : QString();
}

void onFailure(std::function<void(const QString &)> handler)
{
    Writer &w = writer();
    w.failureHandler = std::move(handler);
    if (!w.failure.isEmpty() && w.failureHandler)
        w.failureHandler(w.failure); // it happened before anyone listened
}

QString failure()
{
    return writer().failure;
}

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const char b = char(sig);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
}

} // namespace

void stopOnSignals(std::initializer_list<int> which)
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char sig = 0;
        if (::read(g_signalPipe[0], &sig, 1) != 1)
            return;
        LogsNotifiter::instance().addLog(tag, QStringLiteral("Ending on signal %1 (%2).").arg(int(sig)).arg(strsignal(sig)));
        stop();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    });
    for (const int sig : which)
        std::signal(sig, onSignal);
}

} // namespace LogFile
