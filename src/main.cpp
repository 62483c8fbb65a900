#include "common/firmware_feed.h"
#include "common/firmware_image.h"
#include "common/global.h"
#include "help/help_page.h"
#include "main_app.h"
#include "store/config_notifiter.h"
#include "store/feed_fetch.h"
#include "store/history.h"
#include "store/log_file.h"
#include "store/power_supply.h"
#include "store/update_flow.h"
#include "translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {

struct Options
{
    bool workbench = false;
    QByteArray firmware; // as the file system names it: any bytes, not only UTF-8
    bool allowBelowAddress = false;
    QStringList trustedKeys; // folders of trusted public keys besides the package's
    bool withoutLock = false;
    QString history; // a line's database for the update history
    QString feed;    // in place of the package's
    QString caFile;  // a CA the feed's server is trusted by, besides the system's
};

QString nameOf(const std::string &option)
{
    return QString::fromStdString(option).remove(QRegularExpression(QStringLiteral("^-+")));
}

// Read before the toolkit starts: --help and --version need no display. The
// toolkit's own options (-platform NAME, -style NAME, -reverse, ...) are left
// out here; QApplication reads them from argv, which stays whole.
Options parseOptions(int argc, char **argv)
{
    const CliHelp::Page &page = CliHelp::updaterPage();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // Qt takes its options with one dash or two.
        const QByteArray single = arg.startsWith("--") ? arg.mid(1) : arg;
        const CliHelp::Option *qt = i > 0 && !CliHelp::findOption(page.options, arg.toStdString())
                                        ? CliHelp::findOption(page.toolkitOptions, single.toStdString())
                                        : nullptr;
        if (!qt) {
            arguments << QString::fromLocal8Bit(arg);
            continue;
        }
        if (!qt->value.empty() && !single.contains('=') && ++i >= argc) {
            std::fprintf(stderr, "tavlo-updater: %s needs a value\nTry 'tavlo-updater --help'.\n", argv[i - 1]);
            std::exit(2);
        }
    }
    QCommandLineParser parser;
    for (const CliHelp::Option &o : page.options) {
        QStringList names{nameOf(o.longName)};
        if (!o.shortName.empty())
            names.prepend(nameOf(o.shortName));
        parser.addOption(QCommandLineOption(names, QString::fromStdString(o.text), QString::fromStdString(o.value)));
    }
    const QString help = QStringLiteral("help"), version = QStringLiteral("version"), workbench = QStringLiteral("workbench"),
                  firmware = QStringLiteral("firmware"), allowBelow = QStringLiteral("allow-below-address");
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
        std::fputs(CliHelp::helpText(page).c_str(), stdout);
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
    const QStringList trustedKeys = parser.values(QStringLiteral("trusted-keys"));
    for (const QString &folder : trustedKeys) {
        // A folder that is not there was mistyped: it is not a folder without keys.
        if (!QFileInfo(folder).isDir()) {
            std::fprintf(stderr, "tavlo-updater: --trusted-keys: %s is not a folder\nTry 'tavlo-updater --help'.\n",
                         qPrintable(folder));
            std::exit(2);
        }
    }
    // A URL with a password is refused before it is kept anywhere.
    const QString history = parser.value(QStringLiteral("history"));
    QString why;
    if (!history.isEmpty() && !LineAddress::parse(history, &why)) {
        std::fprintf(stderr, "tavlo-updater: --history: %s\nTry 'tavlo-updater --help'.\n", qPrintable(why));
        std::exit(2);
    }
    const QString feed = parser.value(QStringLiteral("feed"));
    const FirmwareFeed::Source source = FirmwareFeed::sourceOf(feed);
    if (parser.isSet(QStringLiteral("feed")) && source.kind != FirmwareFeed::Source::Kind::Https
        && source.kind != FirmwareFeed::Source::Kind::Folder) {
        std::fprintf(stderr, "tavlo-updater: --feed: %s\nTry 'tavlo-updater --help'.\n",
                     qPrintable(source.kind == FirmwareFeed::Source::Kind::None
                                    ? QStringLiteral("it needs an address or a folder")
                                    : source.error));
        std::exit(2);
    }
    return {parser.isSet(workbench),
            file,
            parser.isSet(allowBelow),
            trustedKeys,
            parser.isSet(QStringLiteral("no-device-lock")),
            history,
            feed,
            parser.value(QStringLiteral("ca-file"))};
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    QApplication app(argc, argv);
    // The window's class (WM_CLASS) and its Wayland app id name the desktop
    // entry (its StartupWMClass), so that taskbars show the entry's icon.
    QApplication::setApplicationName(QStringLiteral("com.tavlo.Updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavlo Update"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tavlo.Updater"));
    QApplication::setApplicationVersion(QStringLiteral(TAVLO_VERSION));
    Translations::install(); // the desktop's language
    LogFile::start(QStringLiteral("tavlo-updater"));
    LogFile::stopOnSignals({SIGTERM, SIGHUP});
    ConfigNotifier &config = ConfigNotifier::instance();
    config.allowDataBelowWriteAddress = options.allowBelowAddress;
    UpdateFlow::allowWithoutLock(options.withoutLock);
    if (!options.history.isEmpty())
        config.updateValue(ConfigType::historyDatabase, options.history);
    // Every update attempt of the window is a row of the history; the line's
    // database follows the setting.
    const auto lineOf = [&config] {
        QString why;
        return config.historyDatabase.trimmed().isEmpty() ? std::nullopt : LineAddress::parse(config.historyDatabase, &why);
    };
    History::instance().start({QStringLiteral("tavlo-updater"), QStringLiteral(TAVLO_VERSION), {}, lineOf()});
    // Once the setting rests: a URL typed key by key is not each of its beginnings.
    QTimer lineSettles;
    lineSettles.setSingleShot(true);
    lineSettles.setInterval(1000);
    QObject::connect(&lineSettles, &QTimer::timeout, [lineOf] { History::instance().setLine(lineOf()); });
    const ChangeNotifier::Subscription followLine = config.subscribe([&lineSettles] { lineSettles.start(); });
    config.trust.keyFolders << options.trustedKeys;
    if (!options.feed.isEmpty())
        config.updateValue(ConfigType::feed, options.feed);
    if (!options.caFile.isEmpty()) {
        const QString why = FeedFetch::trustCaFile(options.caFile);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "tavlo-updater: --ca-file: %s\n", qPrintable(why));
            return 2;
        }
    }
    if (!options.firmware.isEmpty()) {
        // Read before the window opens: a file that was asked for and cannot
        // be used must not leave the window offering another image.
        QString error = QCoro::waitFor(config.loadNativeFile(options.firmware));
        // An empty file reads, but there is nothing in it to write.
        if (error.isEmpty() && config.firmwareData.isEmpty())
            error = QStringLiteral("it holds no firmware data");
        if (!error.isEmpty()) {
            std::fprintf(stderr, "tavlo-updater: cannot read firmware file %s: %s\n", options.firmware.constData(),
                         qPrintable(error));
            return 2;
        }
    }
    // Read now, so that the battery is known by the time "Start" is pressed.
    PowerSupply::instance();
    MyApp root;
    if (options.workbench)
        globalNavigatorKey().currentState()->replaceNamed(QStringLiteral("/device_list"));
    // The window is prepared once the event loop runs; the first view has
    // already asked for its size by then.
    QTimer::singleShot(0, &root, [&root] { root.prepareWindow(); });
    return app.exec();
}
