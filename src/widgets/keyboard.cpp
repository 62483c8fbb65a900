#include "keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace {

class EnterPresses : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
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
};

} // namespace

namespace Keyboard {

void install()
{
    static EnterPresses *filter = [] {
        auto *f = new EnterPresses(qApp);
        qApp->installEventFilter(f);
        return f;
    }();
    Q_UNUSED(filter);
}

} // namespace Keyboard
