/*
 * Turns the station's signals into one of three kinds of output, chosen once by the mode: JSON
 * events, plain lines, or a terminal screen with a live area at its foot. begin() comes first and
 * finish() last; between them the slots either print at once or, on a terminal, put a line in
 * _history and leave the drawing to redraw(). That method reads the ports and the tally afresh
 * from the station each time, so the view keeps only what it needs to draw: the pending history,
 * the height of the last live area and whether anything changed. The station is held by reference
 * and must outlive the view.
 */
#include "station_view.h"

#include "common/int_extensions.h"
#include "flash/flash_setup.h"
#include "store/devices_notifiter.h"

#include <QDateTime>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace {

using Fields = FlashOutput::Fields;
using Port = Station::Port;
using Attempt = Station::Attempt;

// Qt writes a local time in ISO form without its offset. Giving the time its own current offset
// explicitly leaves the clock reading as it is and makes toString() add the offset, such as
// +02:00, so that events can be compared across time zones and clock changes.
QString nowText()
{
    QDateTime t = QDateTime::currentDateTime();
    t.setOffsetFromUtc(t.offsetFromUtc());
    return t.toString(Qt::ISODateWithMs);
}

// For text from outside the view, such as ports, paths and failure reasons, on its way into a
// plain or terminal line. The JSON events pass the raw text to jsonLine() instead.
QString shown(const QString &text)
{
    return FlashOutput::printable(text);
}

// How an attempt ended, in the words update uses.
QString ending(const Port &p)
{
    const Attempt &a = p.attempt;
    switch (a.result) {
    case Station::Result::Updated:
        // Asked before the flow is, because a proven result must still be worded when p.flow is
        // already null; the version kept in the attempt is enough for that.
        if (a.proven) // its update is let go of once it leaves
            return FlashOutput::provenText(a.versionAfter);
        return p.flow ? FlashOutput::resultText(*p.flow, true) : QStringLiteral("updated");
    case Station::Result::UpToDate: return FlashOutput::upToDateText(a.versionAfter);
    case Station::Result::Newer: return FlashOutput::newerText(a.versionAfter);
    case Station::Result::Failed: break;
    }
    // An interrupted attempt keeps its reason as its whole text, without the "failed: " in front.
    return a.reason.startsWith(QLatin1String("interrupted")) ? a.reason : QStringLiteral("failed: ") + shown(a.reason);
}

// The seconds a unit that left for another attempt may still take to come back, rounded up.
qint64 awaySecondsLeft(const Port &p)
{
    // QTimer gives -1 for a timer that is not running, and a port may have no timer at all; both
    // come out as 0 seconds. Otherwise 1 ms gives 1, 1000 ms gives 1 and 1001 ms gives 2, so the
    // countdown does not show 0 while time is left.
    const int ms = p.awayTimer ? p.awayTimer->remainingTime() : 0;
    return (std::max(ms, 0) + 999) / 1000;
}

// Whether a unit is away for another attempt: its line counts down.
bool awaitsAReturn(const Station &station)
{
    const auto &ports = station.ports();
    return std::any_of(ports.begin(), ports.end(),
                       [](const auto &p) { return p.second->state == Station::State::Away && p.second->retry; });
}

QString attemptNote(const Port &p, int attempts)
{
    return QStringLiteral("attempt %1 of %2").arg(p.attempt.number).arg(attempts);
}

// Ports sort as people read them: 1-2 before 1-10, 1-2 before 1-2.1.
bool portBefore(const QString &a, const QString &b)
{
    // Two positions walk the names side by side, since runs of digits of different length may
    // match and move them apart.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Runs of digits compare as numbers: for 1-2 and 1-10 the first two characters match,
            // then 2 < 10 decides, where plain text would put the 1 of 10 first. Equal numbers,
            // even 2 and 02, decide nothing and the walk goes on behind both runs.
            const qulonglong x = a.mid(i, ie - i).toULongLong(), y = b.mid(j, je - j).toULongLong();
            if (x != y)
                return x < y;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has run out, so the one with less left comes first: 1-2 has 0 characters left
    // against 2 for 1-2.1. Equal names give 0 < 0, which is false, as std::sort requires of its
    // comparison.
    return a.size() - i < b.size() - j;
}

} // namespace

