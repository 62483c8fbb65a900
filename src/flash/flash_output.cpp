/*
 * Formats what tavlo-flash tells its user: messages go to standard error, progress and results to
 * standard output as a redrawn table, plain lines or JSON lines. A device with an update comes in
 * through track and is then driven by the signals of its flow; one without comes in through
 * upToDate or refused and is reported at once. In Terminal mode a timer draws the whole list,
 * while the other modes write a line when something changes. finish comes last: it stops the
 * timer, draws once more and reports what is still open.
 */
#include "flash_output.h"

#include "common/firmware_image.h"
#include "common/printable.h"
#include "store/devices_notifiter.h"
#include "store/update_flow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>

namespace {

// Writes all of it, or marks the stream as gone for the rest of the run.
void write(FILE *stream, bool &gone, const QString &text)
{
    // After one failed write, all later text for that stream is dropped without telling the
    // caller, so the update itself does not depend on its output.
    if (gone)
        return;
    const QByteArray bytes = text.toLocal8Bit();
    // Flushed at every call, so that a program reading a pipe gets each line when it is written,
    // and a failure shows here instead of at exit.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) || std::fflush(stream) != 0) {
        gone = true;
        std::clearerr(stream);
    }
}

// One flag for each stream: losing standard output does not silence the messages on standard
// error.
bool g_stdoutGone = false;
bool g_stderrGone = false;

void out(const QString &text)
{
    FlashOutput::print(text);
}

QString pathOf(const UpdateFlow &flow)
{
    return FlashOutput::printable(flow.device()->model.id);
}

QString identityOf(const UpdateFlow &flow)
{
    return FlashOutput::printable(flow.identity());
}

} // namespace

int FlashOutput::percentOf(const UpdateFlow &flow)
{
    // Fixed at 0 here, whatever progress the device's record holds at the time.
    if (flow.phase() == UpdateFlow::Phase::WaitingForBootloader || flow.phase() == UpdateFlow::Phase::SendingAddress)
        return 0;
    // In the phases left, a running or completed flow counts as 100, while a failed or cancelled
    // one keeps the share it had reached. Rounding down turns 0.426 into 42 and keeps 0.999 at 99,
    // so 100 is not shown early.
    if (flow.phase() != UpdateFlow::Phase::Transferring)
        return flow.outcome() == UpdateFlow::Outcome::Running || flow.outcome() == UpdateFlow::Outcome::Completed
                   ? 100
                   : int(std::floor(flow.device()->model.progress * 100.0));
    return int(std::floor(flow.device()->model.progress * 100.0));
}

FlashOutput::FlashOutput(Mode mode, bool restart) : _mode(mode), _restart(restart)
{
    _redraw.setInterval(200); // a few times a second: a terminal is not a progress meter for every chunk
    connect(&_redraw, &QTimer::timeout, this, &FlashOutput::redraw);
    if (_mode == Mode::Terminal)
        _redraw.start();
}

FlashOutput::~FlashOutput() = default;

void FlashOutput::message(const QString &text)
{
    write(stderr, g_stderrGone, text + u'\n');
}

void FlashOutput::print(const QString &text)
{
    write(stdout, g_stdoutGone, text);
}

QString FlashOutput::printable(const QString &text)
{
    return printableText(text);
}

QString FlashOutput::jsonLine(const Fields &fields)
{
    QJsonObject o;
    // QJsonObject keeps its keys sorted, so the order of the fields is not the order on the line,
    // and a key given twice keeps the later value.
    for (const auto &[key, value] : fields)
        o.insert(key, QJsonValue::fromVariant(value));
    // Compact form with line breaks inside texts escaped, so one call makes exactly one line for a
    // reader that splits at line ends.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + u'\n';
}

