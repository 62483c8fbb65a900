#pragma once
#include "common/change_notifier.h"
#include "widgets/result_view.h"

class LiveRegion;
class QLabel;

// Route "/nodevcie": no device attached; it says what to check, and follows
// the registry: a Tavlo plugged in meanwhile is said at once. "Ok" opens a
// new update window.
class UpdateViewNodevice : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewNodevice(QWidget *parent = nullptr);

private:
    void follow();
    QLabel *_headline;
    QLabel *_check;
    LiveRegion *_live;
    ChangeNotifier::Subscription _sub;
};
