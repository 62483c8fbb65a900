#include "update_view_fail.h"

#include "common/global.h"

namespace {
QWidget *prepared()
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(550, 180);
    return ResultView::warningRow(QStringLiteral("The update of your version of the Tavlo firmware has failed."));
}
} // namespace

UpdateViewFail::UpdateViewFail(QWidget *parent)
    : ResultView({prepared(), QStringLiteral("Close"), Qt::AlignHCenter, [] { Global::exitProgram(); }}, parent)
{
}