StationView::StationView(FlashOutput::Mode mode, Station &station)
    : _mode(mode), _station(station), _inhibitor([this](const Fields &fields) {
          // This callback uses _mode and, through json(), _station. _inhibitor is declared last in
          // the class, so both are set before it is built and still there while it is destroyed;
          // keep it behind them.
          if (_mode == FlashOutput::Mode::Json)
              json(QStringLiteral("inhibitor"), fields);
      })
{
    connect(&station, &Station::arrived, this, &StationView::arrived);
    connect(&station, &Station::flowStarted, this, &StationView::flowStarted);
    connect(&station, &Station::attemptEnded, this, &StationView::attemptEnded);
    connect(&station, &Station::recorded, this, &StationView::recorded);
    connect(&station, &Station::departed, this, &StationView::departed);
    connect(&station, &Station::powerChecked, this, &StationView::power);
    // A few times a second while something moves, as update redraws; an idle station stays quiet.
    _redraw.setInterval(200);
    // Progress and the countdown of a returning unit move without setting _dirty, so the tick asks
    // for them separately. The timer is started by begin() on a terminal only.
    connect(&_redraw, &QTimer::timeout, this, [this] {
        if (_dirty || _station.tally().running > 0 || awaitsAReturn(_station))
            redraw();
    });
    // These three signals share one signature, so their pointers fit one list; recorded carries an
    // Attempt instead of a Port and needs its own connection.
    for (const auto signal : {&Station::arrived, &Station::flowStarted, &Station::departed})
        connect(&station, signal, this, [this] { _dirty = true; });
    connect(&station, &Station::recorded, this, [this] { _dirty = true; });
}

StationView::~StationView() = default;

void StationView::begin()
{
    const UpdatePlan &plan = _station.settings().plan;
    const int jobs = _station.settings().jobs;
    const auto &feed = _station.settings().feed;
    // A feed run has no single image to name in the start event, so a firmware event per product
    // comes first, each with that product's own provenance. The start event then carries the run's
    // provenance and the number of products.
    if (_mode == FlashOutput::Mode::Json && !feed.empty()) {
        // Each product's release from the feed, then the start of the run.
        for (const Flash::FeedFirmware &f : feed)
            json(QStringLiteral("firmware"),
                 Fields{{"firmware", f.plan.version()},
                        {"bytes", f.plan.image().size()},
                        {"address", toHexString(f.plan.address())}}
                     + Flash::releaseFields(f.plan),
                 &f.provenance);
        json(QStringLiteral("start"), {{"feed", FirmwareFeed::sourceOf(ConfigNotifier::instance().feed).shown},
                                       {"products", qint64(feed.size())},
                                       {"jobs", jobs},
                                       {"force", _station.settings().force}});
        return;
    }
    if (_mode == FlashOutput::Mode::Json) {
        json(QStringLiteral("start"), Fields{{"firmware", plan.version()},
                                             {"bytes", plan.image().size()},
                                             {"address", toHexString(plan.address())},
                                             {"jobs", jobs},
                                             {"force", _station.settings().force}}
                                          + Flash::releaseFields(plan));
        return;
    }
    // A jobs value of 0 or less is worded as no limit.
    FlashOutput::message(QStringLiteral("watching for Tavlos (%1 at once); Ctrl+C ends")
                             .arg(jobs > 0 ? QStringLiteral("at most %1").arg(jobs) : QStringLiteral("all")));
    if (_mode == FlashOutput::Mode::Terminal) {
        // Draws the tally at once, even with no port yet, and sets _drawnLines, from which the
        // following redraws find their way back up.
        redraw();
        _redraw.start();
    }
}

// A null image stands for the run's provenance from the settings. The pointer is read during the
// call and not kept.
void StationView::json(const QString &event, Fields fields, const Flash::Provenance *image)
{
    // Each prepend goes in front of the one before, so the finished line begins with schema,
    // event, time, then the caller's fields and last the provenance.
    fields.prepend({"time", nowText()});
    fields.prepend({"event", event});
    fields.prepend({"schema", schema});
    // Every event names the image, the station and the program: a line of
    // it, kept alone, still says what was written where, and by what.
    fields += Flash::provenanceFields(image ? *image : _station.settings().provenance);
    FlashOutput::print(FlashOutput::jsonLine(fields));
}

