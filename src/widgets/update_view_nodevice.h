#pragma once
#include "widgets/result_view.h"

// Route "/nodevcie": no device attached; "Ok" opens a new update window.
class UpdateViewNodevice : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewNodevice(QWidget *parent = nullptr);
};
