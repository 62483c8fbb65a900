/*
 * Shows whether a device is attached and keeps that text current. prepared() builds the warning
 * row and an empty check line; the constructor finds both labels by name, subscribes to the device
 * registry and calls follow() once for the first texts. Later notifications run follow() again,
 * which rewrites the labels only when the headline differs.
 */
#include "update_view_nodevice.h"

#include "common/global.h"
#include "store/devices_notifiter.h"
#include "widgets/custom_window.h"
#include "widgets/live_region.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QWidget *prepared()
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(400, 180);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->addStretch();
    column->addWidget(ResultView::warningRow(UpdateViewNodevice::tr("Your Tavlo is not connected")));
    QLabel *check = ResultView::line({}, "check", box);
    check->setAlignment(Qt::AlignCenter);
    column->addWidget(check);
    column->addStretch();
    return box;
}
} // namespace

UpdateViewNodevice::UpdateViewNodevice(QWidget *parent)
    : ResultView({prepared(), tr("Ok"), Qt::AlignHCenter, [] { Global::push(RouteEnum::home); }, true, true}, parent),
      _headline(findChild<QLabel *>(QStringLiteral("headline"))),
      _check(findChild<QLabel *>(QStringLiteral("check"))),
      _live(new LiveRegion(this))
{
    _sub = DevicesNotifier::instance().subscribe([this] { follow(); });
    follow();
}

void UpdateViewNodevice::follow()
{
    const bool there = !DevicesNotifier::instance().devices().empty();
    const QString headline = there ? tr("Your Tavlo is connected now") : tr("Your Tavlo is not connected");
    // The row is built with the "not connected" headline, so on the first call the headline may
    // already match; the empty check line lets that call through to fill it.
    if (headline == _headline->text() && !_check->text().isEmpty())
        return;
    // Read before setText() below fills the line: empty means the first call, which is not
    // announced.
    const bool change = !_check->text().isEmpty();
    _headline->setText(headline);
    _check->setText(there ? tr("Press Ok to go on to the update.")
                          : tr("Check that the Tavlo is connected to this computer with its USB cable, and that the "
                               "cable carries data: one that only charges does not."));
    frame()->textsChanged();
    // The view was read whole as it came; a Tavlo plugged in (or pulled out)
    // since is said as it happens.
    if (change)
        _live->say(headline + u' ' + _check->text());
}