void StationView::plain(const Port &p, const QString &text)
{
    FlashOutput::print(QStringLiteral("%1 %2: %3\n").arg(shown(p.port), shown(p.path), text));
}

void StationView::arrived(const Port &p)
{
    const Attempt &a = p.attempt;
    switch (_mode) {
    case FlashOutput::Mode::Json:
        json(QStringLiteral("arrival"), {{"device", p.port},
                                         {"path", p.path},
                                         {"serial", a.serial},
                                         {"mode", a.bootloader ? QStringLiteral("bootloader") : QStringLiteral("application")},
                                         {"version", a.bootloader ? QVariant() : QVariant(a.versionBefore)}});
        break;
    case FlashOutput::Mode::Plain:
        plain(p, a.bootloader ? QStringLiteral("arrived in its bootloader")
                              : QStringLiteral("arrived in its application, version %1").arg(shown(a.versionBefore)));
        break;
    case FlashOutput::Mode::Terminal: break;
    }
}

void StationView::flowStarted(const Port &p)
{
    // A first attempt needs no line of its own here, as arrived() has just introduced the unit; a
    // later one says that the device came back and which try this is.
    if (_mode == FlashOutput::Mode::Plain && p.attempt.number > 1)
        plain(p, QStringLiteral("back in its bootloader: ") + attemptNote(p, _station.settings().attempts));
    // A terminal needs no connection to the flow: portLine() reads its progress at each redraw.
    if (_mode == FlashOutput::Mode::Terminal)
        return;
    // What was said last about this update: a line per phase, a JSON line per percent.
    struct Shown
    {
        QString phase;
        // Outside the range of a percentage, so that a first value of 0 still counts as a change.
        int percent = -1;
    };
    // Shared because the lambda is copied into more than one connection and also called directly;
    // the copies must agree on what was said last, or a line would be repeated.
    auto shownSoFar = std::make_shared<Shown>();
    const Port *port = &p;
    // Weak: the update keeps this in its own signal's connection, and a strong
    // reference there would keep every update of the day, and its device's
    // open node, alive.
    const std::weak_ptr<UpdateFlow> weak = p.flow;
    const auto changed = [this, port, weak, shownSoFar] {
        const auto flow = weak.lock();
        // Drops signals that come late: the flow is gone, has finished (attemptEnded() tells the
        // result), or the port has moved on to another attempt's flow. The order matters, as port
        // is looked at only once the flow is known to be alive and unfinished.
        if (!flow || flow->finished() || port->flow != flow)
            return;
        const QString phase = UpdateFlow::phaseText(flow->phase());
        const int percent = FlashOutput::percentOf(*flow);
        if (_mode == FlashOutput::Mode::Plain && phase != shownSoFar->phase)
            plain(*port, FlashOutput::phaseLine(*flow));
        // With JSON, going from 41 to 42 percent in the same phase prints a line and a second 42
        // does not. Plain output ignores the percentage and speaks only when the phase text
        // changes.
        if (_mode == FlashOutput::Mode::Json && (phase != shownSoFar->phase || percent != shownSoFar->percent)) {
            Fields fields = FlashOutput::phaseFields(*flow);
            fields.append({"attempt", port->attempt.number});
            json(QStringLiteral("phase"), fields, port->firmware ? &port->firmware->provenance : nullptr);
        }
        shownSoFar->phase = phase;
        shownSoFar->percent = percent;
    };
    connect(p.flow.get(), &UpdateFlow::phaseChanged, this, changed);
    if (_mode == FlashOutput::Mode::Json)
        FlashOutput::followProgress(p.flow, this, changed);
    // The flow may already be in a phase when this slot runs, and no signal will repeat it, so the
    // present state is told once by hand.
    changed();
}

