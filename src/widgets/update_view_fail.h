#pragma once
#include "widgets/result_view.h"

// Route "/updatefail": the update failed; "Close" ends the program.
class UpdateViewFail : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewFail(QWidget *parent = nullptr);
    // One line under the specified text: why the update failed.
    void setReason(const QString &reason);
    QString reason() const;

private:
    class QLabel *_reason;
};
