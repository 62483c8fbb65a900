#pragma once

#include "common/device_lock.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

// One station per report: the report is held by what it is, not by the name
// it was given, so that a second station is refused whatever name leads it
// there (a link to its folder, a hard link, a path of another length). Two
// locks say what it is: the folder it is in with its name there (a file not
// made yet has nothing else), and the file itself, by its device and inode.
class ReportLock
{
public:
    // Takes the report at path (links already followed) for this process;
    // why not, as a phrase ("tavlo-flash (process 4711) writes it already"),
    // when another station holds it, or when it cannot be locked here and
    // withoutLock does not allow that (problem() says why then). A second
    // call, once the file is made, takes the file's own lock as well.
    QString take(const QByteArray &path, bool withoutLock);
    // The report cannot be locked here (an unusable lock folder), in a phrase.
    const QString &problem() const { return _problem; }

private:
    // Why the key cannot be held: "... writes it already", or the problem; empty once held.
    QString hold(const QString &key);
    std::vector<std::unique_ptr<DeviceLock>> _locks;
    bool _fileHeld = false;
    QString _problem;
};
