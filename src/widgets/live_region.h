#pragma once

#include <QString>
#include <QWidget>

// One thing said by a live region: a notification named by its text, which
// never changes (a screen reader that reads it late still reads that text).
class LiveNote : public QWidget
{
    Q_OBJECT
public:
    LiveNote(const QString &text, QWidget *parent);
};

// Where a view says what changes while the owner waits (the update's phase,
// a device waited for again, a Tavlo plugged in), so that a screen reader
// speaks it once, whatever has the keyboard. It shows nothing: the view shows
// the same words in its own labels.
//
// Qt 6.4 has no announcement event, and Orca drops its name and description
// changes (their data is an object, not the text); what it speaks whatever has
// the focus is a notification that is shown. So each text is a notification
// of its own, shown once as it is said and hidden at once: it is never shown
// again, when its view is. The notes belong to the window, so that a reader
// that reads them late finds them after their view has gone.
class LiveRegion : public QWidget
{
    Q_OBJECT
public:
    explicit LiveRegion(QWidget *parent);
    // Says the text, unless it is what was said last.
    void say(const QString &text);
    QString said() const { return _said; }

signals:
    void spoken(const QString &text);

private:
    QString _said;
};
