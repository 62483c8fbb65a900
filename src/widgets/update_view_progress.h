#pragma once

#include "common/change_notifier.h"

#include <QWidget>
#include <memory>

class DevicesModelNotifiter;
class QLabel;
class QProgressBar;

// The progress body: the first device of the registry (or a fixed one), its
// transfer progress as a bar and as a whole percentage.
class ProgressBody : public QWidget
{
    Q_OBJECT
public:
    // With a controller the body follows that device; without, the registry's first.
    explicit ProgressBody(std::shared_ptr<DevicesModelNotifiter> fixed = nullptr, QWidget *parent = nullptr);
    QString percentText() const;
    int barValue() const;

    // progress × 100, to the nearest whole number, a half going up, and "%".
    static QString percent(double progress);

private:
    void follow();
    void refresh();
    std::shared_ptr<DevicesModelNotifiter> _fixed;
    std::shared_ptr<DevicesModelNotifiter> _shown;
    ChangeNotifier::Subscription _registrySub, _deviceSub;
    QProgressBar *_bar;
    QLabel *_percent;
};

// Route "/progress": the progress view of the update window.
class UpdateViewProgress : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateViewProgress(QWidget *parent = nullptr);
    QWidget *getBody();
    void onClose();
};
