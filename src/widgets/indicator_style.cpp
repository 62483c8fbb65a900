/*
 * Draws radio buttons as a ring, with a dot when chosen, in the palette's own colours, and passes
 * other primitives on to the base style. indicatorStyle() hands out a shared instance for the
 * application's current style name.
 */
#include "indicator_style.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

class IndicatorStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_IndicatorRadioButton) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QPalette::ColorGroup group = option->state & State_Enabled ? QPalette::Normal : QPalette::Disabled;
        const QColor ink = option->palette.color(group, QPalette::WindowText);
        const qreal side = std::min(option->rect.width(), option->rect.height());
        // The pen is 2 wide and reaches 1 beyond the circle, so the inset of 1.5 keeps the ring
        // inside the rectangle. A side of 16 gives a circle of 13.
        const QRectF circle =
            QRectF(option->rect.center().x() - side / 2 + 1.5, option->rect.center().y() - side / 2 + 1.5, side - 3, side - 3);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(ink, 2));
        painter->setBrush(option->palette.color(group, QPalette::Base));
        painter->drawEllipse(circle);
        if (option->state & State_On) {
            // For a circle of 13 the inset is 3.64, which leaves a dot 5.72 wide.
            const qreal inset = circle.width() * 0.28;
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            painter->drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
    }
};

} // namespace

QStyle *indicatorStyle()
{
    // One for each style the application has had (tests change it), kept
    // until the application ends: the widgets that use one hold no
    // ownership of it, and the application deletes its widgets first.
    static QHash<QString, QPointer<QStyle>> made;
    const QString name = QApplication::style()->name();
    QPointer<QStyle> &style = made[name];
    // Null on the first request for a name, and again if the style has been deleted, since
    // QPointer clears itself.
    if (!style) {
        // A proxy style takes ownership of its base, so it gets a new instance, not the one the
        // application is using.
        style = new IndicatorStyle(QStyleFactory::create(name));
        style->setParent(qApp);
    }
    return style;
}
