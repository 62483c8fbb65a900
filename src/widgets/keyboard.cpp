#include "keyboard.h"

#include "widgets/palettes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

constexpr const char *ownRing = "tavloOwnFocusRing";

bool pressesButton(QObject *watched, const QKeyEvent *key)
{
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled())
        return false;
    // A held key does not go on pressing: the next view's button has the focus by then.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

// The ring around the control that has the keyboard, for the controls whose
// style shows the focus faintly or not at all (fields, lists to choose from,
// switches): 2 pixels just outside the control, in the palette's highlight
// where it stands out from the background, else in the text colour.
class Ring : public QWidget
{
public:
    explicit Ring(QWidget *window) : QWidget(window)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }
    void follow(QWidget *control)
    {
        if (_control)
            _control->removeEventFilter(this);
        _control = control;
        if (_control)
            _control->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: place(); break;
        default: break;
        }
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!_control)
            return;
        const QPalette &pal = _control->palette();
        const QColor behind =
            _control->parentWidget() ? _control->parentWidget()->palette().color(QPalette::Window) : pal.color(QPalette::Window);
        QColor ring = pal.color(QPalette::Highlight);
        for (const QColor &other : {pal.color(QPalette::WindowText), QColor(Qt::black), QColor(Qt::white)}) {
            if (Palettes::contrast(ring, behind) < 3)
                ring = other;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }

private:
    void place()
    {
        if (!_control || !_control->isVisible() || _control->window() != parentWidget()) {
            hide();
            return;
        }
        setGeometry(QRect(_control->mapTo(parentWidget(), QPoint(0, 0)), _control->size()).adjusted(-3, -3, 3, 3));
        show();
        raise();
        update();
    }
    QPointer<QWidget> _control;
};

class Handling : public QObject
{
public:
    using QObject::QObject;

    void focusChanged(QWidget *, QWidget *now)
    {
        if (_ring)
            _ring->follow(nullptr);
        if (!now || now->property(ownRing).toBool() || now->focusPolicy() == Qt::NoFocus || now->isWindow())
            return;
        // Its own ring per window: the ring is a child of the window it is drawn in.
        if (!_ring || _ring->parentWidget() != now->window()) {
            delete _ring;
            _ring = new Ring(now->window());
        }
        _ring->follow(now);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        // A window that is not the active one still takes keys (a window
        // manager that gives it the keyboard back late, or none): they reach
        // whatever had its focus last, with no ring to show where. Such a
        // key, and one that reaches a control nobody can see, does nothing
        // but bring the window and its ring back: nothing is pressed unseen.
        if (auto *w = qobject_cast<QWidget *>(watched)) {
            QWidget *window = w->window();
            if (!window->isActiveWindow() || !w->isVisible()) {
                window->activateWindow();
                return true;
            }
        }
        return pressesButton(watched, static_cast<QKeyEvent *>(event));
    }

private:
    QPointer<Ring> _ring;
};

} // namespace

namespace Keyboard {

void install()
{
    static Handling *handling = [] {
        auto *h = new Handling(qApp);
        qApp->installEventFilter(h);
        QObject::connect(qApp, &QApplication::focusChanged, h, &Handling::focusChanged);
        return h;
    }();
    Q_UNUSED(handling);
}

void drawsOwnRing(QWidget *control)
{
    control->setProperty(ownRing, true);
}

void giveBackTheKeyboard(QWidget *window, QWidget *fallback)
{
    if (!window)
        return;
    window->activateWindow();
    QWidget *kept = window->focusWidget();
    if (kept && kept->isVisible())
        kept->setFocus(Qt::OtherFocusReason);
    else if (fallback && fallback->isVisible() && window->isAncestorOf(fallback))
        fallback->setFocus(Qt::OtherFocusReason);
}

} // namespace Keyboard
