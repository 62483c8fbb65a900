#pragma once

#include "common/change_notifier.h"
#include "store/update_flow.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class DevicesModelNotifiter;
class LiveRegion;
class QLabel;

// A plain horizontal bar filled to a whole percentage: two rectangles, which
// redraw in a fraction of the time a styled progress bar takes. Its track and
// its fill stand out from what lies around them, and it holds the keyboard
// (with a ring) in a view that has no button while the update runs.
class ProgressLine : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressLine(QWidget *parent = nullptr);
    void setValue(int percent);
    int value() const { return _value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _value = 0;
};

// The progress body: a device's transfer progress as a bar and as a whole
// percentage. It shows the device of an update when it follows one, else a
// fixed device, else the registry's first (or a placeholder at 0).
class ProgressBody : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressBody(std::shared_ptr<DevicesModelNotifiter> fixed = nullptr, QWidget *parent = nullptr);
    QString percentText() const;
    int barValue() const;
    // The line under the percentage: what the update does and waits for now;
    // empty without an update.
    QString statusText() const;
    static QString phaseLine(UpdateFlow::Phase phase);
    // The first line, which names the view for a screen reader.
    QLabel *title() const { return _title; }
    // Where a change of the line under the percentage is said to a screen reader.
    LiveRegion *liveRegion() const { return _live; }
    // The line while the device is waited for again after a time-out.
    static QString retryLine(UpdateFlow::Phase phase, int attempt);
    // The line under it while the device is on its way back.
    static QString timeLeftLine(std::chrono::seconds left);
    void follow(std::shared_ptr<UpdateFlow> flow);
    std::shared_ptr<DevicesModelNotifiter> shown() const { return _shown; }

    // progress × 100, to the nearest whole number, a half going up, and "%".
    static QString percent(double progress);

private:
    void pick();
    void refresh();
    void refreshStatus();
    std::shared_ptr<DevicesModelNotifiter> _fixed;
    std::shared_ptr<UpdateFlow> _flow;
    std::shared_ptr<DevicesModelNotifiter> _shown;
    ChangeNotifier::Subscription _registrySub, _deviceSub;
    QLabel *_title;
    ProgressLine *_bar;
    QLabel *_percent;
    QLabel *_status;
    LiveRegion *_live;
    long long _shownPercent = -1;
    int _shownAttempt = -1;
    long long _shownLeft = -1; // seconds of a wait for the device
    QTimer _waitTick;          // counts a wait down
    QString _line;             // the phase or the wait again that the status says
    // Redraws come at most once a frame: a fast transfer moves the percentage
    // every few exchanges, and each redraw of a real window costs about as
    // much as an exchange or more.
    QElapsedTimer _sinceDrawn;
    QTimer _nextFrame;
};

// Says that the window cannot be left while an update changes a device; the
// notice goes by itself once no update does.
void refuseToLeave();
// Asks whether to leave the wait for the Tavlo's restart in update mode
// (the Tavlo may be left there); leave runs on "OK", if the wait is still on
// then. The question goes by itself once the wait has ended.
void askBeforeLeavingTheWait(std::function<void()> leave);

// Route "/progress": the progress view of the update window.
class UpdateViewProgress : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateViewProgress(QWidget *parent = nullptr);
    QWidget *getBody();
    void onClose();
    // The update whose device this view shows, and whose progress decides
    // whether the view may be closed.
    void follow(std::shared_ptr<UpdateFlow> flow);
    ProgressBody *body() const { return _body; }
    std::shared_ptr<UpdateFlow> flow() const { return _flow; }

private:
    ProgressBody *_body = nullptr;
    std::shared_ptr<UpdateFlow> _flow;
};
