// The event log kept in a file per run: written within a second, kept for the
// last runs, and a file that cannot be written costs one line and nothing else.
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> fresh;

private slots:
    void init()
    {
        fresh = std::make_unique<QTemporaryDir>(); // every test starts without earlier runs
        qputenv("XDG_STATE_HOME", QFile::encodeName(fresh->path()));
        LogsNotifiter::instance().clearLogs();
    }
    void cleanup() { LogFile::stop(); }

    void linesReachTheFileWhileTheProgramRuns()
    {
        LogFile::start("tst", 20);
        const QString path = LogFile::path();
        QVERIFY(path.startsWith(fresh->path() + "/tavlo-updater/"));
        QCOMPARE(logTexts().value(0), "This run's event log is kept in " + path); // the first line
        LogsNotifiter::instance().addLog("0x1209:0x005C:0xFFC0:0x0001[send]", "0x01,0x00 – ünïcode");
        // Written while the program runs, not only at its end.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(path).contains("ünïcode"), guardMs);
        const QStringList lines = readAll(path).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        static const QRegularExpression stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\] )");
        QVERIFY2(stamp.match(lines[1]).hasMatch(), qPrintable(lines[1]));
        QVERIFY(lines[1].endsWith("] [0x1209:0x005C:0xFFC0:0x0001[send]] 0x01,0x00 – ünïcode"));
    }

    // A process that dies keeps what it logged before: the file is written
    // as the program runs, not at its end. The child dies once the line is in
    // the file, however long a busy machine takes to write it.
    void aCrashKeepsWhatCameBefore()
    {
        const QString path = fresh->filePath("crash.log");
        const pid_t child = fork();
        if (child == 0) {
            LogFile::startAt(path);
            LogsNotifiter::instance().addLog("Devices", "Found device: Tavlo");
            while (!readAll(path).contains("Found device: Tavlo"))
                usleep(10'000);
            std::abort();
        }
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        QVERIFY(readAll(path).contains("[Devices] Found device: Tavlo"));
    }

    // A desktop logout ends the window with SIGTERM or SIGHUP: what it logged
    // just before is in the file, with the reason it ended, and the process
    // ends as the signal says.
    void aSignalWritesTheFileOut_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalWritesTheFileOut()
    {
        QFETCH(int, sig);
        const QString path = fresh->filePath("signal.log");
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t child = fork();
        if (child == 0) {
            LogFile::startAt(path);
            LogFile::stopOnSignals({SIGTERM, SIGHUP});
            LogsNotifiter::instance().addLog("Devices", "Found device: Tavlo");
            const char b = 1;
            [[maybe_unused]] const auto n = ::write(ready[1], &b, 1);
            QCoreApplication::exec();
            _exit(0);
        }
        char b = 0;
        QCOMPARE(::read(ready[0], &b, 1), ssize_t(1));
        ::kill(child, sig); // well within the writer's second
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), sig);
        const QString written = readAll(path);
        QVERIFY2(written.contains("[Devices] Found device: Tavlo"), qPrintable(written));
        QVERIFY(written.contains(QStringLiteral("[Log] Ending on signal %1 (%2).").arg(sig).arg(strsignal(sig))));
        ::close(ready[0]);
        ::close(ready[1]);
    }

    // The newest runs of each program are kept; a run that is still going
    // keeps its file however old, and runs of another program (quick list
    // runs, say) do not push an update's log out.
    void theLastRunsAreKept()
    {
        const QString dir = fresh->path() + "/tavlo-updater";
        QDir().mkpath(dir);
        const auto name = [&](int i, const char *program) {
            return QStringLiteral("%1/20200101-0000%2-000-1-%3.log").arg(dir).arg(i, 2, 10, QChar('0')).arg(program);
        };
        for (int i = 0; i < 25; ++i) {
            QFile old(name(i, "tst"));
            QVERIFY(old.open(QIODevice::WriteOnly));
        }
        for (int i = 0; i < 30; ++i) {
            QFile other(name(i, "tst-list"));
            QVERIFY(other.open(QIODevice::WriteOnly));
        }
        // The oldest is the log of a run still going: its process holds it locked.
        const int running = ::open(QFile::encodeName(name(0, "tst")).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(running >= 0);
        QCOMPARE(::flock(running, LOCK_EX | LOCK_NB), 0);
        LogFile::start("tst", 20);
        ::close(running);
        const QStringList runs = QDir(dir).entryList({"*-tst.log"}, QDir::Files, QDir::Name);
        QCOMPARE(runs.size(), 20);
        QCOMPARE(runs.at(0), QString("20200101-000000-000-1-tst.log"));
        QCOMPARE(runs.at(1), QString("20200101-000007-000-1-tst.log")); // the six oldest that had ended went
        QCOMPARE(dir + '/' + runs.last(), LogFile::path());
        QCOMPARE(QDir(dir).entryList({"*-tst-list.log"}, QDir::Files).size(), 30);
    }

    void aFolderThatCannotBeMadeCostsOneLine()
    {
        const QString blocked = fresh->filePath("not-a-folder");
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        qputenv("XDG_STATE_HOME", QFile::encodeName(blocked));
        LogFile::start("tst", 20);
        QCOMPARE(LogFile::path(), QString());
        QCOMPARE(logTexts(), QStringList({"Cannot write the event log to " + blocked
                                          + "/tavlo-updater: the folder cannot be made; it is kept in memory only."}));
        LogsNotifiter::instance().addLog("Devices", "still logged");
        QCOMPARE(logTexts().size(), 2);
    }

    void aFullDiskCostsOneLine()
    {
        const QString path = fresh->filePath("full.log");
        QVERIFY(QFile::link("/dev/full", path));
        LogFile::startAt(path);
        for (int i = 0; i < 3; ++i)
            LogsNotifiter::instance().addLog("Devices", QStringLiteral("line %1").arg(i));
        const QString said =
            "Cannot write the event log to " + path + ": No space left on device; from here on it is kept in memory only.";
        QTRY_VERIFY_WITH_TIMEOUT(logTexts().contains(said), guardMs);
        QTest::qWait(1200);
        LogsNotifiter::instance().addLog("Devices", "after");
        QTest::qWait(1200);
        QCOMPARE(logTexts().filter("Cannot write").size(), 1); // said once
        QVERIFY(logTexts().contains("after"));
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"
