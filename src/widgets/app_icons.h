#pragma once

#include <QColor>
#include <QIcon>

// The program's icons. The app bar's come from the desktop's icon theme by
// their standard names; where the theme has none, they are drawn here, as
// shapes, sharp at any size and scale. The program's own icon is drawn as
// the packaged one (packaging/com.tavlo.Updater.svg) is: Qt reads SVG only
// with a plugin that a desktop need not have.
namespace AppIcons {
QIcon configuration(const QColor &colour = Qt::white);
QIcon devices(const QColor &colour = Qt::white);
QIcon home(const QColor &colour = Qt::white);
QIcon tavlo();
} // namespace AppIcons
