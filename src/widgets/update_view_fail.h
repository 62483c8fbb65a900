#pragma once
#include "widgets/result_view.h"

// Route "/updatefail": the update failed; "Close" ends the program.
class UpdateViewFail : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewFail(QWidget *parent = nullptr);
};
