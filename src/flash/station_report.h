#pragma once

#include "flash/station.h"

#include <QByteArray>
#include <QString>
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
    static std::unique_ptr<StationReport> open(const QByteArray &path, const UpdatePlan &plan, QString *why);
    virtual ~StationReport();

    // Adds the row and writes it to disk. False when it could not be written
    // (why() says why): the row is kept and written with the next one.
    bool add(const Station::Attempt &attempt);
    // Rows not written yet.
    int unwritten() const { return _unwritten; }
    QString why() const { return _why; }
    QString name() const;

    // The CSV form of one text: quoted when it holds a separator, a quote or
    // a line break; control characters shown as \xNN; a leading character
    // that makes a spreadsheet take the cell as a formula defused with '.
    static QByteArray csvField(const QString &text);
    static QByteArray csvHeader();
    // The firmware's cabinet SHA-256 (empty for a raw image) and signer ("not signed") close every row.
    static QByteArray csvRow(const Station::Attempt &attempt, const QString &cabinetSha256, const QString &signer);

protected:
    explicit StationReport(QByteArray path) : _path(std::move(path)) {}
    // Writes what is needed for the attempts added so far; errno-style text on failure.
    virtual QString write(const Station::Attempt &attempt) = 0;
    const QByteArray _path;
    int _unwritten = 0;
    QString _why;
};
