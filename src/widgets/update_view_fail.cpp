/*
 * Builds the failure body, sizing the window on the way, and hands it to the result view; the
 * reason line starts hidden and is filled in later through setReason.
 */
#include "update_view_fail.h"

#include "common/global.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QWidget *prepared()
{
    WindowFacility::setFrameless();
    WindowFacility::setSize(550, 180);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->addStretch();
    column->addWidget(ResultView::warningRow(QStringLiteral("The update of your version of the Tavlo firmware has failed.")));
    auto *reason = new QLabel(box);
    reason->setObjectName(QStringLiteral("reason"));
    reason->setTextFormat(Qt::PlainText);
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);
    reason->hide();
    column->addWidget(reason);
    column->addStretch();
    return box;
}
} // namespace

// The base is built first, so the body is already among its children when the label is looked up
// by its object name.
UpdateViewFail::UpdateViewFail(QWidget *parent)
    : ResultView({prepared(), QStringLiteral("Close"), Qt::AlignHCenter, [] { Global::exitProgram(); }, false}, parent),
      _reason(findChild<QLabel *>(QStringLiteral("reason")))
{}

// An empty reason hides the line again.
void UpdateViewFail::setReason(const QString &reason)
{
    _reason->setText(reason);
    _reason->setVisible(!reason.isEmpty());
}

QString UpdateViewFail::reason() const
{
    return _reason->text();
}
