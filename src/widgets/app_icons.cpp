/*
 * Supplies icons through a QIconEngine that paints them anew at the size asked for, so no image
 * files are needed. The one-colour shapes are paths on a 24-unit square, the program's icon a
 * coloured drawing on a 128-unit canvas; paint() scales either to the largest centred square of
 * the target. The themed icons use this engine only as the fallback.
 */
#include "app_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <cmath>

namespace {

enum class Shape { Configuration, Devices, Home, Tavlo };

// Shapes on a 24-unit square, filled in one colour (holes by the odd-even rule).
QPainterPath shape(Shape s)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    switch (s) {
    case Shape::Configuration: {
        // A gear: a ring with eight teeth.
        QPainterPath gear;
        // Teeth and ring are united into one outline first; merely added, their overlaps would
        // turn into holes under the odd-even rule.
        gear.addEllipse(QPointF(12, 12), 7, 7);
        for (int i = 0; i < 8; ++i) {
            QPainterPath tooth;
            tooth.addRoundedRect(QRectF(10.25, 1.5, 3.5, 5), 0.8, 0.8);
            // Read from right to left for a point: centre to the origin, turn, and back. The tooth
            // centred at (12, 4) lands at (20, 12) for i = 2, a quarter turn clockwise.
            gear = gear.united(QTransform().translate(12, 12).rotate(45.0 * i).translate(-12, -12).map(tooth));
        }
        path.addPath(gear);
        // Added, not united, so it becomes the hole of the gear.
        path.addEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    case Shape::Devices:
        // A screen on its stand, and a small device beside it.
        path.addRoundedRect(QRectF(1.5, 4, 16, 11.5), 1.5, 1.5);
        // Lies inside the frame and so cuts the screen out, leaving a border of 2 units on each
        // side.
        path.addRect(QRectF(3.5, 6, 12, 7.5));
        // Starts at 15.5, where the frame ends (4 + 11.5), and stops at 18.5, where the foot
        // begins: the parts touch without overlapping, so nothing cancels out.
        path.addRect(QRectF(8, 15.5, 3, 3));
        path.addRoundedRect(QRectF(5, 18.5, 9, 2), 0.8, 0.8);
        path.addRoundedRect(QRectF(16.5, 9, 6.5, 11.5), 1.2, 1.2);
        path.addRect(QRectF(18, 11, 3.5, 6));
        break;
    case Shape::Home:
        // A house with a door.
        path.moveTo(12, 2.5);
        path.lineTo(23, 12);
        path.lineTo(20, 12);
        path.lineTo(20, 21.5);
        path.lineTo(4, 21.5);
        path.lineTo(4, 12);
        path.lineTo(1, 12);
        path.closeSubpath();
        path.addRect(QRectF(10, 14.5, 4, 7));
        break;
    // An empty path: this icon has several colours and is drawn by paintTavlo().
    case Shape::Tavlo: break;
    }
    return path;
}

// The packaged icon, on its 128-unit canvas: a Tavlo with its two buttons,
// the cable on top and an arrow going in.
void paintTavlo(QPainter &p)
{
    QLinearGradient body(0, 22, 0, 106);
    body.setColorAt(0, QColor(0x42A5F5));
    body.setColorAt(1, QColor(0x1565C0));
    p.setPen(QPen(QColor(0x0D47A1), 3));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(14, 22, 100, 84), 14, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE3F2FD));
    p.drawEllipse(QPointF(36, 90), 6, 6);
    p.setBrush(QColor(0xEF5350));
    p.drawEllipse(QPointF(92, 90), 6, 6);
    p.setBrush(QColor(0x68778A));
    p.drawRoundedRect(QRectF(56, 4, 16, 20), 3, 3);
    QPen arrow(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    // Without this, drawPath() would fill the open arrow head as a triangle.
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(64, 34), QPointF(64, 70));
    QPainterPath head;
    head.moveTo(48, 56);
    head.lineTo(64, 72);
    head.lineTo(80, 56);
    p.drawPath(head);
}

class PaintedIcon : public QIconEngine
{
public:
    PaintedIcon(Shape s, QColor colour) : _shape(s), _colour(colour) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal side = std::min(rect.width(), rect.height());
        // Centres the square: a 40 by 24 target gives side 24 and an offset of 8 from the left.
        const QPointF corner = rect.topLeft() + QPointF((rect.width() - side) / 2, (rect.height() - side) / 2);
        painter->translate(corner);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        if (_shape == Shape::Tavlo) {
            painter->scale(side / 128.0, side / 128.0);
            paintTavlo(*painter);
        } else {
            painter->scale(side / 24.0, side / 24.0);
            painter->setPen(Qt::NoPen);
            painter->setBrush(_colour);
            painter->drawPath(shape(_shape));
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new pixmap has undefined content, and the shapes leave much of it uncovered.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine *clone() const override { return new PaintedIcon(_shape, _colour); }
    QString key() const override { return QStringLiteral("tavlo-painted"); }

private:
    Shape _shape;
    QColor _colour;
};

// The colour applies only to the drawn fallback; an icon from the theme keeps its own. The QIcon
// owns the engine made here.
QIcon themed(const char *name, Shape s, const QColor &colour)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QIcon(new PaintedIcon(s, colour)));
}

} // namespace

namespace AppIcons {

QIcon configuration(const QColor &colour)
{
    return themed("preferences-system", Shape::Configuration, colour);
}

QIcon devices(const QColor &colour)
{
    return themed("computer", Shape::Devices, colour);
}

QIcon home(const QColor &colour)
{
    return themed("go-home", Shape::Home, colour);
}

QIcon tavlo()
{
    // Bypasses the theme; the empty colour is never used, as this shape brings its own.
    return QIcon(new PaintedIcon(Shape::Tavlo, {}));
}

} // namespace AppIcons
