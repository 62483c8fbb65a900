#include "update_view_fail.h"

#include "common/global.h"
#include "store/history_report.h"
#include "store/logs_notifiter.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/keyboard.h"
#include "widgets/windows_button.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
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
    : ResultView({prepared(),
                  tr("Close"),
                  Qt::AlignHCenter,
                  [] { Global::exitProgram(); },
                  false,
                  true,
                  {{tr("Save report…"), [this] { saveReport(); }}}},
                 parent),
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

void UpdateViewFail::setAttempt(const QString &attemptId, const QString &serial)
{
    _attempt = attemptId;
    _serial = serial;
}

void UpdateViewFail::saveReport()
{
    // Opened window-modal: the program keeps running meanwhile.
    auto *dialog = new QFileDialog(window(), tr("Save report"));
    dialog->setObjectName(QStringLiteral("reportFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(tr("Text files (*.txt)"));
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    // The serial number is the device's word: in the name it keeps letters,
    // digits, '-', '_' and '.', and nothing that leads to another folder.
    QString serial = _serial.left(64);
    for (QChar &c : serial)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.')))
            c = u'_';
    const QString name = QStringLiteral("tavlo-report-%1%2.txt")
                             .arg(serial.isEmpty() ? QString() : serial + u'-',
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    dialog->selectFile(QDir::home().filePath(name));
    connect(dialog, &QFileDialog::fileSelected, this, &UpdateViewFail::writeReport);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // However the dialog is closed, the keyboard comes back to the window:
    // to the notice that says where the report is, or to the button that
    // opened the dialog.
    const QPointer<QWidget> opener = QApplication::focusWidget();
    connect(dialog, &QDialog::finished, this, [this, opener] { Keyboard::giveBackTheKeyboard(window(), opener); });
    dialog->open();
}

void UpdateViewFail::writeReport(const QString &file)
{
    // Written once the history has given its rows: the window does not wait
    // for a file that another program holds.
    HistoryReport::gatherLater(QStringLiteral("tavlo-updater ") + QCoreApplication::applicationVersion(), _attempt, _serial, this,
                               [file](const HistoryReport::Contents &contents) {
                                   const QString why = HistoryReport::save(file, HistoryReport::text(contents));
                                   LogsNotifiter::instance()
                                       .addLog(QStringLiteral("History"),
                                               why.isEmpty()
                                                   ? QStringLiteral("The report is saved in %1.").arg(file)
                                                   : QStringLiteral("The report cannot be saved in %1: %2").arg(file, why));
                                   showNotice(why.isEmpty() ? tr("The report is saved in %1.").arg(file)
                                                            : tr("The report cannot be saved in %1: %2").arg(file, why));
                               });
}

QString UpdateViewFail::advice() const
{
    return _advice->text();
}

QString UpdateViewFail::reason() const
{
    return _reason->text();
}