void StationView::attemptEnded(const Port &p)
{
    // True only for a unit expected back for another try; one that is away with no retry due has
    // had its last word and gets no waiting text.
    const bool back = p.state == Station::State::Away && p.retry;
    // The wait is rounded up to whole seconds, so 1500 ms reads as 2 s.
    const QString text = ending(p)
                         + (back ? QStringLiteral(" (waiting up to %1 s for it to come back in its bootloader; %2)")
                                       .arg(std::chrono::ceil<std::chrono::seconds>(_station.wait()).count())
                                       .arg(attemptNote(p, _station.settings().attempts))
                                 : QString());
    switch (_mode) {
    case FlashOutput::Mode::Json:
        // Only the wait for a return is told here. The result itself goes out as a JSON event from
        // recorded(), which has the complete row.
        if (back)
            json(QStringLiteral("away"), {{"device", p.port},
                                          {"path", p.path},
                                          {"serial", p.attempt.serial},
                                          {"attempt", p.attempt.number},
                                          {"reason", p.attempt.reason},
                                          {"wait", qint64(std::chrono::ceil<std::chrono::seconds>(_station.wait()).count())}});
        break;
    case FlashOutput::Mode::Plain: plain(p, text); break;
    case FlashOutput::Mode::Terminal:
        // The widths 10 and 14 match those in portLine(), so that history and live lines stand in
        // the same columns. The four texts are filled in by one arg() call, so a % and a digit
        // inside a failure reason are not taken for a placeholder.
        _history << QStringLiteral("%1  %2  %3  %4")
                        .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), shown(p.port).leftJustified(10),
                             shown(p.path).leftJustified(14), text);
        // Drawn once the station has counted the result, so that the tally agrees.
        _dirty = true;
        // A queued call runs from the event loop, after the code that emitted this signal has
        // returned. If several attempts end before then, the first redraw prints all their history
        // lines and the others only repeat the live area.
        QMetaObject::invokeMethod(this, &StationView::redraw, Qt::QueuedConnection);
        break;
    }
}

Fields StationView::rowFields(const Attempt &a)
{
    // A failed attempt is never reported as proven, whatever its flag says.
    const bool done = a.result != Station::Result::Failed;
    // An unknown version goes out as an empty QVariant rather than as empty text, so the two can
    // be told apart. The duration is divided as a double to keep its milliseconds: 12345 ms
    // becomes 12.345.
    return {{"device", a.port},
            {"path", a.path},
            {"serial", a.serial},
            {"identity", Station::identityText(a)},
            {"phase", UpdateFlow::phaseText(UpdateFlow::Phase::Done)},
            {"result", Station::resultText(a.result)},
            {"version", a.versionAfter.isEmpty() ? QVariant() : QVariant(a.versionAfter)},
            {"proven", done && a.proven},
            {"reason", a.reason},
            {"arrival", a.arrival.toString(Qt::ISODateWithMs)},
            {"mode", a.bootloader ? QStringLiteral("bootloader") : QStringLiteral("application")},
            {"versionBefore", a.versionBefore.isEmpty() ? QVariant() : QVariant(a.versionBefore)},
            {"bytes", a.bytes},
            {"duration", double(a.start.msecsTo(a.end)) / 1000.0},
            {"attempt", a.number},
            {"final", a.final}};
}

// The other modes print nothing here, because attemptEnded() has already shown the result to the
// reader.
void StationView::recorded(const Attempt &a)
{
    if (_mode == FlashOutput::Mode::Json) {
        // As the report's rows: each names the firmware's cabinet and signer.
        const Flash::Provenance &image = a.provenance ? *a.provenance : _station.settings().provenance;
        json(QStringLiteral("result"),
             rowFields(a)
                 + Fields{{"cabinetSha256", image.cabinetSha256.isEmpty() ? QVariant() : QVariant(image.cabinetSha256)},
                          {"signer", image.signer}},
             &image);
    }
}

void StationView::departed(const Port &p)
{
    switch (_mode) {
    case FlashOutput::Mode::Json:
        json(QStringLiteral("departure"), {{"device", p.port}, {"path", p.path}, {"serial", p.attempt.serial}});
        break;
    case FlashOutput::Mode::Plain: plain(p, QStringLiteral("unplugged")); break;
    case FlashOutput::Mode::Terminal: redraw(); break;
    }
}

