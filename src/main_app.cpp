#include "main_app.h"

#include "common/global.h"
#include "config_setting_widget.h"
#include "device_list_screen.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"
#include "widgets/accessibility.h"
#include "widgets/app_icons.h"
#include "widgets/custom_dialog.h"
#include "widgets/keyboard.h"
#include "widgets/palettes.h"
#include "widgets/update_progress_dialog.h"
#include "widgets/update_view_complete.h"
#include "widgets/update_view_fail.h"
#include "widgets/update_view_nodevice.h"
#include "widgets/update_view_noupdate.h"
#include "widgets/update_view_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The app bar's title: pressing on it and moving drags the window.
class DragLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // The base handler is not called, so the press stays accepted and does not travel on to the
    // bar.
    void mousePressEvent(QMouseEvent *) override { WindowFacility::startDragging(); }
};

// A full-size page. The keyboard starts on the body's first control when the
// navigator focuses the page; a focus proxy would do that too, but Qt puts a
// widget's proxy right after it in the Tab order, and Tab from the page's last
// control would then skip the app bar above the body.
class Page : public QWidget
{
public:
    QPointer<QWidget> first;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        if (first && first->isVisibleTo(this))
            first->setFocus(event->reason());
    }
};

QWidget *notFoundPage()
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    // Not a route any control leads to; still, a frameless window needs a way out.
    auto *home = new QToolButton(page);
    home->setIcon(AppIcons::home(page->palette().color(QPalette::WindowText)));
    home->setToolTip(MyApp::tr("Go to Home"));
    home->setAccessibleName(home->toolTip());
    home->setAutoRaise(true);
    QObject::connect(home, &QToolButton::clicked, home, [] {
        if (Navigator *nav = globalNavigatorKey().currentState())
            nav->replaceNamed(QStringLiteral("/home"));
    });
    layout->addWidget(home, 0, Qt::AlignRight | Qt::AlignTop);
    auto *text = new QLabel(QStringLiteral("404"), page);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text, 1);
    return page;
}

} // namespace

MyApp::MyApp(QWidget *parent) : QWidget(parent)
{
    Keyboard::install();
    Accessibility::install();
    setWindowTitle(QStringLiteral("Tavlo Update"));
    setWindowIcon(AppIcons::tavlo()); // for the taskbar and the window switcher (_NET_WM_ICON)
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlag(Qt::FramelessWindowHint, true);
    WindowFacility::setWindow(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _navigator = new Navigator(&MyApp::buildRoute, this);
    layout->addWidget(_navigator);
    globalNavigatorKey().navigator = _navigator;
    _navigator->pushNamed(QStringLiteral("/home"));
}

MyApp::~MyApp()
{
    // This runs before the base destructor deletes the navigator and its pages, so the wait is
    // cancelled while they still exist.
    UpdateFlow::cancelBootloaderWait();
}

void MyApp::closeEvent(QCloseEvent *event)
{
    if (UpdateFlow::changingADevice()) {
        event->ignore();
        refuseToLeave();
        return;
    }
    // Asked first, as the progress view's close control asks: ended now, the
    // program would leave the Tavlo on its way into update mode.
    if (UpdateFlow::bootloaderWaitActive()) {
        event->ignore();
        askBeforeLeavingTheWait([this] {
            UpdateFlow::cancelBootloaderWait();
            close();
        });
        return;
    }
    QWidget::closeEvent(event);
}

QWidget *MyApp::buildRoute(const QString &name)
{
    if (name == QLatin1String("/device_list"))
        return create(tr("Connected Devices"), new DeviceListScreen);
    if (name == QLatin1String("/firmware_update"))
        return create(tr("Configuar System"), new ConfigSettingWidget);
    if (name == routeName(RouteEnum::home))
        return new MyCustomDialog;
    if (name == routeName(RouteEnum::progress))
        return new UpdateViewProgress;
    if (name == routeName(RouteEnum::noDevice))
        return new UpdateViewNodevice;
    if (name == routeName(RouteEnum::completed))
        return new UpdateViewComplete;
    if (name == routeName(RouteEnum::updateFail))
        return new UpdateViewFail;
    if (name == routeName(RouteEnum::noUpdate))
        return new UpdateViewNoupdate;
    return notFoundPage();
}

QWidget *MyApp::create(const QString &title, QWidget *body)
{
    auto *page = new Page;
    page->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setFixedHeight(48);
    // Dark enough a blue for its white title; the keyboard's place is a white ring.
    bar->setStyleSheet(QStringLiteral("#appBar { background: %1; } QLabel { color: white; font-size: 18px; }"
                                      "QToolButton { border: 2px solid transparent; border-radius: 4px; padding: 4px; }"
                                      "QToolButton:focus { border-color: white; }"
                                      "QToolButton:pressed { background: rgba(255, 255, 255, 0.2); }")
                           .arg(Palettes::appBarBlue.name()));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 8, 0);
    row->addWidget(new DragLabel(title, bar), 1);
    const struct
    {
        QIcon icon;
        const char *tip;
        const char *route;
    } buttons[] = {
        {AppIcons::configuration(), QT_TR_NOOP("Go to Configuration"), "/firmware_update"},
        {AppIcons::devices(), QT_TR_NOOP("Go to Device Online"), "/device_list"},
        {AppIcons::home(), QT_TR_NOOP("Go to Home"), "/home"},
    };
    for (const auto &b : buttons) {
        auto *button = new QToolButton(bar);
        button->setIcon(b.icon);
        button->setAccessibleName(tr(b.tip));
        button->setIconSize(QSize(24, 24));
        button->setToolTip(tr(b.tip));
        Keyboard::drawsOwnRing(button); // the white border of the style sheet
        const QString route = QString::fromLatin1(b.route);
        QObject::connect(button, &QToolButton::clicked, button, [route] {
            if (Navigator *nav = globalNavigatorKey().currentState())
                nav->replaceNamed(route);
        });
        row->addWidget(button);
    }
    // The keyboard starts on the page's first control: the navigator focuses
    // the page as it shows it.
    for (QWidget *w = body->nextInFocusChain(); w != body; w = w->nextInFocusChain()) {
        if (body->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) {
            page->first = w;
            break;
        }
    }
    column->addWidget(bar);
    // On a screen smaller than the page needs (1024 × 768 at 2 ×, a large
    // font), the body keeps the room its parts need and scrolls, rather than
    // drawing one part over another or slicing a row.
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false); // the page's own background
    column->addWidget(scroll, 1);
    return page;
}

void MyApp::prepareWindow()
{
    // Centre the current size on the screen under the pointer (the primary one otherwise).
    WindowFacility::centre();
    // Only these three bits are cleared: maximized plus active becomes active.
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    // Changing window flags can hide a widget, so both calls come before show().
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    setWindowFlag(Qt::FramelessWindowHint, true);
    show();
    raise();
    activateWindow();
    // The window takes the keyboard on the main control of its view ("Start").
    if (QWidget *view = _navigator->top())
        view->setFocus(Qt::ActiveWindowFocusReason);
    else
        setFocus();
}
