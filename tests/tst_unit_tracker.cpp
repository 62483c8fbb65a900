// The unit tracker alone, one look at the bus at a time: no emulated bus, no
// event loop, no clock. Each row is a short story of looks and of what the
// caller waits for, and what the tracker made of it.
#include "update/unit_tracker.h"

#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;
using Mode = UnitTracker::Mode;
using Kind = UnitTracker::Event::Kind;
using Status = UnitTracker::Answer::Status;

namespace {

// Plays a story of commands, separated by ";":
//   @T ENTRY...        a look at the bus T ms in; an entry is PORT:MODE#N[/SERIAL][^NODE]
//                      (MODE app or bl, N the bus's number or ?, PORT - for none;
//                      the node is hidrawN unless named)
//   expect Uk MODE [until T] [since NODE]
//   hold Uk | release Uk | forget Uk
//   answer Uk | told Uk | records Uk | listed
// and writes what it saw, in the same form the rows expect.
class Story
{
public:
    // The rows use default settings, so the time limits they probe, such as how long a bounce may
    // last, are the tracker's defaults. Other settings passed here would shift which rows count as
    // away too long.
    explicit Story(UnitTracker::Settings settings = {}) : _tracker(settings) {}

    // Runs the commands in order against the one tracker and returns the whole log, not just this
    // script's share: a second call on the same Story would return the first call's text again in
    // front.
    QString play(const QString &script)
    {
        for (const QString &command : script.split(';', Qt::SkipEmptyParts)) {
            // A part made of blanks alone survives the split on ";" but yields no words. It is
            // skipped before words[0] is read, which would otherwise index an empty list.
            const QStringList words = command.trimmed().split(' ', Qt::SkipEmptyParts);
            if (words.isEmpty())
                continue;
            if (words[0].startsWith('@'))
                look(words);
            else
                act(words);
        }
        // The rows must separate their expected items with exactly "; ", since the comparison is
        // made on this joined text.
        return _seen.join("; ");
    }

private:
    // Story times are plain milliseconds from zero, so "@120" and "until 10000" share one scale.
    // Text that is no number turns into 0 without complaint.
    static UnitTracker::Time at(const QString &ms) { return UnitTracker::Time(std::chrono::milliseconds(ms.toLongLong())); }
    static QString mode(Mode m) { return m == Mode::Bootloader ? "bl" : "app"; }
    // Drops the first letter and reads the rest, so "U2" gives 2. The letter itself is not
    // checked, and an empty word gives 0, which is what "listed" gets as it names no unit.
    static UnitTracker::UnitId unitNamed(const QString &word) { return word.mid(1).toInt(); }

    // Names a sighting by the last part of its path: "/dev/hidraw5" reads "hidraw5". It is also
    // asked for sightings that a look has just lost, so the "-hidraw5" items need the tracker to
    // keep the entry after the step; "?" would show that it had not.
    QString node(UnitTracker::SightingId s) const
    {
        const UnitTracker::Entry *e = _tracker.entry(s);
        return e ? e->node.section('/', -1) : QStringLiteral("?");
    }

    UnitTracker::Entry entry(const QString &word)
    {
        // The captures are port, mode, number, serial and node: "1-1:bl#7/A^hidraw9" gives 1-1,
        // bl, 7, A and hidraw9. The serial stops at "^", so "/^hidraw0" means an empty serial with
        // a named node. The anchors make the whole word match, so leftovers are refused.
        static const QRegularExpression form(R"(^([^:]+):(app|bl)#(\d+|\?)(?:/([^^]*))?(?:\^(.+))?$)");
        const QRegularExpressionMatch m = form.match(word);
        // Aborts the whole test program, as a misspelled entry would otherwise play a different
        // story from the one written.
        if (!m.hasMatch())
            qFatal("not an entry: %s", qPrintable(word));
        UnitTracker::Entry e;
        e.port = m.captured(1) == "-" ? QString() : m.captured(1);
        e.bootloader = m.captured(2) == "bl";
        // An unreadable number is -1, so two looks at "#?" carry the same number and the tracker
        // has to tell the records apart by something else.
        e.attachment = m.captured(3) == "?" ? -1 : m.captured(3).toInt();
        e.serial = m.captured(4);
        // Without a "^NODE" the node is built from the number, "#5" giving /dev/hidraw5. An entry
        // with "?" should name its node, or its path would end in "hidraw?".
        e.node = "/dev/" + (m.captured(5).isEmpty() ? "hidraw" + m.captured(3) : m.captured(5));
        // All entries share these two ids, so no row can tell units apart by them. The product
        // text varies with the mode alone.
        e.vendorId = 0x1209;
        e.productId = 0x005C;
        e.product = e.bootloader ? "Tavlo Bootloader" : "Tavlo";
        return e;
    }

