#include "options.h"

#include "common/setting_table.h"
#include "flash/command_table.h"
#include "help/help_page.h"
#include "store/attempt_record.h"
#include "store/history_line.h"

#include <algorithm>
#include <optional>

namespace Flash {

namespace {

// Thrown inside the parser only: the first usage error ends the reading.
struct UsageError
{
    QString why;
};

[[noreturn]] void usageError(const QString &why)
{
    throw UsageError{why};
}

// "a, b or c"
QString spoken(QStringList names, const QString &lastJoin)
{
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + lastJoin + last;
}

// "list, update or watch": the commands --help lists.
QString commandNames()
{
    QStringList names;
    for (const CliHelp::Command &c : CliHelp::flashPage().commands)
        names << QString::fromStdString(c.name);
    return spoken(names, QStringLiteral(" or "));
}

// "--feed, --json and --set": what a command takes, --help and --version aside.
QString optionNamesOf(const std::string &command)
{
    QStringList names;
    for (const CliHelp::Option &o : CliHelp::flashPage().options) {
        const auto &takers = o.commands;
        if (!o.alone && (takers.empty() || std::find(takers.begin(), takers.end(), command) != takers.end()))
            names << QString::fromStdString(o.longName);
    }
    names.sort();
    return spoken(names, QStringLiteral(" and "));
}

// Help and version win wherever they stand, before anything else is read.
std::optional<Parsed::Action> helpOrVersion(const QStringList &args)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help")
            return Parsed::Action::Help;
        if (args[i] == "-v" || args[i] == "--version")
            return Parsed::Action::Version;
    }
    return std::nullopt;
}

// A command is one that --help lists and tavlo-flash can run.
Command readCommand(const QString &word)
{
    const std::string name = word.toStdString();
    const auto &listed = CliHelp::flashPage().commands;
    const CommandEntry *entry = findCommand(name);
    if (!entry || std::none_of(listed.begin(), listed.end(), [&](const CliHelp::Command &c) { return c.name == name; }))
        usageError(QStringLiteral("unknown command '%1': %2").arg(word, commandNames()));
    return entry->command;
}

// Only what --help documents is taken: an option without its entry in
// src/help/flash_help.cpp is unknown, and one of another command refused.
void checkOption(const QString &option, const QString &command)
{
    const CliHelp::Option *known = CliHelp::findOption(CliHelp::flashPage().options, option.toStdString());
    if (!known)
        usageError(QStringLiteral("unknown option '%1'").arg(option));
    const auto &takers = known->commands;
    if (!takers.empty() && std::find(takers.begin(), takers.end(), command.toStdString()) == takers.end())
        usageError(QStringLiteral("%1 takes no option '%2'").arg(command, option));
}

// The arguments after the command, read one at a time; at() is the one being
// read, and an option's value moves the reading past it.
struct Arguments
{
    const QStringList &args;
    const QList<QByteArray> &raw;
    qsizetype i = 2;

    const QString &at() const { return args[i]; }
    QString value()
    {
        if (i + 1 >= args.size())
            usageError(at() + QStringLiteral(" needs a value"));
        return args[++i];
    }
    // A file or a folder, as the file system names it (any bytes, not only UTF-8).
    QByteArray path(const QString &what)
    {
        if (i + 1 >= args.size() || raw.value(i + 1).isEmpty())
            usageError(at() + QStringLiteral(" needs a ") + what);
        return raw.value(++i);
    }
};

void readSetting(Options &o, const QString &pair)
{
    const qsizetype eq = pair.indexOf(u'=');
    const SettingDescription *setting = findSetting(pair.left(eq).toStdString());
    if (eq < 0 || !setting || !setting->commandLine)
        usageError(QStringLiteral("--set takes KEY=VALUE with one of the keys in --help, not '%1'").arg(pair));
    o.settings.append({setting->key, pair.mid(eq + 1)});
}

// A line's database, checked now: a URL with a password stops here, before
// anything is written where the password could be read again.
QString readLine(const QString &url)
{
    QString why;
    if (!LineAddress::parse(url, &why))
        usageError(QStringLiteral("--history: ") + why);
    return url;
}

// A day as 2027-01-02 (its start, here), or a time as 2027-01-02T10:00 (here,
// unless it gives its offset from UTC).
QDateTime readSince(const QString &text)
{
    // QDate would read the day of a time as well, and drop the rest.
    const QDate day = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (day.isValid())
        return day.startOfDay();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        usageError(QStringLiteral("--since takes a day as 2027-01-02 or a time as 2027-01-02T10:00, not '%1'").arg(text));
    return time;
}

