#include "custom_window.h"

#include "common/global.h"
#include "widgets/custom_dialog.h"
#include "widgets/palettes.h"
#include "widgets/windows_button.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

CustomWindow::CustomWindow(QWidget *body, QWidget *footer, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _onClose(std::move(onClose))
{
    // The frame's fixed light grey, with the dark text that goes with it on any desktop.
    setPalette(Palettes::onLight(QColor(0xFFEFEFED)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TitleBar(
        false, [this] { pressClose(); }, this));
    setContent(body, footer);
}

void CustomWindow::setContent(QWidget *body, QWidget *footer)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    for (QWidget *old : {_body, _footer}) {
        if (old) {
            column->removeWidget(old);
            old->deleteLater();
        }
    }
    _body = body;
    _footer = footer;
    column->addWidget(body, 1);
    if (footer) {
        footer->setContentsMargins(8, 8, 8, 8);
        column->addWidget(footer);
    }
    // Whoever focuses the view (the navigator, as it shows it) focuses its main button.
    updateDefaultButton();
}

void CustomWindow::updateDefaultButton()
{
    setFocusProxy(defaultButton(_footer));
}

void CustomWindow::setHeadline(QLabel *headline, bool alert)
{
    _headline = headline;
    _alert = alert;
    textsChanged();
}

QString CustomWindow::headline() const
{
    return _headline ? _headline->text().simplified() : QString();
}

QString CustomWindow::message() const
{
    QStringList lines;
    if (!_body)
        return {};
    for (const QLabel *label : _body->findChildren<QLabel *>()) {
        if (label == _headline || label->buddy() || !label->isVisibleTo(this))
            continue;
        const QString text = label->text().trimmed();
        if (!text.isEmpty())
            lines << text;
    }
    return lines.join(u'\n');
}

void CustomWindow::textsChanged()
{
    for (QAccessible::Event type : {QAccessible::NameChanged, QAccessible::DescriptionChanged}) {
        QAccessibleEvent changed(this, type);
        QAccessible::updateAccessibility(&changed);
    }
}

bool CustomWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A text that changed, or a view now on top, may need more than the size
    // its view asked for: with a larger desktop font, a longer translation or
    // on a narrow screen the window grows rather than cut a line.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        makeRoom();
    return handled;
}

void CustomWindow::makeRoom()
{
    QWidget *shownIn = WindowFacility::window();
    if (!isVisible() || !shownIn || window() != shownIn)
        return;
    // The frame fills the window of its view.
    QLayout *column = layout();
    WindowFacility::makeRoom(column->totalMinimumSize().width(), [column](int width) {
        return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    });
}

void CustomWindow::keyPressEvent(QKeyEvent *event)
{
    // A focused button takes Enter and Space itself; Enter elsewhere presses
    // the main button, and Escape is the close control.
    if (event->key() == Qt::Key_Escape && _escapeCloses) {
        pressClose();
        return;
    }
    // Enter in the list of Tavlos chooses the Tavlo and no more: it must
    // not start the update of whichever Tavlo the list shows.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && qobject_cast<QComboBox *>(QApplication::focusWidget())) {
        event->accept();
        return;
    }
    if (pressDefaultButton(event, _footer))
        return;
    QWidget::keyPressEvent(event);
}

void CustomWindow::pressClose()
{
    if (_onClose) {
        _onClose();
        return;
    }
    showWindowsConfirmDialog(tr("Are you sure you want to close the program?"), [] { WindowFacility::close(); });
}

void CustomWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFFEFEFED));
}