    // Feeds the tracker one snapshot and logs the outcome. A bare "@20" has no entries and stands
    // for a look at an empty bus, which is how a row shows a unit gone between two modes.
    void look(const QStringList &words)
    {
        UnitTracker::Snapshot snapshot{at(words[0].mid(1)), {}};
        for (const QString &w : words.mid(1))
            snapshot.entries.push_back(entry(w));
        // The step is complete before anything is written, so the names and ports in the log are
        // read from the tracker's state after the look.
        const UnitTracker::Step step = _tracker.step(snapshot);
        // Losses are written first, then finds, then events. The expected texts rely on this
        // order: a return within one look reads "-hidraw5; +hidraw6; left U1; back U1 ...", and a
        // reused path reads "-hidraw0; +hidraw0".
        for (const auto s : step.lost)
            _seen << "-" + node(s);
        for (const auto s : step.found)
            _seen << "+" + node(s);
        for (const UnitTracker::Event &e : step.events)
            _seen << event(e);
    }

    QString event(const UnitTracker::Event &e) const
    {
        const QString u = QStringLiteral("U%1").arg(e.unit);
        switch (e.kind) {
        // The port is read from the unit, as the event's own port is used for Elsewhere. For a
        // unit without a port it shows the node's path, as in "arrived U1 /dev/hidraw0 bl".
        case Kind::Arrived: return QStringLiteral("arrived %1 %2 %3").arg(u, _tracker.unit(e.unit)->port, mode(e.mode));
        case Kind::Left: return "left " + u;
        case Kind::Back: {
            // Indexed by the numeric value of e.told, so these texts must stay in the order of its
            // enumerators, and a new enumerator needs its text here.
            static const char *told[] = {"arrival", "serial", "port", "unconfirmed"};
            return QStringLiteral("back %1 %2 (%3)").arg(u, mode(e.mode), told[int(e.told)]);
        }
        case Kind::Replaced:
            // A since of 0 means no record, and the suffix is left out. Otherwise it names the
            // node from which the unit at the port was already the other one, as in "replaced U1
            // by U2 since hidraw6".
            return QStringLiteral("replaced %1 by U%2%3").arg(u).arg(e.by).arg(e.since ? " since " + node(e.since) : QString());
        case Kind::Elsewhere: return QStringLiteral("%1 elsewhere: %2").arg(u, e.port);
        case Kind::Gone: return "gone " + u;
        }
        return {};
    }

    // Puts the tracker's answer into words without changing it: the method is const, so a row may
    // ask repeatedly between looks.
    QString answer(UnitTracker::UnitId unit) const
    {
        const UnitTracker::Answer a = _tracker.answer(unit);
        QString text = QStringLiteral("U%1 ").arg(unit);
        // Built before the switch because both a waiting and a failed answer can carry it; 0 means
        // that the unit is not there in its other mode.
        const QString other = a.otherMode ? QStringLiteral(", in its other mode on %1").arg(node(a.otherMode)) : QString();
        switch (a.status) {
        case Status::Back: return text + "back on " + node(a.sighting);
        case Status::Waiting: return text + "waiting" + other;
        case Status::NotBack: break;
        }
        using Why = UnitTracker::Answer::Why;
        // A replaced unit must come with a stranger, since it is dereferenced here. An empty
        // string in it is a valid case: a stranger that reports no serial number.
        if (a.why == Why::Replaced)
            return text + "not back: replaced by " + (a.stranger->isEmpty() ? "a unit without a serial number" : *a.stranger);
        // Reasons other than Replaced and TimedOut all read "forgotten", so a new reason would
        // need its own text to be told apart in a row.
        text += a.why == Why::TimedOut ? "not back: timed out" : "not back: forgotten";
        // The reason comes first, then the other mode, then the other port, as in "U1 not back:
        // timed out, a device appeared at 1-7".
        return text + other + (a.elsewhere.isEmpty() ? QString() : ", a device appeared at " + a.elsewhere);
    }

