#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

// Names of the update-flow routes, in their declared order.
enum class RouteEnum { home = 0, progress = 1, noDevice = 2, completed = 3, updateFail = 4, noUpdate = 5 };

QString routeName(RouteEnum route);

// The one navigator of the window: a stack of routes, each a whole-window page
// or a modal dialog drawn over what lies beneath it. The top route is shown;
// pages under a page are hidden, pages under a dialog stay visible.
class Navigator : public QWidget
{
    Q_OBJECT
public:
    using RouteBuilder = std::function<QWidget *(const QString &name)>;

    explicit Navigator(RouteBuilder builder, QWidget *parent = nullptr);
    ~Navigator() override;

    // Pushes the named route; returns its widget.
    QWidget *pushNamed(const QString &name);
    // Pushes a route the caller built: a page, or a dialog when dialog is true.
    QWidget *pushWidget(QWidget *widget, const QString &name, bool dialog);
    // Pushes the named route and removes the route under it in the same step.
    QWidget *replaceNamed(const QString &name);
    // The named route's view, made but not pushed: it can be filled in first.
    QWidget *buildNamed(const QString &name) const { return _builder(name); }
    // Pushes a route in place of another one, wherever that stands: the
    // keyboard goes straight to the new route, and when the new route goes
    // it returns to where it was before the old one came.
    QWidget *replaceRoute(QWidget *old, QWidget *widget, const QString &name, bool dialog);
    // Removes the top route, whatever it is.
    void pop();
    // Removes a given route wherever it stands (a dialog closing itself).
    void remove(QWidget *route);

    QStringList routeNames() const;
    QWidget *top() const;
    int depth() const { return int(_routes.size()); }

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Route
    {
        QString name;
        QPointer<QWidget> widget;
        bool dialog = false;
        // Where the keyboard was when this route covered it: it goes back
        // there when this route goes.
        QPointer<QWidget> focusBefore;
    };
    void relayout();
    void takeOff(std::vector<Route>::iterator it);
    RouteBuilder _builder;
    std::vector<Route> _routes;
};

// Process-wide access to the navigator for code that has no view at hand.
struct GlobalNavigatorKey
{
    QPointer<Navigator> navigator;
    Navigator *currentState() const { return navigator.data(); }
};
GlobalNavigatorKey &globalNavigatorKey();

namespace Global {
void push(RouteEnum route);
void pop();

// Ends the program with exit status 0, at once. Tests replace the ending.
void exitProgram();
void setExitHandler(std::function<void()> handler);
} // namespace Global

// The window facility: requests about the one program window.
namespace WindowFacility {
QWidget *window();
void setWindow(QWidget *window);
// The size a view asks for, at most the free area of the window's screen.
void setSize(int width, int height);
// More room than the view asked for, when what it shows needs it (a larger
// desktop font, a longer translation, a narrow screen): at least the size
// asked for, as wide as minimumWidth and as high as the content needs at the
// width the window gets, at most the free area of the screen.
void makeRoom(int minimumWidth, const std::function<int(int)> &heightForWidth);
// Centred on the screen under the pointer, its top left kept on that screen.
void centre();
void setFrameless();
void startDragging();
void close();
} // namespace WindowFacility
