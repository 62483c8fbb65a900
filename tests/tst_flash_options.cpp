// tavlo-flash's command line read without running anything: what each
// combination of arguments asks for, and every conflict and bad value refused
// with its one line.
#include "common/setting_table.h"
#include "flash/command_table.h"
#include "flash/options.h"
#include "help/help_page.h"

#include <QTest>

using namespace Flash;

namespace {

// Takes the arguments without the program name and builds the two parallel lists that parseOptions
// reads: the decoded strings and the same arguments as bytes. Both are made from one list here, so
// they agree at every index; taken() calls parseOptions directly where they have to differ.
Parsed parse(QStringList args)
{
    // The name goes in before the bytes are made, so that index 0 is the program in both lists.
    // Added later, it would shift every raw argument by one place.
    args.prepend("tavlo-flash");
    QList<QByteArray> raw;
    for (const QString &a : std::as_const(args))
        raw << a.toUtf8();
    return parseOptions(args, raw);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs each as a test, except
// refused_data(), which it pairs by name with refused() and calls first to fill the table.
class TestFlashOptions : public QObject
{
    Q_OBJECT
private slots:
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // The columns are filled in the order they were added, args and then error, and the types
        // streamed in must match those columns exactly. That is why the message is turned into a
        // QString here.
        const auto row = [](const char *name, QStringList args, const char *error) {
            QTest::newRow(name) << args << QString::fromUtf8(error);
        };
        row("no command", {}, "a command is needed: list, update, watch, history, report or refresh");
        row("an unknown command", {"flash"}, "unknown command 'flash': list, update, watch, history, report or refresh");
        row("an unknown option", {"update", "--frob"}, "unknown option '--frob'");
        // An option that exists but belongs to another command gets a different message from one
        // that nobody knows, as the row before shows with --frob.
        row("an option of another command", {"update", "--jobs", "3"}, "update takes no option '--jobs'");
        row("list with a file", {"list", "new.bin"}, "list takes only --feed, --json, --set and --trusted-keys, not 'new.bin'");
        row("refresh with a file", {"refresh", "new.bin"},
            "refresh takes only --ca-file, --feed, --json, --set and --trusted-keys, not 'new.bin'");
        row("a file and the feed", {"update", "new.bin", "--latest"},
            "a firmware file or the feed's newest release (--latest, --feed), not both");
        // Here the feed comes before the file, and --latest is not given: --feed alone is enough
        // to conflict with a file, in either order.
        row("a file and a feed", {"watch", "--feed", "/mnt/firmware", "new.bin"},
            "a firmware file or the feed's newest release (--latest, --feed), not both");
        row("all and named devices", {"update", "--all", "--device", "1-2"}, "--all and --device exclude each other");
        row("a device without its name", {"update", "--device"}, "--device needs a value");
        row("two files", {"update", "a.bin", "b.bin"}, "one firmware file only, not also 'b.bin'");
        // An argument with no '=', an unknown key and a key barred from the command line share one
        // message, which quotes the whole argument and not just the key.
        row("a setting without a value", {"update", "--set", "isFilter"},
            "--set takes KEY=VALUE with one of the keys in --help, not 'isFilter'");
        row("a setting that does not exist", {"update", "--set", "speed=9"},
            "--set takes KEY=VALUE with one of the keys in --help, not 'speed=9'");
        row("a setting the command line does not take", {"update", "--set", "firmwareVersion=1.0"},
            "--set takes KEY=VALUE with one of the keys in --help, not 'firmwareVersion=1.0'");
        // The word after --jobs is its value even with a leading dash, so -1 is reported as a bad
        // number and not as an unknown option.
        row("negative jobs", {"watch", "--jobs", "-1"}, "--jobs takes a number of updates at once, 0 for no limit, not '-1'");
        row("jobs that are no number", {"watch", "--jobs", "many"},
            "--jobs takes a number of updates at once, 0 for no limit, not 'many'");
        // An empty argument is present on the line but counts as no value.
        row("a report without its file", {"watch", "--report", ""}, "--report needs a file");
        row("a report for update", {"update", "--report", "day.csv"}, "update takes no option '--report'");
        row("skip-current for a station", {"watch", "--skip-current"}, "watch takes no option '--skip-current'");
        row("force for update", {"update", "--force"}, "update takes no option '--force'");
        // The whole value must be a number: the leading 3 does not make 3x pass as 3.
        row("jobs with a unit", {"watch", "--jobs", "3x"}, "--jobs takes a number of updates at once, 0 for no limit, not '3x'");
        row("trusted keys without a folder", {"update", "--trusted-keys"}, "--trusted-keys needs a folder");
        row("a setting without a key", {"update", "--set", "=5"},
            "--set takes KEY=VALUE with one of the keys in --help, not '=5'");
        row("a setting written in another case", {"update", "--set", "sramsize=4096"},
            "--set takes KEY=VALUE with one of the keys in --help, not 'sramsize=4096'");
        row("a result the history has not", {"history", "--result", "done"},
            "--result takes one of running, completed, failed, refused, cancelled, interrupted, up to date or newer than the "
            "image, not 'done'");
        row("a day that is no day", {"history", "--since", "yesterday"},
            "--since takes a day as 2027-01-02 or a time as 2027-01-02T10:00, not 'yesterday'");
        row("two forms at once", {"history", "--csv", "--json"}, "--csv and --json exclude each other");
        row("a file for the history", {"history", "day.csv"}, "history takes no file, not 'day.csv'");
        // Unlike the other bad values, this one is not quoted back, since the message would then
        // print the password.
        row("a password in the line's URL", {"watch", "--history", "postgresql://station:pw@db/line"},
            "--history: the history's URL must not hold the password: keep it in ~/.pgpass (or the file PGPASSFILE "
            "names), or name the whole connection in a service file (PGSERVICEFILE, ?service=NAME)");
        row("a port for a report", {"report", "--port", "1-2"}, "report takes no option '--port'");
        // The report is of this computer's history and logs: a line's database would be passed over.
        row("a line's database for a report", {"report", "--history", "postgresql://station@db/line"},
            "report takes no option '--history'");
    }
    // Runs once for each row. The action is compared first, so a line that was wrongly accepted
    // fails there and not on an empty error text.
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const Parsed parsed = parse(args);
        QCOMPARE(parsed.action, Parsed::Action::UsageError);
        QCOMPARE(parsed.error, error);
    }

