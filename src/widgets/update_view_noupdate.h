#pragma once
#include "widgets/result_view.h"

// Route "/noupdate": the firmware is up to date; "Ok" opens a new update window.
class UpdateViewNoupdate : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewNoupdate(QWidget *parent = nullptr);
};
