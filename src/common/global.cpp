#include "global.h"

#include <QApplication>
#include <QCursor>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>

QString routeName(RouteEnum route)
{
    switch (route) {
    case RouteEnum::home: return QStringLiteral("/home");
    case RouteEnum::progress: return QStringLiteral("/progress");
    case RouteEnum::noDevice: return QStringLiteral("/nodevcie");
    case RouteEnum::completed: return QStringLiteral("/completed");
    case RouteEnum::updateFail: return QStringLiteral("/updatefail");
    case RouteEnum::noUpdate: break;
    }
    return QStringLiteral("/noupdate");
}

Navigator::Navigator(RouteBuilder builder, QWidget *parent) : QWidget(parent), _builder(std::move(builder)) {}

Navigator::~Navigator()
{
    // Children go with the navigator; the routes list only has to forget them.
    _routes.clear();
}

QWidget *Navigator::pushWidget(QWidget *widget, const QString &name, bool dialog)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus && window())
        focus = window()->focusWidget(); // the window is not active (yet)
    widget->setParent(this);
    _routes.push_back({name, widget, dialog, isAncestorOf(focus) ? focus : nullptr});
    relayout();
    widget->show();
    widget->raise();
    widget->setFocus(Qt::OtherFocusReason);
    emit routesChanged();
    return widget;
}

QWidget *Navigator::pushNamed(const QString &name)
{
    return pushWidget(_builder(name), name, false);
}

QWidget *Navigator::replaceNamed(const QString &name)
{
    QPointer<QWidget> old = top();
    QWidget *added = pushNamed(name);
    if (old)
        remove(old);
    return added;
}

QWidget *Navigator::replaceRoute(QWidget *old, QWidget *widget, const QString &name, bool dialog)
{
    QPointer<QWidget> before;
    for (auto it = _routes.begin(); it != _routes.end(); ++it) {
        if (old && it->widget == old) {
            before = it->focusBefore;
            it->focusBefore = nullptr; // the new route goes back there, not this one
            break;
        }
    }
    pushWidget(widget, name, dialog);
    if (before)
        _routes.back().focusBefore = before;
    if (old)
        remove(old);
    return widget;
}

void Navigator::pop()
{
    if (!_routes.empty())
        takeOff(_routes.end() - 1);
}

void Navigator::remove(QWidget *route)
{
    for (auto it = _routes.begin(); it != _routes.end(); ++it) {
        if (it->widget == route) {
            takeOff(it);
            return;
        }
    }
}

void Navigator::takeOff(std::vector<Route>::iterator it)
{
    const bool wasTop = it + 1 == _routes.end();
    const QPointer<QWidget> widget = it->widget;
    const QPointer<QWidget> focusBefore = it->focusBefore;
    _routes.erase(it);
    if (widget)
        widget->hide(); // goes with the next turn of the event loop; gone from view and from the keyboard now
    relayout();
    if (wasTop) {
        // The keyboard goes back where it was before this route covered it,
        // or else to the main control of what is on top now.
        if (focusBefore && focusBefore->isVisible() && focusBefore->isEnabled())
            focusBefore->setFocus(Qt::OtherFocusReason);
        else if (QWidget *now = top())
            now->setFocus(Qt::OtherFocusReason);
    }
    emit routesChanged();
    if (widget)
        widget->deleteLater();
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const Route &r : _routes)
        names << r.name;
    return names;
}

QWidget *Navigator::top() const
{
    return _routes.empty() ? nullptr : _routes.back().widget.data();
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void Navigator::relayout()
{
    // From the top down: everything down to and including the first page is
    // visible (dialogs over it), everything under that page is hidden.
    bool covered = false;
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        if (!it->widget)
            continue;
        it->widget->setGeometry(rect());
        it->widget->setVisible(!covered);
        if (!it->dialog)
            covered = true;
    }
}

GlobalNavigatorKey &globalNavigatorKey()
{
    static GlobalNavigatorKey key;
    return key;
}

namespace Global {

void push(RouteEnum route)
{
    if (Navigator *nav = globalNavigatorKey().currentState())
        nav->pushNamed(routeName(route));
}

void pop()
{
    if (Navigator *nav = globalNavigatorKey().currentState())
        nav->pop();
}

namespace {
std::function<void()> &exitHandler()
{
    static std::function<void()> handler;
    return handler;
}
} // namespace

void setExitHandler(std::function<void()> handler)
{
    exitHandler() = std::move(handler);
}

void exitProgram()
{
    if (exitHandler()) {
        exitHandler()();
        return;
    }
    if (QWidget *w = WindowFacility::window())
        w->hide();
    QCoreApplication::exit(0);
}

} // namespace Global

