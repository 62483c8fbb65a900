#pragma once

#include "flash/flash_output.h"
#include "flash/power_events.h"
#include "flash/station.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

// What watch prints. On a terminal: every result as a line that stays, above
// a live area of one line per port (its device's phase and progress, or how
// it ended) and a tally, redrawn in place a few times a second. Piped: one
// plain line per event. With --json: one JSON line per event, each with the
// schema version, so that a script can tell when the lines change.
class StationView : public QObject
{
    Q_OBJECT
public:
    static constexpr int schema = 1;

    StationView(FlashOutput::Mode mode, Station &station);
    ~StationView() override;

    // The first line: what the station installs and how.
    void begin();
    // The last: the tally of the devices seen. The station has stopped.
    void finish();

    // A row as a JSON event, the same fields as the report.
    static FlashOutput::Fields rowFields(const Station::Attempt &attempt);

private:
    void arrived(const Station::Port &p);
    void flowStarted(const Station::Port &p);
    void phaseChanged(const Station::Port &p);
    void attemptEnded(const Station::Port &p);
    void recorded(const Station::Attempt &a);
    void departed(const Station::Port &p);
    void power(const PowerSupply::Reading &reading, bool low);
    // An event, with the image it concerns: the unit's from the feed, or the run's.
    void json(const QString &event, FlashOutput::Fields fields, const Flash::Provenance *image = nullptr);
    void plain(const Station::Port &p, const QString &text);
    QString portLine(const Station::Port &p) const;
    QString tallyLine() const;
    void redraw();

    FlashOutput::Mode _mode;
    Station &_station;
    QTimer _redraw;
    QStringList _history; // result lines not yet printed above the live area
    int _drawnLines = 0;
    bool _dirty = true;
    bool _heldForPower = false;        // as the last power event said
    Flash::InhibitorEvents _inhibitor; // with --json, its moments as events
};
