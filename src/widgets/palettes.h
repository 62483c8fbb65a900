#pragma once

#include <QColor>
#include <QPalette>

// Colours of the parts that paint a fixed light background whatever the
// desktop's colour scheme (the compact frames, the dialogs, the device table):
// what is drawn on them must not take a dark scheme's light text. Everything
// else follows the desktop's palette.
namespace Palettes {

// How far apart two colours stand, as WCAG measures it: from 1 (the same)
// to 21 (black on white). Text needs 4.5, a focus ring 3.
double contrast(const QColor &a, const QColor &b);

// A complete light palette on this background: dark text, light fields and
// buttons, a dark blue highlight, and disabled texts that stay readable.
QPalette onLight(const QColor &background);

// The blue of the app bars and the action captions that do something, and
// the grey of captions that do nothing: each readable on white and on the
// table's grey rows.
inline const QColor actionBlue{0xFF0D47A1};
inline const QColor inactiveGrey{0xFF5F5F5F};
// The app bars' blue, under white text.
inline const QColor appBarBlue{0xFF1565C0};
// Where the keyboard is, on light backgrounds.
inline const QColor focusRing{0xFF1565C0};

} // namespace Palettes
