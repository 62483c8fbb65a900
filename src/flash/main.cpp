// tavlo-flash: the command-line updater, for engineers who flash Tavlo devices
// by the dozen. It drives the same update flow, controller operations and
// transport as the window, for every chosen device at once on one event loop,
// and proves the result by reading the version back after the restart.
#include "common/firmware_image.h"
#include "common/timing.h"
#include "flash/command_table.h"
#include "flash/flash_history.h"
#include "flash/flash_output.h"
#include "flash/interruption.h"
#include "flash/options.h"
#include "help/help_page.h"
#include "store/log_file.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Flash;

namespace {

QCoro::Task<int> run(const Options &o, Interruption &interruption)
{
    const CommandEntry &entry = entryOf(o.command);
    LogFile::start(QString::fromUtf8(entry.log.data(), qsizetype(entry.log.size())));
    LogFile::onFailure([](const QString &line) { FlashOutput::message(QStringLiteral("tavlo-flash: ") + line); });
    // Devices that restart are found again sooner than by the window's once a second.
    timing().pollingInterval = std::chrono::milliseconds(500);
    // Every attempt is a row of the history, kept from before the first device is touched.
    const int refused = entry.rows == Rows::None ? -1 : keepHistory(o);
    int status = refused;
    if (refused < 0) {
        // Named before it is tested: GCC 12 miscompiles a co_await in an expression.
        const int ran = co_await entry.run(o, interruption);
        status = entry.rows == Rows::None ? ran : endHistory(ran, entry.rows == Rows::Station);
    }
    // A run refused at once may leave the shipped image loading on a worker:
    // it ends first, and its continuation with it.
    const std::function<bool()> loaded = [] { return !ConfigNotifier::instance().loading(); };
    co_await waitUntil(loaded, std::chrono::seconds(60));
    co_return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Output that cannot be written (a reader that went away) must never end
    // an update half way: writes fail instead, and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
    Interruption::blockSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavlo-flash"));
    QStringList args;
    QList<QByteArray> raw;
    for (int i = 0; i < argc; ++i) {
        raw << QByteArray(argv[i]);
        args << QString::fromLocal8Bit(argv[i]);
    }
    const Parsed parsed = parseOptions(args, raw);
    switch (parsed.action) {
    case Parsed::Action::Help: std::fputs(CliHelp::helpText(CliHelp::flashPage()).c_str(), stdout); return ok;
    case Parsed::Action::Version: {
        const auto shipped = FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120);
        std::printf("tavlo-flash %s\nshipped firmware %s\n", TAVLO_VERSION, qPrintable(shipped.prepared.version));
        return ok;
    }
    case Parsed::Action::UsageError: sayUsageError(parsed.error); return usage;
    case Parsed::Action::Run: break;
    }
    const Options &options = parsed.options;
    Interruption interruption;
    int status = failed;
    QTimer::singleShot(0, [&] {
        QCoro::connect(run(options, interruption), &app, [&](int code) {
            status = code;
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    return status;
}
