#include "custom_dialog.h"

#include "common/global.h"
#include "common/printable.h"
#include "widgets/palettes.h"
#include "widgets/windows_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QColor titleColor(0xFF68778A);
const QColor frameBackground(0xFFEFEFED);
constexpr int closeSymbolSize = 16;

// The white cross in a 16-pixel square with 8 pixels at each side; a tap
// (pressed and released on it) runs the frame's close action.
class CloseSymbol : public QAbstractButton
{
public:
    explicit CloseSymbol(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("closeSymbol"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(TitleBar::tr("Close"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect box((width() - closeSymbolSize) / 2, (height() - closeSymbolSize) / 2, closeSymbolSize, closeSymbolSize);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(box.topLeft() + QPoint(3, 3), box.bottomRight() - QPoint(3, 3));
        p.drawLine(box.topRight() + QPoint(-3, 3), box.bottomLeft() + QPoint(3, -3));
    }
};
} // namespace

TitleBar::TitleBar(bool boldTitle, std::function<void()> onClose, QWidget *parent) : QWidget(parent)
{
    setFixedHeight(28);
    QFont f = font();
    f.setBold(boldTitle);
    setFont(f);
    _close = new CloseSymbol(this);
    connect(_close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
}

void TitleBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), titleColor);
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(8, 0, -(closeSymbolSize + 16), 0), Qt::AlignVCenter | Qt::AlignLeft, tr("Updater Program"));
}

void TitleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _close->setGeometry(width() - 16 - closeSymbolSize, 0, closeSymbolSize + 16, height());
}

void TitleBar::mousePressEvent(QMouseEvent *)
{
    // Close prevention is never switched on here, so a drag always moves the window.
    WindowFacility::startDragging();
}

CustomDialog::CustomDialog(QWidget *body, QWidget *footer, std::function<void()> onClose, QWidget *parent)
    : QFrame(parent), _body(body), _footer(footer), _onClose(onClose)
{
    setAutoFillBackground(true);
    // Keys reach a dialog without buttons through the frame; Tab never stops on it.
    setFocusPolicy(Qt::ClickFocus);
    // The frame's fixed light grey, with the dark text that goes with it on any desktop.
    setPalette(Palettes::onLight(frameBackground));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(borderWidth, borderWidth, borderWidth, borderWidth);
    column->setSpacing(0);
    column->addWidget(new TitleBar(true, std::move(onClose), this));

    auto *padded = new QWidget;
    auto *bodyLayout = new QVBoxLayout(padded);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->addWidget(body);
    _scroll = new QScrollArea(this);
    _scroll->setWidget(padded);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from button to button; the page keys scroll
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setMaximumHeight(400);
    // The frame's grey shows through; a style sheet here would also take the
    // frame's text colours from the body.
    _scroll->viewport()->setAutoFillBackground(false);
    padded->setAutoFillBackground(false);
    column->addWidget(_scroll);

    auto *footerBox = new QWidget(this);
    auto *footerLayout = new QVBoxLayout(footerBox);
    footerLayout->setContentsMargins(8, 8, 8, 8);
    footerLayout->addWidget(footer);
    column->addWidget(footerBox);
}

namespace {

// How wide a widget would like to be with no line of text wrapped: a wrapped
// label's own size hint breaks even a short sentence over two lines.
int naturalWidth(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget); label && label->wordWrap()) {
        int widest = 0;
        for (const QString &line : label->text().split(u'\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const QMargins m = label->contentsMargins();
        return widest + m.left() + m.right() + 2 * label->margin() + 2;
    }
    int width = widget->sizeHint().width();
    if (const QLayout *layout = widget->layout()) {
        const QMargins m = layout->contentsMargins();
        for (const QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!child->isHidden())
                width = std::max(width, naturalWidth(child) + m.left() + m.right());
        }
    }
    return width;
}

} // namespace

QSize CustomDialog::sizeHint() const
{
    // As wide as the content or the footer needs with nothing wrapped, at most
    // 500; as high as the content at that width, the body scrolling past 400.
    QWidget *padded = _scroll->widget();
    const int frame = 2 * borderWidth;
    // The footer's box with its margins, as laid out: an empty footer has no size hint of its own.
    const QSize footer = _footer->parentWidget()->sizeHint();
    const int width = std::min(500, std::max(naturalWidth(padded), footer.width()) + frame);
    int bodyHeight = padded->heightForWidth(width - frame);
    if (bodyHeight < 0)
        bodyHeight = padded->sizeHint().height();
    return {width, 28 + std::min(400, bodyHeight) + footer.height() + frame};
}

void CustomDialog::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A scroll bar only for a body that is taller than the room it has. Asked
    // as needed, the area would reserve the bar's width first, wrap the text
    // into one more line, and then need the bar after all.
    QWidget *padded = _scroll->widget();
    int needed = padded->heightForWidth(_scroll->width());
    if (needed < 0)
        needed = padded->sizeHint().height();
    _scroll->setVerticalScrollBarPolicy(needed > _scroll->height() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

QString CustomDialog::message() const
{
    QStringList lines;
    for (const QLabel *label : _body->findChildren<QLabel *>()) {
        if (!label->isHidden() && !label->text().isEmpty())
            lines << label->text().trimmed();
    }
    if (const auto *label = qobject_cast<const QLabel *>(_body))
        lines.prepend(label->text().trimmed());
    return lines.join(u'\n');
}

void CustomDialog::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // A screen reader announces the dialog and reads its message.
    QAccessibleEvent start(this, QAccessible::DialogStart);
    QAccessible::updateAccessibility(&start);
}

void CustomDialog::hideEvent(QHideEvent *event)
{
    QAccessibleEvent end(this, QAccessible::DialogEnd);
    QAccessible::updateAccessibility(&end);
    QFrame::hideEvent(event);
}

