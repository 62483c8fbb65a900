#include "windows_button.h"

#include "widgets/keyboard.h"
#include "widgets/palettes.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

WindowsButton::WindowsButton(const QString &text, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _onTap(std::move(onTap))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    Keyboard::drawsOwnRing(this);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // QAbstractButton emits clicked only for a release inside the button, and
    // redraws on every change of the down state: exactly the tap semantics wanted.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap)
            _onTap();
    });
}

QSize WindowsButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {std::max(75, fm.horizontalAdvance(text()) + 24), fm.height() + 12};
}

void WindowsButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor light(0xFFEDF1F5), dark(0xFFD5DEE7);
    const bool pressed = isPressed();
    // A button that cannot be pressed now is flat, with a grey caption.
    if (!pressed && isEnabled()) {
        // Hard shadows: white to the upper left, black at 26 % to the lower right.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(box.translated(-1, -1), 4, 4);
        QColor shade(Qt::black);
        shade.setAlphaF(0.26);
        p.setBrush(shade);
        p.drawRoundedRect(box.translated(1, 1), 4, 4);
    }
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, pressed ? dark : light);
    gradient.setColorAt(1, pressed ? light : dark);
    p.setBrush(gradient);
    p.setPen(QPen(QColor(0xFF616161), 1));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(isEnabled() ? QColor(Qt::black) : Palettes::inactiveGrey);
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        // Where the keyboard is: Enter and Space press this button. A solid
        // ring inside the border, plain to see at any scale.
        p.setPen(QPen(Palettes::focusRing, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2.5, 2.5, -2.5, -2.5), 2.5, 2.5);
    }
}

void WindowsButton::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the button that shows the focus, as Space does. A held
    // key does not go on pressing: the next view's button has the focus by then.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QWidget *footerView(const std::vector<ButtonsArray> &buttons, QWidget *parent, Qt::Alignment alignment)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);
    if (alignment != Qt::AlignLeft)
        layout->addStretch();
    for (const ButtonsArray &b : buttons)
        layout->addWidget(new WindowsButton(b.label, b.actionFun, row));
    if (alignment == Qt::AlignHCenter)
        layout->addStretch();
    return row;
}

WindowsButton *defaultButton(const QWidget *footer)
{
    if (!footer)
        return nullptr;
    // A button the view keeps hidden (one that does not apply now) is none of its.
    WindowsButton *last = nullptr;
    for (WindowsButton *b : footer->findChildren<WindowsButton *>()) {
        if (!b->isHidden())
            last = b;
    }
    return last;
}

bool pressDefaultButton(const QKeyEvent *event, const QWidget *footer)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    WindowsButton *button = defaultButton(footer);
    if (!button)
        return false;
    if (!event->isAutoRepeat())
        button->click();
    return true;
}
