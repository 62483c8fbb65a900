#include "common/firmware_image.h"
#include "common/global.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/log_file.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QFile>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {

struct Options
{
    bool workbench = false;
    QByteArray firmware; // as the file system names it: any bytes, not only UTF-8
    bool allowBelowAddress = false;
};

// Read before the toolkit starts: --help and --version need no display.
Options parseOptions(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Updates the firmware of Tavlo devices over USB."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral(
                                         "Show the program's version and the version of the firmware it carries, and exit."));
    const QCommandLineOption
        workbench(QStringLiteral("workbench"),
                  QStringLiteral("Start on the workbench (device table, file panel, console) instead of the update window."));
    const QCommandLineOption
        firmware(QStringLiteral("firmware"),
                 QStringLiteral("Load this firmware file (raw image or Intel HEX) instead of the one the program carries."),
                 QStringLiteral("FILE"));
    const QCommandLineOption allowBelow(QStringLiteral("allow-below-address"),
                                        QStringLiteral("Take Intel HEX files whose data starts below the write address "
                                                       "(0x0800 by default, where the bootloader lives)."));
    parser.addOptions({help, version, workbench, firmware, allowBelow});
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "tavlo-updater: %s\nTry 'tavlo-updater --help'.\n", qPrintable(parser.errorText()));
        std::exit(2);
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tavlo-updater: unexpected argument '%s'\nTry 'tavlo-updater --help'.\n",
                     qPrintable(parser.positionalArguments().first()));
        std::exit(2);
    }
    if (parser.isSet(help)) {
        std::printf("Usage: tavlo-updater [OPTION]...\n%s\n\nOptions:\n"
                    "  -h, --help          %s\n"
                    "  -v, --version       %s\n"
                    "      --workbench     %s\n"
                    "      --firmware FILE %s\n"
                    "      --allow-below-address\n"
                    "                      %s\n"
                    "\nThe event log of every run is kept in $XDG_STATE_HOME/tavlo-updater/ (the last 20 runs).\n",
                    qPrintable(parser.applicationDescription()), qPrintable(help.description()),
                    qPrintable(version.description()), qPrintable(workbench.description()), qPrintable(firmware.description()),
                    qPrintable(allowBelow.description()));
        std::exit(0);
    }
    if (parser.isSet(version)) {
        const auto shipped = FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120);
        std::printf("tavlo-updater %s\nshipped firmware %s\n", TAVLO_VERSION, qPrintable(shipped.prepared.version));
        std::exit(0);
    }
    // The file's name is taken from the arguments as they are: a name that is
    // not UTF-8 would not survive the way through a text.
    QByteArray file;
    for (int i = 1; i < argc && parser.isSet(firmware); ++i) {
        const QByteArray a(argv[i]);
        if (a == "--firmware" && i + 1 < argc)
            file = argv[++i];
        else if (a.startsWith("--firmware="))
            file = a.mid(a.indexOf('=') + 1);
    }
    if (parser.isSet(firmware) && file.isEmpty())
        file = QFile::encodeName(parser.value(firmware));
    return {parser.isSet(workbench), file, parser.isSet(allowBelow)};
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavlo Update"));
    QApplication::setApplicationVersion(QStringLiteral(TAVLO_VERSION));
    LogFile::start(QStringLiteral("tavlo-updater"));
    LogFile::stopOnSignals({SIGTERM, SIGHUP});
    ConfigNotifier &config = ConfigNotifier::instance();
    config.allowDataBelowWriteAddress = options.allowBelowAddress;
    if (!options.firmware.isEmpty()) {
        // Read before the window opens: a file that was asked for and cannot
        // be used must not leave the window offering another image.
        const QString error = QCoro::waitFor(config.loadNativeFile(options.firmware));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "tavlo-updater: cannot read firmware file %s: %s\n", options.firmware.constData(),
                         qPrintable(error));
            return 2;
        }
    }
    MyApp root;
    if (options.workbench)
        globalNavigatorKey().currentState()->replaceNamed(QStringLiteral("/device_list"));
    // The window is prepared once the event loop runs; the first view has
    // already asked for its size by then.
    QTimer::singleShot(0, &root, [&root] { root.prepareWindow(); });
    return app.exec();
}