void StationView::power(const PowerSupply::Reading &reading, bool low)
{
    const Station::Settings &s = _station.settings();
    // Stores the new state and yields the previous one in one step, before the JSON return, so
    // that it is kept in every mode. Low power that is ignored does not count as held: when the
    // charge recovers, "updates start again" is said only if updates had really been stopped.
    const bool wasHeld = std::exchange(_heldForPower, low && !s.ignorePower);
    if (_mode == FlashOutput::Mode::Json) {
        json(QStringLiteral("power"), Flash::powerFields(reading, s.batteryThreshold, low, low && s.ignorePower));
        return;
    }
    const QString text = QStringLiteral("power: ") + PowerSupply::describe(reading, s.batteryThreshold)
                         + (!low            ? (wasHeld ? QStringLiteral("; updates start again") : QString())
                            : s.ignorePower ? QStringLiteral("; updating all the same (--ignore-power)")
                                            : QStringLiteral("; no update starts until the charger is connected"));
    if (_mode == FlashOutput::Mode::Plain) {
        FlashOutput::print(text + u'\n');
        return;
    }
    // The line waits in _history like a result, since printing it directly would move the cursor
    // and make the next redraw climb to the wrong row.
    _history << QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
    _dirty = true;
    QMetaObject::invokeMethod(this, &StationView::redraw, Qt::QueuedConnection);
}

QString StationView::portLine(const Port &p) const
{
    const int attempts = _station.settings().attempts;
    QString text;
    switch (p.state) {
    case Station::State::Reading: text = QStringLiteral("arrived, reading its version"); break;
    case Station::State::Queued: {
        // Asks the station for its present state, not the view's _heldForPower, which only
        // remembers the last power event.
        const QString what =
            _station.heldForPower() ? QStringLiteral("waiting for the charger") : QStringLiteral("waiting for a free slot");
        text =
            p.attempt.number > 1 ? QStringLiteral("back in its bootloader, %1 (%2)").arg(what, attemptNote(p, attempts)) : what;
        break;
    }
    case Station::State::Running:
        // A running port must have its flow, as it is dereferenced without a check.
        text = FlashOutput::progressText(*p.flow)
               + (p.attempt.number > 1 ? QStringLiteral(" (%1)").arg(attemptNote(p, attempts)) : QString());
        break;
    case Station::State::Away:
        // A unit on its way back for another attempt must not be unplugged:
        // how long it may still take comes first, before the line is cut.
        text = p.retry ? QStringLiteral("waiting for it to come back, up to %1 s left (%2); %3")
                             .arg(awaySecondsLeft(p))
                             .arg(attemptNote(p, attempts), ending(p))
                       : ending(p);
        break;
    case Station::State::Ended: text = ending(p); break;
    case Station::State::Gone: text = QStringLiteral("unplugged (%1)").arg(ending(p)); break;
    }
    // The text goes in last, so a % and a digit in it stay as they are. An unplugged port shows a
    // dash, as its device path no longer leads to it. The line is returned at full length;
    // redraw() cuts it.
    return QStringLiteral("%1  %2  %3")
        .arg(shown(p.port), -10)
        .arg(p.state == Station::State::Gone ? QStringLiteral("-") : shown(p.path), -14)
        .arg(text);
}

QString StationView::tallyLine() const
{
    // The optional parts bring their own comma: "updated 3, up to date 1, newer 1, failed 0,
    // running 2, waiting 4" becomes "updated 3, up to date 1, failed 0, running 2" when nothing is
    // newer or waiting.
    const Station::Tally t = _station.tally();
    return QStringLiteral("updated %1, up to date %2, %3failed %4, running %5%6")
        .arg(t.updated)
        .arg(t.upToDate)
        .arg(t.newer > 0 ? QStringLiteral("newer %1, ").arg(t.newer) : QString())
        .arg(t.failed)
        .arg(t.running)
        .arg(t.waiting > 0 ? QStringLiteral(", waiting %1").arg(t.waiting) : QString());
}

