// tavlo-flash's command line read without running anything: what each
// combination of arguments asks for, and every conflict and bad value refused
// with its one line.
#include "flash/options.h"

#include <QTest>

using namespace Flash;

class TestFlashOptions : public QObject
{
    Q_OBJECT
private slots:
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        const auto row = [](const char *name, QStringList args, const char *error) {
            QTest::newRow(name) << args << QString::fromUtf8(error);
        };
        row("no command", {}, "a command is needed: list, update or watch");
        row("an unknown command", {"flash"}, "unknown command 'flash': list, update or watch");
        row("an unknown option", {"update", "--frob"}, "unknown option '--frob'");
        row("an option of another command", {"update", "--jobs", "3"}, "update takes no option '--jobs'");
        row("list with a file", {"list", "new.bin"}, "list takes only --json and --set, not 'new.bin'");
        row("all and named devices", {"update", "--all", "--device", "1-2"}, "--all and --device exclude each other");
        row("a device without its name", {"update", "--device"}, "--device needs a value");
        row("two files", {"update", "a.bin", "b.bin"}, "one firmware file only, not also 'b.bin'");
        row("a setting without a value", {"update", "--set", "isFilter"},
            "--set takes KEY=VALUE with one of the keys in --help, not 'isFilter'");
        row("a setting that does not exist", {"update", "--set", "speed=9"},
            "--set takes KEY=VALUE with one of the keys in --help, not 'speed=9'");
        row("a setting the command line does not take", {"update", "--set", "firmwareVersion=1.0"},
            "--set takes KEY=VALUE with one of the keys in --help, not 'firmwareVersion=1.0'");
        row("negative jobs", {"watch", "--jobs", "-1"}, "--jobs takes a number of updates at once, 0 for no limit, not '-1'");
        row("jobs that are no number", {"watch", "--jobs", "many"},
            "--jobs takes a number of updates at once, 0 for no limit, not 'many'");
        row("a report without its file", {"watch", "--report", ""}, "--report needs a file");
        row("a report for update", {"update", "--report", "day.csv"}, "update takes no option '--report'");
    }
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        args.prepend("tavlo-flash");
        QList<QByteArray> raw;
        for (const QString &a : std::as_const(args))
            raw << a.toUtf8();
        const Parsed parsed = parseOptions(args, raw);
        QCOMPARE(parsed.action, Parsed::Action::UsageError);
        QCOMPARE(parsed.error, error);
    }

    void taken()
    {
        const QStringList args{"tavlo-flash", "update",   "new.hex", "--device",    "1-2", "--device",
                               "/dev/hidraw3", "--json", "--set",   "sRamSize=4096", "--no-check"};
        QList<QByteArray> raw;
        for (const QString &a : args)
            raw << a.toUtf8();
        raw[2] = "n\xe9w.hex"; // a file name as the file system has it, not UTF-8
        const Parsed parsed = parseOptions(args, raw);
        QCOMPARE(parsed.action, Parsed::Action::Run);
        const Options &o = parsed.options;
        QCOMPARE(o.command, Command::Update);
        QCOMPARE(o.file, QByteArray("n\xe9w.hex"));
        QCOMPARE(o.devices, QStringList({"1-2", "/dev/hidraw3"}));
        QVERIFY(o.json && o.noCheck && !o.all && !o.noRestart);
        QCOMPARE(o.settings.size(), 1);
        QCOMPARE(o.settings[0].first, ConfigType::sRamSize);
        QCOMPARE(o.settings[0].second, QString("4096"));
        // Help and version win wherever they stand.
        QCOMPARE(parseOptions({"tavlo-flash", "update", "--frob", "--help"}, {}).action, Parsed::Action::Help);
        QCOMPARE(parseOptions({"tavlo-flash", "-v"}, {}).action, Parsed::Action::Version);
    }
};

QTEST_APPLESS_MAIN(TestFlashOptions)
#include "tst_flash_options.moc"
