#include "update_view_progress.h"

#include "common/global.h"
#include "store/devices_notifiter.h"
#include "store/update_flow.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/keyboard.h"
#include "widgets/live_region.h"
#include "widgets/palettes.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The bar inside the room its ring takes around it.
constexpr int ringRoom = 4;
constexpr int barHeight = 10;
} // namespace

ProgressLine::ProgressLine(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(barHeight + 2 * ringRoom);
    setMinimumWidth(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); // the width of the view
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::TabFocus);
    Keyboard::drawsOwnRing(this);
}

void ProgressLine::setValue(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == _value)
        return;
    _value = percent;
    update();
    QAccessibleValueChangeEvent changed(this, percent);
    QAccessible::updateAccessibility(&changed);
}

void ProgressLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    // A track with a dark edge on the frame's light grey, and a fill darker
    // still: both stand out by more than 3 : 1 from what lies around them.
    const QRect track = rect().adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom);
    p.fillRect(track, Qt::white);
    p.fillRect(QRect(track.topLeft(), QSize(track.width() * _value / 100, track.height())), Palettes::actionBlue);
    p.setPen(QColor(0xFF6B6B6B));
    p.drawRect(track.adjusted(0, 0, -1, -1));
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Palettes::focusRing, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
}

ProgressBody::ProgressBody(std::shared_ptr<DevicesModelNotifiter> fixed, QWidget *parent)
    : QWidget(parent), _fixed(std::move(fixed))
{
    // Title, 16, hint, 16, bar, 8, percentage, and under them the line that
    // says what the update waits for. Every line keeps its place from the
    // first phase to the last: nothing moves when the phase changes.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(0);
    auto *title = new QLabel(tr("Updates the version of your Tavlo firmware"), this);
    title->setWordWrap(true);
    _title = title;
    // Said from the first phase on: a Tavlo pulled out now is left in update mode.
    auto *hint = new QLabel(tr("Please wait until the update is completed, and do not unplug the Tavlo."), this);
    hint->setWordWrap(true);
    _status = new QLabel(this);
    _status->setStyleSheet(QStringLiteral("color: #555;"));
    // Room for two lines from the start: a long line (or a long translation)
    // wraps into the second instead of moving everything above it.
    _status->setWordWrap(true);
    _status->setMinimumHeight(2 * _status->fontMetrics().lineSpacing());
    // Whole percents, as the text under it: a transfer announces every chunk,
    // and the bar redraws only when what it shows changes.
    _bar = new ProgressLine(this);
    _bar->setAccessibleName(tr("Update progress"));
    _percent = new QLabel(this);
    _live = new LiveRegion(this);
    for (QLabel *l : {title, hint, _status, _percent})
        l->setAlignment(Qt::AlignCenter);
    column->addStretch();
    column->addWidget(title);
    column->addSpacing(16);
    column->addWidget(hint);
    column->addSpacing(16);
    column->addWidget(_bar);
    column->addSpacing(8);
    column->addWidget(_percent);
    column->addSpacing(8);
    column->addWidget(_status);
    column->addStretch();
    _nextFrame.setSingleShot(true);
    connect(&_nextFrame, &QTimer::timeout, this, &ProgressBody::refresh);
    // Often enough that the seconds left change on time, rarely enough to cost nothing.
    _waitTick.setInterval(250);
    connect(&_waitTick, &QTimer::timeout, this, &ProgressBody::refreshStatus);
    if (!_fixed)
        _registrySub = DevicesNotifier::instance().subscribe([this] { pick(); });
    pick();
}

QString ProgressBody::phaseLine(UpdateFlow::Phase phase)
{
    using Phase = UpdateFlow::Phase;
    switch (phase) {
    case Phase::WaitingForBootloader: return tr("Waiting for the Tavlo to restart in update mode…");
    case Phase::SendingAddress: return tr("Sending the write address to the Tavlo…");
    case Phase::Transferring: return tr("Writing the firmware to the Tavlo…");
    case Phase::Verifying: return tr("Waiting for the Tavlo to verify the firmware…");
    case Phase::Restarting: return tr("Restarting the Tavlo with its new firmware…");
    case Phase::WaitingForApplication: return tr("Waiting for the Tavlo to come back with its new firmware…");
    case Phase::Done: break;
    }
    return {};
}

