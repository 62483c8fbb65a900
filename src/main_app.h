#pragma once

#include <QWidget>

class Navigator;

// The root of the program: the one window, its routes and its navigator.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);
    ~MyApp() override;

    Navigator *navigator() const { return _navigator; }

    // A full-size page: an app bar with the title and three navigation buttons over body.
    static QWidget *create(const QString &title, QWidget *body);
    // Resolves a route name to its view; an unknown name gives the "404" page.
    static QWidget *buildRoute(const QString &name);

    // Prepares and shows the window: centred under the pointer, frameless,
    // transparent background, on the taskbar, not resizable, focused.
    void prepareWindow();

protected:
    // The desktop's close (Alt+F4, the taskbar) is refused while an update
    // changes a device, as the close controls refuse it, and asks first
    // while the Tavlo switches into update mode.
    void closeEvent(QCloseEvent *event) override;

private:
    Navigator *_navigator;
};
