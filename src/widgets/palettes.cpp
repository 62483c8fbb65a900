/*
 * Measures how far two colours stand apart and builds a light palette from fixed colours. The
 * ratio compares relative luminances; the focus ring in keyboard.cpp picks its colour by it. The
 * palette does not check itself against it, so a colour changed there needs its contrast measured
 * separately.
 */
#include "palettes.h"

#include <cmath>

namespace Palettes {

namespace {
// Runs from 0 for black to 1 for white, as the weights add up to 1; pure green gives 0.7152. Alpha
// plays no part.
double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

double contrast(const QColor &a, const QColor &b)
{
    // The larger luminance goes on top, so the order of the arguments does not matter, and 0.05
    // keeps the divisor above zero.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette onLight(const QColor &background)
{
    const QColor text(0xFF1F1F1F);
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor shown = disabled ? QColor(0xFF5F5F5F) : text;
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, shown);
        // A disabled field takes the background's colour, so it does not look like one to type in.
        p.setColor(group, QPalette::Base, disabled ? background : QColor(Qt::white));
        p.setColor(group, QPalette::AlternateBase, QColor(0xFFF5F5F5));
        p.setColor(group, QPalette::Text, shown);
        p.setColor(group, QPalette::PlaceholderText, QColor(0xFF5F5F5F));
        p.setColor(group, QPalette::Button, QColor(0xFFE8EBEE));
        p.setColor(group, QPalette::ButtonText, shown);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, Qt::white);
        p.setColor(group, QPalette::Midlight, QColor(0xFFE3E3E3));
        p.setColor(group, QPalette::Mid, QColor(0xFFB8B8B8));
        p.setColor(group, QPalette::Dark, QColor(0xFF9E9E9E));
        p.setColor(group, QPalette::Shadow, QColor(0xFF6B6B6B));
        p.setColor(group, QPalette::Highlight, disabled ? QColor(0xFF9E9E9E) : focusRing);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, actionBlue);
        p.setColor(group, QPalette::LinkVisited, QColor(0xFF4A148C));
        p.setColor(group, QPalette::ToolTipBase, QColor(0xFFFFFFDC));
        p.setColor(group, QPalette::ToolTipText, Qt::black);
    }
    return p;
}

} // namespace Palettes
