// Chooses a 60 MiB firmware file (raw, then the same data as Intel HEX of
// about 33 MiB) with the main screen shown, and reports how late a 5 ms timer
// on the user-interface thread ran while the file was read, decoded, padded
// and announced.
#include "common/global.h"
#include "main_app.h"
#include "store/config_notifiter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// p99 and max are in milliseconds and describe single timer ticks; seconds is the length of the
// whole load.
struct Lateness
{
    double p99 = 0;
    double max = 0;
    double seconds = 0;
};

// Returns only once firmwareFilePath equals expectPath, so expectPath must differ from the path
// held before the call, or nothing is measured.
Lateness measureLoad(const QString &path, const QString &expectPath)
{
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    qint64 expected = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A tick that runs early counts as 0, not as negative lateness.
        late.push_back(double(std::max<qint64>(0, now - expected)) / 1e6);
        // The next deadline counts from the actual run, so one stall gives one late sample. A tick
        // due at 5 ms that runs at 25 ms records 20 and is next due at 30.
        expected = now + 5'000'000;
    });
    clock.start();
    expected = 5'000'000;
    tick.start(5);
    ConfigNotifier::instance().updateValue(ConfigType::firmwareFilePath, path);
    // The ticks run inside this call, on the thread whose delays are being measured.
    while (ConfigNotifier::instance().firmwareFilePath != expectPath)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    tick.stop();
    std::sort(late.begin(), late.end());
    // Picks from the sorted samples by rank: 250 samples give index 247. Without a single tick
    // both figures are 0.
    return {late.empty() ? 0 : late[std::min(late.size() - 1, size_t(0.99 * double(late.size())))],
            late.empty() ? 0 : late.back(), seconds};
}

QByteArray hexOf(const QByteArray &image)
{
    QByteArray out;
    // A full record takes 44 characters for 16 bytes: colon, 42 hex digits, newline. The 45th
    // leaves room for the address records.
    out.reserve(image.size() * 45 / 16);
    auto record = [&](int type, int address, const char *data, int length) {
        QByteArray bytes;
        bytes.append(char(length));
        bytes.append(char(address >> 8));
        bytes.append(char(address));
        bytes.append(char(type));
        bytes.append(data, length);
        quint8 sum = 0;
        for (char b : bytes)
            sum = quint8(sum + quint8(b));
        // The checksum makes all bytes of the record add up to 0 modulo 256. For 02 00 00 04 00 01
        // the sum is 07, so F9 is appended.
        bytes.append(char(quint8(-sum)));
        out += ':' + bytes.toHex().toUpper() + '\n';
    };
    for (qsizetype at = 0; at < image.size(); at += 16) {
        // A data record holds only the low 16 bits of its address, so each 64 KiB needs a type 4
        // record with the upper half first. Steps of 16 land on every such boundary.
        if (at % 0x10000 == 0) {
            const char upper[2] = {char((at >> 24) & 0xFF), char((at >> 16) & 0xFF)};
            record(4, 0, upper, 2);
        }
        record(0, int(at & 0xFFFF), image.constData() + at, int(std::min<qsizetype>(16, image.size() - at)));
    }
    out += ":00000001FF\n";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Global::setExitHandler([] {});
    MyApp root;
    root.show();
    globalNavigatorKey().currentState()->replaceNamed(QStringLiteral("/device_list"));
    QApplication::processEvents();

    QTemporaryDir dir;
    // Not a multiple of the block size: the padding copies the whole image.
    QByteArray image((qsizetype(60) << 20) + 100, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 131) >> 3);
    const QString raw = dir.filePath(QStringLiteral("big.bin"));
    const QString hex = dir.filePath(QStringLiteral("big.hex"));
    {
        // The scope closes the file, which writes out buffered bytes before the load reads it.
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        f.write(image);
    }
    {
        QFile f(hex);
        f.open(QIODevice::WriteOnly);
        // 12 MiB make 786,432 data records of 44 characters, about 33 MiB of text.
        f.write(hexOf(image.left(qsizetype(12) << 20)));
    }
    const Lateness a = measureLoad(raw, raw);
    std::printf("60 MiB raw file: loaded in %.2f s; event-loop lateness p99 %.2f ms, max %.2f ms (goal: under 16 ms)\n",
                a.seconds, a.p99, a.max);
    const Lateness b = measureLoad(hex, hex);
    std::printf("Intel HEX of 12 MiB (%.1f MiB of text): loaded in %.2f s; event-loop lateness p99 %.2f ms, max %.2f ms\n",
                double(QFileInfo(hex).size()) / (1 << 20), b.seconds, b.p99, b.max);
    return 0;
}
