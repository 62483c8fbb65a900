#pragma once

#include "store/attempt_record.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// A report to send: one plain-text file a person can attach to a mail, with
// what a helper needs to know of one attempt: the versions of the program and
// of what it runs on, the attempt's row, the unit's history, the devices
// attached now (as tavlo-flash list --json gives them) and the attempt's lines
// of the event log. It holds nothing secret: no password (the history never
// holds one), no environment, no settings file. The window's "Save report…"
// and tavlo-flash report write the same.
namespace HistoryReport {

// A row's fields as JSON: tavlo-flash history --json and the report.
QJsonObject rowJson(const AttemptRecord &row);

struct Contents
{
    QString program; // "tavlo-flash 1.0.0"
    QString subject; // what it is about, in one line
    std::optional<AttemptRecord> attempt;
    std::vector<AttemptRecord> unit; // the unit's attempts, oldest first
    QList<QJsonObject> devices;
    QString problem; // why something could not be read, said in the report
};

// From the history (which must be kept) and the registry: the attempt of that
// id, else the unit's newest by its serial number, else the newest of all.
Contents gather(const QString &program, const QString &attemptId, const QString &serial);
// The same without waiting for the history: done is called on this thread
// once the rows are read, unless the receiver is gone by then. The window's
// thread must not wait behind rows that a busy file holds back.
void gatherLater(const QString &program, const QString &attemptId, const QString &serial, QObject *receiver,
                 std::function<void(const Contents &)> done);

// The versions of the program, Qt, hidapi, the kernel and the distribution.
QStringList versions(const QString &program);

// The lines of the run's event log that belong to the attempt: its time, and
// of the device lines only those of its port; at most head lines from the
// start and tail lines to the end, with what was left out said between them.
QStringList attemptLog(const AttemptRecord &row, int head = 300, int tail = 3000);

QString text(const Contents &contents);

// Writes the text to the file whole (through a temporary file and a rename),
// readable by its owner alone; empty, or why it could not.
QString save(const QString &path, const QString &text);

} // namespace HistoryReport
