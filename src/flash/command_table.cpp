/*
 * Keeps one constant table that ties each command to its name, log file, history rows and
 * coroutine, and searches it in order by name or by enum value. The span, pointers and references
 * handed out point into that table, so they stay valid for the whole run.
 */
#include "command_table.h"

#include "flash/commands.h"
#include "flash/flash_history.h"

#include <algorithm>
#include <array>

namespace Flash {

namespace {

// history reads the file and waits for nothing else; it runs as the others do.
QCoro::Task<int> readHistory(const Options &options, Interruption & /*interruption*/)
{
    co_return history(options);
}

const std::array table{
    CommandEntry{Command::List, "list", "tavlo-flash-list", Rows::None, false, &list},
    CommandEntry{Command::Update, "update", "tavlo-flash", Rows::Update, true, &update},
    CommandEntry{Command::Watch, "watch", "tavlo-flash-watch", Rows::Station, true, &watch},
    CommandEntry{Command::History, "history", "tavlo-flash-list", Rows::None, false, &readHistory},
    CommandEntry{Command::Report, "report", "tavlo-flash-list", Rows::None, false, &report},
    CommandEntry{Command::Refresh, "refresh", "tavlo-flash-list", Rows::None, false, &refresh},
};

} // namespace

std::span<const CommandEntry> commandTable()
{
    return table;
}

const CommandEntry *findCommand(std::string_view name)
{
    const auto *found = std::find_if(table.begin(), table.end(), [&](const CommandEntry &e) { return e.name == name; });
    return found == table.end() ? nullptr : found;
}

const CommandEntry &entryOf(Command command)
{
    // The result is dereferenced without comparing it with the end, so every enumerator of Command
    // needs its row in the table before it is passed here.
    return *std::find_if(table.begin(), table.end(), [&](const CommandEntry &e) { return e.command == command; });
}

} // namespace Flash