void FlashOutput::followProgress(const std::shared_ptr<UpdateFlow> &flow, QObject *context, std::function<void()> changed)
{
    // Progress is announced by the device's record, which the flow changes after the jump.
    auto progress = std::make_shared<ChangeNotifier::Subscription>();
    // Weak, because the callback is stored in a connection of the flow itself; a strong pointer
    // there would keep the flow alive through its own signal.
    const std::weak_ptr<UpdateFlow> weak = flow;
    // Run at each phase change, this subscribes to the record the flow holds by then, and the
    // assignment replaces the subscription to the former one.
    auto follow = [weak, progress, changed] {
        if (const auto f = weak.lock())
            *progress = f->device()->subscribe(changed);
    };
    connect(flow.get(), &UpdateFlow::phaseChanged, context, follow);
    // Later changes of the device's record no longer reach the caller once the flow has ended.
    connect(flow.get(), &UpdateFlow::ended, context, [progress] { progress->reset(); });
    // Called once by hand, so progress is followed before the first phase change too.
    follow();
}

void FlashOutput::track(std::shared_ptr<UpdateFlow> flow, Fields trace)
{
    // Each Device has its own allocation because the callbacks below keep a reference to it, which
    // must stay valid when the vector grows.
    _devices.push_back(std::make_unique<Device>());
    Device &d = *_devices.back();
    d.flow = std::move(flow);
    d.trace = std::move(trace);
    connect(d.flow.get(), &UpdateFlow::phaseChanged, this, [this, &d] { changed(d); });
    // Only JSON needs this: the timer draws the terminal, and plain lines tell phases, not
    // percentages. Comparing whole percents keeps a chunk that does not move the number from
    // writing a line.
    followProgress(d.flow, this, [this, &d] {
        if (_mode == Mode::Json && percentOf(*d.flow) != d.shownPercent)
            changed(d);
    });
    // Writes the starting phase, or the result straight away if the flow has already finished.
    changed(d);
}

void FlashOutput::upToDate(const std::shared_ptr<DevicesModelNotifiter> &device)
{
    // The flow stays null, which is how result, line and report recognise a device that is not
    // updated; they use the values copied below instead.
    _devices.push_back(std::make_unique<Device>());
    Device &d = *_devices.back();
    d.identity = device->model.identity();
    d.path = device->model.id;
    d.serial = device->model.serial();
    d.version = device->model.version;
    report(d);
}

void FlashOutput::refused(const std::shared_ptr<DevicesModelNotifiter> &device, const QString &why)
{
    _devices.push_back(std::make_unique<Device>());
    Device &d = *_devices.back();
    d.identity = device->model.identity();
    d.path = device->model.id;
    d.serial = device->model.serial();
    // This text alone tells a refused device from one that is up to date, so it must not be empty.
    d.refusal = why;
    report(d);
}

QString FlashOutput::provenText(const QString &reportedVersion)
{
    return QStringLiteral("updated, proven: the device reports %1").arg(printable(FirmwareImage::shownVersion(reportedVersion)));
}

QString FlashOutput::upToDateText(const QString &version)
{
    return QStringLiteral("up to date: the device reports %1").arg(printable(version));
}

QString FlashOutput::resultText(const UpdateFlow &f, bool restart)
{
    switch (f.outcome()) {
    case UpdateFlow::Outcome::Completed:
        if (f.proven())
            return provenText(f.reportedVersion());
        return QStringLiteral("updated to %1 (%2)")
            .arg(printable(FirmwareImage::shownVersion(f.expectedVersion())),
                 !restart ? QStringLiteral("left in its bootloader, not restarted")
                 : FirmwareImage::carriesVersion(f.expectedVersion())
                     ? QStringLiteral("restarted, version not checked")
                     : QStringLiteral("restarted; the image carries no version to check"));
    case UpdateFlow::Outcome::Failed:
        // Recognised by its first word, so rewording that reason where it is made would bring the
        // "failed: " prefix back.
        return f.reason().startsWith(QLatin1String("interrupted")) ? f.reason()
                                                                   : QStringLiteral("failed: ") + printable(f.reason());
    case UpdateFlow::Outcome::Cancelled: return QStringLiteral("cancelled");
    case UpdateFlow::Outcome::Running: break;
    }
    return UpdateFlow::phaseText(f.phase());
}