void StationView::redraw()
{
    if (_mode != FlashOutput::Mode::Terminal)
        return;
    winsize size{};
    // Asked anew at each redraw, so a resized window counts from the next one on. A terminal may
    // answer with a size of zero, which would leave no room for anything; it gets the same
    // fallback as a failed call.
    const bool known = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
    const int columns = known ? size.ws_col : 100;
    const int rows = known ? size.ws_row : 50;

    // Borrowed from the station's ports for the length of this call only.
    std::vector<const Port *> ports;
    for (const auto &[key, p] : _station.ports())
        ports.push_back(p.get());
    std::sort(ports.begin(), ports.end(), [](const Port *a, const Port *b) { return portBefore(a->port, b->port); });
    // The live area must fit the screen, or moving back to its top misses:
    // unplugged ports go first, then the rest is cut short.
    const auto room = size_t(std::max(1, rows - 2));
    if (ports.size() > room)
        ports.erase(std::remove_if(ports.begin(), ports.end(), [](const Port *p) { return p->state == Station::State::Gone; }),
                    ports.end());
    QStringList lines;
    for (const Port *p : ports)
        lines << portLine(*p);
    if (size_t(lines.size()) > room) {
        // The closing line takes a row itself, so one port more is left out: 30 ports with room
        // for 22 keep 21 lines and say "9 more".
        const qsizetype more = lines.size() - qsizetype(room) + 1;
        lines.resize(qsizetype(room) - 1);
        lines << QStringLiteral("... and %1 more ports").arg(more);
    }
    lines << tallyLine();

    // A line longer than the terminal wraps and takes two rows: cut it.
    const auto fit = [columns](const QString &line) { return line.size() < columns ? line : line.left(columns - 1); };
    QString text;
    // Every line ends with a line break, so the cursor stands just below the live area and going
    // up by its height reaches its first row. Zero must be skipped, as terminals take a count of 0
    // as 1.
    if (_drawnLines > 0)
        text += QStringLiteral("\x1b[%1A").arg(_drawnLines);
    // History is written over the top of the old live area and pushes the new one down. Each row
    // is cleared before it is written, or the end of a longer old line would remain.
    for (const QString &h : std::as_const(_history))
        text += QStringLiteral("\r\x1b[2K") + fit(h) + u'\n';
    _history.clear();
    for (const QString &line : std::as_const(lines))
        text += QStringLiteral("\r\x1b[2K") + fit(line) + u'\n';
    // Clears what is left below: after 6 lines, a live area of 4 with no new history would leave 2
    // old rows standing.
    text += QStringLiteral("\x1b[J");
    // Counts the ports' lines and the tally but not the history, which is why history lines are
    // never climbed over again and stay on the screen.
    _drawnLines = int(lines.size());
    _dirty = false;
    FlashOutput::print(text);
}

void StationView::finish()
{
    // Stopped first, so that no later tick draws over the closing line.
    _redraw.stop();
    const Station::Tally t = _station.tally();
    switch (_mode) {
    case FlashOutput::Mode::Json:
        json(QStringLiteral("summary"), {{"updated", t.updated},
                                         {"upToDate", t.upToDate},
                                         {"newer", t.newer},
                                         {"failed", t.failed},
                                         {"devices", t.updated + t.upToDate + t.newer + t.failed}});
        break;
    // Also brings out history lines still waiting for their queued redraw, ahead of the closing
    // line.
    case FlashOutput::Mode::Terminal: redraw(); break;
    case FlashOutput::Mode::Plain: break;
    }
    // Counts finished results only, not units running or waiting: 3 updated, 1 up to date and 1
    // failed give "5 devices".
    const int seen = t.updated + t.upToDate + t.newer + t.failed;
    if (_mode != FlashOutput::Mode::Json)
        FlashOutput::print(QStringLiteral("%1 %2: %3 updated, %4 up to date, %5%6 failed\n")
                               .arg(seen)
                               .arg(seen == 1 ? QStringLiteral("device") : QStringLiteral("devices"))
                               .arg(t.updated)
                               .arg(t.upToDate)
                               .arg(t.newer > 0 ? QStringLiteral("%1 newer than the image, ").arg(t.newer) : QString())
                               .arg(t.failed));
}