    void act(const QStringList &words)
    {
        // value() gives an empty string for a missing word where an index would fail, so commands
        // without a unit pass through here too.
        const UnitTracker::UnitId unit = unitNamed(words.value(1));
        const QString &verb = words[0];
        if (verb == "expect") {
            UnitTracker::Await await;
            // A mode word other than "bl" means the application, so a typo here does not stop the
            // test.
            await.mode = words.value(2) == "bl" ? Mode::Bootloader : Mode::Application;
            // Both options may be absent, and the field then keeps its default. Position 0 is the
            // verb, so a real option is found above 0.
            if (const qsizetype i = words.indexOf("until"); i > 0)
                await.deadline = at(words.value(i + 1));
            // Turns a node name into a sighting id. If a path was used twice by the unit, the
            // highest id wins, as the loop runs on. If none matches, since stays unset and the row
            // plays as if the option were absent.
            if (const qsizetype i = words.indexOf("since"); i > 0)
                for (const auto s : ofUnit(unit))
                    if (node(s) == words.value(i + 1))
                        await.since = s;
            _tracker.expect(unit, await);
        } else if (verb == "hold") {
            // Holding matters for a unit without a serial number: held in update mode it is "back"
            // by port after a replug between two looks, while an application nobody waits for is
            // "replaced" in the same situation.
            _tracker.hold(unit);
        } else if (verb == "release") {
            _tracker.release(unit);
        } else if (verb == "forget") {
            _tracker.forget(unit);
        } else if (verb == "answer") {
            _seen << answer(unit);
        } else if (verb == "told") {
            // The unit must still be known to the tracker, as the pointer is used unchecked. This
            // shows how it was last recognised, which can change during a story from port only to
            // serial number.
            _seen << QStringLiteral("U%1 by %2").arg(unit).arg(_tracker.unit(unit)->byPortAlone ? "port only" : "serial number");
        } else if (verb == "listed") {
            QStringList nodes;
            // Lists nodes in the order of the latest look, whereas "records" lists them as they
            // were found: the late node row expects "hidraw1 hidraw0" here and "hidraw0 hidraw1"
            // there.
            for (const auto s : _tracker.present())
                nodes << node(s);
            _seen << "listed: " + nodes.join(' ');
        } else if (verb == "records") {
            QStringList nodes;
            for (const auto s : _tracker.sightingsOf(unit))
                nodes << node(s);
            _seen << QStringLiteral("U%1 records: %2").arg(unit).arg(nodes.join(' '));
        } else {
            // An unknown verb aborts the program, so a mistyped command cannot pass as one that
            // does nothing.
            qFatal("not a command: %s", qPrintable(words.join(' ')));
        }
    }

    // Every sighting of the unit, for "since": the record an update worked on may have left the bus.
    std::vector<UnitTracker::SightingId> ofUnit(UnitTracker::UnitId unit) const
    {
        std::vector<UnitTracker::SightingId> out;
        // Tries the ids one by one because sightingsOf leaves out records that have left the bus.
        // Id 0 stands for none and is skipped. The bound is far above what a row produces; a story
        // with more sightings would miss the later ones.
        for (UnitTracker::SightingId s = 1; s < 1000; ++s)
            if (_tracker.entry(s) && _tracker.unitOf(s) == unit)
                out.push_back(s);
        return out;
    }

    // Carries its state from command to command, so a command's effect depends on all that came
    // before it in the story.
    UnitTracker _tracker;
    // Looks and questions append to it. Commands such as expect, hold and forget leave no trace
    // here, and show up in what later looks report.
    QStringList _seen;
};

} // namespace