QString FlashOutput::newerText(const QString &version)
{
    return QStringLiteral("newer than the image: the device reports %1").arg(printable(version));
}

namespace {

bool waitsForTheDevice(const UpdateFlow &f)
{
    // Asking finished as well keeps a flow that ended in one of these phases from announcing a
    // wait.
    return !f.finished()
           && (f.phase() == UpdateFlow::Phase::WaitingForBootloader || f.phase() == UpdateFlow::Phase::WaitingForApplication);
}

} // namespace

QString FlashOutput::progressText(const UpdateFlow &f)
{
    const int percent = percentOf(f);
    // Each of the 20 cells stands for 5 percent: 47 gives 9 filled cells and 11 dots.
    const int filled = percent / 5;
    // While the device is on its way back, nobody should take it for gone.
    const std::optional<std::chrono::seconds> left = f.timeLeft();
    // A negative width pads on the right and a positive one on the left, so the bars of all
    // devices stand in one column. In %4%%5 the middle sign is printed as it is, since arg
    // replaces only a % followed by a number.
    return QStringLiteral("%1 [%2%3] %4%%5")
        .arg(UpdateFlow::phaseText(f.phase()), -24)
        .arg(QString(filled, u'#'), QString(20 - filled, u'.'))
        .arg(percent, 3)
        .arg(left ? QStringLiteral("  %1 s left").arg(left->count()) : QString());
}

QString FlashOutput::phaseLine(const UpdateFlow &f)
{
    const QString phase = UpdateFlow::phaseText(f.phase());
    if (!waitsForTheDevice(f))
        return phase;
    // Gives the whole wait, not what is left of it, as a plain line is written once for a phase
    // and cannot count down.
    return QStringLiteral("%1 (up to %2 s)").arg(phase).arg(f.waitSeconds().count());
}

FlashOutput::Fields FlashOutput::phaseFields(const UpdateFlow &f)
{
    // Progress is the whole percent divided by 100, so 42 on the screen is 0.42 here.
    Fields fields{{"device", f.identity()},
                  {"path", f.device()->model.id},
                  {"serial", f.serial()},
                  {"phase", UpdateFlow::phaseText(f.phase())},
                  {"progress", percentOf(f) / 100.0}};
    // How long the device may take to come back: until then it must stay plugged in.
    if (waitsForTheDevice(f))
        fields.append({"wait", qint64(f.waitSeconds().count())});
    return fields;
}

FlashOutput::Fields FlashOutput::resultFields(const UpdateFlow &f)
{
    // Only Completed counts as updated. A cancelled flow is "failed" in these fields, although
    // resultText calls it cancelled.
    const bool ok = f.outcome() == UpdateFlow::Outcome::Completed;
    return {{"device", f.identity()},
            {"path", f.device()->model.id},
            {"serial", f.serial()},
            {"phase", UpdateFlow::phaseText(f.phase())},
            {"progress", percentOf(f) / 100.0},
            {"result", ok ? QStringLiteral("updated") : QStringLiteral("failed")},
            // What told the unit apart across its jump and restart, as a station's row says it.
            {"identity", f.toldByPortAlone() ? QStringLiteral("USB port only") : QStringLiteral("serial number")},
            {"version", f.proven() ? QVariant(f.reportedVersion()) : QVariant()},
            {"proven", ok && f.proven()},
            {"reason", f.reason()}};
}

QString FlashOutput::result(const Device &d) const
{
    if (d.flow)
        return resultText(*d.flow, _restart);
    return d.refusal.isEmpty() ? upToDateText(d.version) : QStringLiteral("failed: ") + printable(d.refusal);
}

