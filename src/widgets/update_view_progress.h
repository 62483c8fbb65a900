#pragma once

#include "common/change_notifier.h"

#include <QWidget>
#include <memory>

class DevicesModelNotifiter;
class QLabel;
class QProgressBar;
class UpdateFlow;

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
    // The line under the texts while the device restarts in update mode; empty otherwise.
    QString statusText() const;
    void follow(std::shared_ptr<UpdateFlow> flow);
    std::shared_ptr<DevicesModelNotifiter> shown() const { return _shown; }

    // progress × 100, to the nearest whole number, a half going up, and "%".
    static QString percent(double progress);

private:
    void pick();
    void refresh();
    std::shared_ptr<DevicesModelNotifiter> _fixed;
    std::shared_ptr<UpdateFlow> _flow;
    std::shared_ptr<DevicesModelNotifiter> _shown;
    ChangeNotifier::Subscription _registrySub, _deviceSub;
    QProgressBar *_bar;
    QLabel *_percent;
    QLabel *_status;
    long long _shownPercent = -1;
};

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

private:
    ProgressBody *_body = nullptr;
    std::shared_ptr<UpdateFlow> _flow;
};
