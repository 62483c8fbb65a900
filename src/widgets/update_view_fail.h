#pragma once
#include "widgets/result_view.h"

#include <functional>

// Route "/updatefail": the update failed; "Close" ends the program, "Save
// report…" writes what happened to a file, and "Try again", where starting
// again can help, starts the same update anew.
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
    // Offers "Try again", which then goes on (Enter presses it); without
    // an action it is not offered.
    void setRetry(std::function<void()> retry);
    class WindowsButton *retryButton() const { return _retry; }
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
    class WindowsButton *_retry;
    std::function<void()> _retryAction;
};
