#include "elided_label.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // versions and paths come from devices and files
    setWordWrap(false);
    // As wide as the text where there is room; narrower where there is not.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == QLabel::text())
        return; // a device's record announces every chunk of a transfer
    QLabel::setText(text);
    updateTip();
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // QLabel's own minimum is the whole unwrapped line, which would keep layouts from shrinking
    // the label.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect area = contentsRect();
    // Only the painted copy is cut; text() stays whole for measuring.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&p, area, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateTip();
}

void ElidedLabel::updateTip()
{
    // The empty string clears the tip once the text fits again.
    setToolTip(isElided() ? text() : QString());
}

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText); // reasons and versions come from devices and files
    setWordWrap(true);
}

QSize WrappingLabel::sizeHint() const
{
    int widest = 0;
    for (const QString &line : text().split(u'\n'))
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    const QMargins m = contentsMargins();
    const int width = widest + m.left() + m.right() + 2 * margin() + 2;
    return {width, heightForWidth(width)};
}
