#pragma once

#include "flash/flash_setup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Flash {

// The command line read, nothing done yet: what to do, with which options,
// or the usage error that stops it.
struct Parsed
{
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    Options options;
    QString error; // with UsageError: why, in one line
};

// Reads tavlo-flash's arguments (args[0] is the program): only what --help
// documents is taken; raw holds the same arguments as the file system has
// them, for file names that need not be UTF-8.
Parsed parseOptions(const QStringList &args, const QList<QByteArray> &raw);

} // namespace Flash
