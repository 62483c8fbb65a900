#pragma once

// Measures what a widget looks like on screen: the colours it draws and how
// far apart they stand, as WCAG defines contrast.
#include <QHash>
#include <QImage>
#include <QWidget>
#include <cmath>

namespace TestSupport {

// Relative luminance of a colour (sRGB), 0 for black to 1 for white.
inline double luminance(QColor c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// From 1 (the same) to 21 (black on white).
inline double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The widget as the window shows it, with whatever lies behind it.
inline QImage shown(QWidget *w)
{
    QWidget *window = w->window();
    return window->grab(QRect(w->mapTo(window, QPoint(0, 0)), w->size())).toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour most pixels of an image have: the background of a text.
inline QColor mostCommon(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The pixel that stands out most from the background: a text's own colour.
inline QColor farthestFrom(const QImage &image, QColor background)
{
    QColor best = background;
    double most = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (const double k = contrast(c, background); k > most) {
                most = k;
                best = c;
            }
        }
    }
    return best;
}

// "blue" or "grey": the colour a caption is drawn in.
inline QString captionHue(QWidget *w)
{
    const QImage image = shown(w);
    const QColor c = farthestFrom(image, mostCommon(image));
    return c.blue() - c.red() > 60 ? QStringLiteral("blue") : QStringLiteral("grey");
}

} // namespace TestSupport