namespace WindowFacility {

namespace {
QPointer<QWidget> &theWindow()
{
    static QPointer<QWidget> w;
    return w;
}
// What the last view asked for, before its content had its say.
QSize &askedFor()
{
    static QSize size;
    return size;
}
} // namespace

QWidget *window()
{
    return theWindow().data();
}

void setWindow(QWidget *w)
{
    theWindow() = w;
}

namespace {

QScreen *screenFor(QWidget *w)
{
    const bool placed = w->isVisible() || w->testAttribute(Qt::WA_Moved);
    if (placed && w->screen())
        return w->screen();
    // Not shown yet: it will be shown on the screen under the pointer.
    if (QScreen *s = QGuiApplication::screenAt(QCursor::pos()))
        return s;
    return QGuiApplication::primaryScreen();
}

QRect freeArea(const QScreen *screen)
{
    QRect area = screen->availableGeometry();
    if (!area.isValid())
        area = screen->geometry();
    // At a fractional scale the screen's size in logical pixels is rounded: 1024
    // pixels at 1.5 are 683 logical ones, and a window of 683 would be 1025
    // pixels wide. The area is what fits in the pixels the screen has.
    const qreal scale = screen->devicePixelRatio();
    const auto fit = [scale](int logical) {
        const int pixels = int(std::floor(logical * scale + 1e-6));
        while (logical > 0 && qRound(logical * scale) > pixels)
            --logical;
        return logical;
    };
    area.setSize(QSize(fit(area.width()), fit(area.height())));
    return area;
}

QPoint keptOn(QRect frame, const QRect &area)
{
    // Whole on the area where it fits; otherwise its top left on it, with the
    // title and the first controls in reach.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    return frame.topLeft();
}

void resizeTo(QSize wanted)
{
    QWidget *w = window();
    if (!w)
        return;
    // The window keeps its centre as it changes size (a window centred on its
    // screen stays centred), and stays whole on the screen's free area: the
    // main screen opened from the compact window must not run off the screen.
    // A view larger than that area (the 1200 × 800 workbench on a 1024 × 768
    // screen) gets the area; its stretching parts take the loss.
    const QPoint centre = w->geometry().center();
    QScreen *screen = screenFor(w);
    const QSize size = screen ? wanted.boundedTo(freeArea(screen).size()) : wanted;
    w->setFixedSize(size); // fixed: the user cannot resize it
    if (!w->isVisible() && !w->testAttribute(Qt::WA_Moved))
        return; // placed when it is first shown
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(centre);
    w->move(screen ? keptOn(frame, freeArea(screen)) : frame.topLeft());
}

} // namespace

void setSize(int width, int height)
{
    askedFor() = QSize(width, height);
    resizeTo(QSize(width, height));
}

void makeRoom(int minimumWidth, const std::function<int(int)> &heightForWidth)
{
    QWidget *w = window();
    if (!w || !askedFor().isValid())
        return; // no view has asked for a size: the window keeps its own
    QScreen *screen = screenFor(w);
    const QSize area = screen ? freeArea(screen).size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Lines wrap at the width the window gets, so its height is measured there.
    const int width = std::min(std::max(askedFor().width(), minimumWidth), area.width());
    const QSize size = QSize(width, std::max(askedFor().height(), heightForWidth(width))).boundedTo(area);
    if (size != w->size())
        resizeTo(size);
}

void centre()
{
    QWidget *w = window();
    if (!w)
        return;
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = freeArea(screen);
    QRect frame(QPoint(0, 0), w->size());
    frame.moveCenter(area.center());
    w->move(keptOn(frame, area));
}

void setFrameless()
{
    QWidget *w = window();
    if (!w || w->windowFlags().testFlag(Qt::FramelessWindowHint))
        return;
    const bool visible = w->isVisible();
    w->setWindowFlag(Qt::FramelessWindowHint, true);
    if (visible)
        w->show(); // changing flags hides a window
}

void startDragging()
{
    if (QWidget *w = window(); w && w->windowHandle())
        w->windowHandle()->startSystemMove();
}

void close()
{
    if (QWidget *w = window())
        w->close();
}

} // namespace WindowFacility
