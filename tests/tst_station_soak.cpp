// A shortened day at a station (bench/run station-soak runs a whole one):
// units of every kind through tavlo-flash watch, the station stopped now and
// then; every unit ends in exactly one final row, the one its emulated
// device's own record bears out, and the station holds no more descriptors
// after the last unit than after the first ones.
#include "station_soak.h"

#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

class TestStationSoak : public QObject
{
    Q_OBJECT
private slots:
    void aShortDay()
    {
        QTemporaryDir state;
        StationSoak::Options o;
        o.flash = QStringLiteral(TAVLO_FLASH);
        o.state = state.path();
        o.units = 60;
        o.ports = 6;
        o.quietEvery = 20;
        const StationSoak::Outcome out = StationSoak(o).run();
        QVERIFY2(out.problems.isEmpty(), qPrintable(out.problems.join('\n')));
        QVERIFY(out.units >= 60); // and the units swapped in at the ports of units never back
        QVERIFY(out.pauses > 0);
        QCOMPARE(out.samples.size(), size_t(3));
        for (const StationSoak::Sample &s : out.samples)
            QVERIFY2(s.descriptors == out.samples.front().descriptors,
                     qPrintable(QStringLiteral("%1 descriptors after %2 units, %3 at first: %4; at first: %5")
                                    .arg(s.descriptors)
                                    .arg(s.units)
                                    .arg(out.samples.front().descriptors)
                                    .arg(s.open.join(", "), out.samples.front().open.join(", "))));
    }
};

QTEST_GUILESS_MAIN(TestStationSoak)
#include "tst_station_soak.moc"