QString FlashOutput::line(const Device &d) const
{
    // The same widths as for a device with a flow keep the columns aligned. The result is joined
    // on after arg has run, so a % in it is not taken for a placeholder.
    if (!d.flow)
        return QStringLiteral("%1  %2  ").arg(printable(d.identity), -10).arg(printable(d.path), -14) + result(d);
    const UpdateFlow &f = *d.flow;
    const QString text = QStringLiteral("%1  %2  ").arg(identityOf(f), -10).arg(pathOf(f), -14);
    return text + (f.finished() ? result(d) : progressText(f));
}

void FlashOutput::changed(Device &d)
{
    const UpdateFlow &f = *d.flow;
    const QString phase = UpdateFlow::phaseText(f.phase());
    const int percent = percentOf(f);
    switch (_mode) {
    case Mode::Terminal: break; // the timer draws
    case Mode::Plain:
        // A finished flow is left out here, as its line comes from report below; an unchanged
        // phase is not written again.
        if (!f.finished() && phase != d.shownPhase)
            out(QStringLiteral("%1 %2: %3\n").arg(identityOf(f), pathOf(f), phaseLine(f)));
        break;
    case Mode::Json:
        if (!f.finished() && (phase != d.shownPhase || percent != d.shownPercent))
            out(jsonLine(phaseFields(f) + traceOf(d)));
        break;
    }
    d.shownPhase = phase;
    d.shownPercent = percent;
    if (f.finished())
        report(d);
}

void FlashOutput::report(Device &d)
{
    // Both changed and finish come here for the same device; the flag makes its result appear
    // once.
    if (d.reported)
        return;
    d.reported = true;
    if (!d.flow) {
        if (_mode == Mode::Plain)
            out(QStringLiteral("%1 %2: %3\n").arg(printable(d.identity), printable(d.path), result(d)));
        // Without a flow there is no percentage to ask for: an up to date device counts as 1.0 and
        // a refused one as 0.0, both in the phase Done.
        const bool current = d.refusal.isEmpty();
        if (_mode == Mode::Json)
            out(jsonLine(Fields{{"device", d.identity},
                                {"path", d.path},
                                {"serial", d.serial},
                                {"phase", UpdateFlow::phaseText(UpdateFlow::Phase::Done)},
                                {"progress", current ? 1.0 : 0.0},
                                {"result", current ? QStringLiteral("up to date") : QStringLiteral("failed")},
                                {"version", current ? QVariant(d.version) : QVariant()},
                                {"proven", current},
                                {"reason", d.refusal}}
                         + _trace));
        return;
    }
    const UpdateFlow &f = *d.flow;
    if (_mode == Mode::Plain)
        out(QStringLiteral("%1 %2: %3\n").arg(identityOf(f), pathOf(f), result(d)));
    if (_mode == Mode::Json)
        out(jsonLine(resultFields(f) + traceOf(d)));
}

void FlashOutput::redraw()
{
    // finish calls this in every mode, so the mode is checked here although the timer runs for a
    // terminal only.
    if (_mode != Mode::Terminal)
        return;
    QString text;
    // Goes by the lines of the last draw, not by the devices there are now: with 3 lines drawn and
    // a fourth device added, the cursor moves up 3 and 4 lines are written.
    if (_drawnLines > 0)
        text += QStringLiteral("\x1b[%1A").arg(_drawnLines); // back to the first line
    // Each line is erased before it is written, so a shorter text leaves nothing of the longer one
    // behind.
    for (const auto &d : _devices)
        text += QStringLiteral("\r\x1b[2K") + line(*d) + u'\n';
    _drawnLines = int(_devices.size());
    out(text);
}

void FlashOutput::finish()
{
    // Stopped before the last draw, so no later tick draws over what is printed after the table.
    _redraw.stop();
    redraw();
    for (const auto &d : _devices)
        report(*d);
}