// Qt Test pairs the two slots by name: stories_data fills the table, then stories runs once per
// row, so a failure is reported under the row's name.
class TestUnitTracker : public QObject
{
    Q_OBJECT

private slots:
    void stories_data()
    {
        // The column names and types must match the QFETCH variables in stories.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("seen");
        // The conversion to QString is needed because the columns are declared as QString, and Qt
        // Test checks the type of each value streamed in.
        const auto row = [](const char *name, const char *script, const char *seen) {
            QTest::newRow(name) << QString(script) << QString(seen);
        };

        // The update's own moves.
        row("jump", "@0 1-1:app#5/A; expect U1 bl until 10000; @20; @120 1-1:bl#6/A; answer U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 bl (serial); U1 back on hidraw6");
        row("restart", "@0 1-1:bl#5/A; expect U1 app until 10000; @20; @120 1-1:app#6/A; answer U1; told U1",
            "+hidraw5; arrived U1 1-1 bl; -hidraw5; left U1; +hidraw6; back U1 app (serial); U1 back on hidraw6; U1 by serial "
            "number");
        row("jump and restart without a serial number",
            "@0 1-1:app#5; expect U1 bl until 10000; @120 1-1:bl#6; answer U1;"
            "expect U1 app until 20000; @300 1-1:app#7; answer U1; told U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; +hidraw6; left U1; back U1 bl (port); U1 back on hidraw6; -hidraw6; "
            "+hidraw7; left U1; back U1 app (port); U1 back on hidraw7; U1 by port only");
        // At 5 ms the old application is still listed, and the answer must be "waiting": its
        // presence is not a return, as it is in the wrong mode.
        row("the old node still listed after the jump",
            "@0 1-1:app#5/A; expect U1 bl until 10000; @5 1-1:app#5/A; answer U1; @120 1-1:bl#6/A; answer U1",
            "+hidraw5; arrived U1 1-1 app; U1 waiting; -hidraw5; +hidraw6; left U1; back U1 bl (serial); U1 back on hidraw6");
        // Number, path, port and serial are all unchanged, so the mode alone shows that this is a
        // new record.
        row("back in its other mode under the same node, its number unreadable",
            "@0 1-1:bl#?/A^hidraw0; expect U1 app until 10000; @120 1-1:app#?/A^hidraw0; answer U1",
            "+hidraw0; arrived U1 1-1 bl; -hidraw0; +hidraw0; left U1; back U1 app (serial); U1 back on hidraw0");
        row("without a port, by its node", "@0 -:bl#?/A^hidraw0; expect U1 app until 10000; @120 -:app#?/A^hidraw0; answer U1",
            "+hidraw0; arrived U1 /dev/hidraw0 bl; -hidraw0; +hidraw0; left U1; back U1 app (serial); U1 back on hidraw0");
        // The record is taken before the restart's answer: awaited from before it was sent.
        row("back before the restart's deadline was set",
            "@0 1-1:bl#5/A; expect U1 app; @120 1-1:app#6/A; expect U1 app until 10000 since hidraw5; answer U1",
            "+hidraw5; arrived U1 1-1 bl; -hidraw5; +hidraw6; left U1; back U1 app (serial); U1 back on hidraw6");
        // U2 is already in the awaited mode at 1-2 and must not answer for U1. The entry
        // "#7/A^hidraw9" keeps number and node apart, and the log shows the node.
        row("another unit already in update mode, and back under another node",
            "@0 1-1:app#5/A 1-2:bl#6/B; expect U1 bl until 10000; @20 1-2:bl#6/B; @120 1-2:bl#6/B 1-1:bl#7/A^hidraw9; answer U1",
            "+hidraw5; +hidraw6; arrived U1 1-1 app; arrived U2 1-2 bl; -hidraw5; left U1; +hidraw9; back U1 bl (serial); "
            "U1 back on hidraw9");
        // U1 was known by serial A, yet a bootloader that reports none is accepted at its port,
        // and the unit then counts as told by port only.
        row("a bootloader without a serial number",
            "@0 1-1:app#5/A; expect U1 bl until 10000; @20; @120 1-1:bl#6; answer U1; told U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 bl (port); U1 back on hidraw6; U1 by port only");
        // The version query of the restarted unit fails as it drops off: the
        // update asks again on the record it comes back with.
        row("a drop while its new version is asked",
            "@0 1-1:bl#5/A; expect U1 app until 10000; @20; @120 1-1:app#6/A; answer U1; @200; @500 1-1:app#7/A;"
            "expect U1 app until 10000 since hidraw6; answer U1",
            "+hidraw5; arrived U1 1-1 bl; -hidraw5; left U1; +hidraw6; back U1 app (serial); U1 back on hidraw6; -hidraw6; "
            "left U1; +hidraw7; back U1 app (serial); U1 back on hidraw7");
        row("two units jump at once",
            "@0 1-1:app#5/A 1-2:app#6/B; expect U1 bl until 10000; expect U2 bl until 10000; @20;"
            "@120 1-1:bl#7/A 1-2:bl#8/B; answer U1; answer U2",
            "+hidraw5; +hidraw6; arrived U1 1-1 app; arrived U2 1-2 app; -hidraw5; -hidraw6; left U1; left U2; +hidraw7; "
            "+hidraw8; back U1 bl (serial); back U2 bl (serial); U1 back on hidraw7; U2 back on hidraw8");

        // A bootloader that reports a serial number of its own: one unit, updated, one row.
        row("a bootloader with a serial number of its own",
            "@0 1-1:app#5/APPSN; expect U1 bl until 10000; @20; @120 1-1:bl#6/BLSN; answer U1; told U1;"
            "hold U1; expect U1 app until 20000; @10000; @10100 1-1:app#7/APPSN; answer U1; told U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 bl (unconfirmed); U1 back on hidraw6; "
            "U1 by port only; -hidraw6; left U1; +hidraw7; back U1 app (serial); U1 back on hidraw7; U1 by serial number");
        // The serials differ but belong to different modes, so they do not contradict each other:
        // the return counts as unconfirmed. The same mode with another serial is a replacement.
        row("a bootloader with a serial number of its own, from update mode",
            "@0 1-1:bl#5/BLSN; expect U1 app until 10000; @20; @120 1-1:app#6/APPSN; answer U1; told U1",
            "+hidraw5; arrived U1 1-1 bl; -hidraw5; left U1; +hidraw6; back U1 app (unconfirmed); U1 back on hidraw6; "
            "U1 by port only");

        // A slipped cable while it is worked on, and a loose contact after.
        row("replug in its transfer", "@0 1-1:bl#5/A; hold U1; @100; @900 1-1:bl#6/A; answer U1",
            "+hidraw5; arrived U1 1-1 bl; -hidraw5; left U1; +hidraw6; back U1 bl (serial); U1 back on hidraw6");
        // No look saw the bus empty, and the path is the same; the number going from 5 to 6 is
        // what reveals the replug.
        row("replug between two looks, under the same node", "@0 1-1:bl#5/^hidraw0; hold U1; @900 1-1:bl#6/^hidraw0",
            "+hidraw0; arrived U1 1-1 bl; -hidraw0; +hidraw0; left U1; back U1 bl (port)");
        row("a bounce after it ended", "@0 1-1:app#5/A; @1000; @1400 1-1:app#6/A",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 app (serial)");
        // With no serial number to know it by later, U1 is gone at the very look that misses it,
        // with no bounce allowed.
        row("a bounce after it ended, without a serial number", "@0 1-1:app#5; @1000; @1400 1-1:app#6",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; gone U1; +hidraw6; arrived U2 1-1 app");
        // It returns 1000 ms after the look that missed it, where 400 ms still passed in the
        // bounce row. "gone" is written after "+hidraw6" because time passes for the tracker only
        // when it gets a look.
        row("away longer than a bounce", "@0 1-1:app#5/A; @1000; @2000 1-1:app#6/A",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; gone U1; arrived U2 1-1 app");
        // Only one USB device is at a port at a time: a look that still lists
        // the old one beside the new one lists a node that is going.
        row("the old device still listed beside the new one",
            "@0 1-1:app#5/A; expect U1 bl until 10000; @120 1-1:app#5/A 1-1:bl#6/A; @200 1-1:app#5/A 1-1:bl#6/A; records U1; "
            "@300 "
            "1-1:bl#6/A",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; +hidraw6; left U1; back U1 bl (serial); U1 records: hidraw6");
        // Both nodes carry number 5, so the second one is another record of the same unit and
        // brings no event.
        row("a late node", "@0 1-1:app#5/A^hidraw0; @300 1-1:app#5/A^hidraw1 1-1:app#5/A^hidraw0; records U1; listed",
            "+hidraw0; arrived U1 1-1 app; +hidraw1; U1 records: hidraw0 hidraw1; listed: hidraw1 hidraw0");
        row("two collections of one node", "@0 1-1:app#5/A 1-1:app#5/A; records U1",
            "+hidraw5; arrived U1 1-1 app; U1 records: hidraw5");
        // The path is the same but port and number are not, so hidraw0 counts as lost and found
        // again and belongs to a new unit.
        row("a reused node path", "@0 1-1:app#5/A^hidraw0; @1000 1-2:app#6/B^hidraw0",
            "+hidraw0; arrived U1 1-1 app; -hidraw0; +hidraw0; left U1; arrived U2 1-2 app");
        // It is away for just 200 ms after the look that missed it, which would pass as a bounce.
        // Forgetting it is what makes the same serial number a new unit.
        row("forgotten, then back", "@0 1-1:app#5/A; @100; forget U1; @300 1-1:app#6/A",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; arrived U2 1-1 app");

        // Another unit at the port.
        row("a swap between two looks, after it ended", "@0 1-1:app#5/A; @1000 1-1:app#6/B",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; +hidraw6; left U1; replaced U1 by U2; arrived U2 1-1 app");
        row("a swap between two looks without serial numbers, after it ended", "@0 1-1:app#5; @1000 1-1:app#6",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; +hidraw6; left U1; replaced U1 by U2; arrived U2 1-1 app");
        // U1 is held but awaited in its bootloader, so an application at the port is not its
        // expected restart, and without a serial number nothing else ties it to U1.
        row("pulled in its transfer, then one without a serial number in its application",
            "@0 1-1:app#5; expect U1 bl until 10000; @100 1-1:bl#6; hold U1; @200; @600 1-1:app#7",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; +hidraw6; left U1; back U1 bl (port); -hidraw6; left U1; +hidraw7; "
            "replaced U1 by U2; arrived U2 1-1 app");
        row("a unit that ended is not taken for one in its other mode", "@0 1-1:app#5/A; @1000; @1200 1-1:bl#6/A",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; replaced U1 by U2; arrived U2 1-1 bl");
        row("a stranger in the jump's wait", "@0 1-1:app#5/A; expect U1 bl until 10000; @20; @500 1-1:app#6/B; answer U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; replaced U1 by U2; arrived U2 1-1 app; "
            "U1 not back: replaced by B");
        // U1's application is known to report A, so one that reports nothing is a stranger. This
        // differs from the bootloader without a serial number, whose mode had not been seen
        // before.
        row("a stranger without a serial number in the restart's wait",
            "@0 1-9:app#5/A; expect U1 bl until 10000; @120 1-9:bl#6/A; expect U1 app until 20000; @200;"
            "@500 1-9:app#7; answer U1",
            "+hidraw5; arrived U1 1-9 app; -hidraw5; +hidraw6; left U1; back U1 bl (serial); -hidraw6; left U1; +hidraw7; "
            "replaced U1 by U2; arrived U2 1-9 app; U1 not back: replaced by a unit without a serial number");
        // Holding does not override the serial number: this bootloader reported A before, so one
        // without any cannot be it.
        row("pulled in its transfer, then a blank one without a serial number", "@0 1-1:bl#5/A; hold U1; @100; @600 1-1:bl#6",
            "+hidraw5; arrived U1 1-1 bl; -hidraw5; left U1; +hidraw6; replaced U1 by U2; arrived U2 1-1 bl");
        row("pulled in its transfer, then another one in its application", "@0 1-1:bl#5/A; hold U1; @100; @600 1-1:app#6/B",
            "+hidraw5; arrived U1 1-1 bl; -hidraw5; left U1; +hidraw6; replaced U1 by U2; arrived U2 1-1 app");
        // Its bootloader may report a serial number of its own: only its
        // application's tells the blank unit from it, once the blank one is
        // written and restarted.
        row("a blank unit swapped in during the jump's wait",
            "@0 1-3:app#5/TAVLO-0; expect U1 bl until 10000; @20; @520 1-3:bl#6/TAVLO-1; answer U1;"
            "expect U1 app until 20000; @5000; @5100 1-3:app#7/TAVLO-1; answer U1",
            "+hidraw5; arrived U1 1-3 app; -hidraw5; left U1; +hidraw6; back U1 bl (unconfirmed); U1 back on hidraw6; "
            "-hidraw6; left U1; +hidraw7; replaced U1 by U2 since hidraw6; arrived U2 1-3 app; "
            "U1 not back: replaced by TAVLO-1");

        // What an update that waits is told.
        row("never back", "@0 1-3:app#5/A; expect U1 bl until 2000; @20; @1000; answer U1; @2000; answer U1",
            "+hidraw5; arrived U1 1-3 app; -hidraw5; left U1; U1 waiting; U1 not back: timed out");
        // U2's arrival does not end U1's wait, but it is reported once and kept for the final
        // answer. The look at 2000 ms already times out, so the deadline itself is outside the
        // wait.
        row("back at another port", "@0 1-3:app#5/A; expect U1 bl until 2000; @20; @300 1-7:bl#6/B; @2000 1-7:bl#6/B; answer U1",
            "+hidraw5; arrived U1 1-3 app; -hidraw5; left U1; +hidraw6; arrived U2 1-7 bl; U1 elsewhere: 1-7; "
            "U1 not back: timed out, a device appeared at 1-7");
        // The deadline passed at 2000 ms, but no look fell between 20 and 5000. The look that
        // would time the wait out also shows the unit back, and the return wins.
        row("back after a pause longer than the wait",
            "@0 1-1:app#5/A; expect U1 bl until 2000; @20; @5000 1-1:bl#6/A; answer U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 bl (serial); U1 back on hidraw6");
        // Another unit leaves meanwhile: nothing of it is taken for the one that returns.
        row("back in update mode after its restart",
            "@0 1-5:bl#5/A 1-6:bl#6/B; expect U1 app until 10000; @20 1-6:bl#6/B; @320 1-5:bl#7/A; answer U1",
            "+hidraw5; +hidraw6; arrived U1 1-5 bl; arrived U2 1-6 bl; -hidraw5; left U1; -hidraw6; +hidraw7; left U2; "
            "back U1 bl (serial); U1 waiting, in its other mode on hidraw7");
        // Pulled 10 ms after the jump, back in its application 0.8 s later:
        // the same unit, told at once, and it can be taken again.
        row("back in its application after a pull in the jump's wait",
            "@0 1-1:app#5/A; expect U1 bl until 10000; @10; @810 1-1:app#6/A; answer U1;"
            "expect U1 bl until 20000; @900; @1000 1-1:bl#7/A; answer U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 app (serial); U1 waiting, in its other mode "
            "on hidraw6; -hidraw6; left U1; +hidraw7; back U1 bl (serial); U1 back on hidraw7");
        // Being awaited is what lets the port alone identify it here: the same change of number
        // with nobody waiting is a replacement.
        row("back in its application after a pull in the jump's wait, without a serial number",
            "@0 1-1:app#5; expect U1 bl until 10000; @10; @810 1-1:app#6; answer U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 app (port); U1 waiting, in its other mode on "
            "hidraw6");
        // Being present in the wrong mode does not extend the wait, but the answer still names the
        // node, so the caller can tell this from a unit that stayed away.
        row("still in its application at the deadline",
            "@0 1-1:app#5/A; expect U1 bl until 10000; @10; @810 1-1:app#6/A; @10000 1-1:app#6/A; answer U1",
            "+hidraw5; arrived U1 1-1 app; -hidraw5; left U1; +hidraw6; back U1 app (serial); U1 not back: timed out, in its "
            "other mode on hidraw6");
    }
    void stories()
    {
        QFETCH(QString, script);
        QFETCH(QString, seen);
        // A new Story for each row gives it a tracker of its own, which is why the first unit in
        // every row can be called U1.
        Story story;
        // Compares the full log, so an extra, missing or reordered event fails the row even when
        // the final answer is right.
        QCOMPARE(story.play(script), seen);
    }
};

// Runs without a GUI application, so no display is needed. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUnitTracker)
#include "tst_unit_tracker.moc"
