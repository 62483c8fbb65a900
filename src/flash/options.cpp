#include "options.h"

#include "cli/help_page.h"
#include "common/setting_table.h"

#include <algorithm>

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

// "--json and --set": what every command takes, --help and --version aside.
QString sharedOptionNames()
{
    QStringList names;
    for (const CliHelp::Option &o : CliHelp::flashPage().options)
        if (o.commands.empty() && !o.alone)
            names << QString::fromStdString(o.longName);
    return spoken(names, QStringLiteral(" and "));
}

Parsed parseOnce(const QStringList &args, const QList<QByteArray> &raw)
{
    Parsed out;
    Options &o = out.options;
    if (args.size() < 2)
        usageError(QStringLiteral("a command is needed: ") + commandNames());
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == "-h" || a == "--help") {
            out.action = Parsed::Action::Help;
            return out;
        }
        if (a == "-v" || a == "--version") {
            out.action = Parsed::Action::Version;
            return out;
        }
    }
    const QString command = args[1];
    if (command == "list")
        o.command = Command::List;
    else if (command == "update")
        o.command = Command::Update;
    else if (command == "watch")
        o.command = Command::Watch;
    else
        usageError(QStringLiteral("unknown command '%1': %2").arg(command, commandNames()));
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &a = args[i];
        // Only what --help documents is taken: an option or key without its entry in src/cli/flash_help.cpp is unknown.
        if (a.startsWith(u'-')) {
            const CliHelp::Option *option = CliHelp::findOption(CliHelp::flashPage().options, a.toStdString());
            if (!option)
                usageError(QStringLiteral("unknown option '%1'").arg(a));
            const auto &takers = option->commands;
            if (!takers.empty() && std::find(takers.begin(), takers.end(), command.toStdString()) == takers.end())
                usageError(QStringLiteral("%1 takes no option '%2'").arg(command, a));
        }
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                usageError(a + QStringLiteral(" needs a value"));
            return args[++i];
        };
        if (a == "--json")
            o.json = true;
        else if (a == "--set") {
            const QString pair = value();
            const qsizetype eq = pair.indexOf(u'=');
            const SettingDescription *setting = findSetting(pair.left(eq).toStdString());
            if (eq < 0 || !setting || !setting->commandLine)
                usageError(QStringLiteral("--set takes KEY=VALUE with one of the keys in --help, not '%1'").arg(pair));
            o.settings.append({setting->key, pair.mid(eq + 1)});
        } else if (o.command == Command::List)
            usageError(QStringLiteral("list takes only %1, not '%2'").arg(sharedOptionNames(), a));
        else if (a == "--device")
            o.devices << value();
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
        else if (a == "--jobs") {
            bool number = false;
            const QString text = value();
            o.jobs = text.toInt(&number);
            if (!number || o.jobs < 0)
                usageError(QStringLiteral("--jobs takes a number of updates at once, 0 for no limit, not '%1'").arg(text));
        } else if (a == "--report") {
            if (i + 1 >= args.size() || raw.value(i + 1).isEmpty())
                usageError(a + QStringLiteral(" needs a file"));
            o.report = raw.value(++i);
        } else if (a == "--trusted-keys") {
            if (i + 1 >= args.size() || raw.value(i + 1).isEmpty())
                usageError(a + QStringLiteral(" needs a folder"));
            o.trustedKeys << raw.value(++i);
        } else if (a == "--require-signed")
            o.requireSigned = true;
        else if (a == "--allow-below-address")
            o.allowBelowAddress = true;
        else if (o.file.isEmpty())
            o.file = raw.value(i);
        else
            usageError(QStringLiteral("one firmware file only, not also '%1'").arg(a));
    }
    if (o.all && !o.devices.isEmpty())
        usageError(QStringLiteral("--all and --device exclude each other"));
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
