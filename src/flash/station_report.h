#pragma once

#include "flash/report_lock.h"
#include "flash/station.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class UpdatePlan;

// The record of a day at the station, one row per device attempt, kept on
// disk as each device ends so that a crash or a power cut loses at most the
// device in progress. CSV is appended and forced to disk row by row; a name
// ending in .xml is a JUnit report instead (one test case per attempt, the
// reason as the failure message), rewritten whole through a temporary file
// and a rename, so that a reader never sees half of it. Rows of earlier runs
// in the same file are kept in both forms.
class StationReport
{
public:
    // Opens or creates the report and writes to it once, so that a file that
    // cannot be written stops the station before any device is touched. A
    // file that is there and is not such a report is refused, not overwritten.
    // Null, with why, when it cannot be used.
    // A symbolic link is followed: its target gets the rows. Two stations
    // never write one report, by any name: the second is refused, naming the
    // first. A report that cannot be locked here is refused, unless updates
    // without the lock are allowed; lockProblem() then says why.
    static std::unique_ptr<StationReport> open(const QByteArray &path, const UpdatePlan &plan,
                                               const Flash::Provenance &provenance, QString *why);
    virtual ~StationReport();

    // Adds the row and writes it to disk. False when it could not be written
    // (why() says why): the row is kept and written with the next one.
    bool add(const Station::Attempt &attempt);
    // Rows not written yet.
    int unwritten() const { return _unwritten; }
    QString why() const { return _why; }
    QString name() const;
    // Why the report is written without a lock against a second station; empty when it has one.
    QString lockProblem() const { return _lock ? _lock->problem() : QString(); }

    // The CSV form of one text: quoted when it holds a separator (a comma, or
    // the semicolon that spreadsheets in many languages take for one), a
    // quote or a line break; control characters shown as \xNN; a leading
    // character that makes a spreadsheet take the cell as a formula defused with '.
    static QByteArray csvField(const QString &text);
    // The columns of a report, as its first line names them; a report begun
    // by an earlier version keeps its own (fewer) columns.
    static QStringList csvColumns();
    static QByteArray csvHeader(const QStringList &columns = csvColumns());
    static QByteArray csvRow(const Station::Attempt &attempt, const Flash::Provenance &provenance,
                             const QStringList &columns = csvColumns());

protected:
    StationReport(QByteArray path, Flash::Provenance provenance) : _path(std::move(path)), _provenance(std::move(provenance)) {}
    // Writes what is needed for the attempts added so far; errno-style text on failure.
    virtual QString write(const Station::Attempt &attempt) = 0;
    const QByteArray _path;
    const Flash::Provenance _provenance;
    int _unwritten = 0;
    QString _why;
    std::unique_ptr<ReportLock> _lock; // held for the run: one station per report
};
