#include "live_region.h"

LiveNote::LiveNote(const QString &text, QWidget *parent) : QWidget(parent)
{
    setAccessibleName(text);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

LiveRegion::LiveRegion(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("liveRegion"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Of no size: the labels of the view are what the eye reads.
    setFixedSize(0, 0);
}

void LiveRegion::say(const QString &text)
{
    if (text.isEmpty() || text == _said)
        return;
    _said = text;
    // Notes stay for a screen reader that reads one late, a busy one even
    // seconds late (an update says about a dozen); only the oldest go. They
    // are the window's, not the view's: the last phases of an update are
    // said a moment before its result takes the place of its progress, and a
    // note gone with its view would be read by nobody.
    QWidget *keeper = window() && window() != this ? window() : this;
    const QList<LiveNote *> notes = keeper->findChildren<LiveNote *>(Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i + 32 <= notes.size(); ++i)
        notes[i]->deleteLater();
    auto *note = new LiveNote(text, keeper);
    note->show(); // Qt tells assistive technology: the note shows
    note->hide();
    emit spoken(text);
}
