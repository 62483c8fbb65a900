// Appends 1,000,000 lines to the event log with the console shown, and reports
// the time per line for the first and the last 100,000 and the memory per line.
#include "store/log_file.h"
#include "store/logs_notifiter.h"
#include "widgets/console_log_widget.h"

#include <QApplication>
#include <QFileInfo>
#include <QListView>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int slice = total / 10;
    // "--no-console" measures the log alone, to tell its cost from the view's;
    // "--no-file" leaves the log file off, as the program never does.
    const bool shown = !(argc > 2 && QByteArray(argv[2]) == "--no-console");
    const bool file = !(argc > 2 && QByteArray(argv[2]) == "--no-file");
    QTemporaryDir state;
    if (file)
        LogFile::startAt(state.filePath(QStringLiteral("bench.log")));
    ConsoleLogWidget console;
    console.resize(1200, 100);
    if (shown)
        console.show();
    QApplication::processEvents();

    LogsNotifiter &log = LogsNotifiter::instance();
    const QString tag = QStringLiteral("0x1209:0x005C:0xFFC0:0x0001[send]");
    // A typical line: a reply dump of 64 bytes.
    QString dump;
    for (int i = 0; i < 64; ++i)
        dump += (i ? QStringLiteral(",0x") : QStringLiteral("0x")) + QString::number(i % 16, 16).toUpper() + u'0';
    const long before = residentKiB();
    using Clock = std::chrono::steady_clock;
    double first = 0, last = 0;
    auto t0 = Clock::now();
    for (int i = 1; i <= total; ++i) {
        log.addLog(tag, dump + QString::number(i)); // a text of its own, as every real line has
        // Let the view do its work now and then, as the event loop does during a transfer.
        if (i % 1000 == 0)
            QApplication::processEvents();
        if (i % slice == 0) {
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (i == slice)
                first = seconds;
            if (i == total)
                last = seconds;
            t0 = Clock::now();
        }
    }
    const long after = residentKiB();
    LogFile::stop();
    std::printf("log file %s: %lld bytes\n", file ? "on" : "off",
                file ? qint64(QFileInfo(state.filePath(QStringLiteral("bench.log"))).size()) : 0LL);
    std::printf("console: first %d lines %.2f us/line, last %d lines %.2f us/line, ratio %.2f; memory %.0f bytes/line "
                "(%ld lines in the model)\n",
                slice, first * 1e6 / slice, slice, last * 1e6 / slice, last / first, (after - before) * 1024.0 / total,
                long(console.model()->rowCount()));
    return 0;
}
