#pragma once

#include "flash/flash_setup.h"

#include <QCoroTask>
#include <span>
#include <string_view>

class Interruption;

namespace Flash {

// What the history keeps of a command's run: nothing (it only looks), the rows
// of an update, or the rows of a station, whose status says when one could
// not be written.
enum class Rows { None, Update, Station };

// One command of tavlo-flash, as main runs it. Its words (what --help, the
// manual page and the completion say) are its entry on the help page; the
// parser takes exactly the names both list.
struct CommandEntry
{
    Command command;
    std::string_view name;
    // The run's log file. Each kind of run keeps its own last logs: looking
    // must not push out the log of an update, nor a day at the station the
    // logs of single updates.
    std::string_view log;
    Rows rows;
    // Writes firmware: it takes a FILE (or the feed's release) and the options
    // of an update. A command that only looks refuses any other word.
    bool takesFirmware;
    // To the exit status; the options and the interruption outlive the task.
    QCoro::Task<int> (*run)(const Options &, Interruption &);
};

std::span<const CommandEntry> commandTable();
// The entry of a command's name, or null.
const CommandEntry *findCommand(std::string_view name);
const CommandEntry &entryOf(Command command);

} // namespace Flash
