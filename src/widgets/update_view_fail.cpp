#include "update_view_fail.h"

#include "common/global.h"
#include "widgets/custom_window.h"
#include "widgets/windows_button.h"

#include <QApplication>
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
    for (const char *name : {"reason", "advice"}) {
        QLabel *line = ResultView::line({}, name, box);
        line->setAlignment(Qt::AlignCenter);
        line->hide();
        column->addWidget(line);
    }
    // The log's path, to copy into a report.
    box->findChild<QLabel *>(QStringLiteral("advice"))->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addStretch();
    return box;
}
} // namespace

UpdateViewFail::UpdateViewFail(QWidget *parent)
    : ResultView({prepared(), tr("Close"), Qt::AlignHCenter, [] { Global::exitProgram(); }, false, true}, parent),
      _reason(findChild<QLabel *>(QStringLiteral("reason"))),
      _advice(findChild<QLabel *>(QStringLiteral("advice")))
{
    _retry = addButton(
        tr("Try again"),
        [this] {
            if (_retryAction)
                _retryAction();
        },
        true);
    _retry->hide();
    frame()->updateDefaultButton();
}

void UpdateViewFail::setReason(const QString &reason, const QString &advice)
{
    _reason->setText(reason);
    _reason->setVisible(!reason.isEmpty());
    _advice->setText(advice);
    _advice->setVisible(!advice.isEmpty());
    // The lines that say what to do next need more room than the view's own.
    if (!advice.isEmpty())
        WindowFacility::setSize(550, 250);
    frame()->textsChanged();
}

void UpdateViewFail::setRetry(std::function<void()> retry)
{
    _retryAction = std::move(retry);
    _retry->setVisible(bool(_retryAction));
    frame()->updateDefaultButton();
    // Offered to a view that has the keyboard already: it goes on to Try again.
    if (_retryAction && isAncestorOf(QApplication::focusWidget()))
        _retry->setFocus(Qt::OtherFocusReason);
}

QString UpdateViewFail::advice() const
{
    return _advice->text();
}

QString UpdateViewFail::reason() const
{
    return _reason->text();
}