    // --set takes exactly the settings that --help lists, each by its name;
    // every other setting of the table is refused.
    void setTakesWhatTheHelpLists()
    {
        QStringList listed;
        for (const CliHelp::Item &item : CliHelp::flashPage().settings)
            listed << QString::fromStdString(item.term);
        QVERIFY(!listed.isEmpty());
        for (const SettingDescription &s : settingTable()) {
            const QString name = QString::fromLatin1(s.name);
            const Parsed parsed = parse({"update", "--set", name + "=1"});
            // Comparing the two truths catches both mistakes: a listed setting that is refused and
            // an unlisted one that is accepted.
            QVERIFY2((parsed.action == Parsed::Action::Run) == listed.contains(name), qPrintable(name));
            if (parsed.action == Parsed::Action::Run) {
                QCOMPARE(parsed.options.settings.size(), 1);
                QCOMPARE(parsed.options.settings[0].first, s.key);
                QCOMPARE(parsed.options.settings[0].second, QString("1"));
                // Each accepted name is struck off, so whatever is left after the loop is in the
                // help but not in the table.
                listed.removeOne(name);
            }
        }
        QVERIFY2(listed.isEmpty(), qPrintable(listed.join(u' '))); // no key in the help that the table lacks
    }

    // Every command --help lists runs, and nothing runs that it does not
    // list: the help page and the command table name the same commands.
    void commandsAreWhatTheHelpLists()
    {
        QStringList listed;
        for (const CliHelp::Command &c : CliHelp::flashPage().commands)
            listed << QString::fromStdString(c.name);
        QStringList run;
        for (const CommandEntry &e : commandTable()) {
            // The name is passed with its length, so it need not end in a zero byte.
            run << QString::fromUtf8(e.name.data(), qsizetype(e.name.size()));
            const Parsed parsed = parse({run.last()});
            QCOMPARE(parsed.action, Parsed::Action::Run);
            QCOMPARE(parsed.options.command, e.command);
            // The addresses are compared, not the contents: entryOf must return the table's own
            // entry. The loop variable has to stay a reference, as a copy would have another
            // address.
            QCOMPARE(&entryOf(e.command), &e);
        }
        // Order and repeats count too, so the table must list its commands in the order of the
        // help page.
        QCOMPARE(run, listed);
    }

    void taken()
    {
        const QStringList args{"tavlo-flash",  "update", "new.hex", "--device",      "1-2",       "--device",
                               "/dev/hidraw3", "--json", "--set",   "sRamSize=4096", "--no-check"};
        QList<QByteArray> raw;
        for (const QString &a : args)
            raw << a.toUtf8();
        // Index 2 is the file in both lists, which now disagree: args says new.hex, while raw
        // holds a lone byte E9 that is invalid UTF-8. Expecting the raw bytes below proves that
        // the file name is not taken from the decoded string, where such a byte would be lost.
        raw[2] = "n\xe9w.hex"; // a file name as the file system has it, not UTF-8
        const Parsed parsed = parseOptions(args, raw);
        QCOMPARE(parsed.action, Parsed::Action::Run);
        const Options &o = parsed.options;
        QCOMPARE(o.command, Command::Update);
        QCOMPARE(o.file, QByteArray("n\xe9w.hex"));
        // A repeated --device adds to the list in the order given, and a port and a device path
        // may be mixed.
        QCOMPARE(o.devices, QStringList({"1-2", "/dev/hidraw3"}));
        QVERIFY(o.json && o.noCheck && !o.all && !o.noRestart);
        QCOMPARE(o.settings.size(), 1);
        QCOMPARE(o.settings[0].first, ConfigType::sRamSize);
        QCOMPARE(o.settings[0].second, QString("4096"));
        // A feed named for an update or a station is where its firmware comes from; for list, only which feed.
        const QStringList feed{"tavlo-flash", "watch", "--feed", "https://example.com/firmware.xml.gz"};
        // The raw list is empty in these calls, so parseOptions has to cope without it when the
        // line names no file.
        QVERIFY(parseOptions(feed, {}).options.latest);
        QCOMPARE(parseOptions(feed, {}).options.feed, feed[3]);
        QVERIFY(!parseOptions({"tavlo-flash", "list", "--feed", feed[3]}, {}).options.latest);
        // Help and version win wherever they stand.
        QCOMPARE(parseOptions({"tavlo-flash", "update", "--frob", "--help"}, {}).action, Parsed::Action::Help);
        QCOMPARE(parseOptions({"tavlo-flash", "-v"}, {}).action, Parsed::Action::Version);
    }
};

// No application object is created, so the parser has to work without one.
QTEST_APPLESS_MAIN(TestFlashOptions)
#include "tst_flash_options.moc"
