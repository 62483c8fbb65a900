#pragma once

#include <QByteArray>
#include <QString>

// The file of a station's report, as another local user who may write its
// folder could leave it. The name the user gave is followed once, when the
// station starts (a link names where the rows go), but not through a link
// of another user's; from then on the file is opened by the path it led to,
// through no link that appeared there since and without waiting on a FIFO,
// so that no row goes into a file that the user did not choose.
namespace ReportFile {

// Where the rows go: the given path, or the target of the link it names (of
// a file not made yet: its path from the link's folder). Empty, with why,
// for a link that another user made, or one that cannot be read.
QByteArray target(const QByteArray &given, QString *why);

// The report's file opened with flags (O_CREAT makes it, mode 0666 less the
// umask): a regular file, never a link, a FIFO or a device. -1, with why.
int open(const QByteArray &path, int flags, QString *why);

} // namespace ReportFile
