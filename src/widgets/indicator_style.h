#pragma once

class QStyle;

// The application's style, with the radio indicators drawn in the text
// colour of the palette: a style's own indicator (Fusion's on a dark desktop)
// can stand out from the screen behind it by as little as 1.5 : 1, and the
// text colour stands out by 4.5 : 1 at least. For the widgets that set it.
QStyle *indicatorStyle();
