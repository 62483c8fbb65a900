// tavlo-flash: the command-line updater, for engineers who flash Tavlo devices
// by the dozen. It drives the same update flow, controller operations and
// transport as the window, for every chosen device at once on one event loop,
// and proves the result by reading the version back after the restart.
#include "cli/help_page.h"
#include "common/firmware_image.h"
#include "common/timing.h"
#include "flash/commands.h"
#include "flash/flash_history.h"
#include "flash/flash_output.h"
#include "flash/interruption.h"
#include "flash/options.h"
#include "store/log_file.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Flash;

namespace {

QCoro::Task<int> command(const Options &o, Interruption &interruption)
{
    switch (o.command) {
    case Command::List: {
        const int status = co_await list(o, interruption);
        co_return status;
    }
    case Command::History: co_return history(o);
    case Command::Report: {
        const int status = co_await report(o, interruption);
        co_return status;
    }
    case Command::Refresh: {
        const int status = co_await refresh(o, interruption);
        co_return status;
    }
    case Command::Watch:
    case Command::Update: break;
    }
    // Every attempt is a row of the history, kept from before the first device is touched.
    const int refused = keepHistory(o);
    if (refused >= 0)
        co_return refused;
    if (o.command == Command::Watch) {
        const int status = co_await watch(o, interruption);
        co_return endHistory(status, true);
    }
    const int status = co_await update(o, interruption);
    co_return endHistory(status, false);
}

QCoro::Task<int> run(const Options &o, Interruption &interruption)
{
    // Each command keeps its logs apart: looking must not push out the log of
    // an update, nor a day at the station the logs of single updates.
    // Reading the history, making a report or fetching a feed's metadata is
    // looking, as list is.
    const bool looking = o.command == Command::List || o.command == Command::History || o.command == Command::Report
                         || o.command == Command::Refresh;
    LogFile::start(looking                       ? QStringLiteral("tavlo-flash-list")
                   : o.command == Command::Watch ? QStringLiteral("tavlo-flash-watch")
                                                 : QStringLiteral("tavlo-flash"));
    LogFile::onFailure([](const QString &line) { FlashOutput::message(QStringLiteral("tavlo-flash: ") + line); });
    // Devices that restart are found again sooner than by the window's once a second.
    timing().pollingInterval = std::chrono::milliseconds(500);
    const int status = co_await command(o, interruption);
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
