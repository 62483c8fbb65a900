/*
 * Builds the up-to-date view around a single centred label, which is itself the body.
 */
#include "update_view_noupdate.h"

#include "common/global.h"

#include <QLabel>

namespace {
QWidget *prepared()
{
    // Runs while the base's arguments are evaluated, so the size is requested before ResultView is
    // constructed.
    WindowFacility::setFrameless();
    WindowFacility::setSize(350, 150);
    QLabel *text = ResultView::line(UpdateViewNoupdate::tr("Your Tavlo firmware is up to date."), "headline", nullptr);
    text->setAlignment(Qt::AlignCenter);
    return text;
}
} // namespace

UpdateViewNoupdate::UpdateViewNoupdate(QWidget *parent)
    : ResultView({prepared(), tr("Ok"), Qt::AlignHCenter, [] { Global::push(RouteEnum::home); }}, parent)
{}