QString ProgressBody::percent(double progress)
{
    return QString::number(static_cast<long long>(std::floor(progress * 100.0 + 0.5))) + u'%';
}

void ProgressBody::follow(std::shared_ptr<UpdateFlow> flow)
{
    if (_flow)
        disconnect(_flow.get(), nullptr, this, nullptr);
    _flow = std::move(flow);
    if (_flow)
        connect(_flow.get(), &UpdateFlow::phaseChanged, this, &ProgressBody::pick);
    pick();
}

QString ProgressBody::timeLeftLine(std::chrono::seconds left)
{
    return tr("Up to %1 s left: keep the Tavlo plugged in.").arg(left.count());
}

void ProgressBody::pick()
{
    std::shared_ptr<DevicesModelNotifiter> device = _fixed;
    if (!device && _flow)
        device = _flow->device(); // the device the update works on, first in the list or not
    if (!device && !_fixed) {
        const auto devices = DevicesNotifier::instance().devices();
        device = devices.empty() ? nullptr : devices.front();
    }
    if (device != _shown) {
        _shown = device;
        _deviceSub = device ? device->subscribe([this] {
            refreshStatus();
            refresh();
        })
                            : ChangeNotifier::Subscription();
    }
    _shownAttempt = -1;
    _shownLeft = -1;
    refreshStatus();
    _shownPercent = -1;
    refresh();
}

void ProgressBody::refreshStatus()
{
    // The line of the last phase stays once the update has ended: the view
    // goes with the result.
    if (!_flow || _flow->finished()) {
        _waitTick.stop();
        return;
    }
    const int attempt = _shown ? _shown->protocol.readAttempt() : 0;
    // While the device is on its way back, the seconds it may still take:
    // nobody should take it for gone and unplug it.
    const std::optional<std::chrono::seconds> left = _flow->timeLeft();
    const long long leftShown = left ? left->count() : -1;
    const bool waits =
        _flow->phase() == UpdateFlow::Phase::WaitingForBootloader || _flow->phase() == UpdateFlow::Phase::WaitingForApplication;
    if (waits && !_waitTick.isActive())
        _waitTick.start();
    else if (!waits)
        _waitTick.stop();
    if (attempt == _shownAttempt && leftShown == _shownLeft)
        return;
    _shownAttempt = attempt;
    _shownLeft = leftShown;
    // A device that takes its time (verify may take half a minute) is waited
    // for again after each time-out: the line says so, not only a full bar.
    const QString line = attempt > 0 ? retryLine(_flow->phase(), attempt) : phaseLine(_flow->phase());
    QString text = line;
    if (left)
        text += u'\n' + timeLeftLine(*left);
    _status->setText(text);
    // The first line is read with the view as the keyboard comes to it;
    // every later phase and wait again is said as it comes, the seconds
    // that tick away are not.
    if (line != _line) {
        if (!_line.isEmpty())
            _live->say(line);
        _line = line;
    }
}

QString ProgressBody::retryLine(UpdateFlow::Phase phase, int attempt)
{
    using Phase = UpdateFlow::Phase;
    QString step;
    switch (phase) {
    case Phase::WaitingForBootloader: step = tr("Restart in update mode"); break;
    case Phase::SendingAddress: step = tr("Write address"); break;
    case Phase::Transferring: step = tr("Writing"); break;
    case Phase::Verifying: step = tr("Verify"); break;
    case Phase::Restarting: step = tr("Restart"); break;
    case Phase::WaitingForApplication: step = tr("Version check"); break;
    case Phase::Done: break;
    }
    return tr("%1: no answer yet, waiting again, %2 of %3…").arg(step).arg(attempt).arg(HidCommunicationProtocol::readAttempts);
}

