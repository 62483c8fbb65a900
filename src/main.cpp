#include "common/global.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/log_file.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

namespace {

struct Options
{
    bool workbench = false;
    QString firmware;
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
    parser.addOptions({help, version, workbench, firmware});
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
                    "\nThe event log of every run is kept in $XDG_STATE_HOME/tavlo-updater/ (the last 20 runs).\n",
                    qPrintable(parser.applicationDescription()), qPrintable(help.description()),
                    qPrintable(version.description()), qPrintable(workbench.description()), qPrintable(firmware.description()));
        std::exit(0);
    }
    if (parser.isSet(version)) {
        const auto shipped = ConfigNotifier::loadImage(QStringLiteral(":/assets/data/MAINDATA"), 5120);
        std::printf("tavlo-updater %s\nshipped firmware %s\n", TAVLO_VERSION, qPrintable(shipped.prepared.version));
        std::exit(0);
    }
    return {parser.isSet(workbench), parser.value(firmware)};
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavlo Update"));
    QApplication::setApplicationVersion(QStringLiteral(TAVLO_VERSION));
    LogFile::start(QStringLiteral("tavlo-updater"));
    if (!options.firmware.isEmpty())
        ConfigNotifier::instance().updateValue(ConfigType::firmwareFilePath, options.firmware);
    MyApp root;
    if (options.workbench)
        globalNavigatorKey().currentState()->replaceNamed(QStringLiteral("/device_list"));
    // The window is prepared once the event loop runs; the first view has
    // already asked for its size by then.
    QTimer::singleShot(0, &root, [&root] { root.prepareWindow(); });
    return app.exec();
}
