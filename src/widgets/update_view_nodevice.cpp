/*
 * Makes the window frameless and 400 × 180 while building the warning row, before the result view
 * that takes it is constructed.
 */
#include "update_view_nodevice.h"

#include "common/global.h"

namespace {
QWidget *prepared()
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(400, 180);
    return ResultView::warningRow(QStringLiteral("Your Tavlo is not connected"));
}
} // namespace

UpdateViewNodevice::UpdateViewNodevice(QWidget *parent)
    : ResultView({prepared(), QStringLiteral("Ok"), Qt::AlignHCenter, [] { Global::push(RouteEnum::home); }}, parent)
{
}
