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
    column->addWidget(ResultView::warningRow(UpdateViewFail::tr("The update of your version of the Tavlo firmware has failed.")));
    auto *reason = new QLabel(box);
    reason->setObjectName(QStringLiteral("reason"));
    reason->setTextFormat(Qt::PlainText);
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);
    reason->hide();
    column->addWidget(reason);
    auto *advice = new QLabel(box);
    advice->setObjectName(QStringLiteral("advice"));
    advice->setTextFormat(Qt::PlainText);
    advice->setAlignment(Qt::AlignCenter);
    advice->setWordWrap(true);
    advice->setTextInteractionFlags(Qt::TextSelectableByMouse); // the log's path, to copy into a report
    advice->hide();
    column->addWidget(advice);
    column->addStretch();
    return box;
}
} // namespace

UpdateViewFail::UpdateViewFail(QWidget *parent)
    : ResultView({prepared(), tr("Close"), Qt::AlignHCenter, [] { Global::exitProgram(); }, false}, parent),
      _reason(findChild<QLabel *>(QStringLiteral("reason"))),
      _advice(findChild<QLabel *>(QStringLiteral("advice")))
{}

void UpdateViewFail::setReason(const QString &reason, const QString &advice)
{
    _reason->setText(reason);
    _reason->setVisible(!reason.isEmpty());
    _advice->setText(advice);
    _advice->setVisible(!advice.isEmpty());
    // The lines that say what to do next need more room than the view's own.
    if (!advice.isEmpty())
        WindowFacility::setSize(550, 250);
}

QString UpdateViewFail::advice() const
{
    return _advice->text();
}

QString UpdateViewFail::reason() const
{
    return _reason->text();
}
