#pragma once
#include "widgets/result_view.h"

// Route "/updatefail": the update failed; "Close" ends the program.
class UpdateViewFail : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewFail(QWidget *parent = nullptr);
    // Under the fixed text: why the update failed, then what state the Tavlo
    // is left in, what to do next, and where the log is.
    void setReason(const QString &reason, const QString &advice = {});
    QString reason() const;
    QString advice() const;

private:
    class QLabel *_reason;
    class QLabel *_advice;
};
