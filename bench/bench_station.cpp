// tavlo-flash watch as a station meets a batch: devices plugged in at once
// into a running station, at a 1 ms reply delay, until every one is updated
// and proven; one device the same way for reference. And the time from a
// device's arrival (its node appearing) to the first command it receives,
// and to the first command of its update (the jump).
//   umockdev-wrapper bench_station TAVLO-FLASH [ROUNDS] [DEVICES]
#include "child_signal.h"
#include "tavlo_emulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// User and system CPU of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        at = space == std::string::npos ? text.size() : space + 1;
    }
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    return fields.size() > 12 ? double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK)) : 0;
}

struct Round
{
    double allProven = 0;               // seconds from the first plug to the last result
    std::vector<double> toFirstCommand; // ms, per device
    std::vector<double> toUpdate;       // ms, per device: to its jump
    double cpuPerDevice = 0;            // seconds of tavlo-flash
    double transfer = 0;                // ms, the slowest device's write address to verify
    bool ok = false;
};

Round station(const QString &flash, int devices)
{
    Round r;
    QTemporaryDir state;
    Emulator emu;
    QProcess watch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.path());
    watch.setProcessEnvironment(env);
    watch.start(flash, {"watch", "--json"});
    QByteArray out;
    int results = 0;
    bool started = false;
    const auto read = [&] {
        out += watch.readAllStandardOutput();
        qsizetype end;
        while ((end = out.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(out.left(end)).object();
            out.remove(0, end + 1);
            started = started || o["event"].toString() == "start";
            if (o["event"].toString() == "result" && o["result"].toString() == "updated" && o["proven"].toBool())
                ++results;
        }
    };
    QElapsedTimer wait;
    wait.start();
    while (!started && wait.elapsed() < 10000) {
        watch.waitForReadyRead(100);
        read();
    }
    std::this_thread::sleep_for(1s); // a station that has been running, its registry idle
    const double cpuBefore = cpuSeconds(watch.processId());

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < devices; ++i) {
        DeviceConfig c;
        c.port = QStringLiteral("1-%1").arg(i + 1);
        c.faults.replyDelay = 1ms;
        emu.plug(c);
    }
    while (results < devices && clock.elapsed() < 120000) {
        watch.waitForReadyRead(50);
        read();
    }
    r.allProven = double(clock.nsecsElapsed()) / 1e9;
    r.ok = results == devices;
    r.cpuPerDevice = (cpuSeconds(watch.processId()) - cpuBefore) / devices;
    for (int i = 0; i < devices; ++i) {
        const DeviceRecord d = emu.record(i);
        if (d.received.empty())
            continue;
        r.toFirstCommand.push_back(double(d.received.front().timeUs) / 1000.0);
        const auto jump = std::find_if(d.received.begin(), d.received.end(), [](const auto &c) { return c.command == 0x02; });
        if (jump != d.received.end())
            r.toUpdate.push_back(double(jump->timeUs) / 1000.0);
        const auto address = std::find_if(d.received.begin(), d.received.end(), [](const auto &c) { return c.command == 0xC0; });
        const auto verify = std::find_if(d.received.rbegin(), d.received.rend(), [](const auto &c) { return c.command == 0xC3; });
        if (address != d.received.end() && verify != d.received.rend())
            r.transfer = std::max(r.transfer, double(verify->timeUs - address->timeUs) / 1000.0);
    }
    signalChild(watch, SIGINT);
    watch.waitForFinished(30000);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_station TAVLO-FLASH [ROUNDS] [DEVICES]\n");
        return 2;
    }
    const QString flash = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int many = argc > 3 ? std::atoi(argv[3]) : 8;
    std::vector<double> one, batch, cpuOne, cpuBatch, first, update, transferOne, transferBatch;
    for (int k = 0; k < rounds; ++k) {
        for (const int n : {1, many}) {
            const Round r = station(flash, n);
            if (!r.ok) {
                std::fprintf(stderr, "bench_station: not every device was updated and proven (%d devices)\n", n);
                return 1;
            }
            (n == 1 ? one : batch).push_back(r.allProven);
            (n == 1 ? cpuOne : cpuBatch).push_back(r.cpuPerDevice);
            (n == 1 ? transferOne : transferBatch).push_back(r.transfer);
            first.insert(first.end(), r.toFirstCommand.begin(), r.toFirstCommand.end());
            update.insert(update.end(), r.toUpdate.begin(), r.toUpdate.end());
        }
    }
    const auto list = [](const std::vector<double> &v) {
        std::string s;
        for (const double x : v)
            s += (s.empty() ? "" : "/") + std::to_string(x).substr(0, 4);
        return s;
    };
    std::printf(
        "| devices plugged in at once | until all proven (median of %d) | rounds | vs one device | CPU of tavlo-flash per "
        "device |\n|---|---|---|---|---|\n",
        rounds);
    std::printf("| 1 | %.2f s | %s | 1.00 | %.3f s |\n", median(one), list(one).c_str(), median(cpuOne));
    std::printf("| %d | %.2f s | %s | %.2f | %.3f s |\n", many, median(batch), list(batch).c_str(), median(batch) / median(one),
                median(cpuBatch));
    // On the devices' side, as bench/run parallel times its minimal loops.
    std::printf("\n| devices plugged in at once | their transfer, the write address to verify of the slowest (median) |\n"
                "|---|---|\n| 1 | %.0f ms |\n| %d | %.0f ms |\n",
                median(transferOne), many, median(transferBatch));
    std::printf("\n| from a device's arrival to | median | max | devices |\n|---|---|---|---|\n");
    std::printf("| its first command (the version query) | %.1f ms | %.1f ms | %zu |\n", median(first),
                *std::max_element(first.begin(), first.end()), first.size());
    std::printf("| its first update command (the jump) | %.1f ms | %.1f ms | %zu |\n", median(update),
                *std::max_element(update.begin(), update.end()), update.size());
    return 0;
}
