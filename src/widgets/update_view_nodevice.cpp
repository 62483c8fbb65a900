#include "update_view_nodevice.h"

#include "common/global.h"

namespace {
QWidget *prepared()
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(400, 180);
    return ResultView::warningRow(UpdateViewNodevice::tr("Your Tavlo is not connected"));
}
} // namespace

UpdateViewNodevice::UpdateViewNodevice(QWidget *parent)
    : ResultView({prepared(), tr("Ok"), Qt::AlignHCenter, [] { Global::push(RouteEnum::home); }}, parent)
{}