void ProgressBody::refresh()
{
    // Without a device, the placeholder record: progress 0.
    const double progress = _shown ? _shown->model.progress : 0.0;
    const auto whole = static_cast<long long>(std::floor(progress * 100.0 + 0.5));
    if (whole == _shownPercent)
        return;
    constexpr qint64 frameMs = 16;
    if (_shownPercent >= 0 && _sinceDrawn.isValid() && _sinceDrawn.elapsed() < frameMs) {
        if (!_nextFrame.isActive())
            _nextFrame.start(int(frameMs - _sinceDrawn.elapsed()));
        return; // the newest value is drawn with the next frame
    }
    _sinceDrawn.start();
    _shownPercent = whole;
    _bar->setValue(int(std::clamp<long long>(whole, 0, 100)));
    _percent->setText(QString::number(whole) + u'%');
}

QString ProgressBody::percentText() const
{
    return _percent->text();
}

int ProgressBody::barValue() const
{
    return _bar->value();
}

QString ProgressBody::statusText() const
{
    return _status->text();
}

UpdateViewProgress::UpdateViewProgress(QWidget *parent) : QWidget(parent)
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(500, 200);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new CustomWindow(
        getBody(), nullptr, [this] { onClose(); }, this);
    frame->setHeadline(_body->title());
    layout->addWidget(frame);
    // No button: the keyboard rests on the bar, which has a name and a value;
    // Escape reaches the frame from there.
    setFocusProxy(_body->findChild<ProgressLine *>());
}

QWidget *UpdateViewProgress::getBody()
{
    _body = new ProgressBody();
    return _body;
}

void UpdateViewProgress::follow(std::shared_ptr<UpdateFlow> flow)
{
    _flow = flow;
    _body->follow(std::move(flow));
}

namespace {
// A notice or a question about the state of an update that goes as soon as
// that state is over: none may outlive the update it speaks of.
void closeWhenOver(DialogRoute *route, std::function<bool()> stillSo)
{
    if (!route)
        return;
    const QPointer<DialogRoute> shown(route);
    for (UpdateFlow *flow : UpdateFlow::alive()) {
        QObject::connect(flow, &UpdateFlow::phaseChanged, route, [shown, stillSo] {
            // After the update's own answer to its end (its result, in place of
            // its progress): the keyboard goes straight there, not back here.
            QTimer::singleShot(0, shown, [shown, stillSo] {
                if (shown && !stillSo())
                    shown->close();
            });
        });
    }
}
} // namespace

void refuseToLeave()
{
    closeWhenOver(showMessageDialog(messageBody(UpdateViewProgress::tr("Cannot close while updating."))),
                  [] { return UpdateFlow::changingADevice(); });
}

void askBeforeLeavingTheWait(std::function<void()> leave)
{
    const QString question = UpdateViewProgress::tr(
        "The Tavlo is switching to update mode. If you leave now, it stays in update mode, without working firmware, "
        "until it is updated. Leave anyway?");
    closeWhenOver(showQuestion(question,
                               [leave] {
                                   // The Tavlo may have come back meanwhile: then it is being changed.
                                   if (UpdateFlow::changingADevice())
                                       refuseToLeave();
                                   else if (leave)
                                       leave();
                               }),
                  [] { return UpdateFlow::bootloaderWaitActive(); });
}

void UpdateViewProgress::onClose()
{
    // From the write address to the proof the Tavlo is being changed: the
    // view stays until the result, so that no second "Start" is offered.
    const bool changing = _flow && !_flow->finished() && _flow->phase() != UpdateFlow::Phase::WaitingForBootloader;
    const std::shared_ptr<DevicesModelNotifiter> device = _body->shown();
    const bool transferring = device && device->model.progress > 0.0 && device->model.progress < 1.0;
    if (changing || transferring) {
        refuseToLeave();
        return;
    }
    const auto leave = [] {
        // The wait ends; a chain already running goes on.
        UpdateFlow::cancelBootloaderWait();
        Global::push(RouteEnum::home);
    };
    // The Tavlo is on its way into update mode: left there, it has no
    // working firmware until it is updated. The owner is asked first.
    if (_flow && _flow->waiting()) {
        askBeforeLeavingTheWait(leave);
        return;
    }
    leave();
}
