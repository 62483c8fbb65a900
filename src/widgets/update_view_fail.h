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
    // The attempt that failed, by its id in the history, and its unit: what
    // "Save report…" writes about.
    void setAttempt(const QString &attemptId, const QString &serial);
    // "Save report…": asks where, then writes the report to send.
    void saveReport();
    // Writes the report to the file once the history has given its rows, and
    // says where it is, or why it is not.
    void writeReport(const QString &file);

private:
    QString _attempt;
    QString _serial;
    class QLabel *_reason;
    class QLabel *_advice;
};