void CustomDialog::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    // A thin border: the dialog stands out over the grey of the compact views.
    QPainter p(this);
    p.setPen(QPen(titleColor, borderWidth));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CustomDialog::keyPressEvent(QKeyEvent *event)
{
    // A focused button takes Enter and Space itself. What reaches the frame:
    // Escape, which does what the close symbol does, and Enter with no button
    // focused, which presses the one that goes on.
    if (event->key() == Qt::Key_Escape) {
        if (_onClose)
            _onClose();
        return;
    }
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        // The arrows move between the buttons; the page keys scroll a long body.
        _scroll->verticalScrollBar()->triggerAction(event->key() == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                                                   : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (pressDefaultButton(event, _footer))
        return;
    QFrame::keyPressEvent(event);
}

bool CustomDialog::focusNextPrevChild(bool next)
{
    // Tab goes round inside the dialog: the view behind it is out of reach
    // while it is open, for the keyboard as for the mouse.
    QWidget *current = QApplication::focusWidget();
    if (!current || !isAncestorOf(current))
        current = this;
    QWidget *w = current;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w != current);
    return true; // nothing else to focus in here: the focus stays
}

DialogRoute::DialogRoute(QWidget *dialog, bool dismissOnBarrier, QWidget *parent)
    : QWidget(parent), _dialog(dialog), _dismissOnBarrier(dismissOnBarrier)
{
    // The barrier is transparent: what lies behind stays visible and undimmed.
    setAttribute(Qt::WA_NoSystemBackground);
    dialog->setParent(this);
}

void DialogRoute::close()
{
    if (Navigator *nav = qobject_cast<Navigator *>(parentWidget()))
        nav->remove(this);
    else
        deleteLater();
}

void DialogRoute::mousePressEvent(QMouseEvent *event)
{
    if (!_dialog->geometry().contains(event->position().toPoint()) && _dismissOnBarrier)
        close();
}

void DialogRoute::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void DialogRoute::place()
{
    const QRect area = rect().adjusted(20, 20, -20, -20);
    QSize size = _dialog->sizeHint().boundedTo(area.size());
    size = size.expandedTo(_dialog->minimumSizeHint().boundedTo(area.size()));
    _dialog->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
}

DialogRoute *showDialog(QWidget *dialog, bool dismissOnBarrier, const QString &name, QWidget *inPlaceOf)
{
    Navigator *nav = globalNavigatorKey().currentState();
    if (!nav) {
        delete dialog;
        return nullptr;
    }
    auto *route = new DialogRoute(dialog, dismissOnBarrier);
    // Keys go to the dialog: the focus starts on the button that goes on, in
    // a dialog without one on its first control (the progress bar), and
    // never on the title bar's close symbol, which the keyboard does not
    // reach, nor for a moment on the route around the dialog.
    QWidget *first = nullptr, *last = nullptr;
    for (QWidget *w : dialog->findChildren<QWidget *>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || w->isHidden())
            continue;
        first = first ? first : w;
        if (qobject_cast<QAbstractButton *>(w))
            last = w;
    }
    route->setFocusProxy(last ? last : first ? first : dialog);
    if (inPlaceOf)
        nav->replaceRoute(inPlaceOf, route, name, true);
    else
        nav->pushWidget(route, name, true);
    return route;
}

QCoro::Task<> showWindowsConfirmDialog(QString message, std::function<void()> onConfirm)
{
    DialogRoute *route = showQuestion(message, std::move(onConfirm));
    if (!route)
        co_return;
    auto *watch = new RouteClosed;
    QObject::connect(route, &QObject::destroyed, watch, [watch] { QTimer::singleShot(0, watch, &RouteClosed::closed); });
    co_await qCoro(watch, &RouteClosed::closed);
    watch->deleteLater();
}

DialogRoute *showQuestion(const QString &message, std::function<void()> onConfirm)
{
    auto *text = new QLabel(message);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    const DialogCloser closeIt;
    QWidget *footer = footerView({
        {CustomDialog::tr("Cancel"), closeIt},
        {CustomDialog::tr("OK"),
         [closeIt, onConfirm] {
             closeIt();
             if (onConfirm)
                 onConfirm();
         }},
    });
    return closeIt.attach(showDialog(new CustomDialog(text, footer, closeIt), false, QStringLiteral("confirm")));
}

QLabel *dialogText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // versions come from the device
    label->setWordWrap(true);
    return label;
}

QLabel *greyText(const QString &text, QWidget *parent)
{
    QLabel *label = dialogText(text, parent);
    label->setStyleSheet(QStringLiteral("color: #5F5F5F;")); // grey, and readable on the frame
    return label;
}

QWidget *messageBody(const QString &text, const QStringList &lines, const QString &device)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(dialogText(text, body));
    for (const QString &line : lines) {
        if (!line.isEmpty())
            column->addWidget(dialogText(line, body));
    }
    if (!device.isEmpty())
        column->addWidget(greyText(device, body));
    return body;
}

DialogRoute *showMessageDialog(QWidget *body, std::function<void()> afterOk, QWidget *inPlaceOf)
{
    const DialogCloser closeIt;
    QWidget *footer = footerView({{QCoreApplication::translate("MyCustomDialog", "Ok"), [closeIt, afterOk] {
                                       closeIt();
                                       if (afterOk)
                                           afterOk();
                                   }}});
    return closeIt.attach(showDialog(new CustomDialog(body, footer, closeIt), true, QStringLiteral("message"), inPlaceOf));
}

void showNotice(const QString &text)
{
    // A refusal may quote the device (its version, its name).
    showMessageDialog(messageBody(printableText(text)));
}
