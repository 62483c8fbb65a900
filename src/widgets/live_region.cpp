#include "live_region.h"

#include <QAccessible>

LiveRegion::LiveRegion(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("liveRegion"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Shown, to be a notification that shows, but of no size: the labels of
    // the view are what the eye reads.
    setFixedSize(0, 0);
}

void LiveRegion::say(const QString &text)
{
    if (text.isEmpty() || text == _said)
        return;
    _said = text;
    setAccessibleName(text);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit spoken(text);
}