// What history and report take besides the shared options.
void readRowChoice(Options &o, Arguments &in)
{
    const QString a = in.at();
    if (a == "--serial")
        o.serial = in.value();
    else if (a == "--port")
        o.port = in.value();
    else if (a == "--since")
        o.since = readSince(in.value());
    else if (a == "--result") {
        o.result = in.value();
        if (!AttemptResult::all().contains(o.result))
            usageError(QStringLiteral("--result takes one of %1, not '%2'")
                           .arg(spoken(AttemptResult::all(), QStringLiteral(" or ")), o.result));
    } else if (a == "--csv")
        o.csv = true;
    else if (a == "-o" || a == "--output")
        o.output = in.path(QStringLiteral("file"));
    else
        usageError(QStringLiteral("%1 takes no file, not '%2'").arg(in.args[1], a));
}

void readArgument(Options &o, Arguments &in)
{
    const QString a = in.at();
    if (a == "--json")
        o.json = true;
    else if (a == "--set")
        readSetting(o, in.value());
    else if (a == "--history")
        o.history = readLine(in.value());
    else if (a == "--feed")
        o.feed = in.value();
    else if (a == "--ca-file")
        o.caFile = in.path(QStringLiteral("file"));
    else if (a == "--trusted-keys")
        o.trustedKeys << in.path(QStringLiteral("folder"));
    else if (o.command == Command::History || o.command == Command::Report)
        readRowChoice(o, in);
    else if (!entryOf(o.command).takesFirmware) {
        const QString &command = in.args[1];
        usageError(QStringLiteral("%1 takes only %2, not '%3'").arg(command, optionNamesOf(command.toStdString()), a));
    } else if (a == "--device")
        o.devices << in.value();
    else if (a == "--all")
        o.all = true;
    else if (a == "--no-restart")
        o.noRestart = true;
    else if (a == "--no-check")
        o.noCheck = true;
    else if (a == "--skip-current")
        o.skipCurrent = true;
    else if (a == "--force")
        o.force = true;
    else if (a == "--allow-older")
        o.allowOlder = true;
    else if (a == "--jobs") {
        bool number = false;
        const QString text = in.value();
        o.jobs = text.toInt(&number);
        if (!number || o.jobs < 0)
            usageError(QStringLiteral("--jobs takes a number of updates at once, 0 for no limit, not '%1'").arg(text));
    } else if (a == "--report")
        o.report = in.path(QStringLiteral("file"));
    else if (a == "--latest")
        o.latest = true;
    else if (a == "--require-signed")
        o.requireSigned = true;
    else if (a == "--ignore-power")
        o.ignorePower = true;
    else if (a == "--allow-below-address")
        o.allowBelowAddress = true;
    else if (a == "--no-device-lock")
        o.noDeviceLock = true;
    else if (o.file.isEmpty())
        o.file = in.raw.value(in.i);
    else
        usageError(QStringLiteral("one firmware file only, not also '%1'").arg(a));
}

Parsed parseOnce(const QStringList &args, const QList<QByteArray> &raw)
{
    Parsed out;
    if (args.size() < 2)
        usageError(QStringLiteral("a command is needed: ") + commandNames());
    if (const std::optional<Parsed::Action> action = helpOrVersion(args)) {
        out.action = *action;
        return out;
    }
    Options &o = out.options;
    o.command = readCommand(args[1]);
    for (Arguments in{args, raw}; in.i < args.size(); ++in.i) {
        if (in.at().startsWith(u'-'))
            checkOption(in.at(), args[1]);
        readArgument(o, in);
    }
    if (o.all && !o.devices.isEmpty())
        usageError(QStringLiteral("--all and --device exclude each other"));
    if (o.csv && o.json)
        usageError(QStringLiteral("--csv and --json exclude each other"));
    // A feed named for an update or a station is where its firmware comes from.
    if (!o.feed.isEmpty() && (o.command == Command::Update || o.command == Command::Watch))
        o.latest = true;
    if (o.latest && !o.file.isEmpty())
        usageError(QStringLiteral("a firmware file or the feed's newest release (--latest, --feed), not both"));
    return out;
}

} // namespace

Parsed parseOptions(const QStringList &args, const QList<QByteArray> &raw)
{
    try {
        return parseOnce(args, raw);
    } catch (const UsageError &e) {
        Parsed out;
        out.action = Parsed::Action::UsageError;
        out.error = e.why;
        return out;
    }
}

} // namespace Flash
